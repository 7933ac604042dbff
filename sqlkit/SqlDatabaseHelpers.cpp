// Transactions, save points, SQL functions written in C++, date formats, batches,
// SQL from a printf-like format, and the key calls of SqlDatabase.
//
// Design notes:
//  1. The format helper never writes a value into the SQL text: every conversion becomes
//     a "?" and its value a bound argument. The only text it writes for a value is the
//     keyword NULL, for a null %@.
//  2. Save-point names are written as SQL string literals with their quotes doubled, so
//     any name is safe.
//  3. Callbacks that SQLite calls (functions, batch rows) never let an exception out
//     into SQLite's C frames: a throwing function fails its statement, a throwing batch
//     block stops the batch.

#include "sqlkit/SqlDatabase.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "sqlkit/SqlResultSet.h"

#include <sqlite3.h>

#include <atomic>
#include <exception>

namespace {

// Shared by all connections of the process, which may run on different threads, hence atomic.
std::atomic<unsigned long> s_savePointCounter { 0 };

// Doubles each single quote, so it's becomes it''s. The enclosing quotes are not added:
// runSavePointStatement supplies them.
std::string quotedForLiteral(const std::string& name) {
    std::string quoted;
    quoted.reserve(name.size() + 2);
    for (char c : name) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return quoted;
}

// Copies the value into one that owns its bytes, because SQLite's pointers are good only during
// the function call.
SqlValue valueFromSqlite(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
        return SqlValue(static_cast<std::int64_t>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_value_double(value));
    case SQLITE_BLOB: {
        // The pointer is asked for before the length, the order SQLite recommends, since fetching
        // a value may convert it and change its size. An empty blob comes back as a null pointer
        // and becomes empty data.
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
        auto length = static_cast<size_t>(sqlite3_value_bytes(value));
        return SqlValue(bytes ? fnd::Data(bytes, bytes + length) : fnd::Data());
    }
    case SQLITE_NULL:
        return SqlValue();
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        // The byte count is used instead of a search for the terminator, so a text with a zero
        // byte inside arrives whole.
        auto length = static_cast<size_t>(sqlite3_value_bytes(value));
        return SqlValue(text ? std::string(text, length) : std::string());
    }
    }
}

// SQLite calls this for every function made by makeFunctionNamed; the user data is the pointer to
// the block registered there. The arguments are converted in call order and the block answers
// through the context.
void functionTrampoline(sqlite3_context* context, int argc, sqlite3_value** argv) {
    auto* block = static_cast<SqlFunctionBlock*>(sqlite3_user_data(context));
    std::vector<SqlValue> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(valueFromSqlite(argv[i]));
    }
    SqlFunctionContext call(context);
    try {
        (*block)(call, arguments);
    } catch (const std::exception& e) {
        call.setError(e.what());
    } catch (...) {
        call.setError("exception in SQL function");
    }
}

// SQLite hands over each column as text or null. Columns are keyed by name, so their order is lost
// and of two with the same name the last wins: "select 1 as a, 2 as a" gives one entry, a with
// "2".
int batchRowCallback(void* context, int columns, char** values, char** names) {
    const auto& block = *static_cast<const SqlBatchResultBlock*>(context);
    SqlRowDictionary row;
    for (int i = 0; i < columns; ++i) {
        row.insert_or_assign(names[i], values[i] ? SqlValue(std::string(values[i])) : SqlValue());
    }
    try {
        // Any answer but 0 makes sqlite3_exec stop with an abort code, so executeStatements then
        // returns false even when the block stopped on purpose.
        return block(row);
    } catch (...) {
        return 1;
    }
}

} // namespace

// ---- Transactions ----

bool SqlDatabase::beginTransaction() {
    // Takes the lock at once, so a conflict with another connection shows up here and not halfway
    // through the work.
    return runTransactionStatement("begin exclusive transaction", true);
}

bool SqlDatabase::beginDeferredTransaction() {
    // Takes no lock until the first read or write, so a later statement may be the one that fails
    // as busy.
    return runTransactionStatement("begin deferred transaction", true);
}

bool SqlDatabase::commit() {
    return runTransactionStatement("commit transaction", false);
}

bool SqlDatabase::rollback() {
    return runTransactionStatement("rollback transaction", false);
}

// The flag follows only a statement that succeeded: a failed second begin leaves the
// first transaction open, a failed commit leaves it open too.
bool SqlDatabase::runTransactionStatement(const char* sql, bool inTransactionAfter) {
    bool ok = executeUpdate(sql);
    if (ok) {
        // Batches given to executeStatements go straight to SQLite, so a begin or commit inside
        // one does not move this flag.
        m_inTransaction = inTransactionAfter;
    }
    return ok;
}

// ---- Save points ----

bool SqlDatabase::startSavePointWithName(const std::string& name, std::optional<fnd::Error>* error) {
    return runSavePointStatement("savepoint '", name, error);
}

// Releasing keeps the changes and hands them to the enclosing transaction or save point. With
// neither around it, the release commits them.
bool SqlDatabase::releaseSavePointWithName(const std::string& name, std::optional<fnd::Error>* error) {
    return runSavePointStatement("release savepoint '", name, error);
}

// Undoes the changes made since the save point but leaves the save point itself open; it still has
// to be released.
bool SqlDatabase::rollbackToSavePointWithName(const std::string& name, std::optional<fnd::Error>* error) {
    return runSavePointStatement("rollback transaction to savepoint '", name, error);
}

bool SqlDatabase::runSavePointStatement(const char* opening, const std::string& name,
                                        std::optional<fnd::Error>* error) {
    // The opening text must end with the opening quote. The name it's with "savepoint '" gives:
    // savepoint 'it''s';
    bool ok = executeUpdate(opening + quotedForLiteral(name) + "';");
    if (!ok && error) {
        *error = lastError();
    }
    return ok;
}

std::optional<fnd::Error> SqlDatabase::inSavePoint(const SqlSavePointBlock& block) {
    // A fresh number for each call keeps nested save points apart. SQLite picks the innermost one
    // of a given name, so a repeated name could hit the wrong level.
    std::string name = fnd::stringFormat("dbSavePoint%lu", s_savePointCounter.fetch_add(1));
    std::optional<fnd::Error> error;
    // Without a save point there is nothing to roll back to, so the block is not run at all.
    if (!startSavePointWithName(name, &error)) {
        return error;
    }
    bool shouldRollback = false;
    block(shouldRollback);
    if (shouldRollback) {
        rollbackToSavePointWithName(name, &error);
    }
    // Needed after a rollback too, because that leaves the save point on SQLite's stack. A release
    // that succeeds does not touch the error, so a failed rollback before it is still reported.
    releaseSavePointWithName(name, &error);
    return error;
}

// ---- SQL functions ----

void SqlDatabase::makeFunctionNamed(const std::string& name, int maximumArguments, SqlFunctionBlock block) {
    // Functions are registered on the SQLite handle, so the connection must be open first.
    if (!m_db) {
        logNotOpen();
        return;
    }
    // SQLite keeps the raw address of the block. Each block has its own heap allocation, so the
    // address holds when the vector grows; removing an entry while the function is registered
    // would leave SQLite with a dangling pointer.
    m_openFunctions.push_back(std::make_unique<SqlFunctionBlock>(std::move(block)));
    // SQLite takes the count as exact, with -1 for any number: a function made with 2 is not found
    // by a call with one argument. The two null pointers at the end make it a scalar function, not
    // an aggregate.
    sqlite3_create_function(m_db, name.c_str(), maximumArguments, SQLITE_UTF8, m_openFunctions.back().get(),
                            &functionTrampoline, nullptr, nullptr);
}

// ---- Date formats ----

// UTC, with English month and weekday names, so that stored texts mean the same
// everywhere.
std::shared_ptr<fnd::DateFormatter> SqlDatabase::storeableDateFormat(const std::string& format) {
    return std::make_shared<fnd::DateFormatter>(format, fnd::TimeZone::utc());
}

std::optional<SqlDate> SqlDatabase::dateFromString(const std::string& text) const {
    if (!m_dateFormat) {
        // The same empty answer as for a text that does not parse; hasDateFormatter() tells the
        // two apart.
        return std::nullopt;
    }
    auto date = m_dateFormat->date(text);
    return date ? std::optional<SqlDate>(SqlDate { *date }) : std::nullopt;
}

std::optional<std::string> SqlDatabase::stringFromDate(SqlDate date) const {
    if (!m_dateFormat) {
        return std::nullopt;
    }
    return m_dateFormat->string(date.timeIntervalSince1970);
}

// ---- Batches ----

bool SqlDatabase::executeStatements(const std::string& sql) {
    return executeStatements(sql, SqlBatchResultBlock());
}

bool SqlDatabase::executeStatements(const std::string& sql, const SqlBatchResultBlock& block) {
    if (!m_db) {
        logNotOpen();
        return false;
    }
    char* errorMessage = nullptr;
    // Statements that ran before a failing one keep their effect unless a transaction surrounds
    // the batch. The const_cast only fits the void pointer parameter; the callback puts the const
    // back.
    int rc = sqlite3_exec(m_db, sql.c_str(), block ? &batchRowCallback : nullptr,
                          block ? const_cast<SqlBatchResultBlock*>(&block) : nullptr, &errorMessage);
    if (errorMessage && m_logsErrors) {
        fnd::logf("Error inserting batch: %s", errorMessage);
    }
    // SQLite allocated the message, so SQLite must free it; null is accepted.
    sqlite3_free(errorMessage);
    return rc == SQLITE_OK;
}

// ---- Format-string SQL ----

namespace {

enum class Conversion { Object, Char, String, Int32, UInt32, Int16, UInt16, Int64, UInt64, Double, Float };

// The conversion that starts at format[i] (just after the "%"), and how many characters it
// takes; nothing when the characters are no conversion.
std::optional<std::pair<Conversion, size_t>> conversionAt(const std::string& format, size_t i) {
    // Reads past the end give a zero character, so the look-ahead of up to two characters needs no
    // bounds checks of its own.
    auto at = [&](size_t k) { return k < format.size() ? format[k] : '\0'; };
    switch (at(i)) {
    case '@':
        return std::pair { Conversion::Object, size_t { 1 } };
    case 'c':
        return std::pair { Conversion::Char, size_t { 1 } };
    case 's':
        return std::pair { Conversion::String, size_t { 1 } };
    case 'd':
    case 'D':
    case 'i':
        return std::pair { Conversion::Int32, size_t { 1 } };
    case 'u':
    case 'U':
        return std::pair { Conversion::UInt32, size_t { 1 } };
    case 'f':
        return std::pair { Conversion::Double, size_t { 1 } };
    case 'g':
        return std::pair { Conversion::Float, size_t { 1 } };
    // A length prefix counts only with a letter that completes it. Otherwise nothing is returned
    // and extractSQL copies the character as plain text.
    case 'h':
        if (at(i + 1) == 'i') {
            return std::pair { Conversion::Int16, size_t { 2 } };
        }
        if (at(i + 1) == 'u') {
            return std::pair { Conversion::UInt16, size_t { 2 } };
        }
        return std::nullopt;
    case 'q':
        if (at(i + 1) == 'i') {
            return std::pair { Conversion::Int64, size_t { 2 } };
        }
        if (at(i + 1) == 'u') {
            return std::pair { Conversion::UInt64, size_t { 2 } };
        }
        return std::nullopt;
    case 'l':
        if (at(i + 1) == 'd') {
            return std::pair { Conversion::Int64, size_t { 2 } };
        }
        if (at(i + 1) == 'u') {
            return std::pair { Conversion::UInt64, size_t { 2 } };
        }
        // The size leaves out the "%": for "%lld" it is 3.
        if (at(i + 1) == 'l' && at(i + 2) == 'd') {
            return std::pair { Conversion::Int64, size_t { 3 } };
        }
        if (at(i + 1) == 'l' && at(i + 2) == 'u') {
            return std::pair { Conversion::UInt64, size_t { 3 } };
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The value to bind for one conversion, as the conversion reads it; nothing when the
// value does not fit the conversion.
std::optional<SqlValue> convertedValue(Conversion conversion, const SqlValue& value) {
    using Type = SqlValue::Type;
    const bool integer = value.type() == Type::Integer;
    // Used below only where the value is known to be an integer.
    const std::int64_t n = value.integerValue();
    switch (conversion) {
    case Conversion::Object:
        return value;
    case Conversion::Char:
        // The number is taken as a character code and bound as a text of one byte: 65 becomes "A".
        return integer ? std::optional<SqlValue>(std::string(1, static_cast<char>(n))) : std::nullopt;
    case Conversion::String:
        // A null passes and is bound as a null parameter, whereas extractSQL writes a null for %@
        // into the SQL as a keyword.
        return value.type() == Type::Text || value.isNull() ? std::optional<SqlValue>(value) : std::nullopt;
    case Conversion::Int32:
        // The narrower conversions keep the low bits and do not check the range: 4294967297
        // becomes 1 with %d, -1 becomes 4294967295 with %u, and 40000 becomes -25536 with %hi.
        return integer ? std::optional<SqlValue>(static_cast<std::int32_t>(n)) : std::nullopt;
    case Conversion::UInt32:
        return integer ? std::optional<SqlValue>(static_cast<std::uint32_t>(n)) : std::nullopt;
    case Conversion::Int16:
        return integer ? std::optional<SqlValue>(static_cast<std::int16_t>(n)) : std::nullopt;
    case Conversion::UInt16:
        return integer ? std::optional<SqlValue>(static_cast<std::uint16_t>(n)) : std::nullopt;
    case Conversion::Int64:
    case Conversion::UInt64:
        // SQLite integers are signed 64-bit, so both conversions bind the value unchanged.
        return integer ? std::optional<SqlValue>(value) : std::nullopt;
    case Conversion::Double:
        return integer || value.type() == Type::Double ? std::optional<SqlValue>(value.doubleValue()) : std::nullopt;
    case Conversion::Float:
        // The trip through float drops precision on purpose of the conversion: 0.1 is bound as
        // about 0.100000001.
        return integer || value.type() == Type::Double
                   ? std::optional<SqlValue>(static_cast<double>(static_cast<float>(value.doubleValue())))
                   : std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Walks the format once. "a = %d and b is %@" with 5 and null gives "a = ? and b is NULL" and the
// single argument 5. On false the outputs may be half filled and must not be used. They are
// cleared first, so arguments must not be the same vector as argumentsList.
bool SqlDatabase::extractSQL(const std::string& format, const SqlArguments& argumentsList, std::string& sql,
                             SqlArguments& arguments) {
    sql.clear();
    arguments.clear();
    size_t nextArgument = 0;
    // The scan knows nothing of SQL quoting. A conversion inside quotes also becomes "?", which
    // SQLite then reads as plain text, so conversions are written without quotes around them.
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            sql += format[i];
            continue;
        }
        // A single "%" at the very end is dropped.
        if (i + 1 >= format.size()) {
            break;
        }
        auto conversion = conversionAt(format, i + 1);
        if (!conversion) {
            // "%%" writes one "%"; "%h", "%q", "%l" and any other letter stand for themselves.
            sql += format[i + 1];
            // Steps over the second character so that it cannot start a conversion: "%%d" gives
            // "%d" as text.
            ++i;
            continue;
        }
        const std::string spelled = format.substr(i, conversion->second + 1);
        // Leaves i on the last character of the conversion; the loop's own increment moves past
        // it.
        i += conversion->second;
        if (nextArgument >= argumentsList.size()) {
            fnd::logf("Error: the format has more conversions than the %zu argument(s) given (%s)",
                      argumentsList.size(), format.c_str());
            return false;
        }
        // Advanced before the checks, so the number in the log line below counts from 1.
        const SqlValue& value = argumentsList[nextArgument++];
        // The argument counts as used although nothing is bound for it. In SQL "a = NULL" is never
        // true, so a format that may get a null should compare with "is %@".
        if (conversion->first == Conversion::Object && value.isNull()) {
            sql += "NULL";
            continue;
        }
        auto converted = convertedValue(conversion->first, value);
        if (!converted) {
            fnd::logf("Error: argument %zu (%s) does not fit the conversion %s (%s)", nextArgument,
                      value.description().c_str(), spelled.c_str(), format.c_str());
            return false;
        }
        sql += '?';
        // One "?" and one argument are added together, which keeps the nth placeholder matched to
        // the nth bound value.
        arguments.push_back(std::move(*converted));
    }
    // Arguments left over are refused as well, since they suggest that values and conversions have
    // slipped out of step.
    if (nextArgument != argumentsList.size()) {
        fnd::logf("Error: the format has fewer conversions than the %zu argument(s) given (%s)", argumentsList.size(),
                  format.c_str());
        return false;
    }
    return true;
}

std::shared_ptr<SqlResultSet> SqlDatabase::executeQueryWithFormat(const std::string& format,
                                                                  const SqlArguments& arguments) {
    std::string sql;
    SqlArguments bound;
    // A refused format never reaches SQLite. extractSQL is static and leaves the connection alone,
    // so lastError() does not describe the refusal; only the log line does.
    if (!extractSQL(format, arguments, sql, bound)) {
        return nullptr;
    }
    return executeQuery(sql, bound);
}

bool SqlDatabase::executeUpdateWithFormat(const std::string& format, const SqlArguments& arguments) {
    std::string sql;
    SqlArguments bound;
    if (!extractSQL(format, arguments, sql, bound)) {
        return false;
    }
    return executeUpdate(sql, bound);
}

// ---- Keys ----

bool SqlDatabase::setKey(const std::string& key) {
    // The text is passed on as bytes, so both forms of the call end in the same answer.
    return setKeyWithData(fnd::dataFromString(key));
}

bool SqlDatabase::rekey(const std::string& key) {
    return rekeyWithData(fnd::dataFromString(key));
}

// The key is not looked at and no error is recorded on the connection; the result is the only
// sign.
bool SqlDatabase::setKeyWithData(const fnd::Data& /*keyData*/) {
    return false;
}

bool SqlDatabase::rekeyWithData(const fnd::Data& /*keyData*/) {
    return false;
}
