/*
 * Steps a prepared SQLite statement and reads its current row as C++ values. A set marks its
 * statement in use when it is made. The first step goes through nextOutsideRows(), which stores
 * the column count; while that count is not zero, later steps and reads take the inline path in
 * the header. A step that yields no row goes to endOfRows(), which closes the set. The getters
 * ending in OutsideRow answer when the inline path cannot, checking the index through
 * liveStatement(). A getter by name looks up the index and calls its index form, so an unknown
 * name travels on as -1.
 */
#include "sqlkit/SqlResultSet.h"

#include "platform/foundation/Log.h"
#include "sqlkit/SqlInternal.h"
#include "sqlkit/SqlStatement.h"

#include <sqlite3.h>

// The header does not see sqlite3.h and spells the number out, so the build stops here if the two
// ever differ.
static_assert(sqlcalls::kRow == SQLITE_ROW);

namespace sqlcalls {
// Addresses of functions are constant initializers, so these pointers are set before any dynamic
// initialization runs. Their external linkage comes from the extern declarations in the header,
// which must therefore stay included here.
int (*const step)(sqlite3_stmt*) = &sqlite3_step;
int (*const columnInt)(sqlite3_stmt*, int) = &sqlite3_column_int;
long long (*const columnInt64)(sqlite3_stmt*, int) = &sqlite3_column_int64;
double (*const columnDouble)(sqlite3_stmt*, int) = &sqlite3_column_double;
const unsigned char* (*const columnText)(sqlite3_stmt*, int) = &sqlite3_column_text;
int (*const columnBytes)(sqlite3_stmt*, int) = &sqlite3_column_bytes;
} // namespace sqlcalls

std::shared_ptr<SqlResultSet> SqlResultSet::resultSetWithStatement(std::shared_ptr<SqlStatement> statement,
                                                                   std::shared_ptr<SqlDatabase> parentDB) {
    // The constructor is private, which std::make_shared could not reach.
    auto resultSet = std::shared_ptr<SqlResultSet>(new SqlResultSet());
    resultSet->m_statement = std::move(statement);
    resultSet->m_parentDB = std::move(parentDB);
    if (resultSet->m_statement) {
        // The mark stays until close() resets the statement, which clears it.
        resultSet->m_statement->setInUse(true);
    }
    return resultSet;
}

SqlResultSet::~SqlResultSet() {
    close();
}

// The statement when the set is open and the index names one of its columns. Inline: every
// getter of every row asks.
inline sqlite3_stmt* SqlResultSet::liveStatement(int columnIdx) const {
    // A closed set has no statement, and a holder that was itself closed answers null; both end as
    // null here. Before the first row the count is asked from SQLite, afterwards the stored one
    // serves: with 3 columns, indexes 0 to 2 pass, while 3 and -1 do not.
    sqlite3_stmt* statement = m_statement ? m_statement->statement() : nullptr;
    if (!statement || columnIdx < 0) {
        return nullptr;
    }
    int count = m_columnCount >= 0 ? m_columnCount : sqlite3_column_count(statement);
    return columnIdx < count ? statement : nullptr;
}

void SqlResultSet::close() {
    // Both counts go before the statement does: while m_rowColumns is not zero, next() and
    // rowStatement() use m_statement without checking it for null.
    m_columnCount = -1;
    m_rowColumns = 0;
    if (m_statement) {
        m_statement->reset();
        m_statement.reset();
    }
    if (m_parentDB) {
        // The parent moves to a local first. The set has then already let go of it when the
        // connection is told, so a close() made from inside that call finds nothing to do, and the
        // local keeps the connection alive until the call returns.
        auto parent = std::move(m_parentDB);
        m_parentDB.reset();
        parent->resultSetDidClose(this);
    }
}

void SqlResultSet::setParentDB(std::shared_ptr<SqlDatabase> parentDB) {
    // Setting the same parent again tells it nothing; a different one, or null, makes the old
    // parent drop the set. The new parent is not told from here.
    if (m_parentDB && m_parentDB != parentDB) {
        m_parentDB->resultSetDidClose(this);
    }
    m_parentDB = std::move(parentDB);
}

bool SqlResultSet::nextOutsideRows() {
    sqlite3_stmt* statement = m_statement ? m_statement->statement() : nullptr;
    if (!statement) {
        return false;
    }
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        // Once stepping has begun SQLite cannot prepare the statement again (a schema
        // change could alter the columns of "select *") until it is reset, which only
        // close() does, so the count read at the first row holds for the whole set.
        if (m_columnCount < 0) {
            m_columnCount = sqlite3_column_count(statement);
            m_rowColumns = static_cast<unsigned>(m_columnCount);
        }
        return true;
    }
    return endOfRows(rc);
}

bool SqlResultSet::endOfRows(int rc) {
    // The connection handle and its error message are read before close(), which resets the
    // statement and lets go of it.
    sqlite3* db = sqlite3_db_handle(m_statement->statement());
    // A busy or locked database ends the set like any other failure, so the step cannot be tried
    // again on it; the query has to be run anew. Only SQLITE_DONE passes without a log line.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        fnd::logf("%s:%d Database busy (%s)", "SqlResultSet::next", __LINE__,
                  m_parentDB && m_parentDB->databasePath() ? m_parentDB->databasePath()->c_str() : "(null)");
        fnd::log("Database busy");
    } else if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
        fnd::logf("Error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    } else if (rc != SQLITE_DONE) {
        fnd::logf("Unknown error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    }
    close();
    return false;
}

// This asks for the connection's last result code, not for a state of the set, so other work on
// the same connection can change the answer. A closed set has no parent and answers false.
bool SqlResultSet::hasAnotherRow() const {
    return m_parentDB && m_parentDB->lastErrorCode() == SQLITE_ROW;
}

int SqlResultSet::columnCount() const {
    // Asked from SQLite each time, so it also works before the first step; a closed set has 0
    // columns.
    sqlite3_stmt* statement = m_statement ? m_statement->statement() : nullptr;
    return statement ? sqlite3_column_count(statement) : 0;
}

std::string SqlResultSet::columnNameForIndex(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    const char* name = statement ? sqlite3_column_name(statement, columnIdx) : nullptr;
    return name ? name : "";
}

const std::unordered_map<std::string, int>& SqlResultSet::columnNameToIndexMap() {
    // Built at the first lookup that finds a live statement, then kept, even after close().
    // Columns "ID" and "Name" give "id" to 0 and "name" to 1. A set closed before any lookup
    // leaves the map empty and the flag unset.
    if (!m_columnMapBuilt && m_statement && m_statement->statement()) {
        int count = columnCount();
        for (int i = 0; i < count; ++i) {
            m_columnNameToIndexMap[sqlinternal::lowercased(columnNameForIndex(i))] = i;
        }
        m_columnMapBuilt = true;
    }
    return m_columnNameToIndexMap;
}

int SqlResultSet::columnIndexForName(const std::string& columnName) {
    std::string name = sqlinternal::lowercased(columnName);
    const auto& map = columnNameToIndexMap();
    auto it = map.find(name);
    if (it == map.end()) {
        fnd::logf("Warning: I could not find the column named '%s'.", name.c_str());
        // As unsigned, -1 is the largest value, so rowStatement() refuses it, and liveStatement()
        // then refuses it as negative. That is how an unknown name ends as an empty value.
        return -1;
    }
    return it->second;
}

int SqlResultSet::intOutsideRow(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    return statement ? sqlite3_column_int(statement, columnIdx) : 0;
}

int SqlResultSet::intForColumn(const std::string& columnName) {
    return intForColumnIndex(columnIndexForName(columnName));
}

long SqlResultSet::longOutsideRow(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    // Where long has 32 bits the upper half is dropped: 4294967297 reads as 1. The long long
    // getter keeps the whole value.
    return statement ? static_cast<long>(sqlite3_column_int64(statement, columnIdx)) : 0;
}

long SqlResultSet::longForColumn(const std::string& columnName) {
    return longForColumnIndex(columnIndexForName(columnName));
}

long long SqlResultSet::longLongIntOutsideRow(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    return statement ? sqlite3_column_int64(statement, columnIdx) : 0;
}

long long SqlResultSet::longLongIntForColumn(const std::string& columnName) {
    return longLongIntForColumnIndex(columnIndexForName(columnName));
}

unsigned long long SqlResultSet::unsignedLongLongIntForColumnIndex(int columnIdx) const {
    // The bits are kept, not the number: a stored -1 reads as 18446744073709551615. This mirrors
    // how SqlValue stores unsigned 64-bit values.
    return static_cast<unsigned long long>(longLongIntForColumnIndex(columnIdx));
}

unsigned long long SqlResultSet::unsignedLongLongIntForColumn(const std::string& columnName) {
    return unsignedLongLongIntForColumnIndex(columnIndexForName(columnName));
}

bool SqlResultSet::boolForColumnIndex(int columnIdx) const {
    // The value becomes an int first, so 2 and -1 are true, while 0.5 turns into 0 and is false.
    return intForColumnIndex(columnIdx) != 0;
}

bool SqlResultSet::boolForColumn(const std::string& columnName) {
    return boolForColumnIndex(columnIndexForName(columnName));
}

double SqlResultSet::doubleOutsideRow(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    return statement ? sqlite3_column_double(statement, columnIdx) : 0.0;
}

double SqlResultSet::doubleForColumn(const std::string& columnName) {
    return doubleForColumnIndex(columnIndexForName(columnName));
}

std::optional<std::string> SqlResultSet::stringOutsideRow(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    if (!statement) {
        return std::nullopt;
    }
    // The text is asked for before its byte count, because this call may convert the value: the
    // integer 42 becomes "42", and the count is then 2. Using the count also keeps text after an
    // embedded zero byte.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, columnIdx));
    if (!text) {
        // NULL, or an empty blob read as text.
        if (sqlite3_column_type(statement, columnIdx) == SQLITE_NULL) {
            return std::nullopt;
        }
        return std::string();
    }
    // Made in the result, not moved there from a string of its own.
    return std::optional<std::string>(std::in_place, text,
                                      static_cast<size_t>(sqlite3_column_bytes(statement, columnIdx)));
}

std::optional<std::string> SqlResultSet::stringForColumn(const std::string& columnName) {
    return stringForColumnIndex(columnIndexForName(columnName));
}

std::optional<SqlDate> SqlResultSet::dateForColumnIndex(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    // The type is read before any getter converts the value, since SQLite's answer about the type
    // is only meaningful until then.
    if (!statement || sqlite3_column_type(statement, columnIdx) == SQLITE_NULL) {
        return std::nullopt;
    }
    if (m_parentDB && m_parentDB->hasDateFormatter()) {
        // With a date format the column is read as text, and text the format cannot turn into a
        // date gives whatever dateFromString() answers for it.
        auto text = stringForColumnIndex(columnIdx);
        return text ? m_parentDB->dateFromString(*text) : std::nullopt;
    }
    return SqlDate { sqlite3_column_double(statement, columnIdx) };
}

std::optional<SqlDate> SqlResultSet::dateForColumn(const std::string& columnName) {
    return dateForColumnIndex(columnIndexForName(columnName));
}

std::optional<std::span<const std::uint8_t>> SqlResultSet::dataNoCopyForColumnIndex(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    if (!statement || sqlite3_column_type(statement, columnIdx) == SQLITE_NULL) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, columnIdx));
    auto length = static_cast<size_t>(sqlite3_column_bytes(statement, columnIdx));
    // SQLite gives a null pointer for a blob of zero length. NULL was ruled out above, so this is
    // an empty span, not a missing value.
    if (!bytes) {
        return std::span<const std::uint8_t>();
    }
    return std::span<const std::uint8_t>(bytes, length);
}

std::optional<std::span<const std::uint8_t>> SqlResultSet::dataNoCopyForColumn(const std::string& columnName) {
    return dataNoCopyForColumnIndex(columnIndexForName(columnName));
}

std::optional<fnd::Data> SqlResultSet::dataForColumnIndex(int columnIdx) const {
    auto bytes = dataNoCopyForColumnIndex(columnIdx);
    if (!bytes) {
        return std::nullopt;
    }
    // The copy belongs to the caller and outlives the next step, unlike the span it is made from.
    return fnd::Data(bytes->begin(), bytes->end());
}

std::optional<fnd::Data> SqlResultSet::dataForColumn(const std::string& columnName) {
    return dataForColumnIndex(columnIndexForName(columnName));
}

const char* SqlResultSet::UTF8StringForColumnIndex(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    if (!statement || sqlite3_column_type(statement, columnIdx) == SQLITE_NULL) {
        return nullptr;
    }
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, columnIdx));
}

const char* SqlResultSet::UTF8StringForColumnName(const std::string& columnName) {
    return UTF8StringForColumnIndex(columnIndexForName(columnName));
}

bool SqlResultSet::columnIndexIsNull(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    // A closed set or a bad index also counts as null, so true alone does not prove that the
    // column exists.
    return !statement || sqlite3_column_type(statement, columnIdx) == SQLITE_NULL;
}

bool SqlResultSet::columnIsNull(const std::string& columnName) {
    return columnIndexIsNull(columnIndexForName(columnName));
}

SqlValue SqlResultSet::objectForColumnIndex(int columnIdx) const {
    sqlite3_stmt* statement = liveStatement(columnIdx);
    if (!statement) {
        return SqlValue();
    }
    // The optionals dereferenced below do hold a value: the statement is live and the type is not
    // NULL. Dates do not come back as dates, since SQLite has no such storage type; they arrive as
    // the number or text that was stored.
    switch (sqlite3_column_type(statement, columnIdx)) {
    case SQLITE_INTEGER:
        return SqlValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, columnIdx)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(statement, columnIdx));
    case SQLITE_BLOB:
        return SqlValue(*dataForColumnIndex(columnIdx));
    case SQLITE_NULL:
        return SqlValue();
    default:
        return SqlValue(*stringForColumnIndex(columnIdx));
    }
}

SqlValue SqlResultSet::objectForColumnName(const std::string& columnName) {
    return objectForColumnIndex(columnIndexForName(columnName));
}

std::optional<std::map<std::string, SqlValue>> SqlResultSet::resultDictionary() const {
    sqlite3_stmt* statement = m_statement ? m_statement->statement() : nullptr;
    // The data count is 0 when no row is current, whereas the column count is already known before
    // the first step.
    if (!statement || sqlite3_data_count(statement) == 0) {
        fnd::log("Warning: There seem to be no columns in this set.");
        return std::nullopt;
    }
    std::map<std::string, SqlValue> row;
    int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        // Of two columns with exactly the same name the later one wins, but "ID" and "id" stay
        // apart. With "ID" = 1 and "id" = 2 this map holds both, while resultDict() holds only
        // "id" = 2.
        row.insert_or_assign(columnNameForIndex(i), objectForColumnIndex(i));
    }
    return row;
}

std::optional<std::map<std::string, SqlValue>> SqlResultSet::resultDict() {
    sqlite3_stmt* statement = m_statement ? m_statement->statement() : nullptr;
    if (!statement || sqlite3_data_count(statement) == 0) {
        fnd::log("Warning: There seem to be no columns in this set.");
        return std::nullopt;
    }
    std::map<std::string, SqlValue> row;
    for (const auto& [name, index] : columnNameToIndexMap()) {
        row.emplace(name, objectForColumnIndex(index));
    }
    return row;
}

void SqlResultSet::kvcMagic(
    const std::function<void(const std::string& key, const std::string& value)>& setValue) const {
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // The text is a copy, so setValue may keep it. A number arrives as decimal text, 7 as "7",
        // and a closed set makes no calls.
        if (auto text = stringForColumnIndex(i)) {
            setValue(columnNameForIndex(i), *text);
        }
    }
}
