// The connection: open and close, statement preparation and caching, binding, updates
// and the start of queries, busy handling and error reporting.
//
// Design notes:
//  1. This file and the other .cpp files of sqlkit are the only ones that include
//     sqlite3.h; headers name SQLite's types only as incomplete structs.
//  2. States: closed (m_db null) -> open (open(), openWithFlags()) -> closed (close()).
//     A failed open leaves the connection closed, so a later open tries again.
//  3. Every prepared statement belongs to exactly one of: the running update (finalized
//     or reset before the update returns), a statement holder (SqlStatement) kept by the
//     cache and/or one open result set, or a caller who prepared it on sqliteHandle().
//     close() finalizes all of them, emptying their holders, so no holder is ever left
//     with a statement of a closed connection.
//  4. A cached holder is handed to at most one user at a time: an update holds it for the
//     length of the call, a result set marks it in use until it closes. A cached
//     statement that is not in use is always reset (the update resets it before it
//     returns, a result set when it closes, setCachedStatements() when it takes it), so
//     taking it from the cache needs no reset. A cached statement whose binding failed
//     leaves the cache before it is finalized.
//  5. Updates bind texts and blobs without copying (the values outlive the step inside
//     the call); queries copy them, since their steps come after the call returned. The
//     variadic calls do not even copy their arguments into SqlValues: SqlValueRef borrows
//     each one for the length of the call.
//  6. The in-use guard is an atomic flag: a nested call on the same connection, or a
//     call from a second thread while one runs, is refused with the in-use warning.
//  7. A loop that runs one cached SQL text again and again takes a short path (cached
//     statement, one value per parameter, no trace); everything else goes the whole way.
//  8. SQLite opens the database and its journals as it finds them, blocking and following
//     links: looking for a journal left by a crash, it waits for ever in the open of a FIFO.
//     So every open first looks at each of those files itself (a link not followed), and
//     one that is there but no regular file keeps the connection closed.

#include "sqlkit/SqlDatabase.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "sqlkit/SqlResultSet.h"
#include "sqlkit/SqlStatement.h"

#include <sqlite3.h>

#include <cassert>
#include <cstdlib>
#include <utility>

static_assert(kSqlOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kSqlOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kSqlOpenCreate == SQLITE_OPEN_CREATE);
static_assert(kSqlNoConnectionErrorCode == SQLITE_CANTOPEN);

namespace {

const char* pathForLog(const std::optional<std::string>& path) {
    return path ? path->c_str() : "(null)";
}

// No path is a private in-memory database.
const char* sqlitePathFor(const std::optional<std::string>& path) {
    return path ? path->c_str() : ":memory:";
}

// Clears the in-use guard when the call that set it returns, whichever way it returns.
class GuardScope {
public:
    explicit GuardScope(std::atomic<bool>& flag) : m_flag(flag) {}
    ~GuardScope() { m_flag.store(false, std::memory_order_release); }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;

private:
    std::atomic<bool>& m_flag;
};

} // namespace

// ---- SqlFunctionContext ----

void SqlFunctionContext::setResult(const SqlValue& value) {
    switch (value.type()) {
    case SqlValue::Type::Null:
        sqlite3_result_null(m_context);
        break;
    case SqlValue::Type::Integer:
        sqlite3_result_int64(m_context, value.integerValue());
        break;
    case SqlValue::Type::Double:
    case SqlValue::Type::Date:
        sqlite3_result_double(m_context, value.doubleValue());
        break;
    case SqlValue::Type::Text:
        sqlite3_result_text64(m_context, value.textValue().data(), value.textValue().size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8);
        break;
    case SqlValue::Type::Blob:
        sqlite3_result_blob64(m_context, value.blobValue().data(), value.blobValue().size(), SQLITE_TRANSIENT);
        break;
    }
}

void SqlFunctionContext::setError(const std::string& message) {
    sqlite3_result_error(m_context, message.c_str(), static_cast<int>(message.size()));
}

// ---- Creation and file ----

SqlDatabase::SqlDatabase(std::optional<std::string> path) : m_databasePath(std::move(path)) {
    assert(sqlite3_threadsafe());
}

std::shared_ptr<SqlDatabase> SqlDatabase::databaseWithPath(std::optional<std::string> path) {
    return std::shared_ptr<SqlDatabase>(new SqlDatabase(std::move(path)));
}

SqlDatabase::~SqlDatabase() {
    close();
}

std::string SqlDatabase::description() const {
    return fnd::stringFormat("<SqlDatabase: %p>", static_cast<const void*>(this));
}

bool SqlDatabase::open() {
    if (m_db) {
        return true;
    }
    if (!filesAreRegularOrAbsent()) {
        return false;
    }
    int rc = sqlite3_open(sqlitePathFor(m_databasePath), &m_db);
    return finishOpen(rc);
}

bool SqlDatabase::openWithFlags(int flags) {
    if (m_db) {
        return true;
    }
    if (!filesAreRegularOrAbsent()) {
        return false;
    }
    int rc = sqlite3_open_v2(sqlitePathFor(m_databasePath), &m_db, flags, nullptr);
    return finishOpen(rc);
}

bool SqlDatabase::filesAreRegularOrAbsent() {
    if (!m_databasePath || m_databasePath->empty() || *m_databasePath == ":memory:") {
        return true;
    }
    for (const char* suffix : { "", "-journal", "-wal", "-shm" }) {
        if (auto refused = fnd::FileManager::checkRegularFileOrNothing(*m_databasePath + suffix)) {
            m_closedErrorCode = SQLITE_CANTOPEN;
            m_closedErrorMessage = refused->localizedDescription;
            return false;
        }
    }
    return true;
}

bool SqlDatabase::finishOpen(int rc) {
    if (rc != SQLITE_OK) {
        fnd::logf("error opening!: %d", rc);
        // SQLite hands out a handle even when the open fails. Keep none, so that the
        // connection stays closed and a later open really tries again, but keep why.
        m_closedErrorCode = rc;
        m_closedErrorMessage = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    installBusyHandler();
    return true;
}

bool SqlDatabase::close() {
    auto keepAlive = weak_from_this().lock();
    clearCachedStatements();
    closeOpenResultSets();
    if (!m_db) {
        return true;
    }
    int rc = sqlite3_close(m_db);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        bool finalizedAny = false;
        while (sqlite3_stmt* leaked = sqlite3_next_stmt(m_db, nullptr)) {
            fnd::log("Closing leaked statement");
            std::shared_ptr<SqlStatement> holder;
            for (const auto& weak : m_statementHolders) {
                auto candidate = weak.lock();
                if (candidate && candidate->statement() == leaked) {
                    holder = std::move(candidate);
                    break;
                }
            }
            if (holder) {
                holder->close();
            } else {
                sqlite3_finalize(leaked);
            }
            finalizedAny = true;
        }
        if (finalizedAny) {
            rc = sqlite3_close(m_db);
            if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_OK) {
                fnd::logf("error closing!: %d", rc);
            }
        }
    } else if (rc != SQLITE_OK) {
        fnd::logf("error closing!: %d", rc);
    }
    m_db = nullptr;
    m_inTransaction = false;
    m_statementHolders.clear();
    m_closedErrorCode = SQLITE_OK;
    m_closedErrorMessage = sqlite3_errstr(SQLITE_OK);
    return true;
}

bool SqlDatabase::goodConnection() {
    if (!m_db) {
        return false;
    }
    auto rs = executeQuery("select name from sqlite_master where type='table'");
    if (!rs) {
        return false;
    }
    rs->close();
    return true;
}

bool SqlDatabase::holdsNoDatabase() {
    if (!m_db) {
        return false;
    }
    const bool logs = std::exchange(m_logsErrors, false);
    const bool readable = goodConnection();
    m_logsErrors = logs;
    const int code = lastErrorCode() & 0xff; // the primary code of an extended one
    return !readable && (code == SQLITE_NOTADB || code == SQLITE_CORRUPT);
}

bool SqlDatabase::databaseExists() const {
    if (!m_db) {
        logNotOpen();
        return false;
    }
    return true;
}

std::string SqlDatabase::SqlKitUserVersion() {
    return "2.3";
}

std::uint32_t SqlDatabase::SqlKitVersion() {
    static const std::uint32_t version = [] {
        std::string text = SqlKitUserVersion();
        int parts = 1;
        for (char c : text) {
            parts += c == '.' ? 1 : 0;
        }
        if (parts < 3) {
            text += ".0";
        }
        std::string digits;
        for (char c : text) {
            if (c != '.') {
                digits += c;
            }
        }
        return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    }();
    return version;
}

std::string SqlDatabase::sqliteLibVersion() {
    return sqlite3_libversion();
}

bool SqlDatabase::isSQLiteThreadSafe() {
    return sqlite3_threadsafe() != 0;
}

// ---- Errors and counts ----

std::string SqlDatabase::lastErrorMessage() const {
    return m_db ? sqlite3_errmsg(m_db) : m_closedErrorMessage;
}

int SqlDatabase::lastErrorCode() const {
    return m_db ? sqlite3_errcode(m_db) : m_closedErrorCode;
}

bool SqlDatabase::hadError() const {
    int code = lastErrorCode();
    return code > SQLITE_OK && code < SQLITE_ROW;
}

fnd::Error SqlDatabase::lastError() const {
    return fnd::Error::make(kSqlDatabaseErrorDomain, lastErrorCode(), lastErrorMessage());
}

std::int64_t SqlDatabase::lastInsertRowId() {
    if (!enterStatement()) {
        return 0;
    }
    GuardScope guard(m_isExecutingStatement);
    return sqlite3_last_insert_rowid(m_db);
}

int SqlDatabase::changes() {
    if (!enterStatement()) {
        return 0;
    }
    GuardScope guard(m_isExecutingStatement);
    return sqlite3_changes(m_db);
}

void SqlDatabase::logNotOpen() const {
    fnd::logf("The SqlDatabase %s is not open.", description().c_str());
}

void SqlDatabase::logInUse() const {
    fnd::logf("The SqlDatabase %s is currently in use.", description().c_str());
}

// Open and not in use: then sets the in-use guard, which the caller clears.
[[gnu::always_inline]] inline bool SqlDatabase::enterStatement() {
    if (!m_db) {
        logNotOpen();
        return false;
    }
    if (m_isExecutingStatement.exchange(true, std::memory_order_acq_rel)) {
        logInUse();
        return false;
    }
    return true;
}

void SqlDatabase::logPrepareError(std::string_view sql) {
    if (m_logsErrors) {
        fnd::logf("DB Error: %d \"%s\"", lastErrorCode(), lastErrorMessage().c_str());
        fnd::logf("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
        fnd::logf("DB Path: %s", pathForLog(m_databasePath));
    }
    if (m_crashOnErrors) {
        fnd::log("SqlDatabase: crashOnErrors is set; ending the process after a failed prepare");
        std::abort();
    }
}

// ---- Busy handling ----

int SqlDatabase::busyHandler(void* context, int count) {
    auto* self = static_cast<SqlDatabase*>(context);
    if (count == 0) {
        self->m_startBusyRetryTime = fnd::monotonicNow();
        return 1;
    }
    if (fnd::monotonicNow() - self->m_startBusyRetryTime < self->m_maxBusyRetryTimeInterval) {
        sqlite3_sleep(50);
        return 1;
    }
    return 0;
}

void SqlDatabase::installBusyHandler() {
    if (m_maxBusyRetryTimeInterval > 0) {
        sqlite3_busy_handler(m_db, &SqlDatabase::busyHandler, this);
    }
}

void SqlDatabase::setMaxBusyRetryTimeInterval(double seconds) {
    m_maxBusyRetryTimeInterval = seconds;
    if (!m_db) {
        return;
    }
    if (seconds > 0) {
        sqlite3_busy_handler(m_db, &SqlDatabase::busyHandler, this);
    } else {
        sqlite3_busy_handler(m_db, nullptr, nullptr);
    }
}

int SqlDatabase::busyRetryTimeout() {
    fnd::logf("%s:%d", __func__, __LINE__);
    fnd::log("SqlKit: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval");
    return -1;
}

void SqlDatabase::setBusyRetryTimeout(int /*timeout*/) {
    fnd::logf("%s:%d", __func__, __LINE__);
    fnd::log("SqlKit: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:");
}

// ---- Statement cache ----

void SqlDatabase::setShouldCacheStatements(bool value) {
    m_shouldCacheStatements = value;
    if (!value) {
        // Holders still read by open result sets finalize their statements when they go.
        m_cachedStatements.clear();
        m_lastCacheEntry = nullptr;
    }
}

void SqlDatabase::setCachedStatements(StatementCache cachedStatements) {
    m_cachedStatements = std::move(cachedStatements);
    m_lastCacheEntry = nullptr;
    for (auto& [query, statements] : m_cachedStatements) {
        for (auto& statement : statements) {
            if (!statement->inUse()) {
                statement->reset();
            }
        }
    }
}

void SqlDatabase::clearCachedStatements() {
    for (auto& [query, statements] : m_cachedStatements) {
        for (auto& statement : statements) {
            statement->close();
        }
    }
    m_cachedStatements.clear();
    m_lastCacheEntry = nullptr;
}

// The cache entry of the SQL text. Loops run one text again and again, so the entry found
// last is tried first: a comparison instead of hashing the whole text.
[[gnu::always_inline]] inline SqlDatabase::StatementCache::value_type*
SqlDatabase::cacheEntryForQuery(std::string_view sql) {
    if (m_lastCacheEntry && m_lastCacheEntry->first == sql) {
        return m_lastCacheEntry;
    }
    auto it = m_cachedStatements.find(sql);
    m_lastCacheEntry = it == m_cachedStatements.end() ? nullptr : &*it;
    return m_lastCacheEntry;
}

[[gnu::always_inline]] inline const std::shared_ptr<SqlStatement>*
SqlDatabase::cachedStatementForQuery(std::string_view sql) {
    auto* entry = cacheEntryForQuery(sql);
    if (!entry) {
        return nullptr;
    }
    for (const auto& statement : entry->second) {
        if (!statement->inUse() && statement->statement()) {
            return &statement;
        }
    }
    return nullptr;
}

void SqlDatabase::setCachedStatement(const std::shared_ptr<SqlStatement>& statement, std::string_view sql) {
    auto* entry = cacheEntryForQuery(sql);
    if (!entry) {
        entry = &*m_cachedStatements.emplace(std::string(sql), std::vector<std::shared_ptr<SqlStatement>>()).first;
        m_lastCacheEntry = entry;
    }
    entry->second.push_back(statement);
}

void SqlDatabase::removeCachedStatement(const std::shared_ptr<SqlStatement>& statement) {
    auto it = m_cachedStatements.find(statement->query());
    if (it == m_cachedStatements.end()) {
        return;
    }
    std::erase(it->second, statement);
    if (it->second.empty()) {
        if (m_lastCacheEntry == &*it) {
            m_lastCacheEntry = nullptr;
        }
        m_cachedStatements.erase(it);
    }
}

std::shared_ptr<SqlStatement> SqlDatabase::makeStatementHolder(sqlite3_stmt* statement, std::string_view sql) {
    auto holder = std::make_shared<SqlStatement>(statement, std::string(sql));
    if (m_statementHolders.size() >= m_statementHoldersPruneAt) {
        std::erase_if(m_statementHolders, [](const std::weak_ptr<SqlStatement>& weak) { return weak.expired(); });
        m_statementHoldersPruneAt = std::max<size_t>(64, m_statementHolders.size() * 2);
    }
    m_statementHolders.push_back(holder);
    return holder;
}

// ---- Result-set bookkeeping ----

void SqlDatabase::closeOpenResultSets() {
    auto keepAlive = weak_from_this().lock();
    auto openSets = m_openResultSets;
    for (SqlResultSet* resultSet : openSets) {
        resultSet->setParentDB(nullptr);
        resultSet->close();
        m_openResultSets.erase(resultSet);
    }
}

void SqlDatabase::resultSetDidClose(SqlResultSet* resultSet) {
    m_openResultSets.erase(resultSet);
}

// ---- Binding ----

namespace {
constexpr size_t kMaxBindLength = 0x7fffffff; // the most that the 32-bit binding calls take
} // namespace

// Numbers, texts and NULL here, inline in the binding loop; blobs and dates in bindOther.
[[gnu::always_inline]] inline bool SqlDatabase::bindValue(const SqlValueRef& value, int column, sqlite3_stmt* statement,
                                                          BindLifetime lifetime) {
    int rc;
    switch (value.type()) {
    case SqlValue::Type::Integer:
        rc = sqlite3_bind_int64(statement, column, value.integer());
        break;
    case SqlValue::Type::Double:
        rc = sqlite3_bind_double(statement, column, value.real());
        break;
    case SqlValue::Type::Text: {
        // The 32-bit call is the cheaper one; the 64-bit form takes what does not fit.
        std::string_view text = value.text();
        auto destructor = lifetime == BindLifetime::Static ? SQLITE_STATIC : SQLITE_TRANSIENT;
        rc = text.size() <= kMaxBindLength
                 ? sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), destructor)
                 : sqlite3_bind_text64(statement, column, text.data(), text.size(), destructor, SQLITE_UTF8);
        break;
    }
    case SqlValue::Type::Null:
        rc = sqlite3_bind_null(statement, column);
        break;
    default:
        return bindOther(value, column, statement, lifetime);
    }
    return rc == SQLITE_OK;
}

bool SqlDatabase::bindOther(const SqlValueRef& value, int column, sqlite3_stmt* statement, BindLifetime lifetime) {
    int rc = SQLITE_OK;
    if (value.type() == SqlValue::Type::Blob) {
        auto blob = value.blob();
        auto destructor = lifetime == BindLifetime::Static ? SQLITE_STATIC : SQLITE_TRANSIENT;
        // An empty blob is still a blob (zero length), not NULL.
        static const std::uint8_t kEmpty = 0;
        const void* bytes = blob.empty() ? &kEmpty : blob.data();
        rc = blob.size() <= kMaxBindLength
                 ? sqlite3_bind_blob(statement, column, bytes, static_cast<int>(blob.size()), destructor)
                 : sqlite3_bind_blob64(statement, column, bytes, blob.size(), destructor);
    } else if (m_dateFormat) {
        std::string text = m_dateFormat->string(value.real());
        rc = sqlite3_bind_text64(statement, column, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        rc = sqlite3_bind_double(statement, column, value.real());
    }
    return rc == SQLITE_OK;
}

void SqlDatabase::logBindFailure(int index, std::string_view sql, const char* caller) {
    // A value SQLite refuses (too big, for instance) must not turn into NULL.
    fnd::logf("Error: could not bind the value at index %d (%d: %s) (%s)", index, lastErrorCode(),
              lastErrorMessage().c_str(), caller);
    fnd::logf("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
}

bool SqlDatabase::bindObject(const SqlValue& object, int column, sqlite3_stmt* statement) {
    return bindValue(SqlValueRef(object), column, statement, BindLifetime::Static);
}

// The common case, once per row of a loop, inline in the cores: one value for each
// parameter, nothing to log. Anything else goes the whole way.
[[gnu::always_inline]] inline bool SqlDatabase::bindArguments(sqlite3_stmt* statement,
                                                              std::span<const SqlValueRef> array,
                                                              const SqlParameterDictionary* dictionary,
                                                              BindLifetime lifetime, std::string_view sql,
                                                              const char* caller) {
    const int queryCount = sqlite3_bind_parameter_count(statement);
    if (dictionary || m_traceExecution || array.size() != static_cast<size_t>(queryCount)) [[unlikely]] {
        return bindArgumentsInFull(statement, array, dictionary, lifetime, sql, caller, queryCount);
    }
    for (int index = 1; index <= queryCount; ++index) {
        if (!bindValue(array[static_cast<size_t>(index - 1)], index, statement, lifetime)) [[unlikely]] {
            logBindFailure(index, sql, caller);
            return false;
        }
    }
    return true;
}

bool SqlDatabase::bindArgumentsInFull(sqlite3_stmt* statement, std::span<const SqlValueRef> array,
                                      const SqlParameterDictionary* dictionary, BindLifetime lifetime,
                                      std::string_view sql, const char* caller, int queryCount) {
    auto bindOne = [&](const SqlValueRef& value, int index) {
        if (m_traceExecution) {
            if (value.type() == SqlValue::Type::Blob) {
                fnd::logf("data: %ld bytes", static_cast<long>(value.blob().size()));
            } else {
                fnd::logf("obj: %s", value.value().description().c_str());
            }
        }
        if (!bindValue(value, index, statement, lifetime)) {
            logBindFailure(index, sql, caller);
            return false;
        }
        return true;
    };
    int given = 0;
    int bound = 0;
    if (dictionary) {
        for (const auto& [key, value] : *dictionary) {
            std::string name = ":" + key;
            int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index > 0) {
                if (!bindOne(SqlValueRef(value), index)) {
                    return false;
                }
                ++bound;
            } else {
                fnd::logf("Could not find index for %s", key.c_str());
            }
        }
        given = bound;
    } else {
        given = static_cast<int>(array.size());
        while (bound < queryCount && bound < given) {
            if (!bindOne(array[static_cast<size_t>(bound)], bound + 1)) {
                return false;
            }
            ++bound;
        }
    }
    // Every parameter must get a value and every value a parameter: a surplus argument
    // would otherwise be dropped without a word.
    if (bound != queryCount || given != queryCount) {
        if (std::string_view(caller) == "executeUpdate") {
            fnd::logf("Error: the bind count (%d) is not correct for the # of variables in the query (%d) (%.*s) "
                      "(executeUpdate)",
                      given, queryCount, static_cast<int>(sql.size()), sql.data());
        } else {
            fnd::log("Error: the bind count is not correct for the # of variables (executeQuery)");
        }
        return false;
    }
    return true;
}

// ---- Update and query cores ----

namespace {

std::vector<SqlValueRef> referencesTo(const SqlArguments& arguments) {
    return std::vector<SqlValueRef>(arguments.begin(), arguments.end());
}

} // namespace

bool SqlDatabase::executeUpdate(std::string_view sql, const SqlArguments& arguments) {
    return executeUpdateCore(sql, nullptr, referencesTo(arguments), nullptr);
}

bool SqlDatabase::executeUpdate(std::string_view sql, const SqlParameterDictionary& parameters) {
    return executeUpdateCore(sql, nullptr, {}, &parameters);
}

std::shared_ptr<SqlResultSet> SqlDatabase::executeQuery(std::string_view sql, const SqlArguments& arguments) {
    return executeQueryCore(sql, referencesTo(arguments), nullptr);
}

std::shared_ptr<SqlResultSet> SqlDatabase::executeQuery(std::string_view sql,
                                                        const SqlParameterDictionary& parameters) {
    return executeQueryCore(sql, {}, &parameters);
}

// A cached statement not in use, or a newly prepared one (holder null); false (logged)
// when the SQL does not prepare.
inline bool SqlDatabase::acquireStatement(std::string_view sql, const std::shared_ptr<SqlStatement>*& cached,
                                          sqlite3_stmt*& statement) {
    cached = nullptr;
    if (m_shouldCacheStatements) {
        cached = cachedStatementForQuery(sql);
        if (cached) {
            statement = (*cached)->statement();
            return true;
        }
    }
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        logPrepareError(sql);
        sqlite3_finalize(statement);
        statement = nullptr;
        return false;
    }
    return true;
}

// Finalizes a statement whose binding failed; a cached one leaves the cache first.
void SqlDatabase::discardStatement(const std::shared_ptr<SqlStatement>& holder, sqlite3_stmt* statement) {
    if (holder) {
        removeCachedStatement(holder);
        holder->close();
    } else {
        sqlite3_finalize(statement);
    }
}

// Steps an update's statement once; true when it ran to its end.
[[gnu::always_inline]] inline bool SqlDatabase::stepUpdate(sqlite3_stmt* statement, std::string_view sql,
                                                           std::optional<fnd::Error>* error) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) [[likely]] {
        return true;
    }
    if (m_logsErrors) {
        if (rc == SQLITE_ERROR) {
            fnd::logf("Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, lastErrorMessage().c_str());
        } else if (rc == SQLITE_MISUSE) {
            fnd::logf("Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc, lastErrorMessage().c_str());
        } else {
            fnd::logf("Unknown error calling sqlite3_step (%d: %s) eu", rc, lastErrorMessage().c_str());
        }
        fnd::logf("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
    }
    const bool succeeded = rc == SQLITE_OK;
    if (!succeeded && error) {
        *error = lastError();
    }
    return succeeded;
}

// Gives an update's statement back after its step: reset when the cache keeps it (cached
// is its holder), else finalized.
[[gnu::always_inline]] inline void SqlDatabase::giveBackStatement(sqlite3_stmt* statement, SqlStatement* cached,
                                                                  std::string_view sql) {
    int closeRc;
    if (cached) {
        cached->setUseCount(cached->useCount() + 1);
        closeRc = sqlite3_reset(statement);
    } else {
        closeRc = sqlite3_finalize(statement);
    }
    if (closeRc != SQLITE_OK && m_logsErrors) [[unlikely]] {
        fnd::logf("Unknown error finalizing or resetting statement (%d: %s)", closeRc, lastErrorMessage().c_str());
        fnd::logf("DB Query: %.*s", static_cast<int>(sql.size()), sql.data());
    }
}

bool SqlDatabase::executeUpdateCore(std::string_view sql, std::optional<fnd::Error>* error,
                                    std::span<const SqlValueRef> array, const SqlParameterDictionary* dictionary) {
    if (!enterStatement()) {
        return false;
    }
    GuardScope guard(m_isExecutingStatement);
    // The path of a loop that runs one cached text again and again is kept short; the
    // first run of a text, tracing and a connection without a cache go the whole way.
    const std::shared_ptr<SqlStatement>* cachedSlot =
        m_shouldCacheStatements && !m_traceExecution ? cachedStatementForQuery(sql) : nullptr;
    if (!cachedSlot) [[unlikely]] {
        return updateInFull(sql, error, array, dictionary);
    }
    // The cache keeps the statement: nothing below changes the cache before the end but
    // the discard, which takes its own copy first.
    SqlStatement* cached = cachedSlot->get();
    sqlite3_stmt* statement = cached->statement();
    if (!bindArguments(statement, array, dictionary, BindLifetime::Static, sql, "executeUpdate")) [[unlikely]] {
        if (error) {
            *error = lastError();
        }
        discardStatement(std::shared_ptr<SqlStatement>(*cachedSlot), statement);
        return false;
    }
    const bool succeeded = stepUpdate(statement, sql, error);
    giveBackStatement(statement, cached, sql);
    return succeeded;
}

bool SqlDatabase::updateInFull(std::string_view sql, std::optional<fnd::Error>* error,
                               std::span<const SqlValueRef> array, const SqlParameterDictionary* dictionary) {
    if (m_traceExecution) {
        fnd::logf("%s executeUpdate: %.*s", description().c_str(), static_cast<int>(sql.size()), sql.data());
    }
    const std::shared_ptr<SqlStatement>* cachedSlot = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (!acquireStatement(sql, cachedSlot, statement)) {
        if (error) {
            *error = lastError();
        }
        return false;
    }
    SqlStatement* cached = cachedSlot ? cachedSlot->get() : nullptr;
    if (!bindArguments(statement, array, dictionary, BindLifetime::Static, sql, "executeUpdate")) {
        if (error) {
            *error = lastError();
        }
        discardStatement(cachedSlot ? std::shared_ptr<SqlStatement>(*cachedSlot) : nullptr, statement);
        return false;
    }
    const bool succeeded = stepUpdate(statement, sql, error);
    std::shared_ptr<SqlStatement> made;
    if (m_shouldCacheStatements && !cached) {
        made = makeStatementHolder(statement, sql);
        setCachedStatement(made, sql);
        cached = made.get();
    }
    giveBackStatement(statement, cached, sql);
    return succeeded;
}

std::shared_ptr<SqlResultSet> SqlDatabase::executeQueryCore(std::string_view sql, std::span<const SqlValueRef> array,
                                                            const SqlParameterDictionary* dictionary) {
    if (!enterStatement()) {
        return nullptr;
    }
    GuardScope guard(m_isExecutingStatement);
    if (m_traceExecution) {
        fnd::logf("%s executeQuery: %.*s", description().c_str(), static_cast<int>(sql.size()), sql.data());
    }

    const std::shared_ptr<SqlStatement>* cachedSlot = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (!acquireStatement(sql, cachedSlot, statement)) {
        return nullptr;
    }
    std::shared_ptr<SqlStatement> holder = cachedSlot ? *cachedSlot : nullptr;
    if (!bindArguments(statement, array, dictionary, BindLifetime::Transient, sql, "executeQuery")) {
        discardStatement(holder, statement);
        return nullptr;
    }

    if (!holder) {
        holder = makeStatementHolder(statement, sql);
        if (m_shouldCacheStatements) {
            setCachedStatement(holder, sql);
        }
    }
    auto resultSet = SqlResultSet::resultSetWithStatement(holder, shared_from_this());
    resultSet->setQuery(std::string(sql));
    m_openResultSets.insert(resultSet.get());
    holder->setUseCount(holder->useCount() + 1);
    return resultSet;
}
