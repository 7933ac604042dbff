/*
 * Damages SQLite files on disk and checks what a server start makes of them. The sweep writes the
 * files a crash left into a fresh folder, damages them from a seeded generator, takes a snapshot
 * and runs the start. A refusal is judged by comparing the folder with its snapshot, a start by
 * comparing the rows SQLite reads from copies of the files before and after it. The helpers for a
 * single page find it, and its cells, by SQLite's on-disk format.
 */
#include "tests/support/DatabaseDamage.h"

#include "tests/support/HangCatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

namespace fwtest {

namespace {

// Reads the most significant byte first, as SQLite stores integers: 0x10 0x00 gives 4096. at()
// throws when the range runs past the end.
uint32_t bigEndian(const std::string& bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    }
    return value;
}

// The two bytes at offset 16 cannot hold 65536, so the format writes 1 for it.
size_t pageSizeOf(const std::string& file) {
    const uint32_t size = bigEndian(file, 16, 2);
    return size == 1 ? 65536 : size;
}

// A varint of the b-tree format at `at`: its value, and where it ends.
std::pair<uint64_t, size_t> varint(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    for (size_t i = 0; i < 9; ++i) {
        const auto byte = static_cast<uint8_t>(bytes.at(at + i));
        // Eight bytes give 7 bits each and the ninth all 8 of its own, 64 together, so its high
        // bit is data and not a sign to go on.
        if (i == 8) {
            return { value << 8 | byte, at + 9 };
        }
        // The high bit says that another byte follows: 0x81 0x00 gives 1, then 1 << 7 | 0 = 128,
        // ending two bytes after `at`.
        value = value << 7 | (byte & 0x7f);
        if (byte < 0x80) {
            return { value, at + i + 1 };
        }
    }
    return { value, at + 9 };
}

// The bytes of one cell of a leaf page kept on the page: its header, the part of its
// payload kept there and, when the rest overflows, the number of the first overflow page.
size_t cellLength(const std::string& file, size_t cell, bool table, size_t usable) {
    auto [payload, end] = varint(file, cell);
    if (table) {
        end = varint(file, end).second; // the rowid
    }
    // With 4096 usable bytes a table leaf keeps up to 4061 bytes of payload on the page, an index
    // leaf 1002; one that overflows keeps at least 489. The integer divisions round as the format
    // does.
    const size_t maxLocal = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const size_t minLocal = (usable - 12) * 32 / 255 - 23;
    if (payload <= maxLocal) {
        return end - cell + payload;
    }
    // The part kept is chosen so that the rest fills whole overflow pages of usable - 4 bytes. A
    // table payload of 5000 keeps 489 + 4511 % 4092 = 908 and leaves 4092; an index payload of
    // 2000 comes to 2000, above 1002, and falls back to 489.
    size_t local = minLocal + (payload - minLocal) % (usable - 4);
    if (local > maxLocal) {
        local = minLocal;
    }
    return end - cell + local + 4;
}

// What became of the files of a folder, as a list: "x.db-wal removed, x.db-shm made".
std::string changesBetween(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after) {
    std::string changes;
    auto tell = [&](const std::string& name, const char* what) {
        changes += (changes.empty() ? "" : ", ") + name + " " + what;
    };
    for (const auto& [name, bytes] : before) {
        auto found = after.find(name);
        if (found == after.end()) {
            tell(name, "removed");
        } else if (found->second != bytes) {
            tell(name, "changed");
        }
    }
    for (const auto& [name, bytes] : after) {
        if (!before.count(name)) {
            tell(name, "made");
        }
    }
    return changes;
}

// The rows SQLite reads from a copy of a database, each table's as lines of its values.
struct RowsRead {
    std::map<std::string, std::multiset<std::string>> tables;
    std::string failure;       // what the first read that failed said; empty when every read worked
    bool walDropped { false }; // SQLite removed the -wal as it read
};

// Reads a copy, because opening a database with a -wal can recover, checkpoint or remove files.
// After a failed query the reading goes on with the next table.
RowsRead rowsRead(const DatabaseFiles& files) {
    TempDir copy;
    const std::string copied = copy.file("copy.db");
    writeDatabaseFiles(copied, files);
    const bool hadWal = std::filesystem::exists(copied + "-wal");
    RowsRead read;
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    auto query = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& eachRow) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        // Setting rc back to SQLITE_OK after a row keeps the loop going; it ends on SQLITE_DONE or
        // an error, and an error from prepare skips it.
        while (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            eachRow(statement);
            rc = SQLITE_OK;
        }
        if (rc != SQLITE_DONE && read.failure.empty()) {
            read.failure = sql + ": " + sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    };
    if (sqlite3_open_v2(copied.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        read.failure = std::string("open: ") + sqlite3_errmsg(db);
    }
    query("SELECT name FROM sqlite_master WHERE type = 'table'", [&](sqlite3_stmt* statement) {
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    });
    for (const std::string& name : names) {
        auto& rows = read.tables[name];
        query("SELECT * FROM \"" + name + "\"", [&](sqlite3_stmt* statement) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
                row += std::to_string(sqlite3_column_type(statement, column)) + ":" +
                       std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(statement, column))) +
                       "|";
            }
            rows.insert(std::move(row));
        });
    }
    // Checked before the close: closing the last connection normally checkpoints the -wal and
    // deletes it, which would look like a drop.
    read.walDropped = hadWal && !std::filesystem::exists(copied + "-wal");
    sqlite3_close(db);
    return read;
}

// The first row of `before` that `after` lacks (as many times as `before` holds it).
std::optional<std::string> firstRowMissing(const RowsRead& before, const RowsRead& after) {
    for (const auto& [table, rows] : before.tables) {
        auto found = after.tables.find(table);
        for (const std::string& row : rows) {
            // Counts are compared, so a row held twice before and once after is reported (1 < 2).
            // Rows only `after` has go unreported: a start may add its own.
            if (found == after.tables.end() || found->second.count(row) < rows.count(row)) {
                return table + ": " + row;
            }
        }
    }
    return std::nullopt;
}

// One piece of damage drawn by `random` over the file, its -wal or its -shm; says what it did.
std::string drawDamage(const std::string& path, size_t pageSize, std::mt19937_64& random) {
    const char* suffixes[] = { "", "-wal", "-shm" };
    const std::string suffix = suffixes[random() % 3];
    const std::string name = suffix.empty() ? "the file" : "the " + suffix;
    std::string bytes = readFile(path + suffix);
    const uint64_t size = bytes.size();
    std::string said;
    switch (random() % 3) {
    case 0: {
        // Each power of two as likely as the next: 0, 1 and the lengths below a page often.
        const uint64_t length = random() % std::min<uint64_t>(size + 1, uint64_t { 2 } << random() % 24);
        bytes.resize(length);
        said = name + " cut to " + std::to_string(length) + " bytes";
        break;
    }
    case 1: {
        // Rounds up so that a last partial page can be drawn: 10000 bytes at 4096 make 3 pages,
        // the third zeroed from 8192 to 10000 only.
        const uint64_t page = size == 0 ? 0 : random() % ((size + pageSize - 1) / pageSize);
        const uint64_t from = std::min<uint64_t>(size, page * pageSize);
        std::fill(bytes.begin() + from, bytes.begin() + std::min<uint64_t>(size, from + pageSize), '\0');
        said = name + "'s bytes from " + std::to_string(from) + " zeroed for a page";
        break;
    }
    default: {
        const uint64_t offset = size == 0 ? 0 : random() % size;
        const int bit = static_cast<int>(random() % 8);
        if (size > 0) {
            bytes[offset] = static_cast<char>(bytes[offset] ^ (1 << bit));
        }
        said = name + "'s bit " + std::to_string(bit) + " of byte " + std::to_string(offset) + " flipped";
        break;
    }
    }
    writeFile(path + suffix, bytes);
    return said;
}

} // namespace

// The page size is read from the file itself, so its header must be intact at the call. At 4096,
// page 3 is bytes 8192 to 12287.
void zeroDatabasePage(const std::string& path, uint32_t page) {
    std::string file = readFile(path);
    const size_t size = pageSizeOf(file);
    ASSERT_LE(page * size, file.size()) << "page " << page;
    file.replace((page - 1) * size, size, size, '\0');
    writeFile(path, file);
}

// Lists the leaf's cells through its pointer array, then draws one byte over their lengths
// together, so a long record is hit in proportion to its size.
void flipBitInCells(const std::string& path, uint32_t page, std::mt19937_64& random) {
    std::string file = readFile(path);
    const size_t size = pageSizeOf(file);
    const size_t usable = size - static_cast<uint8_t>(file.at(20));
    const size_t start = (page - 1) * size;
    // On page 1 the b-tree header follows the 100 bytes of the file header, but cell pointers
    // still count from the page's start.
    const size_t header = start + (page == 1 ? 100 : 0);
    const auto type = static_cast<uint8_t>(file.at(header));
    ASSERT_TRUE(type == 10 || type == 13) << "page " << page << " is no leaf of a b-tree (type " << int(type) << ")";
    std::vector<std::pair<size_t, size_t>> cells; // where each starts, and its length
    size_t total = 0;
    for (uint32_t i = 0; i < bigEndian(file, header + 3, 2); ++i) {
        const size_t cell = start + bigEndian(file, header + 8 + 2 * i, 2);
        cells.emplace_back(cell, cellLength(file, cell, type == 13, usable));
        total += cells.back().second;
    }
    ASSERT_GT(total, 0u) << "page " << page << " holds no cells";
    size_t pick = std::uniform_int_distribution<size_t>(0, total - 1)(random);
    for (const auto& [cell, length] : cells) {
        // With lengths 10, 20 and 30, a pick of 25 passes the first cell, becomes 15 and lands in
        // the second at its byte 15.
        if (pick < length) {
            file[cell + pick] = static_cast<char>(file[cell + pick] ^ (1 << random() % 8));
            break;
        }
        pick -= length;
    }
    writeFile(path, file);
}

void setDatabaseByte(const std::string& path, uint64_t offset, uint8_t value) {
    std::string file = readFile(path);
    ASSERT_LT(offset, file.size());
    file[offset] = static_cast<char>(value);
    writeFile(path, file);
}

// Only builds the list: a file is touched when an `apply` runs. The pages in `indexLeaves` must be
// leaves, as flipBitInCells asserts.
std::vector<Damage> damageToRefuse(const std::vector<NamedPage>& tables, const std::vector<NamedPage>& indexLeaves,
                                   uint64_t seed) {
    std::vector<Damage> kinds;
    auto zeroed = [](const NamedPage& named) {
        const uint32_t page = named.second;
        return Damage { "a page of " + named.first + " zeroed",
                        [page](const std::string& path) { zeroDatabasePage(path, page); } };
    };
    for (const NamedPage& table : tables) {
        kinds.push_back(zeroed(table));
    }
    // One generator, shared and kept alive by the closures: each flip advances it, so the bit hit
    // depends on the order they are applied in as well as on the seed.
    auto random = std::make_shared<std::mt19937_64>(seed);
    for (const NamedPage& index : indexLeaves) {
        const uint32_t page = index.second;
        kinds.push_back(zeroed(index));
        kinds.push_back({ "a bit flipped in the records of " + index.first,
                          [page, random](const std::string& path) { flipBitInCells(path, page, *random); } });
    }
    // This is the size's high byte: 4096 (0x1000) becomes 0x1100, 4352. 0x11 has two bits set, so
    // no low byte makes the size a power of two.
    kinds.push_back({ "the header's page size", [](const std::string& path) { setDatabaseByte(path, 16, 0x11); } });
    // Beyond what this SQLite writes: it would only read the file.
    kinds.push_back({ "the header's write version", [](const std::string& path) { setDatabaseByte(path, 18, 3); } });
    kinds.push_back({ "cut to one byte", [](const std::string& path) { std::filesystem::resize_file(path, 1); } });
    return kinds;
}

std::map<std::string, std::string> filesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
}

DatabaseFiles readDatabaseFiles(const std::string& path) {
    DatabaseFiles files;
    for (const char* suffix : { "", "-wal", "-shm" }) {
        if (std::filesystem::exists(path + suffix)) {
            files[suffix] = readFile(path + suffix);
        }
    }
    return files;
}

// A file already there under a suffix `files` does not name stays, so the callers here write into
// a fresh folder.
void writeDatabaseFiles(const std::string& path, const DatabaseFiles& files) {
    for (const auto& [suffix, bytes] : files) {
        writeFile(path + suffix, bytes);
    }
}

void expectEveryDamagedStartWholeOrUntouched(const DatabaseFiles& crashLeft, int seeds, const DatabaseStart& start) {
    ASSERT_EQ(crashLeft.size(), 3u) << "the file, its -wal and its -shm";
    ASSERT_GE(crashLeft.at("").size(), 100u);
    // Taken once from the undamaged file, since a draw may hit the header's size.
    const size_t pageSize = pageSizeOf(crashLeft.at(""));
    int refused = 0;
    int started = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        // Each seed counts as progress, or a long sweep could be taken for a stuck test.
        movedOn();
        std::mt19937_64 random(static_cast<uint64_t>(seed));
        TempDir dir;
        const std::string path = dir.file("server.db");
        writeDatabaseFiles(path, crashLeft);
        std::string damage;
        for (auto count = 1 + random() % 3; count > 0; --count) {
            damage += (damage.empty() ? "" : ", ") + drawDamage(path, pageSize, random);
        }
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << damage);
        // Both snapshots come after the damage and before the start, which may rewrite the files:
        // `damaged` gives what SQLite could read then, `before` what a refusal must leave.
        const DatabaseFiles damaged = readDatabaseFiles(path);
        const auto before = filesIn(dir.path());

        if (const auto refusal = start(path)) {
            ++refused;
            EXPECT_NE(refusal->find(path), std::string::npos) << *refusal;
            EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
            const std::string changes = changesBetween(before, filesIn(dir.path()));
            EXPECT_EQ(changes, "") << "refused: " << *refusal;
        } else {
            ++started;
            const RowsRead read = rowsRead(damaged);
            EXPECT_EQ(read.failure, "") << "started on files SQLite cannot read whole";
            EXPECT_FALSE(read.walDropped) << "started on files whose -wal SQLite drops as it reads them";
            const auto missing = firstRowMissing(read, rowsRead(readDatabaseFiles(path)));
            EXPECT_FALSE(missing) << "started without a row SQLite reads, " << *missing;
        }
    }
    // Without this pair a start that refuses all damage would pass each check above.
    EXPECT_GT(refused, 0);
    EXPECT_GT(started, 0);
}

} // namespace fwtest
