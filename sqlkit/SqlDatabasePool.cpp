/*
 * Lends database connections to blocks and takes them back. Connections are kept in an idle list
 * and a handed-out list; those lists, the limit and the delegate are touched only on one serial
 * queue, so threads see them in a consistent state. The block methods check a connection out with
 * db(), run the block on the calling thread outside that queue, and check it in through
 * givingBack(). Delegate calls do run on the lock queue, so a delegate must not call back into a
 * method that takes it, or it would wait for itself.
 */
#include "sqlkit/SqlDatabasePool.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "sqlkit/SqlInternal.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace {

// Shared by all pools, so save points opened on different threads get different names. fetch_add
// answers the old value, which makes the first one savePoint0.
std::atomic<unsigned long> s_poolSavePointCounter { 0 };

bool contains(const std::vector<std::shared_ptr<SqlDatabase>>& list, const std::shared_ptr<SqlDatabase>& db) {
    return std::find(list.begin(), list.end(), db) != list.end();
}

} // namespace

SqlDatabasePool::SqlDatabasePool(std::optional<std::string> path, int flags)
    : m_path(std::move(path)), m_openFlags(flags) {}

SqlDatabasePool::~SqlDatabasePool() = default;

std::shared_ptr<SqlDatabasePool> SqlDatabasePool::databasePoolWithPath(std::optional<std::string> path) {
    return databasePoolWithPath(std::move(path), kSqlOpenReadWrite | kSqlOpenCreate);
}

std::shared_ptr<SqlDatabasePool> SqlDatabasePool::databasePoolWithPath(std::optional<std::string> path, int flags) {
    auto pool = std::shared_ptr<SqlDatabasePool>(new SqlDatabasePool(std::move(path), flags));
    // The label holds the pool's address, so the queue can be made only once the object exists. It
    // must be set before the pool is returned, because executeLocked() uses it unchecked.
    pool->m_lockQueue = fnd::DispatchQueue::makeSerial(
        fnd::stringFormat("sqlkit.<SqlDatabasePool: %p>", static_cast<void*>(pool.get())));
    return pool;
}

void SqlDatabasePool::executeLocked(const std::function<void()>& block) {
    // sync returns only after the block has run, which is why callers can capture their locals by
    // reference.
    m_lockQueue->sync(block);
}

size_t SqlDatabasePool::maximumNumberOfDatabasesToCreate() {
    size_t maximum = 0;
    executeLocked([&] { maximum = m_maximumNumberOfDatabasesToCreate; });
    return maximum;
}

void SqlDatabasePool::setMaximumNumberOfDatabasesToCreate(size_t maximum) {
    executeLocked([&] { m_maximumNumberOfDatabasesToCreate = maximum; });
}

std::weak_ptr<SqlDatabasePoolDelegate> SqlDatabasePool::delegate() {
    std::weak_ptr<SqlDatabasePoolDelegate> delegate;
    executeLocked([&] { delegate = m_delegate; });
    return delegate;
}

void SqlDatabasePool::setDelegate(std::weak_ptr<SqlDatabasePoolDelegate> delegate) {
    executeLocked([&] { m_delegate = std::move(delegate); });
}

std::shared_ptr<SqlDatabase> SqlDatabasePool::db() {
    std::shared_ptr<SqlDatabase> db;
    executeLocked([&] {
        bool isNew = false;
        if (!m_databaseInPool.empty()) {
            // The connection returned last is handed out first. It changes lists at once, before
            // it is opened and the delegate is asked.
            db = m_databaseInPool.back();
            m_databaseInPool.pop_back();
            m_databaseOutPool.push_back(db);
        } else {
            if (m_maximumNumberOfDatabasesToCreate > 0) {
                // The idle list is empty on this branch, so the handed-out ones decide: with a
                // maximum of 2 and two out, 2 >= 2 and the caller gets null.
                size_t current = m_databaseInPool.size() + m_databaseOutPool.size();
                if (current >= m_maximumNumberOfDatabasesToCreate) {
                    fnd::logf("Maximum number of databases (%ld) has already been reached!",
                              static_cast<long>(current));
                    return;
                }
            }
            db = SqlDatabase::databaseWithPath(m_path);
            isNew = true;
        }
        // A reused connection that fails here must not stay on the handed-out list: it
        // would count against the maximum for ever and never come back.
        auto giveUp = [&] {
            std::erase(m_databaseOutPool, db);
            db.reset();
        };
        if (!db->openWithFlags(m_openFlags)) {
            fnd::logf("Could not open up the database at path %s", m_path ? m_path->c_str() : "(null)");
            giveUp();
            return;
        }
        auto delegate = m_delegate.lock();
        // A delegate that no longer exists locks to null here, which counts as consent.
        if (delegate && !delegate->databasePool_shouldAddDatabaseToPool(*this, db)) {
            db->close();
            giveUp();
            return;
        }
        // A reused connection was listed above already. Only a new one is added here, so the
        // delegate hears of it once and not at every checkout.
        if (!contains(m_databaseOutPool, db)) {
            m_databaseOutPool.push_back(db);
            if (isNew && delegate) {
                delegate->databasePool_didAddDatabase(*this, db);
            }
        }
    });
    return db;
}

void SqlDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<SqlDatabase>& db) {
    // db() answers null on failure and givingBack() passes that on, so null has to be accepted
    // quietly.
    if (!db) {
        return;
    }
    bool alreadyIdle = false;
    executeLocked([&] {
        // The check and the move share one locked task. Split in two, they would let two threads
        // returning the same connection both find it absent and list it twice.
        if (contains(m_databaseInPool, db)) {
            alreadyIdle = true;
            return;
        }
        m_databaseInPool.push_back(db);
        std::erase(m_databaseOutPool, db);
    });
    if (alreadyIdle) {
        // Thrown on the caller's thread, not on the lock queue, so that it reaches the caller.
        throw std::logic_error(
            "Database already in pool: The SqlDatabase being put back into the pool is already present in the pool");
    }
}

void SqlDatabasePool::inDatabase(const DatabaseBlock& block) {
    // A nested call checks out a further connection: with a maximum of 1, the inner block gets
    // null.
    auto db = this->db();
    givingBack(db, [&] { block(db); });
}

void SqlDatabasePool::beginTransaction(bool deferred, const TransactionBlock& block) {
    auto db = this->db();
    givingBack(db, [&] { sqlinternal::runInTransaction(db, deferred, block); });
}

void SqlDatabasePool::givingBack(const std::shared_ptr<SqlDatabase>& db, const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        // A block that throws still returns its connection; the exception is its caller's.
        pushDatabaseBackInPool(db);
        throw;
    }
    // This stays outside the try: an error thrown here would otherwise be caught above and the
    // connection pushed a second time.
    pushDatabaseBackInPool(db);
}

void SqlDatabasePool::inTransaction(const TransactionBlock& block) {
    beginTransaction(false, block);
}

void SqlDatabasePool::inDeferredTransaction(const TransactionBlock& block) {
    beginTransaction(true, block);
}

std::optional<fnd::Error> SqlDatabasePool::inSavePoint(const TransactionBlock& block) {
    std::string name = fnd::stringFormat("savePoint%lu", s_poolSavePointCounter.fetch_add(1));
    auto db = this->db();
    std::optional<fnd::Error> error;
    givingBack(db, [&] {
        error = sqlinternal::runInSavePoint(db, name, block, "No database connection could be had from the pool");
    });
    return error;
}

size_t SqlDatabasePool::countOfCheckedInDatabases() {
    size_t count = 0;
    executeLocked([&] { count = m_databaseInPool.size(); });
    return count;
}

size_t SqlDatabasePool::countOfCheckedOutDatabases() {
    size_t count = 0;
    executeLocked([&] { count = m_databaseOutPool.size(); });
    return count;
}

size_t SqlDatabasePool::countOfOpenDatabases() {
    size_t count = 0;
    // Both sizes are read in one task, so a connection moving between the lists is neither missed
    // nor counted twice.
    executeLocked([&] { count = m_databaseInPool.size() + m_databaseOutPool.size(); });
    return count;
}

void SqlDatabasePool::releaseAllDatabases() {
    executeLocked([&] {
        // Only the pool's references go; a block that still holds its connection keeps it alive.
        m_databaseOutPool.clear();
        m_databaseInPool.clear();
    });
}
