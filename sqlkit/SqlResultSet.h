#pragma once

#include "platform/foundation/Data.h"
#include "sqlkit/SqlDatabase.h"
#include "sqlkit/SqlStatement.h"
#include "sqlkit/SqlValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

class SqlStatement;

// SQLite's stepping and column reading calls, set by SqlResultSet.cpp (the file that sees
// sqlite3.h): the inline getters below call them straight, once for every column of every
// row, without a call of the wrapper's own in between.
namespace sqlcalls {
inline constexpr int kRow = 100; // what a step answers when a row is current
extern int (*const step)(sqlite3_stmt*);
extern int (*const columnInt)(sqlite3_stmt*, int);
extern long long (*const columnInt64)(sqlite3_stmt*, int);
extern double (*const columnDouble)(sqlite3_stmt*, int);
extern const unsigned char* (*const columnText)(sqlite3_stmt*, int);
extern int (*const columnBytes)(sqlite3_stmt*, int);
} // namespace sqlcalls

// The cursor over the rows of one query. next() steps to the following row and closes
// the set after the last one (or on an error); getters read the current row by column
// index or by case-insensitive column name. An unknown name is logged and reads as the
// empty value of the getter's type, as does any column of a closed set.
class SqlResultSet {
public:
    static std::shared_ptr<SqlResultSet> resultSetWithStatement(std::shared_ptr<SqlStatement> statement,
                                                                std::shared_ptr<SqlDatabase> parentDB);
    ~SqlResultSet();
    SqlResultSet(const SqlResultSet&) = delete;
    SqlResultSet& operator=(const SqlResultSet&) = delete;

    bool next() {
        if (m_rowColumns != 0) {
            if (sqlite3_stmt* statement = m_statement->statement()) {
                int rc = sqlcalls::step(statement);
                return rc == sqlcalls::kRow || endOfRows(rc);
            }
        }
        return nextOutsideRows();
    }
    bool hasAnotherRow() const;
    // Gives the statement back to the connection, reset for reuse. Closing twice does nothing.
    void close();

    int columnCount() const;
    std::string columnNameForIndex(int columnIdx) const;
    // -1 (logged) when no column has that name.
    int columnIndexForName(const std::string& columnName);

    int intForColumnIndex(int columnIdx) const {
        sqlite3_stmt* statement = rowStatement(columnIdx);
        return statement ? sqlcalls::columnInt(statement, columnIdx) : intOutsideRow(columnIdx);
    }
    int intForColumn(const std::string& columnName);
    long longForColumnIndex(int columnIdx) const {
        sqlite3_stmt* statement = rowStatement(columnIdx);
        return statement ? static_cast<long>(sqlcalls::columnInt64(statement, columnIdx)) : longOutsideRow(columnIdx);
    }
    long longForColumn(const std::string& columnName);
    long long longLongIntForColumnIndex(int columnIdx) const {
        sqlite3_stmt* statement = rowStatement(columnIdx);
        return statement ? sqlcalls::columnInt64(statement, columnIdx) : longLongIntOutsideRow(columnIdx);
    }
    long long longLongIntForColumn(const std::string& columnName);
    unsigned long long unsignedLongLongIntForColumnIndex(int columnIdx) const;
    unsigned long long unsignedLongLongIntForColumn(const std::string& columnName);
    bool boolForColumnIndex(int columnIdx) const;
    bool boolForColumn(const std::string& columnName);
    double doubleForColumnIndex(int columnIdx) const {
        sqlite3_stmt* statement = rowStatement(columnIdx);
        return statement ? sqlcalls::columnDouble(statement, columnIdx) : doubleOutsideRow(columnIdx);
    }
    double doubleForColumn(const std::string& columnName);
    // Nothing for NULL; a number's decimal text for a number.
    std::optional<std::string> stringForColumnIndex(int columnIdx) const {
        if (sqlite3_stmt* statement = rowStatement(columnIdx)) {
            if (const auto* text = reinterpret_cast<const char*>(sqlcalls::columnText(statement, columnIdx))) {
                // Made in the result, not moved there from a string of its own.
                return std::optional<std::string>(std::in_place, text,
                                                  static_cast<size_t>(sqlcalls::columnBytes(statement, columnIdx)));
            }
        }
        return stringOutsideRow(columnIdx);
    }
    std::optional<std::string> stringForColumn(const std::string& columnName);
    // Through the connection's date format when it has one, else seconds since 1970.
    std::optional<SqlDate> dateForColumnIndex(int columnIdx) const;
    std::optional<SqlDate> dateForColumn(const std::string& columnName);
    std::optional<fnd::Data> dataForColumnIndex(int columnIdx) const;
    std::optional<fnd::Data> dataForColumn(const std::string& columnName);
    // The blob's bytes in place: valid until the next step or close.
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int columnIdx) const;
    std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(const std::string& columnName);
    // The text in place (null for NULL): valid until the next step or close.
    const char* UTF8StringForColumnIndex(int columnIdx) const;
    const char* UTF8StringForColumnName(const std::string& columnName);
    bool columnIndexIsNull(int columnIdx) const;
    bool columnIsNull(const std::string& columnName);
    // By the column's storage type: integer, double, blob, else text; NULL as null.
    SqlValue objectForColumnIndex(int columnIdx) const;
    SqlValue objectForColumnName(const std::string& columnName);
    SqlValue operator[](int columnIdx) const { return objectForColumnIndex(columnIdx); }
    SqlValue operator[](const std::string& columnName) { return objectForColumnName(columnName); }

    // The current row: column names as SQLite gives them, or lower-cased (the older form).
    // Nothing (logged) when no row is current.
    std::optional<std::map<std::string, SqlValue>> resultDictionary() const;
    std::optional<std::map<std::string, SqlValue>> resultDict();
    // Calls setValue(column name, text) for each column whose value is not NULL.
    void kvcMagic(const std::function<void(const std::string& key, const std::string& value)>& setValue) const;

    // Lower-cased column name to index; of two names that differ only in case, the later
    // column wins.
    const std::unordered_map<std::string, int>& columnNameToIndexMap();

    const std::shared_ptr<SqlDatabase>& parentDB() const { return m_parentDB; }
    // Leaves the current parent's list of open result sets.
    void setParentDB(std::shared_ptr<SqlDatabase> parentDB);
    const std::string& query() const { return m_query; }
    void setQuery(std::string query) { m_query = std::move(query); }
    const std::shared_ptr<SqlStatement>& statement() const { return m_statement; }
    void setStatement(std::shared_ptr<SqlStatement> statement) {
        m_statement = std::move(statement);
        m_columnCount = -1;
        m_rowColumns = 0;
    }

private:
    SqlResultSet() = default;
    sqlite3_stmt* liveStatement(int columnIdx) const;
    // The statement while a row is current and the index names one of its columns, else
    // null: then the getters' full forms below answer.
    sqlite3_stmt* rowStatement(int columnIdx) const {
        return static_cast<unsigned>(columnIdx) < m_rowColumns ? m_statement->statement() : nullptr;
    }
    bool nextOutsideRows();
    // A step that answered no row: logs what it must, closes the set, answers false.
    bool endOfRows(int rc);
    int intOutsideRow(int columnIdx) const;
    long longOutsideRow(int columnIdx) const;
    long long longLongIntOutsideRow(int columnIdx) const;
    double doubleOutsideRow(int columnIdx) const;
    std::optional<std::string> stringOutsideRow(int columnIdx) const;

    std::shared_ptr<SqlDatabase> m_parentDB;
    std::shared_ptr<SqlStatement> m_statement;
    std::string m_query;
    std::unordered_map<std::string, int> m_columnNameToIndexMap;
    bool m_columnMapBuilt { false };
    // The statement's column count from its first row on (-1 before): the getters check
    // every index against it, once per column of every row.
    int m_columnCount { -1 };
    // The same count while a row is current (from the first row to the close), else 0;
    // m_statement is then never null.
    unsigned m_rowColumns { 0 };
};
