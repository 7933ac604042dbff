#include "tools/appserver/SqliteDb.h"

#include "tools/common/DatabaseCheck.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace appsrv {

namespace {

// A prepared statement of the connection's cache, in use until this object ends; then it
// is reset for the next use.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : m_db(db), m_statement(statement) {}
    ~Statement() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const std::vector<DbValue>& args) {
        for (size_t i = 0; i < args.size(); ++i) {
            int index = static_cast<int>(i + 1);
            int rc = std::visit(
                [&](const auto& value) -> int {
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>) {
                        return sqlite3_bind_null(m_statement, index);
                    } else if constexpr (std::is_same_v<T, int64_t>) {
                        return sqlite3_bind_int64(m_statement, index, value);
                    } else if constexpr (std::is_same_v<T, double>) {
                        return sqlite3_bind_double(m_statement, index, value);
                    } else {
                        return sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()),
                                                 SQLITE_TRANSIENT);
                    }
                },
                args[i]);
            if (rc != SQLITE_OK) {
                throw DbFailure(std::string("bind failed: ") + sqlite3_errmsg(m_db));
            }
        }
    }

    // True while a row is ready.
    bool step() {
        int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw DbFailure(std::string("step failed: ") + sqlite3_errmsg(m_db));
    }

    DbRow row() const {
        int count = sqlite3_column_count(m_statement);
        std::vector<DbValue> values;
        values.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            switch (sqlite3_column_type(m_statement, i)) {
            case SQLITE_INTEGER:
                values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(m_statement, i)));
                break;
            case SQLITE_FLOAT:
                values.emplace_back(sqlite3_column_double(m_statement, i));
                break;
            case SQLITE_NULL:
                values.emplace_back(nullptr);
                break;
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
                values.emplace_back(
                    std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(m_statement, i))));
                break;
            }
            }
        }
        return DbRow(std::move(values));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement { nullptr };
};

} // namespace

std::string DbRow::text(size_t column) const {
    const DbValue& value = m_values.at(column);
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* number = std::get_if<int64_t>(&value)) {
        return std::to_string(*number);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return fnd::stringFormat("%g", *real);
    }
    return {};
}

int64_t DbRow::integer(size_t column) const {
    const DbValue& value = m_values.at(column);
    if (const auto* number = std::get_if<int64_t>(&value)) {
        return *number;
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return static_cast<int64_t>(*real);
    }
    return 0;
}

double DbRow::real(size_t column) const {
    const DbValue& value = m_values.at(column);
    if (const auto* real = std::get_if<double>(&value)) {
        return *real;
    }
    if (const auto* number = std::get_if<int64_t>(&value)) {
        return static_cast<double>(*number);
    }
    return 0;
}

bool DbRow::isNull(size_t column) const {
    return std::holds_alternative<std::nullptr_t>(m_values.at(column));
}

namespace {

// The file holds password hashes and live sessions' data: only its owner may read it.
// SQLite gives the journal and WAL files the mode of the database file, so making that
// one owner-only before SQLite creates it covers them all. Files left group- or
// world-readable by an earlier run are narrowed too, each as it lies in the home (or in
// the folder of a database given by path): a link in the place of one or of a folder on
// the way, and what it leads to, are left as they are.
std::optional<std::string> makeOwnerOnly(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != ELOOP) {
        return std::string(std::strerror(errno));
    }
    if (fd >= 0) {
        ::close(fd);
    }
    for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
        (void)fnd::FileManager::narrowPermissions(path + suffix, 0700);
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<SqliteDb> SqliteDb::open(const std::string& path, std::optional<fnd::Error>* error) {
    if (!path.empty()) {
        // Before anything opens the files for writing: a damaged store is refused as it lies,
        // never seeded over.
        if (auto refused = tools::checkDatabase(path)) {
            if (error) {
                *error = fnd::Error::make("AppServerStore", refused->code, refused->localizedDescription);
            }
            return nullptr;
        }
        if (auto failure = makeOwnerOnly(path)) {
            if (error) {
                *error = fnd::Error::make("AppServerStore", SQLITE_CANTOPEN,
                                          fnd::stringFormat("cannot open %s: %s", path.c_str(), failure->c_str()));
            }
            return nullptr;
        }
    }
    sqlite3* handle = nullptr;
    std::string name = path.empty() ? ":memory:" : path;
    int rc = sqlite3_open_v2(name.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        if (error) {
            *error = fnd::Error::make("AppServerStore", rc,
                                      fnd::stringFormat("cannot open %s: %s", name.c_str(),
                                                        handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
        }
        sqlite3_close(handle);
        return nullptr;
    }
    sqlite3_busy_timeout(handle, 5000);
    auto db = std::unique_ptr<SqliteDb>(new SqliteDb(handle));
    try {
        // secure_delete: deleted rows (used codes, old sessions' data) are overwritten, not left
        // readable in free pages.
        db->script("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA secure_delete = ON;");
    } catch (const DbFailure&) {
        // The first statement that reads the files: one that another process holds locked
        // fails here.
        if (error) {
            *error = fnd::Error::make("AppServerStore", sqlite3_errcode(handle),
                                      fnd::stringFormat("cannot use %s: %s", name.c_str(), sqlite3_errmsg(handle)));
        }
        return nullptr;
    }
    return db;
}

SqliteDb::~SqliteDb() {
    for (auto& [sql, statement] : m_statements) {
        sqlite3_finalize(statement);
    }
    sqlite3_close(m_handle);
}

sqlite3_stmt* SqliteDb::prepared(const std::string& sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        return it->second;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_handle, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        throw DbFailure(std::string("prepare failed: ") + sqlite3_errmsg(m_handle));
    }
    // The texts are the program's own, so the cache stays small; a schema change makes
    // SQLite prepare a cached statement again by itself.
    m_statements.emplace(sql, statement);
    return statement;
}

void SqliteDb::run(const std::string& sql, const std::vector<DbValue>& args) {
    Statement statement(m_handle, prepared(sql));
    statement.bind(args);
    while (statement.step()) {
    }
}

void SqliteDb::script(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_handle, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw DbFailure("script failed: " + text);
    }
}

std::vector<DbRow> SqliteDb::query(const std::string& sql, const std::vector<DbValue>& args) {
    Statement statement(m_handle, prepared(sql));
    statement.bind(args);
    std::vector<DbRow> rows;
    while (statement.step()) {
        rows.push_back(statement.row());
    }
    return rows;
}

std::optional<DbRow> SqliteDb::queryOne(const std::string& sql, const std::vector<DbValue>& args) {
    Statement statement(m_handle, prepared(sql));
    statement.bind(args);
    if (!statement.step()) {
        return std::nullopt;
    }
    return statement.row();
}

int64_t SqliteDb::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_handle);
}

int SqliteDb::changes() const {
    return sqlite3_changes(m_handle);
}

SqliteDb::Transaction::Transaction(SqliteDb& db) : m_db(db) {
    m_db.script("SAVEPOINT work");
}

SqliteDb::Transaction::~Transaction() {
    if (!m_done) {
        try {
            m_db.script("ROLLBACK TO work; RELEASE work");
        } catch (const DbFailure& failure) {
            fnd::logf("appserver: rollback failed: %s", failure.what());
        }
    }
}

void SqliteDb::Transaction::commit() {
    m_db.script("RELEASE work");
    m_done = true;
}

} // namespace appsrv
