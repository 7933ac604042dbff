#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

// Damage done to an SQLite database file in place, as a disk or a stray write does it, for
// the tests of what is done with one. Pages are numbered from 1, as SQLite numbers them;
// the page size is the one the file's header gives.

// Fills the page with zero bytes.
void zeroDatabasePage(const std::string& path, uint32_t page);

// Flips one bit of a byte of the records a leaf page of a b-tree holds (a table's or an
// index's cells, never the page's unused space), picked by `random`.
void flipBitInCells(const std::string& path, uint32_t page, std::mt19937_64& random);

// Sets the byte at `offset` of the file (a field of the header, say) to `value`.
void setDatabaseByte(const std::string& path, uint64_t offset, uint8_t value);

// A kind of damage, by name, done to the file at a path.
struct Damage {
    std::string name;
    std::function<void(const std::string& path)> apply;
};
using NamedPage = std::pair<std::string, uint32_t>; // "the accounts", and a page of theirs

// Damage that SQLite's integrity check finds, over the pages given: each table's page and
// each index's leaf zeroed, a bit flipped in each index's records (picked by `seed`), the
// header's page size and write version changed, and the file cut to one byte.
std::vector<Damage> damageToRefuse(const std::vector<NamedPage>& tables, const std::vector<NamedPage>& indexLeaves,
                                   uint64_t seed);

// Each file in a folder with its bytes: what a refused start must leave as it was.
std::map<std::string, std::string> filesIn(const std::filesystem::path& folder);

// The files of a database as they lie: the file, its -wal and its -shm by suffix ("", "-wal",
// "-shm"), each with its bytes; a file that is not there is not named.
using DatabaseFiles = std::map<std::string, std::string>;
DatabaseFiles readDatabaseFiles(const std::string& path);
void writeDatabaseFiles(const std::string& path, const DatabaseFiles& files);

// The start of a server on the database at a path: its refusal, one line, or nothing when it
// started (and has stopped since, its database closed).
using DatabaseStart = std::function<std::optional<std::string>(const std::string& path)>;

// Over `seeds` seeds, damage drawn over `crashLeft` (what a kill -9 left: a whole file and its
// last transactions in the -wal, with the -shm) before a start: one to three of the file, its
// -wal and its -shm each cut (to any length, 0 and a page's first bytes as likely as the
// longer ones), a page's worth of its bytes zeroed or a bit of it flipped. Each start must
// either hold every row SQLite reads from a copy of the damaged files (files whose -wal SQLite
// drops as it reads them are never started on), or refuse in one line naming the file, with
// every byte of every file as it was and no file made. Both must happen.
void expectEveryDamagedStartWholeOrUntouched(const DatabaseFiles& crashLeft, int seeds, const DatabaseStart& start);

} // namespace fwtest
