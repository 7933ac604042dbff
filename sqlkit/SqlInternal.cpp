/*
 * Runs a caller's block between the opening and closing statements of a transaction or a save
 * point, and lower-cases names for comparison. Both runners hand the block a flag that starts
 * false; its value on return chooses between keeping and undoing the work.
 */
#include "sqlkit/SqlInternal.h"

namespace sqlinternal {

std::string lowercased(std::string text) {
    for (char& c : text) {
        // The range is tested by hand, so the locale plays no part: "Name" becomes "name", while
        // the bytes of a UTF-8 letter such as É stay as they are.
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
    try {
        block(db, shouldRollback);
    } catch (...) {
        // The block's exception goes on to the caller; its half-done work does not stay.
        if (db) {
            db->rollback();
        }
        throw;
    }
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
    try {
        block(db, shouldRollback);
    } catch (...) {
        db->rollbackToSavePointWithName(name, nullptr);
        db->releaseSavePointWithName(name, nullptr);
        throw;
    }
    // Rolling back to a save point undoes its work but leaves it open, so the release below runs
    // either way.
    if (shouldRollback) {
        db->rollbackToSavePointWithName(name, &error);
    }
    db->releaseSavePointWithName(name, &error);
    return error;
}

} // namespace sqlinternal
