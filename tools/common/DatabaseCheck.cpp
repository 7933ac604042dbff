#include "tools/common/DatabaseCheck.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Design notes.
//  1. A server's database is checked whole as it starts, and a damaged one is refused in
//     one line naming the file. Unchecked, damage showed only later and as something else:
//     a zeroed page of a table answered every login "busy" for good, and a bit flipped in
//     the accounts' index made the store look empty, so the demo was seeded over the
//     accounts it still held and failed half-way on a duplicate product.
//  2. The check is SQLite's "PRAGMA integrity_check", not its "quick_check". The quick one
//     reads every page and record but never looks an index's entries up in their table, so
//     it passes a database whose index finds no row or the wrong one; every single-bit flip
//     in the cells of the demo store's indexes (96,568 of them) failed the full check. The full
//     check costs up to three times as much (the servers' READMEs give the figures).
//  3. The check comes first on the connection, before the journal mode or the schema is
//     set: nothing is written to a file before it passes. A -wal that a crash (kill -9)
//     left is part of the database: SQLite reads through it during the check, so a whole
//     database with its -wal and -shm starts as before and its last transactions stay.
//  4. A refused connection is told not to checkpoint as it closes, which would copy what
//     the -wal holds into the file: the file keeps every byte, the -wal stays beside it,
//     and the operator finds both as they were.
//  5. A file that holds bytes but no page SQLite can read (one cut to a single byte) is
//     damaged, not empty: SQLite would take it for a new database, and the demo would be
//     seeded over it.
//  6. A file that opens read-only (no permission to write it, or a header that lets SQLite
//     read it but not write it) is refused too: the server would start and then fail every
//     write.

namespace tools {

namespace {

constexpr const char* kDomain = "Database";
constexpr int kMostFindings = 10; // the check stops after as many

// The first finding as one line, without the database's name that SQLite puts before it.
std::string firstFinding(const std::vector<std::string>& findings) {
    std::string text = findings.front();
    const std::string prefix = "*** in database main ***\n";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        text.erase(0, prefix.size());
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (findings.size() >= kMostFindings) {
        text += ", and more";
    } else if (findings.size() > 1) {
        text += ", and " + std::to_string(findings.size() - 1) + " more";
    }
    return text;
}

// The pages SQLite finds in the database, or -1 when it cannot tell.
int64_t pageCount(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int64_t pages = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        pages = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return pages;
}

fnd::Error damaged(const std::string& path, const std::string& reason, const char* what = "damaged",
                   int code = SQLITE_CORRUPT) {
    return fnd::Error::make(kDomain, code, path + " is " + what + " (" + reason + "); it is left as it is")
        .withInfo(fnd::kFilePathKey, path);
}

} // namespace

std::optional<fnd::Error> checkDatabaseFiles(const std::string& path) {
    for (const char* suffix : { "", "-journal", "-wal", "-shm" }) {
        if (auto refused = fnd::FileManager::checkRegularFileOrNothing(path + suffix)) {
            return refused;
        }
    }
    return std::nullopt;
}

std::optional<fnd::Error> checkDatabaseWhole(sqlite3* db, const std::string& path) {
    std::vector<std::string> findings;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "PRAGMA integrity_check(" + std::to_string(kMostFindings) + ")";
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            findings.emplace_back(text ? text : "");
        }
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    const std::string failure = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    sqlite3_finalize(statement);

    std::optional<fnd::Error> refusal;
    if ((rc & 0xff) == SQLITE_CORRUPT) {
        refusal = damaged(path, "SQLite's integrity check: " + failure);
    } else if ((rc & 0xff) == SQLITE_NOTADB) {
        refusal = damaged(path, "SQLite: " + failure, "damaged, or no SQLite database", SQLITE_NOTADB);
    } else if (rc != SQLITE_OK) {
        refusal = fnd::Error::make(kDomain, rc, "cannot check " + path + ": " + failure);
    } else if (findings.empty() || findings.front() != "ok") {
        refusal =
            damaged(path, "SQLite's integrity check: " + (findings.empty() ? "no answer" : firstFinding(findings)));
    } else if (struct stat info {}; pageCount(db) == 0 && ::stat(path.c_str(), &info) == 0 && info.st_size > 0) {
        refusal = damaged(path, fnd::stringFormat("it holds %lld byte%s but no page SQLite can read",
                                                  static_cast<long long>(info.st_size), info.st_size == 1 ? "" : "s"));
    } else if (sqlite3_db_readonly(db, "main") == 1) {
        if (::access(path.c_str(), W_OK) != 0) {
            refusal = fnd::Error::make(kDomain, SQLITE_READONLY, "cannot write " + path + ": " + std::strerror(errno));
        } else {
            refusal = damaged(path, "its header lets SQLite read it but not write it");
        }
    }
    if (refusal) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    return refusal;
}

} // namespace tools
