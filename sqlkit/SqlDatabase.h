#pragma once

#include "platform/foundation/Error.h"
#include "sqlkit/SqlValue.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;

namespace fnd {
class DateFormatter;
}

class SqlResultSet;
class SqlStatement;

// Error values of the wrapper carry this domain and the SQLite result code.
inline constexpr const char* kSqlDatabaseErrorDomain = "SqlDatabase";

// The code (SQLite's "unable to open") of the error that a queue's or pool's save point
// answers when it had no connection to run on.
inline constexpr int kSqlNoConnectionErrorCode = 14;

// Open flags with SQLite's own values, so that callers need not include its header.
inline constexpr int kSqlOpenReadOnly = 0x1;
inline constexpr int kSqlOpenReadWrite = 0x2;
inline constexpr int kSqlOpenCreate = 0x4;

// Positional arguments, named parameters (":name" in the SQL, "name" here) and the
// rows that a batch hands to its block (column name to text, or null).
using SqlArguments = std::vector<SqlValue>;
using SqlParameterDictionary = std::map<std::string, SqlValue>;
using SqlRowDictionary = std::map<std::string, SqlValue>;

// A value that can be passed as it is where SQL takes arguments.
template <class T>
concept SqlBindableValue = std::constructible_from<SqlValue, T>;

// One call of an SQL function written in C++: where its result goes.
class SqlFunctionContext {
public:
    explicit SqlFunctionContext(sqlite3_context* context) : m_context(context) {}

    // Dates are given back as seconds since 1970.
    void setResult(const SqlValue& value);
    // Makes the statement that called the function fail with this message.
    void setError(const std::string& message);

private:
    sqlite3_context* m_context;
};

using SqlFunctionBlock = std::function<void(SqlFunctionContext& context, const std::vector<SqlValue>& arguments)>;
// Answers 0 to go on with the batch, anything else to stop it.
using SqlBatchResultBlock = std::function<int(const SqlRowDictionary& row)>;
using SqlSavePointBlock = std::function<void(bool& rollback)>;

class SqlDatabase;
// A block run on a queue's or pool's connection inside a transaction or save point; the
// connection is null when none could be had.
using SqlTransactionBlock = std::function<void(const std::shared_ptr<SqlDatabase>& db, bool& rollback)>;

// Hashes SQL texts so that the statement cache can be searched with a string_view.
struct SqlTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// One connection to one SQLite file. Failures answer false or null and write a log line;
// lastError() describes the latest one. A connection is used by one thread at a time:
// work from several threads goes through SqlDatabaseQueue or SqlDatabasePool.

class SqlDatabase : public std::enable_shared_from_this<SqlDatabase> {
public:
    using StatementCache =
        std::unordered_map<std::string, std::vector<std::shared_ptr<SqlStatement>>, SqlTextHash, std::equal_to<>>;

    // A connection, not yet open. No path is a private in-memory database; an empty path
    // a private temporary file.
    static std::shared_ptr<SqlDatabase> databaseWithPath(std::optional<std::string> path = std::nullopt);
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // Opening an open connection answers true at once. A file of the database (the file
    // itself, its -journal, -wal or -shm) that is there but no regular file (a FIFO, whose
    // open would wait for ever, a folder, a link) is refused before SQLite opens anything:
    // false, without a log line, and lastError() names the file and what stands there.
    bool open();
    bool openWithFlags(int flags);
    // Finalizes every statement, closes every open result set and the file; always true.
    bool close();
    // Open, and the file answers a query.
    bool goodConnection();
    // Open, and what the file holds is no database or a damaged one: its schema cannot be read
    // for what is in it (not for a lock or a failing disk). Read without a log line; lastError()
    // then says why. SQLite opens any file and finds this out only at the first statement.
    bool holdsNoDatabase();
    // Open; logs the not-open warning otherwise.
    bool databaseExists() const;
    sqlite3* sqliteHandle() const { return m_db; }
    const std::optional<std::string>& databasePath() const { return m_databasePath; }
    // "<SqlDatabase: 0x...>", as the log lines name the connection.
    std::string description() const;

    static std::string SqlKitUserVersion();
    static std::uint32_t SqlKitVersion();
    static std::string sqliteLibVersion();
    static bool isSQLiteThreadSafe();

    // Errors and counts.
    std::string lastErrorMessage() const;
    int lastErrorCode() const;
    bool hadError() const;
    fnd::Error lastError() const;
    std::int64_t lastInsertRowId();
    int changes();

    // Updates: true when the statement ran to its end.
    template <SqlBindableValue... Args>
    bool executeUpdate(std::string_view sql, Args&&... args) {
        return updateBorrowing(sql, nullptr, sqlvalue::keep(std::forward<Args>(args))...);
    }
    bool executeUpdate(std::string_view sql, const SqlArguments& arguments);
    bool executeUpdate(std::string_view sql, const SqlParameterDictionary& parameters);
    template <SqlBindableValue... Args>
    bool executeUpdate_withErrorAndBindings(std::string_view sql, std::optional<fnd::Error>* error, Args&&... args) {
        return updateBorrowing(sql, error, sqlvalue::keep(std::forward<Args>(args))...);
    }
    // The older name of executeUpdate_withErrorAndBindings.
    template <SqlBindableValue... Args>
    bool update(std::string_view sql, std::optional<fnd::Error>* error, Args&&... args) {
        return executeUpdate_withErrorAndBindings(sql, error, std::forward<Args>(args)...);
    }

    // Queries: a result set before its first row, or null.
    template <SqlBindableValue... Args>
    std::shared_ptr<SqlResultSet> executeQuery(std::string_view sql, Args&&... args) {
        return queryBorrowing(sql, sqlvalue::keep(std::forward<Args>(args))...);
    }
    std::shared_ptr<SqlResultSet> executeQuery(std::string_view sql, const SqlArguments& arguments);
    std::shared_ptr<SqlResultSet> executeQuery(std::string_view sql, const SqlParameterDictionary& parameters);

    // Binds one value at a 1-based parameter index. Texts and blobs are not copied: the
    // value must outlive the next step of the statement. False when SQLite refuses it.
    bool bindObject(const SqlValue& object, int column, sqlite3_stmt* statement);

    // The statement cache, keyed by SQL text; one text can hold several statements, one
    // for each result set reading it at the same time.
    bool shouldCacheStatements() const { return m_shouldCacheStatements; }
    void setShouldCacheStatements(bool value);
    const StatementCache& cachedStatements() const { return m_cachedStatements; }
    void setCachedStatements(StatementCache cachedStatements);
    void clearCachedStatements();

    // Result sets handed out and not yet closed.
    bool hasOpenResultSets() const { return !m_openResultSets.empty(); }
    void closeOpenResultSets();
    void resultSetDidClose(SqlResultSet* resultSet);

    // How long a statement that meets another connection's lock retries, in 50 ms sleeps,
    // before it fails as busy; 0 or less fails at once.
    double maxBusyRetryTimeInterval() const { return m_maxBusyRetryTimeInterval; }
    void setMaxBusyRetryTimeInterval(double seconds);
    // Older calls that only log: the first answers -1.
    int busyRetryTimeout();
    void setBusyRetryTimeout(int timeout);

    // Switches. logsErrors (on): log prepare, step and reset failures. crashOnErrors
    // (off): end the process after a failed prepare. traceExecution (off): log every
    // statement and bound value. checkedOut: a marker for the pool's users.
    bool logsErrors() const { return m_logsErrors; }
    void setLogsErrors(bool value) { m_logsErrors = value; }
    bool crashOnErrors() const { return m_crashOnErrors; }
    void setCrashOnErrors(bool value) { m_crashOnErrors = value; }
    bool traceExecution() const { return m_traceExecution; }
    void setTraceExecution(bool value) { m_traceExecution = value; }
    bool checkedOut() const { return m_checkedOut; }
    void setCheckedOut(bool value) { m_checkedOut = value; }

    // ---- Single values, schema, file numbers (SqlDatabaseAdditions.cpp) ----

    // Column 0 of the first row; the empty value of the type when there is no row or the
    // query fails.
    template <SqlBindableValue... Args>
    std::optional<std::string> stringForQuery(const std::string& sql, Args&&... args) {
        return stringForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    std::optional<std::string> stringForQuery(const std::string& sql, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    int intForQuery(const std::string& sql, Args&&... args) {
        return intForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    int intForQuery(const std::string& sql, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    std::int64_t longForQuery(const std::string& sql, Args&&... args) {
        return longForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    std::int64_t longForQuery(const std::string& sql, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    bool boolForQuery(const std::string& sql, Args&&... args) {
        return boolForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    bool boolForQuery(const std::string& sql, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    double doubleForQuery(const std::string& sql, Args&&... args) {
        return doubleForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    double doubleForQuery(const std::string& sql, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    std::optional<fnd::Data> dataForQuery(const std::string& sql, Args&&... args) {
        return dataForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    std::optional<fnd::Data> dataForQuery(const std::string& sql, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    std::optional<SqlDate> dateForQuery(const std::string& sql, Args&&... args) {
        return dateForQuery(sql, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    std::optional<SqlDate> dateForQuery(const std::string& sql, const SqlArguments& arguments);

    // Case-insensitive.
    bool tableExists(const std::string& tableName);
    // Every table, index, view and trigger of the main and temporary schemas.
    std::shared_ptr<SqlResultSet> getSchema();
    // One row per column of the table (cid, name, type, notnull, dflt_value, pk).
    std::shared_ptr<SqlResultSet> getTableSchema(const std::string& tableName);
    bool columnExists_inTableWithName(const std::string& columnName, const std::string& tableName);
    // The older form, table first.
    bool columnExists_columnName(const std::string& tableName, const std::string& columnName);
    std::uint32_t applicationID();
    void setApplicationID(std::uint32_t applicationID);
    std::uint32_t userVersion();
    void setUserVersion(std::uint32_t version);
    // Whether the SQL compiles here; the error describes why not.
    bool validateSQL(const std::string& sql, std::optional<fnd::Error>* error);

    // ---- Transactions, save points and SQL helpers (SqlDatabaseHelpers.cpp) ----

    bool beginTransaction();
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const { return m_inTransaction; }

    // Any name will do: quotes in it are doubled.
    bool startSavePointWithName(const std::string& name, std::optional<fnd::Error>* error);
    bool releaseSavePointWithName(const std::string& name, std::optional<fnd::Error>* error);
    bool rollbackToSavePointWithName(const std::string& name, std::optional<fnd::Error>* error);
    // Runs the block inside a save point of its own; the block's rollback undoes only its
    // own changes. Answers the last error of the save-point statements.
    std::optional<fnd::Error> inSavePoint(const SqlSavePointBlock& block);

    // A scalar SQL function taking up to maximumArguments arguments (-1: any number). The
    // block lives as long as the connection.
    void makeFunctionNamed(const std::string& name, int maximumArguments, SqlFunctionBlock block);

    // Dates bind and read as text in this format while one is set, else as seconds since 1970.
    static std::shared_ptr<fnd::DateFormatter> storeableDateFormat(const std::string& format);
    void setDateFormat(std::shared_ptr<fnd::DateFormatter> format) { m_dateFormat = std::move(format); }
    bool hasDateFormatter() const { return m_dateFormat != nullptr; }
    std::optional<SqlDate> dateFromString(const std::string& text) const;
    std::optional<std::string> stringFromDate(SqlDate date) const;

    // Several statements separated by ";", run in order until one fails. The block (when
    // given) sees every row that the statements yield.
    bool executeStatements(const std::string& sql);
    bool executeStatements(const std::string& sql, const SqlBatchResultBlock& block);

    // SQL from a printf-like format whose conversions (%@ %c %s %d %D %i %u %U %f %g %hi
    // %hu %qi %qu %ld %lu %lld %llu) become bound parameters, never SQL text. %@ takes
    // any value and writes NULL for a null one; the others check the value's type. "%%"
    // writes one "%". A format whose conversions do not match the arguments is refused
    // with a log line.
    template <SqlBindableValue... Args>
    std::shared_ptr<SqlResultSet> executeQueryWithFormat(const std::string& format, Args&&... args) {
        return executeQueryWithFormat(format, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    std::shared_ptr<SqlResultSet> executeQueryWithFormat(const std::string& format, const SqlArguments& arguments);
    template <SqlBindableValue... Args>
    bool executeUpdateWithFormat(const std::string& format, Args&&... args) {
        return executeUpdateWithFormat(format, SqlArguments { SqlValue(std::forward<Args>(args))... });
    }
    bool executeUpdateWithFormat(const std::string& format, const SqlArguments& arguments);
    // The SQL text and the arguments to bind; false (logged) when they do not match.
    static bool extractSQL(const std::string& format, const SqlArguments& argumentsList, std::string& sql,
                           SqlArguments& arguments);

    // This build has no encryption codec: the file stays plain and these answer false.
    bool setKey(const std::string& key);
    bool rekey(const std::string& key);
    bool setKeyWithData(const fnd::Data& keyData);
    bool rekeyWithData(const fnd::Data& keyData);

private:
    enum class BindLifetime { Static, Transient };

    explicit SqlDatabase(std::optional<std::string> path);

    // The variadic calls' arguments, kept alive by the caller's full expression, as
    // references: a text is bound from where it already is.
    template <class... Kept>
    bool updateBorrowing(std::string_view sql, std::optional<fnd::Error>* error, const Kept&... kept) {
        const std::array<SqlValueRef, sizeof...(Kept)> values { SqlValueRef(kept)... };
        return executeUpdateCore(sql, error, values, nullptr);
    }
    template <class... Kept>
    std::shared_ptr<SqlResultSet> queryBorrowing(std::string_view sql, const Kept&... kept) {
        const std::array<SqlValueRef, sizeof...(Kept)> values { SqlValueRef(kept)... };
        return executeQueryCore(sql, values, nullptr);
    }
    // Both cores bind the dictionary when one is given, else the array.
    bool executeUpdateCore(std::string_view sql, std::optional<fnd::Error>* error, std::span<const SqlValueRef> array,
                           const SqlParameterDictionary* dictionary);
    std::shared_ptr<SqlResultSet> executeQueryCore(std::string_view sql, std::span<const SqlValueRef> array,
                                                   const SqlParameterDictionary* dictionary);
    bool updateInFull(std::string_view sql, std::optional<fnd::Error>* error, std::span<const SqlValueRef> array,
                      const SqlParameterDictionary* dictionary);
    bool stepUpdate(sqlite3_stmt* statement, std::string_view sql, std::optional<fnd::Error>* error);
    void giveBackStatement(sqlite3_stmt* statement, SqlStatement* cached, std::string_view sql);
    // The first row of a single-value query, or null (the set is then closed).
    std::shared_ptr<SqlResultSet> firstRowForQuery(const std::string& sql, const SqlArguments& arguments);
    bool acquireStatement(std::string_view sql, const std::shared_ptr<SqlStatement>*& cached, sqlite3_stmt*& statement);
    void discardStatement(const std::shared_ptr<SqlStatement>& holder, sqlite3_stmt* statement);
    StatementCache::value_type* cacheEntryForQuery(std::string_view sql);
    // The cache's holder of a statement of the text that is not in use, or null. A pointer
    // into the cache, not a copy: loops run one text again and again, and copying the
    // shared pointer costs two atomic operations each time. Valid until the cache changes.
    const std::shared_ptr<SqlStatement>* cachedStatementForQuery(std::string_view sql);
    void setCachedStatement(const std::shared_ptr<SqlStatement>& statement, std::string_view sql);
    void removeCachedStatement(const std::shared_ptr<SqlStatement>& statement);
    std::shared_ptr<SqlStatement> makeStatementHolder(sqlite3_stmt* statement, std::string_view sql);
    // Binds the arguments as the query asks; logs and answers false on a mismatch.
    bool bindArguments(sqlite3_stmt* statement, std::span<const SqlValueRef> array,
                       const SqlParameterDictionary* dictionary, BindLifetime lifetime, std::string_view sql,
                       const char* caller);
    bool bindArgumentsInFull(sqlite3_stmt* statement, std::span<const SqlValueRef> array,
                             const SqlParameterDictionary* dictionary, BindLifetime lifetime, std::string_view sql,
                             const char* caller, int queryCount);
    bool bindValue(const SqlValueRef& value, int column, sqlite3_stmt* statement, BindLifetime lifetime);
    bool bindOther(const SqlValueRef& value, int column, sqlite3_stmt* statement, BindLifetime lifetime);
    // Logs a value that SQLite refused at the index.
    void logBindFailure(int index, std::string_view sql, const char* caller);
    bool runTransactionStatement(const char* sql, bool inTransactionAfter);
    // Runs opening + the quoted name + "';".
    bool runSavePointStatement(const char* opening, const std::string& name, std::optional<fnd::Error>* error);
    bool enterStatement();
    // False, with the reason kept for lastError(), when the file or a journal of it is no
    // regular file.
    bool filesAreRegularOrAbsent();
    bool finishOpen(int rc);
    void installBusyHandler();
    void logNotOpen() const;
    void logInUse() const;
    void logPrepareError(std::string_view sql);
    static int busyHandler(void* context, int count);

    sqlite3* m_db { nullptr };
    std::optional<std::string> m_databasePath;
    bool m_logsErrors { true };
    bool m_crashOnErrors { false };
    bool m_traceExecution { false };
    bool m_checkedOut { false };
    bool m_shouldCacheStatements { false };
    // Set while an update, a query start, lastInsertRowId or changes runs: a nested call
    // (from an SQL function during a step) or one from another thread at the same time
    // is turned away.
    std::atomic<bool> m_isExecutingStatement { false };
    bool m_inTransaction { false };
    int m_closedErrorCode { 0 }; // lastErrorCode() while closed: why the last open failed
    std::string m_closedErrorMessage { "not an error" };
    double m_maxBusyRetryTimeInterval { 2.0 };
    double m_startBusyRetryTime { 0 }; // monotonic seconds when the current busy wait began
    StatementCache m_cachedStatements;
    StatementCache::value_type* m_lastCacheEntry { nullptr }; // entry found last; null when it may be gone
    std::unordered_set<SqlResultSet*> m_openResultSets;       // not owned; each removes itself on close
    // Every statement holder this connection made and that may still live, so that a
    // close which must finalize a statement can empty its holder too.
    std::vector<std::weak_ptr<SqlStatement>> m_statementHolders;
    size_t m_statementHoldersPruneAt { 64 };
    std::vector<std::unique_ptr<SqlFunctionBlock>> m_openFunctions;
    std::shared_ptr<fnd::DateFormatter> m_dateFormat;
};
