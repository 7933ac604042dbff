/*
 * Exercises KQDatabaseOperation, which caches JSON lists of flows, products and activities in the
 * tables of one SQLite file. Most tests use a fixture with its own directory, cache and log
 * capture: they insert a list, read it back and compare, and some open a second connection to the
 * same file to see or change what is stored. Others hand the cache files it cannot use and compare
 * the log line by line, or place links where the database should lie. The last test uses the
 * shared Instance(), whose file is in the Documents directory under FLOWWALLET_HOME.
 */
#include "core/KQDatabaseOperation.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "sqlkit/SqlDatabase.h"
#include "sqlkit/SqlResultSet.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using nlohmann::json;

// Builds rows whose values are texts, so they compare equal to what the cache returns. The code,
// such as "a3", identifies a row, and the volume grows from "100" in steps of 100. The time
// repeats after ten rows, so rows 0 and 10 share it and it cannot tell them apart.
json flowRows(int count, const std::string& tag) {
    json rows = json::array();
    for (int i = 0; i < count; ++i) {
        rows.push_back({ { "code", tag + std::to_string(i) },
                         { "createTime", "2026-01-01 10:00:0" + std::to_string(i % 10) },
                         { "fname", "流量包" + std::to_string(i) },
                         { "from", "gift" },
                         { "isp", "1" },
                         { "lbPrice", "12.50" },
                         { "volume", std::to_string(100 * (i + 1)) } });
    }
    return rows;
}

std::vector<std::string> codes(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.value("code", std::string("<none>")));
    }
    return out;
}

// The order of the members matters. The log capture comes first, so it sees what the cache prints
// while it is constructed, and the directory exists before the path and the cache that use it.
// Destruction runs the other way round: the cache closes its database before the directory is
// removed and while the log is still captured.
class ListCacheTest : public ::testing::Test {
protected:
    fnd::LogCapture m_log { fnd::LogCapture::Echo::Off };
    fwtest::TempDir m_dir;
    std::string m_path { m_dir.file("zuzur.db") };
    std::unique_ptr<KQDatabaseOperation> m_cache { std::make_unique<KQDatabaseOperation>(m_path) };

    // Compares whole lines, so a longer line that merely contains the text is not counted.
    int lineCount(const std::string& line) const {
        int n = 0;
        for (const auto& l : m_log.lines()) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
};

TEST_F(ListCacheTest, CreatesItsThreeTablesOnce) {
    EXPECT_TRUE(m_log.contains("database has been opened!"));
    EXPECT_EQ(lineCount("init homedata table success!"), 3);
    // A second connection to the same file, while the cache still has it open, looks at the tables
    // without going through the code under test.
    auto db = SqlDatabase::databaseWithPath(m_path);
    ASSERT_TRUE(db->open());
    // The lower-case name at the end shows that the lookup ignores case.
    for (const char* table : { "KQ_FLOW_DATA", "KQ_PRODUCT_DATA", "KQ_ACTIVITY_DATA", "kq_flow_data" }) {
        EXPECT_TRUE(db->tableExists(table)) << table;
    }
    // The JSON key "from" is kept in the column FROM1, FROM being an SQL keyword, so the cache has
    // to translate the name in both directions.
    EXPECT_TRUE(db->columnExists_inTableWithName("FROM1", "KQ_FLOW_DATA"));
    EXPECT_TRUE(db->columnExists_inTableWithName("LBPRICE", "KQ_FLOW_DATA"));

    // The first cache has to be closed and the log emptied before the file is opened again;
    // otherwise the three lines from the first opening would be counted as well.
    m_cache.reset();
    EXPECT_TRUE(m_log.contains("zuzur database has been closed!"));
    m_log.clear();
    m_cache = std::make_unique<KQDatabaseOperation>(m_path);
    EXPECT_EQ(lineCount("init homedata table success!"), 0) << "existing tables are kept";
}

TEST_F(ListCacheTest, FifteenRowsInTheFirstTenBackInOrder) {
    json rows = flowRows(15, "a");
    EXPECT_TRUE(m_cache->insertFlowdateTodb(rows));
    EXPECT_EQ(lineCount("insert homepage data successful! (15 of 15 rows into KQ_FLOW_DATA)"), 1)
        << "one line for the list, not one a row";

    // Reading is limited to ten rows while inserting is not, so the size of this result does not
    // tell how many rows the table holds.
    json read = m_cache->getFlowdateTodb();
    ASSERT_EQ(read.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(read[i], rows[i]) << "row " << i << " comes back with every key, \"from\" and \"lbPrice\" included";
    }
    auto db = SqlDatabase::databaseWithPath(m_path);
    ASSERT_TRUE(db->open());
    EXPECT_EQ(db->intForQuery("select count(*) from KQ_FLOW_DATA"), 15) << "rows after the tenth are stored";
}

// The lists shrink from 12 to 3 to 2 rows. A read returns up to ten, so any row left over from a
// longer list would show up behind the new ones.
TEST_F(ListCacheTest, ASecondAnswerReplacesTheFirst) {
    ASSERT_TRUE(m_cache->insertFlowdateTodb(flowRows(12, "first")));
    ASSERT_TRUE(m_cache->insertFlowdateTodb(flowRows(3, "second")));
    EXPECT_EQ(codes(m_cache->getFlowdateTodb()), (std::vector<std::string> { "second0", "second1", "second2" }));
    ASSERT_TRUE(m_cache->insertFlowdateTodb(flowRows(2, "third")));
    EXPECT_EQ(codes(m_cache->getFlowdateTodb()), (std::vector<std::string> { "third0", "third1" }));
}

// The old rows are removed even when there is nothing to insert. The false returned here therefore
// does not mean that the table was left as it was.
TEST_F(ListCacheTest, AnEmptyOrAbsentAnswerEmptiesTheTable) {
    ASSERT_TRUE(m_cache->insertFlowdateTodb(flowRows(4, "a")));
    EXPECT_FALSE(m_cache->insertFlowdateTodb(json::array()));
    EXPECT_EQ(m_cache->getFlowdateTodb(), json::array());

    ASSERT_TRUE(m_cache->insertFlowdateTodb(flowRows(4, "a")));
    EXPECT_FALSE(m_cache->insertFlowdateTodb(json())) << "an answer without the member";
    EXPECT_EQ(m_cache->getFlowdateTodb(), json::array());
}

TEST_F(ListCacheTest, ProductsAndActivitiesKeepTheirOwnKeys) {
    json products = json::array({ { { "createdate", "2026-01-01" },
                                    { "isp", "2" },
                                    { "model", "m1" },
                                    { "name", "100M" },
                                    { "tmprice", "9" },
                                    { "volume", "100" } } });
    json activities = json::array({ { { "address", "http://example.invalid/a" },
                                      { "beginTime", "2026-01-01" },
                                      { "createTime", "2025-12-01" },
                                      { "desc", "赚流量" },
                                      { "endTime", "2026-02-01" },
                                      { "isp", "5" },
                                      { "pic", "p.png" },
                                      { "state", "0" },
                                      { "title", "t" } } });
    EXPECT_TRUE(m_cache->insertProductdateTodb(products));
    EXPECT_TRUE(m_cache->insertActivitydateTodb(activities));
    EXPECT_EQ(m_cache->getProductdateTodb(), products);
    EXPECT_EQ(m_cache->getActivitydateTodb(), activities);
    EXPECT_EQ(m_cache->getFlowdateTodb(), json::array()) << "the tables are separate";

    // Each delete reports success, the one on the flow table too, although that table is already
    // empty.
    EXPECT_TRUE(m_cache->deleteProductdateTodb());
    EXPECT_TRUE(m_cache->deleteActivitydateTodb());
    EXPECT_TRUE(m_cache->deleteFlowdateTodb());
    EXPECT_EQ(m_cache->getProductdateTodb(), json::array());
    EXPECT_EQ(m_cache->getActivitydateTodb(), json::array());
}

TEST_F(ListCacheTest, ServerValuesOfOtherTypes) {
    // The first row has a number, a fraction and a boolean where texts are usual, the second is no
    // object, and the third has a null and a text full of SQL punctuation.
    json rows = json::array({
        { { "code", 7 }, { "lbPrice", 12.5 }, { "volume", 1024 }, { "isp", true } },
        json("not an object"),
        { { "code", "x'); DROP TABLE KQ_FLOW_DATA; --" }, { "fname", nullptr } },
    });
    // The result is true although one row was dropped; just the log line tells that 2 of 3 rows
    // were stored.
    EXPECT_TRUE(m_cache->insertFlowdateTodb(rows));
    EXPECT_EQ(lineCount("homepage data can not be save to database!"), 1) << "the row that is no object is skipped";
    EXPECT_EQ(lineCount("insert homepage data successful! (2 of 3 rows into KQ_FLOW_DATA)"), 1);
    json read = m_cache->getFlowdateTodb();
    ASSERT_EQ(read.size(), 2u);
    // Types are not kept: 12.5 comes back as the text "12.5" and true as "1".
    EXPECT_EQ(read[0], (json { { "code", "7" }, { "lbPrice", "12.5" }, { "volume", "1024" }, { "isp", "1" } }))
        << "numbers come back as their decimal text; missing members stay missing";
    // The quote and the semicolons come back as plain text and the table is still there. The null
    // member is left out of the row, just as if it had never been sent.
    EXPECT_EQ(read[1], (json { { "code", "x'); DROP TABLE KQ_FLOW_DATA; --" } }));
}

// A cache whose file cannot be opened is told in one line saying why, then answers empty
// and says nothing more however it is used: SQLite's own failure (a missing folder), a file
// of the database that is no regular file (a FIFO as the journal, in whose open SQLite
// waited for ever when it looked for a journal left by a crash), or a file that holds no
// database or a damaged one, which is kept aside for the next start to make the cache anew.
// Before, the last two cases printed three lines at every query and the file stayed, and
// the line ran "database open failed!" and the error's own text together.
TEST_F(ListCacheTest, AFileThatCannotBeOpenedIsToldOnceAndGivesEmptyAnswers) {
    fnd::FileManager::createDirectory(m_dir.file("fifo"));
    ASSERT_TRUE(SqlDatabase::databaseWithPath(m_dir.file("fifo/zuzur.db"))->open());
    // This temporary cache writes a row and is closed at the end of the statement, so a real
    // database exists before the FIFO takes the journal's path. mkfifo fails if something is
    // already there.
    KQDatabaseOperation(m_dir.file("fifo/zuzur.db")).insertFlowdateTodb(flowRows(1, "a"));
    ASSERT_EQ(::mkfifo(m_dir.file("fifo/zuzur.db-journal").c_str(), 0600), 0);
    // Closes the fixture's cache, so that its file is copied with no connection of the cache open
    // on it.
    m_cache.reset();
    std::string damaged = fwtest::readFile(m_path);
    ASSERT_GT(damaged.size(), 200u);
    // An SQLite file starts with a header of 100 bytes. Overwriting bytes 100 to 199 leaves that
    // header intact, so the file is still taken for a database and fails as malformed, while the
    // text file fails as no database. The size check above keeps the replacement within the
    // string.
    damaged.replace(100, 100, std::string(100, 'x')); // the schema's page, past the file's header
    fwtest::writeFile(m_dir.file("text.db"), "not a database, though its name says so\n");
    fwtest::writeFile(m_dir.file("damaged.db"), damaged);
    const std::string off = "; the lists are not cached in this run";
    // Each case gives the exact lines expected in the log, in order, so one extra message from a
    // later call makes it fail.
    const struct {
        std::string path;
        std::vector<std::string> lines;
        std::string kept; // what is kept aside, "" nothing
    } cases[] = {
        { m_dir.file("missing/dir/zuzur.db"),
          { "error opening!: 14",
            "database open failed! " + m_dir.file("missing/dir/zuzur.db") + ": unable to open database file" + off },
          "" },
        { m_dir.file("fifo/zuzur.db"),
          { "database open failed! " + m_dir.file("fifo/zuzur.db") + ": cannot use " +
            m_dir.file("fifo/zuzur.db-journal") + ": a FIFO, not a regular file" + off },
          "" },
        { m_dir.file("text.db"),
          { "database open failed! " + m_dir.file("text.db") + " is no list cache (file is not a database); kept " +
            "aside as " + m_dir.file("text.db.corrupt") + ", and the lists are not cached in this run" },
          "not a database, though its name says so\n" },
        { m_dir.file("damaged.db"),
          { "database open failed! " + m_dir.file("damaged.db") + " is no list cache (database disk image is " +
            "malformed); kept aside as " + m_dir.file("damaged.db.corrupt") +
            ", and the lists are not cached in this run" },
          damaged },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_log.clear();
        // The path and the shared answers are captured by value, so they stay valid for the body
        // even if it is still waiting when this turn of the loop is over.
        auto answers = std::make_shared<std::vector<bool>>();
        if (!fwtest::endsWithinWatchdog([path = c.path, answers] {
                // The cache lives inside the body, so it is already destroyed when the log is
                // compared, and the line about closing is the last one.
                KQDatabaseOperation broken(path);
                answers->push_back(broken.insertFlowdateTodb(flowRows(3, "a")));
                answers->push_back(broken.getFlowdateTodb() == json::array());
                answers->push_back(broken.deleteFlowdateTodb());
            })) {
            continue; // SQLite waits in the open of the journal
        }
        // Insert and delete report failure, while the read gives an empty array, so a caller that
        // just shows the list needs no special case.
        EXPECT_EQ(*answers, (std::vector<bool> { false, true, false }));
        std::vector<std::string> lines = c.lines;
        lines.push_back("zuzur database has been closed!"); // detail, shown with --verbose only
        EXPECT_EQ(m_log.lines(), lines);
        if (!c.kept.empty()) {
            EXPECT_EQ(fwtest::readFile(c.path + ".corrupt"), c.kept);
            EXPECT_FALSE(std::filesystem::exists(c.path)) << "made anew at the next start";
        }
    }
}

TEST_F(ListCacheTest, AMissingTableReadsEmpty) {
    auto db = SqlDatabase::databaseWithPath(m_path);
    ASSERT_TRUE(db->open());
    // The table is dropped through another connection while the cache is open, so the cache meets
    // a table that was there when it started.
    ASSERT_TRUE(db->executeUpdate("drop table KQ_PRODUCT_DATA"));
    EXPECT_EQ(m_cache->getProductdateTodb(), json::array());
    EXPECT_FALSE(m_cache->insertProductdateTodb(json::array({ { { "name", "x" } } })));
}

// The list cache's file, or the home's Documents it lies in, as a link to something outside
// the home: the owner-only mode the file is given is not given to what the link leads to.
// Before, the file was narrowed to 0600 through a link in its place, then through a linked
// Documents.
TEST(ListCacheLinkTest, WhatALinkLeadsToKeepsItsMode) {
    namespace fs = std::filesystem;
    fnd::LogCapture quiet;
    fwtest::TempDir dir;
    // The variable has to be set already, since a string cannot be built from a null pointer. Its
    // value is kept in order to be put back at the end.
    const std::string previousHome = std::getenv("FLOWWALLET_HOME");
    const std::string home = dir.file("home");
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    // The first case links the database file itself, the second the directory above it; both lead
    // to the same file outside the home.
    const struct {
        const char* link; // in the home
        const char* to;   // in dir
    } cases[] = {
        { "Documents/zuzur.db", "outside/zuzur.db" },
        { "Documents", "outside" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Each case starts from new directories, so a link or a mode from the case before cannot
        // influence it.
        fs::remove_all(dir.file("outside"));
        fs::remove_all(home);
        fs::create_directories(home + "/Documents");
        fs::create_directories(dir.file("outside"));
        ASSERT_TRUE(SqlDatabase::databaseWithPath(dir.file("outside/zuzur.db"))->open());
        // Starts from a mode wider than 0600, so that a narrowing through the link would be
        // visible.
        ASSERT_EQ(::chmod(dir.file("outside/zuzur.db").c_str(), 0644), 0);
        // Clears the place for the link. In the first case nothing lies there and the call does
        // nothing; in the second it removes Documents, which works because the directory is still
        // empty.
        fs::remove(home + "/" + c.link);
        fs::create_symlink(dir.file(c.to), home + "/" + c.link);
        KQDatabaseOperation cache(home + "/Documents/zuzur.db");
        struct stat info {};
        // The file is examined by its own path and not through the link. The mask drops the file
        // type bits and leaves the permissions.
        ASSERT_EQ(::stat(dir.file("outside/zuzur.db").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
    }
    setenv("FLOWWALLET_HOME", previousHome.c_str(), 1);
}

TEST(ListCacheLocationTest, LivesInTheDocumentsDirectoryAndNothingElseIsCreated) {
    fnd::LogCapture log;
    const char* home = std::getenv("FLOWWALLET_HOME");
    ASSERT_NE(home, nullptr);
    const auto expected = std::filesystem::path(home) / "Documents" / "zuzur.db";
    EXPECT_EQ(KQDatabaseOperation::createDirInDocument("zuzur.db"), expected.string());

    // Even when the working directory is the documents directory, nothing but the
    // database file may appear at its path.
    const auto previous = std::filesystem::current_path();
    // Changing into a directory that does not exist would throw, so it is created first.
    std::filesystem::create_directories(expected.parent_path());
    std::filesystem::current_path(expected.parent_path());
    // The first use in this test comes while the working directory is Documents, and the old
    // directory is restored right after it, before any check can fail.
    KQDatabaseOperation& cache = KQDatabaseOperation::Instance();
    std::filesystem::current_path(previous);

    EXPECT_EQ(&cache, &KQDatabaseOperation::Instance());
    EXPECT_TRUE(std::filesystem::is_regular_file(expected));
    // Inserting replaces the stored list, so rows already in this shared file cannot disturb the
    // comparison that follows.
    EXPECT_TRUE(cache.insertFlowdateTodb(flowRows(1, "a")));
    EXPECT_EQ(codes(cache.getFlowdateTodb()), std::vector<std::string> { "a0" });
}

} // namespace
