#pragma once

#include "sqlkit/SqlDatabase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fnd {
class DispatchQueue;
}

// One connection used from any thread, one block at a time: every block runs on the
// queue's own serial dispatch queue while the caller waits. Calling into the same queue
// from inside one of its blocks is a programming error that ends the process with a
// message (it could only wait for itself).
class SqlDatabaseQueue {
public:
    using DatabaseBlock = std::function<void(const std::shared_ptr<SqlDatabase>& db)>;
    using TransactionBlock = SqlTransactionBlock;

    // Opens the connection at once; null (logged) when it cannot be opened.
    static std::shared_ptr<SqlDatabaseQueue> databaseQueueWithPath(std::optional<std::string> path);
    static std::shared_ptr<SqlDatabaseQueue> databaseQueueWithPath(std::optional<std::string> path, int flags);
    ~SqlDatabaseQueue();
    SqlDatabaseQueue(const SqlDatabaseQueue&) = delete;
    SqlDatabaseQueue& operator=(const SqlDatabaseQueue&) = delete;

    // The block gets the connection, reopened when it was closed, or null when it cannot
    // be reopened.
    void inDatabase(const DatabaseBlock& block);
    // Exclusive and deferred transactions: committed after the block, rolled back when
    // the block sets `rollback`.
    void inTransaction(const TransactionBlock& block);
    void inDeferredTransaction(const TransactionBlock& block);
    // The block inside a save point; answers the last error of the save-point statements.
    std::optional<fnd::Error> inSavePoint(const TransactionBlock& block);
    // Closes and drops the connection; the next block opens a new one.
    void close();

    const std::optional<std::string>& path() const { return m_path; }
    int openFlags() const { return m_openFlags; }

private:
    SqlDatabaseQueue(std::optional<std::string> path, int flags);
    void beginTransaction(bool deferred, const TransactionBlock& block);
    // Only on the queue.
    std::shared_ptr<SqlDatabase> database();

    std::optional<std::string> m_path;
    std::shared_ptr<fnd::DispatchQueue> m_queue;
    std::shared_ptr<SqlDatabase> m_db; // null after close() or a failed reopen
    int m_openFlags;
};
