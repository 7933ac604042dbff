#pragma once

#include "platform/foundation/Log.h"
#include "sqlkit/SqlDatabase.h"
#include "sqlkit/SqlResultSet.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <string>

// A test with a fresh database file, opened, and the log captured (not echoed).
class SqlFileTest : public ::testing::Test {
protected:
    static std::shared_ptr<SqlDatabase> openDatabase(const std::string& path) {
        auto db = SqlDatabase::databaseWithPath(path);
        EXPECT_TRUE(db->open()) << path;
        return db;
    }

    // The number of rows of a table.
    int count(const std::string& table) { return m_db->intForQuery("select count(*) from \"" + table + "\""); }

    fnd::LogCapture m_log { fnd::LogCapture::Echo::Off };
    fwtest::TempDir m_dir;
    std::string m_path { m_dir.file("test.db") };
    std::shared_ptr<SqlDatabase> m_db { openDatabase(m_path) };
};
