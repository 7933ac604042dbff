#pragma once

#include "sqlkit/SqlDatabase.h"

#include <memory>
#include <optional>
#include <string>

// Helpers shared by the wrapper's classes; not part of its interface.
namespace sqlinternal {

// ASCII lower case: SQLite matches table and column names case-insensitively in ASCII.
std::string lowercased(std::string text);

// The block inside a transaction on db (exclusive, or deferred): committed after it, or
// rolled back when it set its flag or threw (the exception then goes on). With no
// connection the block still runs, with none.
void runInTransaction(const std::shared_ptr<SqlDatabase>& db, bool deferred, const SqlTransactionBlock& block);

// The block inside the save point `name` on db (rolled back to it when the block throws,
// the exception going on); the last error of the save-point statements. With no connection the block does not run and
// the answer is an error saying so (noConnection), never success.
std::optional<fnd::Error> runInSavePoint(const std::shared_ptr<SqlDatabase>& db, const std::string& name,
                                         const SqlTransactionBlock& block, const char* noConnection);

} // namespace sqlinternal
