#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>

struct sqlite3;

namespace tools {

// What the servers that keep their data in SQLite (the application server, the collector)
// check of their database file as they start, before anything is written to it. Each
// answers an error of one line that names the file, or nothing.

// Before SQLite opens `path`: the database, or its -journal, -wal or -shm, is there but is
// no regular file (SQLite would wait for ever in the open of a FIFO, or follow a link).
std::optional<fnd::Error> checkDatabaseFiles(const std::string& path);

// Right after SQLite opened `path` as `db`, before anything is written to it: the whole
// file passes SQLite's integrity check (read through a -wal that a crash left, which counts
// as part of the file) and opened for writing. Damage gives the code SQLITE_CORRUPT; a file
// that cannot be read or written gives SQLite's code of that failure. A connection so refused
// writes nothing to the file when it is closed: a -wal beside it is kept as it is.
std::optional<fnd::Error> checkDatabaseWhole(sqlite3* db, const std::string& path);

} // namespace tools
