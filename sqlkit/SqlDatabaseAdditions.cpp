// Single-value queries, schema questions, the file's user version and application id,
// and the syntax check of SqlDatabase.
//
// NOTE: table names given by callers are never pasted into SQL: the schema queries bind
// them (pragma_table_info(?), lower(name) = ?).

#include "sqlkit/SqlDatabase.h"

#include "platform/foundation/Log.h"
#include "sqlkit/SqlInternal.h"
#include "sqlkit/SqlResultSet.h"

#include <sqlite3.h>

namespace {

// Closes the set and leaves its connection once the caller has read the value.
struct FirstRowScope {
    std::shared_ptr<SqlResultSet> resultSet;
    // The destructor runs after the return expression of the caller has been evaluated, so the
    // column is read while the statement still stands on its row. The set is closed before it lets
    // go of its connection, so that it can still be taken off the list of open sets.
    ~FirstRowScope() {
        if (resultSet) {
            resultSet->close();
            resultSet->setParentDB(nullptr);
        }
    }
};

} // namespace

// A failed query and a query without rows both give null here, so the single-value calls built on
// this cannot tell one from the other.
std::shared_ptr<SqlResultSet> SqlDatabase::firstRowForQuery(const std::string& sql, const SqlArguments& arguments) {
    auto resultSet = executeQuery(sql, arguments);
    if (!resultSet || !resultSet->next()) {
        return nullptr;
    }
    return resultSet;
}

std::optional<std::string> SqlDatabase::stringForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->stringForColumnIndex(0) : std::nullopt;
}

// A stored 0, a missing row and a failed query all answer 0. A caller that must tell them apart
// has to run executeQuery itself.
int SqlDatabase::intForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->intForColumnIndex(0) : 0;
}

std::int64_t SqlDatabase::longForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->longForColumnIndex(0) : 0;
}

bool SqlDatabase::boolForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->boolForColumnIndex(0) : false;
}

double SqlDatabase::doubleForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->doubleForColumnIndex(0) : 0.0;
}

std::optional<fnd::Data> SqlDatabase::dataForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->dataForColumnIndex(0) : std::nullopt;
}

std::optional<SqlDate> SqlDatabase::dateForQuery(const std::string& sql, const SqlArguments& arguments) {
    FirstRowScope row { firstRowForQuery(sql, arguments) };
    return row.resultSet ? row.resultSet->dateForColumnIndex(0) : std::nullopt;
}

// Both sides are lowercased, the argument here and the stored name in SQL. Only tables of the main
// schema count: views, temporary tables and tables of attached files answer false.
bool SqlDatabase::tableExists(const std::string& tableName) {
    auto rs = executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
                           sqlinternal::lowercased(tableName));
    if (!rs) {
        return false;
    }
    bool exists = rs->next();
    // After a hit the set still stands on its row, so it is closed here rather than left to hold
    // its statement.
    rs->close();
    return exists;
}

// The set is handed over open, so the caller reads it to the end or closes it. The sort keeps a
// table's objects together and puts the table before its indexes.
std::shared_ptr<SqlResultSet> SqlDatabase::getSchema() {
    return executeQuery("SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
                        "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' ORDER "
                        "BY tbl_name, type DESC, name");
}

std::shared_ptr<SqlResultSet> SqlDatabase::getTableSchema(const std::string& tableName) {
    return executeQuery("select * from pragma_table_info(?)", tableName);
}

bool SqlDatabase::columnExists_inTableWithName(const std::string& columnName, const std::string& tableName) {
    std::string column = sqlinternal::lowercased(columnName);
    auto rs = getTableSchema(sqlinternal::lowercased(tableName));
    if (!rs) {
        return false;
    }
    while (rs->next()) {
        if (sqlinternal::lowercased(rs->stringForColumn("name").value_or("")) == column) {
            // A match leaves rows unread, so the set is closed by hand before the early return.
            rs->close();
            return true;
        }
    }
    return false;
}

// Both parameters are strings, so the compiler does not notice a call with the names the wrong way
// round.
bool SqlDatabase::columnExists_columnName(const std::string& tableName, const std::string& columnName) {
    return columnExists_inTableWithName(columnName, tableName);
}

std::uint32_t SqlDatabase::applicationID() {
    FirstRowScope row { firstRowForQuery("pragma application_id", {}) };
    return row.resultSet ? static_cast<std::uint32_t>(row.resultSet->longLongIntForColumnIndex(0)) : 0;
}

void SqlDatabase::setApplicationID(std::uint32_t applicationID) {
    // The file keeps a signed 32-bit number; the same bits come back from applicationID().
    auto rs = executeQuery(fnd::stringFormat("pragma application_id=%d", static_cast<std::int32_t>(applicationID)));
    if (rs) {
        rs->next();
        rs->close();
    }
}

std::uint32_t SqlDatabase::userVersion() {
    FirstRowScope row { firstRowForQuery("pragma user_version", {}) };
    // The cast undoes the one in setUserVersion: 3000000000 is stored as -1294967296 and reads
    // back as 3000000000.
    return row.resultSet ? static_cast<std::uint32_t>(row.resultSet->longLongIntForColumnIndex(0)) : 0;
}

void SqlDatabase::setUserVersion(std::uint32_t version) {
    auto rs = executeQuery(fnd::stringFormat("pragma user_version = %d", static_cast<std::int32_t>(version)));
    if (rs) {
        rs->next();
        rs->close();
    }
}

// The SQL is compiled but never stepped, so it changes no data. Tables and columns that it names
// must exist on this connection. Without a tail pointer, only the first statement of the text is
// looked at.
bool SqlDatabase::validateSQL(const std::string& sql, std::optional<fnd::Error>* error) {
    if (!m_db) {
        logNotOpen();
        if (error) {
            *error = fnd::Error::make(kSqlDatabaseErrorDomain, SQLITE_MISUSE,
                                      "The SqlDatabase " + description() + " is not open.");
        }
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
    bool valid = rc == SQLITE_OK;
    // The error is read right after the prepare, before another SQLite call can replace it.
    if (!valid && error) {
        *error = lastError();
    }
    // After a failed prepare the statement is null, which sqlite3_finalize accepts and ignores.
    sqlite3_finalize(statement);
    return valid;
}
