/*
 * Checks a queue that gives blocks from several threads one connection, one block at a time, in
 * plain, transaction and save-point form. A block has run to its end when the call returns, so the
 * tests read the results right after it through the fixture's own connection to the same file.
 * Others cover what outlives a block: an exception, a result set left open, a closed connection
 * that the next block opens again, and a reopen that fails. Using the queue from inside one of its
 * own blocks ends the process.
 */
#include "sqlkit/SqlDatabaseQueue.h"

#include "sqlkit/SqlResultSet.h"
#include "tests/sqlkit/SqlTestSupport.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using DB = std::shared_ptr<SqlDatabase>;

class QueueTest : public SqlFileTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
        m_queue = SqlDatabaseQueue::databaseQueueWithPath(m_path);
        ASSERT_TRUE(m_queue);
    }
    // Reading through m_db, not the queue, shows only what was committed. Rowid order gives the
    // order of insertion, and a failed query gives an empty vector.
    std::vector<int> values() {
        std::vector<int> out;
        auto rs = m_db->executeQuery("select x from t order by rowid");
        while (rs && rs->next()) {
            out.push_back(rs->intForColumnIndex(0));
        }
        return out;
    }
    std::shared_ptr<SqlDatabaseQueue> m_queue;
};

TEST_F(QueueTest, CreationOverAMissingDirectoryFails) {
    const std::string path = m_dir.file("missing/queue.db");
    EXPECT_EQ(SqlDatabaseQueue::databaseQueueWithPath(path), nullptr);
    EXPECT_TRUE(m_log.contains("Could not create database queue for path " + path));
    EXPECT_EQ(m_queue->openFlags(), kSqlOpenReadWrite | kSqlOpenCreate);
    EXPECT_EQ(m_queue->path(), m_path);
}

TEST_F(QueueTest, BlocksFromManyThreadsRunOneAtATime) {
    constexpr int kThreads = 8;
    constexpr int kRowsPerThread = 40;
    std::atomic<int> inside { 0 };
    std::atomic<bool> overlapped { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRowsPerThread; ++i) {
                auto body = [&](const DB& db) {
                    // The count goes above 1 only if a second block enters before the first has
                    // left. It is atomic so that the check itself holds when blocks do overlap.
                    if (++inside > 1) {
                        overlapped = true;
                    }
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?)", t * 1000 + i));
                    --inside;
                };
                // Plain blocks and transactions alternate, so the two kinds must also keep each
                // other out; 8 threads with 40 rows make 320.
                if (i % 2 == 0) {
                    m_queue->inDatabase(body);
                } else {
                    m_queue->inTransaction([&](const DB& db, bool&) { body(db); });
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(count("t"), kThreads * kRowsPerThread);
}

TEST_F(QueueTest, TransactionsCommitOrRollBack) {
    m_queue->inTransaction([](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); });
    m_queue->inDeferredTransaction([](const DB& db, bool& rollback) {
        EXPECT_TRUE(db->inTransaction());
        EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
        rollback = true;
    });
    m_queue->inDatabase([](const DB& db) { EXPECT_FALSE(db->inTransaction()); });
    EXPECT_EQ(values(), std::vector<int> { 1 });
}

TEST_F(QueueTest, SavePointsInsideATransaction) {
    m_queue->inTransaction([](const DB& db, bool&) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
        // Releasing the inner save point only merges row 3 into the outer one. The outer rollback
        // then takes 2 and 3, while the transaction goes on and commits 1 and 4.
        EXPECT_FALSE(db->inSavePoint([&](bool& rollback) {
            EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
            EXPECT_FALSE(db->inSavePoint([&](bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (3)")); }));
            rollback = true;
        }));
        EXPECT_TRUE(db->executeUpdate("insert into t values (4)"));
    });
    EXPECT_EQ(values(), (std::vector<int> { 1, 4 })) << "the inner save point went with the outer one";

    EXPECT_FALSE(m_queue->inSavePoint([](const DB& db, bool& rollback) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (5)"));
        rollback = true;
    }));
    EXPECT_FALSE(m_queue->inSavePoint([](const DB& db, bool&) { db->executeUpdate("insert into t values (6)"); }));
    EXPECT_EQ(values(), (std::vector<int> { 1, 4, 6 }));

    m_queue->inTransaction([](const DB& db, bool& rollback) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (7)"));
        rollback = true;
    });
    EXPECT_EQ(values(), (std::vector<int> { 1, 4, 6 })) << "nothing of a rolled-back transaction remains";
}

TEST_F(QueueTest, ABlockThatThrowsPassesItsExceptionToTheCaller) {
    auto insertThenThrow = [](const DB& db) {
        db->executeUpdate("insert into t values (9)");
        throw std::runtime_error("from the block");
    };
    EXPECT_THROW(m_queue->inDatabase(insertThenThrow), std::runtime_error);
    EXPECT_THROW(m_queue->inTransaction([&](const DB& db, bool&) { insertThenThrow(db); }), std::runtime_error);
    EXPECT_THROW(m_queue->inSavePoint([&](const DB& db, bool&) { insertThenThrow(db); }), std::runtime_error);
    // Each call inserts 9 and throws, but one 9 remains: inDatabase() has no transaction around
    // it, so its insert was committed before the throw.
    EXPECT_EQ(values(), std::vector<int> { 9 }) << "the transaction and the save point were rolled back";
    m_queue->inTransaction([](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); });
    EXPECT_EQ(values(), (std::vector<int> { 9, 1 }));
}

TEST_F(QueueTest, CloseThenTheNextBlockReopens) {
    // Held so that the old connection can be examined after close() and cannot share its address
    // with the new one.
    DB before;
    m_queue->inDatabase([&](const DB& db) { before = db; });
    m_queue->close();
    EXPECT_EQ(before->sqliteHandle(), nullptr);
    m_queue->inDatabase([&](const DB& db) {
        ASSERT_TRUE(db);
        EXPECT_NE(db, before);
        EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    });
    EXPECT_EQ(count("t"), 1);
}

TEST_F(QueueTest, AFailedReopenHandsTheBlockNothing) {
    auto dir = m_dir.path() / "sub";
    std::filesystem::create_directories(dir);
    auto queue = SqlDatabaseQueue::databaseQueueWithPath((dir / "q.db").string());
    ASSERT_TRUE(queue);
    queue->close();
    // With the folder gone, the reopen cannot create the file: SQLite makes a missing file but not
    // a missing folder.
    std::filesystem::remove_all(dir);
    // Without this flag, a block that never ran would skip its check unnoticed.
    bool ran = false;
    queue->inDatabase([&](const DB& db) {
        ran = true;
        EXPECT_EQ(db, nullptr);
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(m_log.contains("SqlDatabaseQueue could not reopen database for path " + (dir / "q.db").string()));
    auto error = queue->inSavePoint([](const DB&, bool&) { ADD_FAILURE() << "no connection, no block"; });
    EXPECT_ERROR(error, "SqlDatabase", kSqlNoConnectionErrorCode);
}

TEST_F(QueueTest, ABlockThatLeavesAResultSetOpenIsWarnedAbout) {
    // Declared outside the block so that the set is still open when the block ends.
    std::shared_ptr<SqlResultSet> leftOpen;
    m_queue->inDatabase([&](const DB& db) { leftOpen = db->executeQuery("select * from t"); });
    EXPECT_TRUE(m_log.contains(
        "Warning: there is at least one open result set around after performing [SqlDatabaseQueue inDatabase:]"));
    m_queue->close();
    EXPECT_EQ(leftOpen->statement(), nullptr) << "closing the connection closed the set";
}

// The inner call would wait for the outer block, which cannot end before it; the queue detects
// this and ends the process instead. The threadsafe style runs the statement in a freshly started
// test process.
TEST(SqlDatabaseQueueDeathTest, ReentrantUseEndsTheProcessWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto queue = SqlDatabaseQueue::databaseQueueWithPath(std::nullopt);
            queue->inDatabase([&](const DB&) { queue->inDatabase([](const DB&) {}); });
        },
        "inDatabase: was called reentrantly on the same queue, which would lead to a deadlock");
}

} // namespace
