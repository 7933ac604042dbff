/*
 * Checks a pool of connections to one SQLite file: how many it opens, when it reuses them and how
 * they come back. A connection goes out for the length of a block, or by hand through db() and
 * pushDatabaseBackInPool(), and the tests watch the counts of idle, handed-out and open
 * connections around it. A delegate can refuse a connection, or set it up when it is new. The
 * fixture's own connection works on the same file, so it makes the table and reads back what the
 * pool's connections have committed.
 */
#include "sqlkit/SqlDatabasePool.h"

#include "tests/sqlkit/SqlTestSupport.h"

#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using DB = std::shared_ptr<SqlDatabase>;

class PoolTest : public SqlFileTest {
protected:
    // The table is made through m_db before the pool exists, so each pool connection finds t in
    // the file.
    void SetUp() override {
        ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
        m_pool = SqlDatabasePool::databasePoolWithPath(m_path);
    }
    std::shared_ptr<SqlDatabasePool> m_pool;
};

// Refuses connections while `refuse` is set; counts the new ones.
class CountingDelegate : public SqlDatabasePoolDelegate {
public:
    bool databasePool_shouldAddDatabaseToPool(SqlDatabasePool&, const DB&) override { return !refuse; }
    void databasePool_didAddDatabase(SqlDatabasePool&, const DB&) override { ++added; }
    bool refuse { false };
    int added { 0 };
};

TEST_F(PoolTest, LimitOfConnections) {
    // With a limit of 2, the nested blocks hold both connections at the same time, so the third
    // gets null instead of waiting for one. Its block still runs, so a block must check what it is
    // handed.
    m_pool->setMaximumNumberOfDatabasesToCreate(2);
    m_pool->inDatabase([&](const DB& first) {
        ASSERT_TRUE(first);
        m_pool->inDatabase([&](const DB& second) {
            ASSERT_TRUE(second);
            EXPECT_NE(first, second);
            m_pool->inDatabase([&](const DB& third) { EXPECT_EQ(third, nullptr); });
            EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 2u);
        });
    });
    EXPECT_TRUE(m_log.contains("Maximum number of databases (2) has already been reached!"));
    EXPECT_EQ(m_pool->countOfCheckedInDatabases(), 2u);
    EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 0u);
    EXPECT_EQ(m_pool->countOfOpenDatabases(), 2u);
}

TEST_F(PoolTest, IdleConnectionsAreReused) {
    // This copy keeps the connection object alive past releaseAllDatabases(); otherwise a new
    // object could get the same address and the last comparison would prove nothing.
    DB used;
    m_pool->inDatabase([&](const DB& db) {
        used = db;
        EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    });
    EXPECT_EQ(m_pool->countOfCheckedInDatabases(), 1u);
    EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 0u);
    m_pool->inDatabase([&](const DB& db) { EXPECT_EQ(db, used); });
    EXPECT_TRUE(used->goodConnection()) << "idle connections stay open";

    m_pool->releaseAllDatabases();
    EXPECT_EQ(m_pool->countOfOpenDatabases(), 0u);
    m_pool->inDatabase([&](const DB& db) { EXPECT_NE(db, used); });
}

TEST_F(PoolTest, DelegateDecidesAboutEveryConnection) {
    auto delegate = std::make_shared<CountingDelegate>();
    m_pool->setDelegate(delegate);
    m_pool->inDatabase([](const DB& db) { EXPECT_TRUE(db); });
    m_pool->inDatabase([](const DB& db) { EXPECT_TRUE(db); });
    EXPECT_EQ(delegate->added, 1) << "told once, about the new connection";

    delegate->refuse = true;
    m_pool->inDatabase([](const DB& db) { EXPECT_EQ(db, nullptr); });
    m_pool->inDatabase([](const DB& db) { EXPECT_EQ(db, nullptr); });
    EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 0u) << "a refused connection does not stay handed out";

    delegate->refuse = false;
    // Room still taken by the two refused connections would show here: with a limit of 1, the
    // block could then get null.
    m_pool->setMaximumNumberOfDatabasesToCreate(1);
    m_pool->inDatabase([](const DB& db) { EXPECT_TRUE(db) << "the refusals used up no room"; });
}

TEST_F(PoolTest, ConnectionThatCannotOpen) {
    const std::string path = m_dir.file("missing/pool.db");
    auto pool = SqlDatabasePool::databasePoolWithPath(path);
    pool->inDatabase([](const DB& db) { EXPECT_EQ(db, nullptr); });
    EXPECT_TRUE(m_log.contains("Could not open up the database at path " + path));
    EXPECT_EQ(pool->countOfOpenDatabases(), 0u);
    // Unlike inDatabase(), which runs the block with null, inSavePoint() skips the block and
    // returns the failure as an error.
    auto error = pool->inSavePoint([](const DB&, bool&) { ADD_FAILURE() << "no connection, no block"; });
    EXPECT_ERROR(error, "SqlDatabase", kSqlNoConnectionErrorCode);
}

TEST_F(PoolTest, PuttingBackAnIdleConnectionIsAProgrammingError) {
    // db() hands out a connection with no block to return it, so the caller has to push it back
    // exactly once.
    DB db = m_pool->db();
    ASSERT_TRUE(db);
    m_pool->pushDatabaseBackInPool(db);
    try {
        m_pool->pushDatabaseBackInPool(db);
        FAIL() << "expected an exception";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "Database already in pool: The SqlDatabase being put back into the pool is "
                                         "already present in the pool");
    }
    EXPECT_EQ(m_pool->countOfCheckedInDatabases(), 1u) << "nothing changed";
    // Null is accepted without an exception; one thrown here would fail the test.
    m_pool->pushDatabaseBackInPool(nullptr);
}

TEST_F(PoolTest, TransactionsAndSavePoints) {
    m_pool->inTransaction([](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); });
    m_pool->inDeferredTransaction([](const DB& db, bool& rollback) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
        rollback = true;
    });
    // The result carries an error and is false when there is none; a rollback that the block asks
    // for is no error. Rows 2 and 3 are undone, 1 and 4 stay, hence "1,4".
    EXPECT_FALSE(m_pool->inSavePoint([](const DB& db, bool& rollback) {
        EXPECT_TRUE(db->executeUpdate("insert into t values (3)"));
        rollback = true;
    }));
    EXPECT_FALSE(m_pool->inSavePoint([](const DB& db, bool&) { db->executeUpdate("insert into t values (4)"); }));
    EXPECT_EQ(m_db->stringForQuery("select group_concat(x) from t"), "1,4");
    EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 0u);
}

TEST_F(PoolTest, ABlockThatThrowsGivesItsConnectionBackAndItsExceptionToTheCaller) {
    auto insertThenThrow = [](const DB& db) {
        db->executeUpdate("insert into t values (9)");
        throw std::runtime_error("from the block");
    };
    const std::pair<const char*, std::function<void()>> calls[] = {
        { "inDatabase", [&] { m_pool->inDatabase(insertThenThrow); } },
        { "inTransaction", [&] { m_pool->inTransaction([&](const DB& db, bool&) { insertThenThrow(db); }); } },
        { "inSavePoint", [&] { m_pool->inSavePoint([&](const DB& db, bool&) { insertThenThrow(db); }); } },
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), std::runtime_error);
        EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 0u);
        // The idle count stays at 1 over all three calls: each one gets back the connection that
        // the one before returned.
        EXPECT_EQ(m_pool->countOfCheckedInDatabases(), 1u);
    }
    // Only the block outside any transaction left its row; the connection is usable.
    EXPECT_EQ(m_db->stringForQuery("select group_concat(x) from t"), "9");
    m_pool->inTransaction([](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); });
    EXPECT_EQ(m_db->stringForQuery("select group_concat(x) from t"), "9,1");
}

TEST_F(PoolTest, BlocksOnSeveralThreadsGetConnectionsOfTheirOwn) {
    constexpr int kThreads = 4;
    constexpr int kRows = 25;
    // The writers meet at the file's lock, and each commit waits for the disk: on a busy
    // machine a writer can wait longer than the default two seconds, and would then fail
    // as busy, as it should. What is checked here is that none is lost otherwise.
    struct PatientConnections : SqlDatabasePoolDelegate {
        // The pool tells of new connections only, so the delegate must be in place before the
        // threads start.
        void databasePool_didAddDatabase(SqlDatabasePool&, const DB& db) override {
            db->setMaxBusyRetryTimeInterval(fwtest::kWatchdogSeconds);
        }
    };
    auto patient = std::make_shared<PatientConnections>();
    m_pool->setDelegate(patient);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                m_pool->inDatabase([&](const DB& db) {
                    ASSERT_TRUE(db);
                    // Each thread has its own range of values: 25 rows fit below the step of 100,
                    // so thread 3 writes 300 to 324.
                    EXPECT_TRUE(db->executeUpdate("insert into t values (?)", t * 100 + i));
                });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count("t"), kThreads * kRows);
    // A thread holds one connection at a time, so four are enough; fewer may be open when blocks
    // do not overlap and reuse an idle one.
    EXPECT_LE(m_pool->countOfOpenDatabases(), static_cast<size_t>(kThreads));
    EXPECT_EQ(m_pool->countOfCheckedOutDatabases(), 0u);
}

} // namespace
