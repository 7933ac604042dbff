#include "tests/support/DatabaseDamage.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fwtest {

namespace {

uint32_t bigEndian(const std::string& bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    }
    return value;
}

size_t pageSizeOf(const std::string& file) {
    const uint32_t size = bigEndian(file, 16, 2);
    return size == 1 ? 65536 : size;
}

// A varint of the b-tree format at `at`: its value, and where it ends.
std::pair<uint64_t, size_t> varint(const std::string& bytes, size_t at) {
    uint64_t value = 0;
    for (size_t i = 0; i < 9; ++i) {
        const auto byte = static_cast<uint8_t>(bytes.at(at + i));
        if (i == 8) {
            return { value << 8 | byte, at + 9 };
        }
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
    const size_t maxLocal = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const size_t minLocal = (usable - 12) * 32 / 255 - 23;
    if (payload <= maxLocal) {
        return end - cell + payload;
    }
    size_t local = minLocal + (payload - minLocal) % (usable - 4);
    if (local > maxLocal) {
        local = minLocal;
    }
    return end - cell + local + 4;
}

} // namespace

void zeroDatabasePage(const std::string& path, uint32_t page) {
    std::string file = readFile(path);
    const size_t size = pageSizeOf(file);
    ASSERT_LE(page * size, file.size()) << "page " << page;
    file.replace((page - 1) * size, size, size, '\0');
    writeFile(path, file);
}

void flipBitInCells(const std::string& path, uint32_t page, std::mt19937_64& random) {
    std::string file = readFile(path);
    const size_t size = pageSizeOf(file);
    const size_t usable = size - static_cast<uint8_t>(file.at(20));
    const size_t start = (page - 1) * size;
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
    auto random = std::make_shared<std::mt19937_64>(seed);
    for (const NamedPage& index : indexLeaves) {
        const uint32_t page = index.second;
        kinds.push_back(zeroed(index));
        kinds.push_back({ "a bit flipped in the records of " + index.first,
                          [page, random](const std::string& path) { flipBitInCells(path, page, *random); } });
    }
    kinds.push_back({ "the header's page size", [](const std::string& path) { setDatabaseByte(path, 16, 0x11); } });
    // Beyond what this SQLite writes: it would only read the file.
    kinds.push_back({ "the header's write version", [](const std::string& path) { setDatabaseByte(path, 18, 3); } });
    kinds.push_back({ "cut to one byte", [](const std::string& path) { std::filesystem::resize_file(path, 1); } });
    return kinds;
}

} // namespace fwtest
