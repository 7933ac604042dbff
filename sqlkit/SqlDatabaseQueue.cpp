/*
 * Runs blocks against one shared connection by sending them to a serial dispatch queue and waiting
 * for each to finish. The factory opens the connection before it builds the queue object; later
 * blocks fetch it through database(), which reopens it after close(). Since the connection pointer
 * is used only in tasks on that queue once the object is handed out, it needs no lock. Exceptions
 * from blocks are carried back to the waiting caller.
 */
#include "sqlkit/SqlDatabaseQueue.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "sqlkit/SqlInternal.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>

namespace {

// Queue-specific key whose value, on a queue's own dispatch queue, is that queue.
const char kQueueMarkerKey = 0;

std::atomic<unsigned long> s_queueSavePointCounter { 0 };

// Runs the task on the queue and throws here what it threw there: an exception must not
// leave a task of the dispatch queue, and a block's exception belongs to its caller.
void syncPassingExceptions(fnd::DispatchQueue& queue, const std::function<void()>& task) {
    // Written on the queue and read here only after sync has returned, so the two accesses cannot
    // overlap.
    std::exception_ptr thrown;
    queue.sync([&] {
        try {
            task();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

} // namespace

SqlDatabaseQueue::SqlDatabaseQueue(std::optional<std::string> path, int flags)
    : m_path(std::move(path)), m_openFlags(flags) {}

SqlDatabaseQueue::~SqlDatabaseQueue() = default;

std::shared_ptr<SqlDatabaseQueue> SqlDatabaseQueue::databaseQueueWithPath(std::optional<std::string> path) {
    return databaseQueueWithPath(std::move(path), kSqlOpenReadWrite | kSqlOpenCreate);
}

std::shared_ptr<SqlDatabaseQueue> SqlDatabaseQueue::databaseQueueWithPath(std::optional<std::string> path, int flags) {
    auto db = SqlDatabase::databaseWithPath(path);
    // Opening comes first, so a failure answers null before any queue object exists. The path is
    // copied into the connection and moved only later, because the log line still needs it.
    if (!db->openWithFlags(flags)) {
        fnd::logf("Could not create database queue for path %s", path ? path->c_str() : "(null)");
        return nullptr;
    }
    auto queue = std::shared_ptr<SqlDatabaseQueue>(new SqlDatabaseQueue(std::move(path), flags));
    queue->m_db = std::move(db);
    queue->m_queue = fnd::DispatchQueue::makeSerial(
        fnd::stringFormat("sqlkit.<SqlDatabaseQueue: %p>", static_cast<void*>(queue.get())));
    // The marker does not own the queue object: the dispatch queue lives inside it.
    queue->m_queue->setSpecific(&kQueueMarkerKey, std::shared_ptr<void>(std::shared_ptr<void>(), queue.get()));
    return queue;
}

std::shared_ptr<SqlDatabase> SqlDatabaseQueue::database() {
    if (!m_db) {
        // The new connection stays in a local until it is open. A failed attempt leaves m_db null,
        // so the next block tries again.
        auto db = SqlDatabase::databaseWithPath(m_path);
        if (!db->openWithFlags(m_openFlags)) {
            fnd::logf("SqlDatabaseQueue could not reopen database for path %s", m_path ? m_path->c_str() : "(null)");
            return nullptr;
        }
        m_db = std::move(db);
    }
    return m_db;
}

void SqlDatabaseQueue::inDatabase(const DatabaseBlock& block) {
    // The marker is compared with this object, so a block on one queue may still call into a
    // different queue.
    if (fnd::DispatchQueue::getSpecific(&kQueueMarkerKey).get() == this) {
        fnd::log("inDatabase: was called reentrantly on the same queue, which would lead to a deadlock");
        std::abort();
    }
    syncPassingExceptions(*m_queue, [&] {
        // The local pointer keeps the connection alive until the check for open result sets after
        // the block.
        auto db = database();
        block(db);
        if (db && db->hasOpenResultSets()) {
            fnd::log("Warning: there is at least one open result set around after performing "
                     "[SqlDatabaseQueue inDatabase:]");
        }
    });
}

void SqlDatabaseQueue::beginTransaction(bool deferred, const TransactionBlock& block) {
    // database() is called inside the task, not before it, because it may replace m_db.
    syncPassingExceptions(*m_queue, [&] { sqlinternal::runInTransaction(database(), deferred, block); });
}

void SqlDatabaseQueue::inTransaction(const TransactionBlock& block) {
    beginTransaction(false, block);
}

void SqlDatabaseQueue::inDeferredTransaction(const TransactionBlock& block) {
    beginTransaction(true, block);
}

std::optional<fnd::Error> SqlDatabaseQueue::inSavePoint(const TransactionBlock& block) {
    std::optional<fnd::Error> error;
    syncPassingExceptions(*m_queue, [&] {
        std::string name = fnd::stringFormat("savePoint%lu", s_queueSavePointCounter.fetch_add(1));
        error =
            sqlinternal::runInSavePoint(database(), name, block, "The database queue could not reopen its database");
    });
    return error;
}

void SqlDatabaseQueue::close() {
    // Being a task like the others, this waits for blocks queued earlier. Closing twice is
    // harmless: the second time m_db is null and nothing happens.
    m_queue->sync([&] {
        if (m_db) {
            m_db->close();
        }
        m_db.reset();
    });
}
