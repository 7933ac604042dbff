#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <string>

namespace tools {

// What the servers that keep their data in SQLite (the application server, the collector)
// check of their database as they start, before anything opens it for writing. The check
// writes, moves and removes none of the database's files and makes none beside them. Its
// copies are made in a folder of the system's temporary one (TMPDIR), removed as it ends; a
// folder that a check killed on its way left there is removed by the next check (one that
// holds anything a check does not make is left whole).
//
// Refused, in one line that names the file:
//  - the database, or its -journal, -wal or -shm, is there but is no regular file (SQLite
//    would wait for ever in the open of a FIFO, or follow a link): SQLITE_CANTOPEN;
//  - the database is missing (SQLITE_CANTOPEN) or holds less than a page (SQLITE_CORRUPT)
//    beside a -wal or -journal (SQLite takes one of no page for a new one, and removes them
//    as it first reads it);
//  - a copy of the database, with its -wal and -journal, fails SQLite's integrity check (read
//    through what a crash left in them, which counts as part of the database), holds bytes but
//    no page SQLite can read, or has a header that lets SQLite read it but not write it: each
//    damage, SQLITE_CORRUPT (SQLITE_NOTADB where it is no database);
//  - the files cannot be copied, read or written: SQLite's code of that failure.
// A database that is missing or empty, with neither -wal nor -journal, is a new one and passes.
std::optional<fnd::Error> checkDatabase(const std::string& path);

} // namespace tools
