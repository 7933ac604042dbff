// The list cache over the SQLite wrapper.
//
// Design notes:
//  1. Two connections to one file: m_database creates the tables and deletes rows on the
//     calling thread; m_sqlkitQueue inserts and reads on its serial queue while the
//     caller waits. Both are used from the main thread only, so they never overlap.
//  2. An insert deletes every row first and then stores the answer's rows one by one;
//     a row that fails is logged and skipped. IDs keep growing over replacements, so
//     reading in ID order gives the last answer's order.
//  3. The queue's connection is opened before and closed after every inserted row, and
//     left open after a read.
//  4. Every SQL text here is fixed; row values are always bound.
//  5. A file that cannot be opened (SQLite's failure, or a file of the database that is no
//     regular file, which sqlkit refuses) leaves the cache off for the run: one line says
//     why, no queue is made, and every later insert, read and delete answers at once
//     without a word. So does a file that holds no database, or a damaged one, which is
//     moved aside first (to zuzur.db.corrupt), so that the next start makes the cache anew.

#include "core/KQDatabaseOperation.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "sqlkit/SqlDatabase.h"
#include "sqlkit/SqlDatabaseQueue.h"
#include "sqlkit/SqlResultSet.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

struct KQDatabaseOperation::Table {
    const char* name;
    const char* createSql;
    const char* insertSql;
    const char* selectSql;
    const char* deleteSql;
    std::vector<std::pair<const char*, const char*>> columns; // column name, row key; in column order
};

namespace {

using Table = KQDatabaseOperation::Table;

const Table kFlowTable {
    "KQ_FLOW_DATA",
    "create table if not exists KQ_FLOW_DATA(ID INTEGER PRIMARY KEY ASC AUTOINCREMENT DEFAULT 1,CODE TEXT,"
    "CREATE_TIME TEXT,FNAME TEXT,FROM1 TEXT,ISP TEXT,LBPRICE TEXT,VOLUME TEXT)",
    "INSERT OR REPLACE INTO KQ_FLOW_DATA(CODE,CREATE_TIME,FNAME,FROM1,ISP,LBPRICE,VOLUME)values(?,?,?,?,?,?,?)",
    "SELECT * FROM KQ_FLOW_DATA ORDER BY ID LIMIT 10",
    "DELETE FROM KQ_FLOW_DATA",
    { { "CODE", "code" },
      { "CREATE_TIME", "createTime" },
      { "FNAME", "fname" },
      { "FROM1", "from" },
      { "ISP", "isp" },
      { "LBPRICE", "lbPrice" },
      { "VOLUME", "volume" } },
};

const Table kProductTable {
    "KQ_PRODUCT_DATA",
    "create table if not exists KQ_PRODUCT_DATA(ID INTEGER PRIMARY KEY ASC AUTOINCREMENT DEFAULT 1,CREATEDATE TEXT,"
    "ISP TEXT,MODEL TEXT,NAME TEXT,TMPRICE TEXT,VOLUME TEXT)",
    "INSERT OR REPLACE INTO KQ_PRODUCT_DATA(CREATEDATE,ISP,MODEL,NAME,TMPRICE,VOLUME)values(?,?,?,?,?,?)",
    "SELECT * FROM KQ_PRODUCT_DATA ORDER BY ID LIMIT 10",
    "DELETE FROM KQ_PRODUCT_DATA",
    { { "CREATEDATE", "createdate" },
      { "ISP", "isp" },
      { "MODEL", "model" },
      { "NAME", "name" },
      { "TMPRICE", "tmprice" },
      { "VOLUME", "volume" } },
};

const Table kActivityTable {
    "KQ_ACTIVITY_DATA",
    "create table if not exists KQ_ACTIVITY_DATA(ID INTEGER PRIMARY KEY ASC AUTOINCREMENT DEFAULT 1,ADDRESS TEXT,"
    "BEGIN_TIME TEXT,CREATE_TIME TEXT,DESC TEXT,END_TIME TEXT,ISP TEXT,PIC TEXT,STATE TEXT,TITLE TEXT)",
    "INSERT OR REPLACE INTO KQ_ACTIVITY_DATA(ADDRESS,BEGIN_TIME,CREATE_TIME,DESC,END_TIME,ISP,PIC,STATE,TITLE)"
    "values(?,?,?,?,?,?,?,?,?)",
    "SELECT * FROM KQ_ACTIVITY_DATA ORDER BY ID LIMIT 10",
    "DELETE FROM KQ_ACTIVITY_DATA",
    { { "ADDRESS", "address" },
      { "BEGIN_TIME", "beginTime" },
      { "CREATE_TIME", "createTime" },
      { "DESC", "desc" },
      { "END_TIME", "endTime" },
      { "ISP", "isp" },
      { "PIC", "pic" },
      { "STATE", "state" },
      { "TITLE", "title" } },
};

// What a server value stores as: texts as they are, numbers and flags as numbers (the
// TEXT column keeps their decimal text), null as NULL, anything else as its JSON text.
SqlValue valueFromJson(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return SqlValue(value.get<std::string>());
    case nlohmann::json::value_t::number_integer:
        return SqlValue(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return SqlValue(std::to_string(number));
        }
        return SqlValue(static_cast<std::int64_t>(number));
    }
    case nlohmann::json::value_t::number_float:
        return SqlValue(value.get<double>());
    case nlohmann::json::value_t::boolean:
        return SqlValue(value.get<bool>());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return SqlValue();
    default:
        return SqlValue(value.dump());
    }
}

} // namespace

KQDatabaseOperation& KQDatabaseOperation::Instance() {
    static fnd::OnceFlag once;
    static KQDatabaseOperation* instance = nullptr;
    fnd::callOnce(once, [] { instance = new KQDatabaseOperation(); });
    return *instance;
}

std::string KQDatabaseOperation::createDirInDocument(const std::string& name) {
    return (std::filesystem::path(fnd::Paths::documentsDirectory()) / name).string();
}

KQDatabaseOperation::KQDatabaseOperation() : KQDatabaseOperation(createDirInDocument("zuzur.db")) {}

KQDatabaseOperation::KQDatabaseOperation(const std::string& databasePath) {
    // The list cache holds senders' names and numbers: the file is its owner's alone, made
    // so before SQLite opens it (its journals take the file's permissions), and narrowed
    // when an earlier version left it readable by others. Only a regular file in the home as
    // it is is narrowed: a link is not followed (nor one among the folders above it) and a
    // FIFO not waited on (the open below refuses both).
    if (fnd::FileDescriptor fd(
            ::open(databasePath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        fd.get() >= 0) {
        (void)fnd::FileManager::narrowPermissions(databasePath, 0600);
    }
    // The connection first: when the file cannot be opened, its one line says why and the
    // queue, which would only fail again with lines of its own, is not made.
    m_database = SqlDatabase::databaseWithPath(databasePath);
    if (!m_database->open()) {
        fnd::logf("database open failed! %s: %s; the lists are not cached in this run", databasePath.c_str(),
                  m_database->lastErrorMessage().c_str());
        return;
    }
    if (m_database->holdsNoDatabase()) {
        // Every query would fail on it with three lines of its own. What it holds is kept for
        // whoever wants to look; the next start makes the cache anew.
        const std::string why = m_database->lastErrorMessage();
        m_database->close();
        auto aside = fnd::FileManager::setAside(databasePath);
        const std::string kept =
            aside ? "kept aside as " + *aside : "it cannot be kept aside: " + aside.error()->localizedDescription;
        fnd::logf("database open failed! %s is no list cache (%s); %s, and the lists are not cached in this run",
                  databasePath.c_str(), why.c_str(), kept.c_str());
        return;
    }
    m_sqlkitQueue = SqlDatabaseQueue::databaseQueueWithPath(databasePath);
    m_database->setShouldCacheStatements(true);
    createTable();
    fnd::debugLog("database has been opened!");
}

KQDatabaseOperation::~KQDatabaseOperation() {
    m_database->close();
    fnd::debugLog("zuzur database has been closed!");
}

void KQDatabaseOperation::createTable() {
    for (const Table* table : { &kActivityTable, &kProductTable, &kFlowTable }) {
        if (!m_database->tableExists(table->name) && m_database->executeUpdate(table->createSql)) {
            fnd::debugLog("init homedata table success!");
        }
    }
}

bool KQDatabaseOperation::insertRows(const Table& table, const nlohmann::json& array) {
    deleteRows(table);
    if (!m_sqlkitQueue || !array.is_array()) {
        return false;
    }
    bool result = false;
    size_t stored = 0;
    m_sqlkitQueue->inDatabase([&](const std::shared_ptr<SqlDatabase>& db) {
        if (!db) {
            return;
        }
        for (const auto& row : array) {
            if (!row.is_object()) {
                result = false;
                fnd::log("homepage data can not be save to database!");
                continue;
            }
            SqlArguments values;
            values.reserve(table.columns.size());
            for (const auto& [column, key] : table.columns) {
                auto it = row.find(key);
                values.push_back(it == row.end() ? SqlValue() : valueFromJson(*it));
            }
            db->open();
            result = db->executeUpdate(table.insertSql, values);
            db->close();
            if (result) {
                ++stored;
            } else {
                fnd::log("homepage data can not be save to database!");
            }
        }
    });
    // One line for the rows stored, not one each: a list of twenty rows said nothing
    // twenty times over.
    if (stored > 0) {
        fnd::debugLogf("insert homepage data successful! (%zu of %zu rows into %s)", stored, array.size(), table.name);
    }
    return result;
}

nlohmann::json KQDatabaseOperation::readRows(const Table& table) {
    auto rows = nlohmann::json::array();
    if (!m_sqlkitQueue) {
        return rows;
    }
    m_sqlkitQueue->inDatabase([&](const std::shared_ptr<SqlDatabase>& db) {
        if (!db) {
            return;
        }
        db->open();
        auto rs = db->executeQuery(table.selectSql);
        if (!rs) {
            return;
        }
        while (rs->next()) {
            auto row = nlohmann::json::object();
            for (const auto& [column, key] : table.columns) {
                if (auto text = rs->stringForColumn(column)) {
                    row[key] = std::move(*text);
                }
            }
            rows.push_back(std::move(row));
        }
    });
    return rows;
}

bool KQDatabaseOperation::deleteRows(const Table& table) {
    if (!m_sqlkitQueue) {
        return false; // the file could not be opened, which was told once
    }
    return m_database->executeUpdate(table.deleteSql);
}

bool KQDatabaseOperation::insertFlowdateTodb(const nlohmann::json& array) {
    return insertRows(kFlowTable, array);
}

bool KQDatabaseOperation::insertProductdateTodb(const nlohmann::json& array) {
    return insertRows(kProductTable, array);
}

bool KQDatabaseOperation::insertActivitydateTodb(const nlohmann::json& array) {
    return insertRows(kActivityTable, array);
}

nlohmann::json KQDatabaseOperation::getFlowdateTodb() {
    return readRows(kFlowTable);
}

nlohmann::json KQDatabaseOperation::getProductdateTodb() {
    return readRows(kProductTable);
}

nlohmann::json KQDatabaseOperation::getActivitydateTodb() {
    return readRows(kActivityTable);
}

bool KQDatabaseOperation::deleteFlowdateTodb() {
    return deleteRows(kFlowTable);
}

bool KQDatabaseOperation::deleteProductdateTodb() {
    return deleteRows(kProductTable);
}

bool KQDatabaseOperation::deleteActivitydateTodb() {
    return deleteRows(kActivityTable);
}
