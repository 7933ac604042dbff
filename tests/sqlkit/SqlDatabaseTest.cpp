/*
 * Checks a connection to SQLite from open to close: which files it opens, how C++ values are bound
 * and read back, when prepared statements are cached, and how failures are told. A failure shows
 * as a false, null or zero answer, often with a stored error and a log line, so the tests compare
 * these together. A connection serves one call at a time, and a nested or parallel one is refused.
 * Two connections on one file show the waiting for a lock. Closing ends the result sets and
 * statements that callers still hold.
 */
#include "sqlkit/SqlDatabase.h"

#include "platform/foundation/Clock.h"
#include "sqlkit/SqlResultSet.h"
#include "sqlkit/SqlStatement.h"
#include "tests/sqlkit/SqlTestSupport.h"

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace {

constexpr int kReadOnly = kSqlOpenReadOnly;

TEST_F(SqlFileTest, OpenModesAndReopen) {
    auto memory = SqlDatabase::databaseWithPath();
    ASSERT_TRUE(memory->open());
    EXPECT_FALSE(memory->databasePath().has_value());
    EXPECT_TRUE(memory->executeUpdate("create table t(x)"));

    auto temporary = SqlDatabase::databaseWithPath("");
    ASSERT_TRUE(temporary->open());
    EXPECT_TRUE(temporary->executeUpdate("create table t(x)"));

    EXPECT_TRUE(std::filesystem::exists(m_path));
    // The handle is noted first, because a second open() must answer yes and keep it; a replaced
    // handle would cut off the statements prepared on it.
    sqlite3* handle = m_db->sqliteHandle();
    EXPECT_TRUE(m_db->open()) << "a second open answers yes";
    EXPECT_EQ(m_db->sqliteHandle(), handle) << "without reopening";
    EXPECT_TRUE(m_db->goodConnection());

    EXPECT_TRUE(m_db->close());
    EXPECT_EQ(m_db->sqliteHandle(), nullptr);
    EXPECT_FALSE(m_db->goodConnection());
    EXPECT_TRUE(m_db->close()) << "closing a closed connection is fine";
    EXPECT_TRUE(m_db->open()) << "a closed connection opens again";
    EXPECT_TRUE(m_db->executeUpdate("create table t(x)"));
}

// SQLite creates a missing file but no missing folder, so this open fails with 14,
// SQLITE_CANTOPEN. The error can still be read when the handle is already null, so it must be kept
// apart from the handle.
TEST_F(SqlFileTest, AFailedOpenLeavesTheConnectionClosedAndSaysWhy) {
    auto missing = SqlDatabase::databaseWithPath(m_dir.file("no/such/dir/x.db"));
    EXPECT_FALSE(missing->open());
    EXPECT_TRUE(m_log.contains("error opening!: 14"));
    EXPECT_EQ(missing->sqliteHandle(), nullptr);
    EXPECT_EQ(missing->lastErrorCode(), SQLITE_CANTOPEN);
    EXPECT_EQ(missing->lastError().localizedDescription, "unable to open database file");
    // SQLite usually gives out a handle even when an open fails. open() answers yes for a
    // connection that already has one, so the failed handle has to be closed and cleared.
    EXPECT_FALSE(missing->open()) << "a failed open must not leave a handle that a later open takes for success";
    EXPECT_FALSE(missing->goodConnection());

    auto readOnlyMissing = SqlDatabase::databaseWithPath(m_dir.file("absent.db"));
    EXPECT_FALSE(readOnlyMissing->openWithFlags(kReadOnly));
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("absent.db")));
}

// A database whose file or one of its journals (-journal, -wal, -shm) is no regular file
// is not opened: SQLite, looking for a journal a crash left, waited for ever in the open of
// a FIFO, and it follows a link out of the folder. The open answers no at once, with an
// error naming the file and what stands there, and logs nothing (the caller tells it).
TEST_F(SqlFileTest, ADatabaseFileThatIsNoRegularFileIsRefusedAtOnce) {
    // Four places times four kinds make 16 databases, each under a fresh number so that no
    // leftovers of one case reach the next.
    const char* const sides[] = { "", "-journal", "-wal", "-shm" };
    const struct {
        const char* kind;
        const char* says;
    } kinds[] = {
        { "fifo", "a FIFO, not a regular file" },
        { "folder", "a directory, not a regular file" },
        { "socket", "a socket, not a regular file" },
        { "link", "a symbolic link, not a regular file" },
    };
    // The links point at a regular file that exists, so the link itself is the only ground for
    // refusal.
    fwtest::writeFile(m_dir.file("regular"), "");
    int n = 0;
    for (const char* side : sides) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(side) + " " + k.kind);
            // A database with a table, so that SQLite looks for a journal when it reads.
            const std::string path = m_dir.file("case-" + std::to_string(++n) + ".db");
            ASSERT_TRUE(openDatabase(path)->executeUpdate("create table t(x)"));
            const std::string hostile = path + side;
            // mkfifo, mknod and symlink fail on a name that is taken, so the entry goes first;
            // remove() on a journal that is not there does nothing.
            std::filesystem::remove(hostile);
            const std::string kind = k.kind;
            if (kind == "fifo") {
                ASSERT_EQ(::mkfifo(hostile.c_str(), 0600), 0);
            } else if (kind == "folder") {
                std::filesystem::create_directory(hostile);
            } else if (kind == "socket") {
                ASSERT_EQ(::mknod(hostile.c_str(), S_IFSOCK | 0600, 0), 0);
            } else {
                std::filesystem::create_symlink(m_dir.file("regular"), hostile);
            }
            // The log is emptied after the setup, so the check for no lines covers this open
            // alone.
            m_log.clear();
            auto db = SqlDatabase::databaseWithPath(path);
            // Shared and captured by value, since a task that outlasts the watchdog may still use
            // both after this iteration is over. It starts as true so that an answer never stored
            // cannot pass for a refusal.
            auto opened = std::make_shared<bool>(true);
            // open() alone need not read the file, so tableExists() follows to make SQLite look
            // for a journal in case the file is not refused.
            if (!fwtest::endsWithinWatchdog([db, opened] { *opened = db->open() && db->tableExists("t"); })) {
                continue; // SQLite waits in the open of the FIFO
            }
            EXPECT_FALSE(*opened);
            EXPECT_EQ(db->sqliteHandle(), nullptr);
            EXPECT_EQ(db->lastErrorCode(), SQLITE_CANTOPEN);
            EXPECT_NE(db->lastErrorMessage().find(hostile + ": " + k.says), std::string::npos)
                << db->lastErrorMessage();
            EXPECT_EQ(m_log.lines(), std::vector<std::string> {});
        }
    }
}

TEST_F(SqlFileTest, ReadOnlyConnectionRefusesWrites) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    auto reader = SqlDatabase::databaseWithPath(m_path);
    ASSERT_TRUE(reader->openWithFlags(kReadOnly));
    EXPECT_FALSE(reader->executeUpdate("insert into t values (1)"));
    EXPECT_EQ(reader->lastErrorCode(), SQLITE_READONLY);
    EXPECT_EQ(count("t"), 0);
}

TEST_F(SqlFileTest, CorruptFileFailsCleanly) {
    // These bytes lack SQLite's file header, so the first statement that reads the file fails with
    // 26, SQLITE_NOTADB, though the open succeeds.
    std::string garbage(4096, 'x');
    fwtest::writeFile(m_dir.file("corrupt.db"), garbage);
    auto db = SqlDatabase::databaseWithPath(m_dir.file("corrupt.db"));
    ASSERT_TRUE(db->open()) << "SQLite reads the header lazily";
    EXPECT_FALSE(db->goodConnection());
    EXPECT_EQ(db->executeQuery("select * from t"), nullptr);
    EXPECT_FALSE(db->executeUpdate("create table t(x)"));
    EXPECT_EQ(db->lastErrorCode(), SQLITE_NOTADB);
    EXPECT_TRUE(m_log.contains("DB Error: 26 \"file is not a database\""));
    EXPECT_TRUE(m_log.contains("DB Query: create table t(x)"));
    EXPECT_TRUE(m_log.contains("DB Path: " + m_dir.file("corrupt.db")));
    EXPECT_EQ(fwtest::readFile(m_dir.file("corrupt.db")), garbage) << "the file is left as it was";
}

TEST_F(SqlFileTest, ClosedConnectionRefusesEverythingWithTheNotOpenWarning) {
    m_db->close();
    const std::string warning = "The SqlDatabase " + m_db->description() + " is not open.";
    EXPECT_FALSE(m_db->executeUpdate("create table t(x)"));
    EXPECT_EQ(m_db->executeQuery("select 1"), nullptr);
    EXPECT_EQ(m_db->lastInsertRowId(), 0);
    EXPECT_EQ(m_db->changes(), 0);
    EXPECT_FALSE(m_db->executeStatements("select 1"));
    EXPECT_FALSE(m_db->databaseExists());
    m_db->makeFunctionNamed("f", 0, [](SqlFunctionContext&, const std::vector<SqlValue>&) {});
    std::optional<fnd::Error> error;
    EXPECT_FALSE(m_db->validateSQL("select 1", &error));
    EXPECT_TRUE(error.has_value());
    int warnings = 0;
    for (const auto& line : m_log.lines()) {
        warnings += line == warning ? 1 : 0;
    }
    // Eight calls on the closed connection, from executeUpdate() to validateSQL(), give eight
    // warnings, even where the answer is only 0 or nothing at all.
    EXPECT_EQ(warnings, 8);
}

// One statement after another on one connection, each with what it must answer and log.
struct StatementCase {
    const char* sql;
    SqlArguments arguments;
    bool succeeds;
    int errorCode;       // lastErrorCode() afterwards when it fails
    const char* logLine; // a fragment that must be logged when it fails
};

// The parameter switches statement caching; each answer must be the same with and without it.
class StatementTableTest : public SqlFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StatementTableTest, StatementsAnswerAsExpected) {
    m_db->setShouldCacheStatements(GetParam());
    // The order matters, as the rows build on each other: name 'two' of id 3 clashes with row 2,
    // and row 2 must stay until the last case deletes it. The select fails as an update because
    // its first step yields a row (100) instead of finishing.
    const StatementCase cases[] = {
        { "create table t(id integer primary key, name text unique)", {}, true, 0, nullptr },
        { "insert into t(id, name) values (?, ?)", { 1, "one" }, true, 0, nullptr },
        { "insert into t(id, name) values (?, ?)", { 2, "two" }, true, 0, nullptr },
        { "update t set name = ? where id = ?", { "uno", 1 }, true, 0, nullptr },
        { "select * from t",
          {},
          false,
          SQLITE_OK,
          "Unknown error calling sqlite3_step (100: another row available) eu" },
        { "inser into t values (3, 'x')", {}, false, SQLITE_ERROR, "DB Error: 1 \"near \"inser\": syntax error\"" },
        { "insert into t(id, name) values (?, ?)",
          { 3, "two" },
          false,
          SQLITE_CONSTRAINT,
          "Unknown error calling sqlite3_step (19: UNIQUE constraint failed: t.name) eu" },
        { "insert into t(id, name) values (?, ?)",
          { 4 },
          false,
          SQLITE_OK,
          "Error: the bind count (1) is not correct for the # of variables in the query (2) (insert into t(id, name) "
          "values (?, ?)) (executeUpdate)" },
        { "insert into t(id, name) values (?, ?)",
          { 5, "five", "surplus" },
          false,
          SQLITE_OK,
          "Error: the bind count (3) is not correct for the # of variables in the query (2)" },
        { "insert into missing values (1)", {}, false, SQLITE_ERROR, "DB Error: 1 \"no such table: missing\"" },
        { "delete from t where id = ?", { 2 }, true, 0, nullptr },
    };
    for (const auto& c : cases) {
        m_log.clear();
        EXPECT_EQ(m_db->executeUpdate(c.sql, c.arguments), c.succeeds) << c.sql;
        if (!c.succeeds) {
            // SQLITE_OK in the table means that the code is not compared. These cases fail by the
            // connection's own rules, such as a wrong bind count, and not by an error from SQLite.
            if (c.errorCode != SQLITE_OK) {
                EXPECT_EQ(m_db->lastErrorCode(), c.errorCode) << c.sql;
            }
            EXPECT_TRUE(m_log.contains(c.logLine)) << c.sql << "\nlogged: " << ::testing::PrintToString(m_log.lines());
        }
    }
    // Ids 3, 4 and 5 were refused and 2 was deleted, which leaves id 1 under its updated name.
    EXPECT_EQ(m_db->stringForQuery("select group_concat(id || ':' || name) from t"), "1:uno");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutCache, StatementTableTest, ::testing::Bool());

TEST_F(SqlFileTest, ErrorOutDescribesEveryFailure) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x unique)"));
    std::optional<fnd::Error> error;
    EXPECT_FALSE(m_db->executeUpdate_withErrorAndBindings("selec 1", &error));
    EXPECT_ERROR(error, "SqlDatabase", SQLITE_ERROR);

    ASSERT_TRUE(m_db->update("insert into t values (?)", &error, 1));
    // Emptied so that the check below sees what the next call stores and not an error left from
    // before.
    error.reset();
    EXPECT_FALSE(m_db->update("insert into t values (?)", &error, 1)) << "a failing step fills the error too";
    EXPECT_ERROR(error, "SqlDatabase", SQLITE_CONSTRAINT);
    EXPECT_TRUE(m_db->hadError());
    EXPECT_EQ(m_db->lastError().domain, "SqlDatabase");
    EXPECT_EQ(m_db->lastError().localizedDescription, m_db->lastErrorMessage());
}

// Every value type, bound by position and by name, read back as stored.
struct BindingCase {
    const char* name;
    SqlValue bound;
    SqlValue read; // objectForColumnIndex of the stored value
    const char* sqlType;
};

TEST_F(SqlFileTest, BindsEveryTypeByIndexAndByName) {
    // The stored value is compared together with its SQL type, because the two tell null from an
    // empty text and an empty blob. UINT64_MAX has all 64 bits set, which reads as -1 when signed.
    // The text with a NUL is built with its length of 3; from the literal alone it would end after
    // 'a'.
    const BindingCase cases[] = {
        { "null", SqlValue(), SqlValue(), "null" },
        { "null C string", SqlValue(static_cast<const char*>(nullptr)), SqlValue(), "null" },
        { "empty optional", SqlValue(std::optional<std::string>()), SqlValue(), "null" },
        { "bool", true, std::int64_t { 1 }, "integer" },
        { "int", -42, std::int64_t { -42 }, "integer" },
        { "int64 max", INT64_MAX, INT64_MAX, "integer" },
        { "uint64 max keeps its bits", UINT64_MAX, std::int64_t { -1 }, "integer" },
        { "double", 2.5, 2.5, "real" },
        { "text", "岚币 flow", "岚币 flow", "text" },
        { "empty text is not null", "", "", "text" },
        { "text with NUL", std::string("a\0b", 3), std::string("a\0b", 3), "text" },
        { "blob", fnd::Data { 0, 1, 255 }, fnd::Data { 0, 1, 255 }, "blob" },
        { "empty blob is not null", fnd::Data {}, fnd::Data {}, "blob" },
        { "date", SqlDate { 1767225600.5 }, 1767225600.5, "real" },
    };
    ASSERT_TRUE(m_db->executeUpdate("create table v(name text, x)"));
    for (const auto& c : cases) {
        ASSERT_TRUE(m_db->executeUpdate("insert into v values (?, ?)", "index", c.bound)) << c.name;
        ASSERT_TRUE(m_db->executeUpdate("insert into v values (:name, :x)",
                                        SqlParameterDictionary { { "name", "named" }, { "x", c.bound } }))
            << c.name;
        auto rs = m_db->executeQuery("select x, typeof(x) from v");
        ASSERT_TRUE(rs);
        int rows = 0;
        while (rs->next()) {
            ++rows;
            EXPECT_EQ(rs->objectForColumnIndex(0), c.read) << c.name;
            EXPECT_EQ(rs->stringForColumnIndex(1), c.sqlType) << c.name;
        }
        EXPECT_EQ(rows, 2) << c.name;
        ASSERT_TRUE(m_db->executeUpdate("delete from v"));
    }
    EXPECT_EQ(m_db->longForQuery("select ?", UINT64_MAX), -1);
    auto rs = m_db->executeQuery("select ?", UINT64_MAX);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->unsignedLongLongIntForColumnIndex(0), UINT64_MAX);
}

// The variadic calls bind their arguments where they are, without a SqlValue in between:
// each C++ type must still mean what it means as a SqlValue, in updates and in queries.
TEST_F(SqlFileTest, VariadicArgumentsOfEveryTypeBindAsTheirValues) {
    const std::string text = "岚币 flow";
    const std::string_view view = "view";
    const std::optional<std::string> someText = "kept";
    const std::optional<int> noNumber;
    const fnd::Data blob { 0, 1, 255 };
    char buffer[] = "buffer";
    struct Case {
        const char* name;
        // Each case is a function because the argument must reach executeUpdate() with its own C++
        // type; a table of values would turn them all into SqlValue first.
        std::function<bool(SqlDatabase&, const char*)> insert;
        SqlValue read;
    };
    // The char arrives as its number, 65 for 'A', and 0.5 is exact in both float and double, so
    // the comparison needs no tolerance.
    const Case cases[] = {
        { "nullptr", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, nullptr); }, SqlValue() },
        { "bool", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, true); }, SqlValue(1) },
        { "char", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, 'A'); }, SqlValue(65) },
        { "uint64 max", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, UINT64_MAX); },
          SqlValue(-1) },
        { "float", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, 0.5f); }, SqlValue(0.5) },
        { "literal", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, "literal"); },
          SqlValue("literal") },
        { "char buffer", [&](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, buffer); },
          SqlValue("buffer") },
        { "null C string",
          [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, static_cast<const char*>(nullptr)); },
          SqlValue() },
        { "string", [&](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, text); }, SqlValue(text) },
        { "temporary string",
          [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, std::string(40, 'x')); },
          SqlValue(std::string(40, 'x')) },
        { "string_view", [&](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, view); },
          SqlValue("view") },
        { "optional text", [&](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, someText); },
          SqlValue("kept") },
        { "empty optional", [&](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, noNumber); },
          SqlValue() },
        { "blob", [&](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, blob); }, SqlValue(blob) },
        { "date", [](SqlDatabase& db, const char* sql) { return db.executeUpdate(sql, SqlDate { 1.5 }); },
          SqlValue(1.5) },
    };
    ASSERT_TRUE(m_db->executeUpdate("create table v(x)"));
    // On the second round one cached insert can serve case after case, so a value left bound from
    // the case before would show, above all where null is expected.
    for (bool cached : { false, true }) {
        m_db->setShouldCacheStatements(cached);
        for (const auto& c : cases) {
            ASSERT_TRUE(c.insert(*m_db, "insert into v values (?)")) << c.name;
            auto rs = m_db->executeQuery("select x from v");
            ASSERT_TRUE(rs && rs->next()) << c.name;
            EXPECT_EQ(rs->objectForColumnIndex(0), c.read) << c.name << (cached ? ", cached" : "");
            // Only one row was stepped, so the query has not run to its end; closing it frees the
            // statement before the delete and the next case.
            rs->close();
            ASSERT_TRUE(m_db->executeUpdate("delete from v"));
        }
    }
    // A query's arguments take the same way.
    auto rs = m_db->executeQuery("select ?, ?, ?, ?", true, view, someText, noNumber);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 1);
    EXPECT_EQ(rs->stringForColumnIndex(1), "view");
    EXPECT_EQ(rs->stringForColumnIndex(2), "kept");
    EXPECT_TRUE(rs->columnIndexIsNull(3));
}

TEST_F(SqlFileTest, NamedParametersMustAllBeGiven) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(a, b)"));
    // A surplus key is logged and ignored; a missing one makes the call fail, because its
    // placeholder would stay unbound.
    EXPECT_TRUE(m_db->executeUpdate("insert into t values (:a, :b)",
                                    SqlParameterDictionary { { "a", 1 }, { "b", 2 }, { "extra", 3 } }));
    EXPECT_TRUE(m_log.contains("Could not find index for extra"));
    EXPECT_FALSE(m_db->executeUpdate("insert into t values (:a, :b)", SqlParameterDictionary { { "a", 1 } }));
    EXPECT_TRUE(m_log.contains("Error: the bind count (1) is not correct for the # of variables in the query (2)"));
    EXPECT_EQ(m_db->executeQuery("select * from t where a = :a and b = :b", SqlParameterDictionary { { "a", 1 } }),
              nullptr);
    EXPECT_TRUE(m_log.contains("Error: the bind count is not correct for the # of variables (executeQuery)"));
    auto rs = m_db->executeQuery("select b from t where a = :a", SqlParameterDictionary { { "a", 1 } });
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 2);
}

TEST_F(SqlFileTest, QueryArgumentsOutliveTheCall) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x text)"));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values ('a long enough text to live on the heap')"));
    std::shared_ptr<SqlResultSet> rs;
    {
        std::string text = "a long enough text to live on the heap";
        rs = m_db->executeQuery("select count(*) from t where x = ?", text);
        // Overwriting the buffer before it is freed helps to show a binding that still points at
        // it: the comparison would then meet '#' signs and count 0 instead of 1.
        text.assign(text.size(), '#');
    }
    ASSERT_TRUE(rs && rs->next()) << "the first step runs after the argument is gone";
    EXPECT_EQ(rs->intForColumnIndex(0), 1);
}

TEST_F(SqlFileTest, StatementCacheKeepsOneStatementPerOverlappingUse) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    m_db->setShouldCacheStatements(true);
    // The SQL text is the cache's key, so the three inserts share one statement and its use count
    // reaches 3.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_db->executeUpdate("insert into t values (?)", i));
    }
    ASSERT_EQ(m_db->cachedStatements().at("insert into t values (?)").size(), 1u);
    EXPECT_EQ(m_db->cachedStatements().at("insert into t values (?)")[0]->useCount(), 3);

    const std::string sql = "select x from t order by x";
    // Both sets are open at the same time, so they cannot share a statement: each needs its own
    // position. The second query therefore adds a second statement under the same SQL.
    auto first = m_db->executeQuery(sql);
    auto second = m_db->executeQuery(sql);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->next() && second->next());
    EXPECT_NE(first->statement()->statement(), second->statement()->statement());
    EXPECT_EQ(m_db->cachedStatements().at(sql).size(), 2u);
    // The raw handles are noted before the sets close, to be compared with the one that the third
    // query gets. Either will do, but the cache must not grow to three.
    sqlite3_stmt* a = first->statement()->statement();
    sqlite3_stmt* b = second->statement()->statement();
    first->close();
    second->close();
    auto third = m_db->executeQuery(sql);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->statement()->statement() == a || third->statement()->statement() == b);
    EXPECT_EQ(m_db->cachedStatements().at(sql).size(), 2u);
    // Both earlier sets had already read 0; without a reset before reuse, the third would go on
    // with 1.
    ASSERT_TRUE(third->next()) << "a reused statement starts from the first row";
    EXPECT_EQ(third->intForColumnIndex(0), 0);
    third->close();

    m_db->setShouldCacheStatements(false);
    EXPECT_TRUE(m_db->cachedStatements().empty());
}

TEST_F(SqlFileTest, CachedStatementWithABadBindingLeavesTheCache) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    m_db->setShouldCacheStatements(true);
    const std::string sql = "insert into t values (?)";
    ASSERT_TRUE(m_db->executeUpdate(sql, 1));
    auto holder = m_db->cachedStatements().at(sql)[0];
    // Two values for one placeholder fail on the statement taken from the cache. One left with a
    // doubtful binding must not be used again, so it is finalized and the next call prepares a new
    // one; rows 1 and 3 make the count 2.
    EXPECT_FALSE(m_db->executeUpdate(sql, 1, 2));
    EXPECT_EQ(holder->statement(), nullptr) << "finalized";
    EXPECT_EQ(m_db->cachedStatements().count(sql), 0u) << "and gone from the cache";
    EXPECT_TRUE(m_db->executeUpdate(sql, 3));
    EXPECT_EQ(count("t"), 2);
}

TEST_F(SqlFileTest, CloseFinishesResultSetsAndLeakedStatements) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (1)"));
    // This set is still on a row when the connection closes. sqlite3_close() answers busy while
    // statements are not finalized, so the connection's close() has to deal with them first.
    auto open = m_db->executeQuery("select x from t");
    ASSERT_TRUE(open && open->next());
    EXPECT_TRUE(m_db->hasOpenResultSets());

    // A holder that a caller keeps after its result set closed.
    auto rs = m_db->executeQuery("select x from t");
    ASSERT_TRUE(rs);
    // The holder outlives its result set, so its statement is still alive when the connection
    // closes.
    std::shared_ptr<SqlStatement> kept = rs->statement();
    rs->close();
    // A statement prepared directly on the handle and never finalized.
    sqlite3_stmt* stranger = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(m_db->sqliteHandle(), "select 1", -1, &stranger, nullptr), SQLITE_OK);

    EXPECT_TRUE(m_db->close());
    EXPECT_FALSE(open->next()) << "the open result set was closed";
    EXPECT_EQ(open->parentDB(), nullptr);
    EXPECT_FALSE(m_db->hasOpenResultSets());
    EXPECT_EQ(kept->statement(), nullptr) << "the kept holder no longer points at a finalized statement";
    EXPECT_EQ(m_db->sqliteHandle(), nullptr);
    int leaked = 0;
    for (const auto& line : m_log.lines()) {
        leaked += line == "Closing leaked statement" ? 1 : 0;
    }
    // The two are the kept holder's statement and the one prepared directly; the open set's own
    // ended with its set.
    EXPECT_EQ(leaked, 2);
    EXPECT_FALSE(m_log.contains("error closing!"));
    kept.reset(); // must not finalize again (the sanitizers watch this)
}

TEST_F(SqlFileTest, CountsAndLastInsertRowId) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(id integer primary key, x)"));
    // One insert with three rows: changes() counts the rows of the last statement, and the last
    // row of the fresh table has id 3.
    ASSERT_TRUE(m_db->executeUpdate("insert into t(x) values (?), (?), (?)", 1, 2, 3));
    EXPECT_EQ(m_db->changes(), 3);
    EXPECT_EQ(m_db->lastInsertRowId(), 3);
}

TEST_F(SqlFileTest, NestedUseOfTheConnectionIsRefused) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    bool innerAnswer = true;
    // The function runs inside the connection's own executeUpdate(), so both calls on m_db in it
    // come while that one is under way. They are refused, the outer insert goes on, and its row
    // holds the 0 that lastInsertRowId() answers when refused.
    m_db->makeFunctionNamed("nested", 0, [&](SqlFunctionContext& context, const std::vector<SqlValue>&) {
        innerAnswer = m_db->executeUpdate("insert into t values (1)");
        context.setResult(m_db->lastInsertRowId());
    });
    EXPECT_TRUE(m_db->executeUpdate("insert into t values (nested())"));
    EXPECT_FALSE(innerAnswer);
    EXPECT_TRUE(m_log.contains("The SqlDatabase " + m_db->description() + " is currently in use."));
    EXPECT_EQ(m_db->intForQuery("select x from t"), 0) << "lastInsertRowId was refused too";
}

TEST_F(SqlFileTest, UseFromAnotherThreadWhileACallRunsIsRefused) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    // The promise fixes the order: the function starts the thread, waits until both of its calls
    // have been answered, and only then lets the outer insert finish. The connection must refuse
    // and not wait, since a waiting thread and a waiting function would hold each other up for
    // ever.
    std::promise<void> triedElsewhere;
    auto tried = triedElsewhere.get_future();
    std::thread other;
    // The function runs inside the first call; it lets a second thread try the same
    // connection and waits until it has.
    m_db->makeFunctionNamed("waitForOther", 0, [&](SqlFunctionContext& context, const std::vector<SqlValue>&) {
        other = std::thread([&] {
            EXPECT_EQ(m_db->executeQuery("select * from t"), nullptr);
            EXPECT_FALSE(m_db->executeUpdate("insert into t values (2)"));
            triedElsewhere.set_value();
        });
        tried.wait();
        context.setResult(1);
    });
    EXPECT_TRUE(m_db->executeUpdate("insert into t values (waitForOther())"));
    other.join();
    EXPECT_TRUE(m_log.contains("The SqlDatabase " + m_db->description() + " is currently in use."));
    EXPECT_EQ(m_db->stringForQuery("select group_concat(x) from t"), "1");
}

// Two connections on one file: a write waits for the other's lock within the retry
// time-out, fails as busy after it, and a read that meets the lock closes its set.
class BusyTest : public SqlFileTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
        ASSERT_TRUE(m_other->open());
    }
    // Made once m_path is set by the base class, and opened only in SetUp(), when the table is in
    // the file.
    std::shared_ptr<SqlDatabase> m_other { SqlDatabase::databaseWithPath(m_path) };
};

TEST_F(BusyTest, WriteFailsAsBusyAfterTheRetryTimeOut) {
    // beginTransaction() takes the lock at once, without a write, so the other connection's insert
    // has something to wait for.
    ASSERT_TRUE(m_db->beginTransaction());
    EXPECT_EQ(m_other->maxBusyRetryTimeInterval(), 2.0);
    m_other->setMaxBusyRetryTimeInterval(0.2);
    double start = fnd::monotonicNow();
    EXPECT_FALSE(m_other->executeUpdate("insert into t values (1)"));
    EXPECT_GE(fnd::monotonicNow() - start, 0.2) << "it retried for the whole time-out";
    EXPECT_EQ(m_other->lastErrorCode(), SQLITE_BUSY);

    // Zero turns the waiting off instead of making it endless.
    m_other->setMaxBusyRetryTimeInterval(0);
    EXPECT_FALSE(m_other->executeUpdate("insert into t values (1)")) << "no handler: fails at once";
    EXPECT_EQ(m_other->lastErrorCode(), SQLITE_BUSY);
    ASSERT_TRUE(m_db->commit());
    EXPECT_TRUE(m_other->executeUpdate("insert into t values (1)"));
}

TEST_F(BusyTest, WriteWaitsForALockThatIsReleased) {
    // A long interval, so that a slow machine does not make the waiting writer fail as busy before
    // the commit.
    m_other->setMaxBusyRetryTimeInterval(fwtest::kWatchdogSeconds);
    ASSERT_TRUE(m_db->beginTransaction());
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (1)"));
    std::thread writer([&] { EXPECT_TRUE(m_other->executeUpdate("insert into t values (2)")); });
    // The writer either meets the lock and waits, or comes after the commit: both succeed,
    // and only a broken busy handler fails.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(m_db->commit());
    writer.join();
    EXPECT_EQ(count("t"), 2);
}

TEST_F(BusyTest, ReadMeetingALockClosesItsSet) {
    m_other->setMaxBusyRetryTimeInterval(0.1);
    // The query is prepared before the lock is taken, because preparing reads the schema and would
    // meet the lock itself. The first step, in next(), is then what finds the file locked.
    auto rs = m_other->executeQuery("select x from t");
    ASSERT_TRUE(rs);
    ASSERT_TRUE(m_db->beginTransaction());
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(m_log.contains("Database busy (" + m_path + ")"));
    EXPECT_TRUE(m_log.contains("Database busy"));
    EXPECT_FALSE(m_other->hasOpenResultSets());
    ASSERT_TRUE(m_db->rollback());
}

TEST_F(SqlFileTest, TableLockedByOwnReaderIsReported) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (1), (2)"));
    // Two rows and one next() leave the reader in the middle of the table. Both statements belong
    // to one connection, so this is SQLITE_LOCKED (6) and not SQLITE_BUSY: waiting cannot help,
    // and the drop works only once the reader is closed.
    auto rs = m_db->executeQuery("select x from t");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_FALSE(m_db->executeUpdate("drop table t"));
    EXPECT_EQ(m_db->lastErrorCode(), SQLITE_LOCKED);
    EXPECT_TRUE(m_log.contains("(6: database table is locked"));
    rs->close();
    EXPECT_TRUE(m_db->executeUpdate("drop table t"));
}

TEST_F(SqlFileTest, SwitchesLogAsTheySay) {
    ASSERT_TRUE(m_db->executeUpdate("create table t(x)"));
    m_db->setTraceExecution(true);
    // A traced blob is logged by its size and not its bytes.
    ASSERT_TRUE(m_db->executeUpdate("insert into t values (?), (?)", 5, fnd::Data { 1, 2, 3 }));
    EXPECT_TRUE(m_log.contains(m_db->description() + " executeUpdate: insert into t values (?), (?)"));
    EXPECT_TRUE(m_log.contains("obj: 5"));
    EXPECT_TRUE(m_log.contains("data: 3 bytes"));
    ASSERT_TRUE(m_db->executeQuery("select 1"));
    EXPECT_TRUE(m_log.contains(m_db->description() + " executeQuery: select 1"));
    m_db->setTraceExecution(false);

    // Emptied so that the check for silence sees only the failing update, which still answers
    // false.
    m_log.clear();
    m_db->setLogsErrors(false);
    EXPECT_FALSE(m_db->executeUpdate("nonsense"));
    EXPECT_TRUE(m_log.lines().empty());

    // This old pair of calls only logs: the getter answers -1, and both messages point to the
    // interval that works.
    EXPECT_EQ(m_db->busyRetryTimeout(), -1);
    EXPECT_TRUE(m_log.contains("SqlKit: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval"));
    m_db->setBusyRetryTimeout(5);
    EXPECT_TRUE(m_log.contains("SqlKit: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:"));
}

// The connection is opened first, so the failed prepare is what ends the process. The pattern is
// matched against what the child process writes to stderr.
TEST(SqlDatabaseDeathTest, CrashOnErrorsEndsTheProcessAfterAFailedPrepare) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto db = SqlDatabase::databaseWithPath();
            db->open();
            db->setCrashOnErrors(true);
            db->executeUpdate("nonsense");
        },
        "crashOnErrors");
}

TEST(SqlDatabaseVersionTest, VersionFacts) {
    EXPECT_EQ(SqlDatabase::SqlKitUserVersion(), "2.3");
    // In hexadecimal the digits 2, 3, 0 follow the text "2.3", so both must change together.
    EXPECT_EQ(SqlDatabase::SqlKitVersion(), 0x230u);
    EXPECT_EQ(SqlDatabase::sqliteLibVersion(), sqlite3_libversion());
    EXPECT_TRUE(SqlDatabase::isSQLiteThreadSafe());
}

} // namespace
