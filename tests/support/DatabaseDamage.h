#pragma once

#include <cstdint>
#include <functional>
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

} // namespace fwtest
