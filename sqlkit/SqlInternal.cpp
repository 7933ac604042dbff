#include "sqlkit/SqlInternal.h"

namespace sqlinternal {

std::string lowercased(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

void runInTransaction(const std::shared_ptr<SqlDatabase>& db, bool deferred, const SqlTransactionBlock& block) {
    bool shouldRollback = false;
    if (db) {
        if (deferred) {
            db->beginDeferredTransaction();
        } else {
            db->beginTransaction();
        }
    }
    block(db, shouldRollback);
    if (db) {
        if (shouldRollback) {
            db->rollback();
        } else {
            db->commit();
        }
    }
}

std::optional<fnd::Error> runInSavePoint(const std::shared_ptr<SqlDatabase>& db, const std::string& name,
                                         const SqlTransactionBlock& block, const char* noConnection) {
    if (!db) {
        return fnd::Error::make(kSqlDatabaseErrorDomain, kSqlNoConnectionErrorCode, noConnection);
    }
    std::optional<fnd::Error> error;
    if (!db->startSavePointWithName(name, &error)) {
        return error;
    }
    bool shouldRollback = false;
    block(db, shouldRollback);
    if (shouldRollback) {
        db->rollbackToSavePointWithName(name, &error);
    }
    db->releaseSavePointWithName(name, &error);
    return error;
}

} // namespace sqlinternal
