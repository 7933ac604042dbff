#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

class SqlDatabase;
class SqlDatabaseQueue;

// The list cache: the last good server answer of three lists (stocked packages, coin-shop
// products, activities) in the SQLite file "zuzur.db" of the documents directory, so
// that list screens have something to show when the network fails. Each answer replaces
// its table wholly; a read gives back the first 10 stored rows in answer order.
//
// Rows are JSON objects keyed by the server's member names. Writers pass the answer's
// array as it came (numbers are stored as their decimal text, a missing member as NULL);
// readers get objects of texts, without the members whose stored value is NULL. Used
// from the main thread only.
class KQDatabaseOperation {
public:
    // The process-wide cache, made on first use.
    static KQDatabaseOperation& Instance();
    // The documents directory joined with the name.
    static std::string createDirInDocument(const std::string& name);

    // Opens the cache in the documents directory and creates its missing tables.
    KQDatabaseOperation();
    // The same over another file (tests).
    explicit KQDatabaseOperation(const std::string& databasePath);
    ~KQDatabaseOperation();
    KQDatabaseOperation(const KQDatabaseOperation&) = delete;
    KQDatabaseOperation& operator=(const KQDatabaseOperation&) = delete;

    void createTable();

    // Replace the table's rows by the array's objects; the outcome of the last row's insert
    // (false for an empty array or anything that is no array).
    bool insertFlowdateTodb(const nlohmann::json& array);
    bool insertProductdateTodb(const nlohmann::json& array);
    bool insertActivitydateTodb(const nlohmann::json& array);

    // At most 10 rows in stored order; an empty array when there are none or the read fails.
    nlohmann::json getFlowdateTodb();
    nlohmann::json getProductdateTodb();
    nlohmann::json getActivitydateTodb();

    bool deleteFlowdateTodb();
    bool deleteProductdateTodb();
    bool deleteActivitydateTodb();

    struct Table;

private:
    bool insertRows(const Table& table, const nlohmann::json& array);
    nlohmann::json readRows(const Table& table);
    bool deleteRows(const Table& table);

    std::shared_ptr<SqlDatabase> m_database;         // table creation and deletes
    std::shared_ptr<SqlDatabaseQueue> m_sqlkitQueue; // inserts and reads; null when the file cannot be opened
};
