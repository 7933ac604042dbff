#pragma once

#include "sqlkit/SqlDatabase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fnd {
class DispatchQueue;
}

class SqlDatabasePool;

// Asked, when present, about every connection the pool makes.
class SqlDatabasePoolDelegate {
public:
    virtual ~SqlDatabasePoolDelegate() = default;
    // False: the new or reused connection is closed and the block gets none.
    virtual bool databasePool_shouldAddDatabaseToPool(SqlDatabasePool& /*pool*/,
                                                      const std::shared_ptr<SqlDatabase>& /*db*/) {
        return true;
    }
    virtual void databasePool_didAddDatabase(SqlDatabasePool& /*pool*/, const std::shared_ptr<SqlDatabase>& /*db*/) {}
};

// Connections over one file for blocks on any thread: each block gets a connection of
// its own for its length; idle connections stay open for reuse, optionally up to a
// maximum number. Blocks on different threads meet only through SQLite's file locks.
class SqlDatabasePool : public std::enable_shared_from_this<SqlDatabasePool> {
public:
    using DatabaseBlock = std::function<void(const std::shared_ptr<SqlDatabase>& db)>;
    using TransactionBlock = SqlTransactionBlock;

    static std::shared_ptr<SqlDatabasePool> databasePoolWithPath(std::optional<std::string> path);
    static std::shared_ptr<SqlDatabasePool> databasePoolWithPath(std::optional<std::string> path, int flags);
    ~SqlDatabasePool();
    SqlDatabasePool(const SqlDatabasePool&) = delete;
    SqlDatabasePool& operator=(const SqlDatabasePool&) = delete;

    // The block gets a connection, or null when none could be had (logged).
    void inDatabase(const DatabaseBlock& block);
    void inTransaction(const TransactionBlock& block);
    void inDeferredTransaction(const TransactionBlock& block);
    std::optional<fnd::Error> inSavePoint(const TransactionBlock& block);

    size_t countOfCheckedInDatabases();
    size_t countOfCheckedOutDatabases();
    size_t countOfOpenDatabases();
    // Forgets every connection; those still in a block come back when it ends.
    void releaseAllDatabases();

    // Checking out and in by hand: every connection from db() goes back exactly once.
    // Putting back one that is already idle is a programming error: it throws
    // std::logic_error ("Database already in pool: ...") and changes nothing.
    std::shared_ptr<SqlDatabase> db();
    void pushDatabaseBackInPool(const std::shared_ptr<SqlDatabase>& db);

    const std::optional<std::string>& path() const { return m_path; }
    int openFlags() const { return m_openFlags; }
    // 0: no limit.
    size_t maximumNumberOfDatabasesToCreate();
    void setMaximumNumberOfDatabasesToCreate(size_t maximum);
    std::weak_ptr<SqlDatabasePoolDelegate> delegate();
    void setDelegate(std::weak_ptr<SqlDatabasePoolDelegate> delegate);

private:
    SqlDatabasePool(std::optional<std::string> path, int flags);
    void executeLocked(const std::function<void()>& block);
    void beginTransaction(bool deferred, const TransactionBlock& block);
    // Runs work with db handed out, and puts db back however work ends.
    void givingBack(const std::shared_ptr<SqlDatabase>& db, const std::function<void()>& work);

    std::optional<std::string> m_path;
    std::shared_ptr<fnd::DispatchQueue> m_lockQueue;             // every change of the two lists runs on it
    std::vector<std::shared_ptr<SqlDatabase>> m_databaseInPool;  // idle
    std::vector<std::shared_ptr<SqlDatabase>> m_databaseOutPool; // handed out
    std::weak_ptr<SqlDatabasePoolDelegate> m_delegate;           // read and written on the lock queue
    size_t m_maximumNumberOfDatabasesToCreate { 0 };             // read and written on the lock queue
    int m_openFlags;
};
