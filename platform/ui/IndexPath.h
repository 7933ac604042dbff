#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace ui {

// A row (or item) of a section of a table or collection view. Ordered by section, then
// row.
struct IndexPath {
    int64_t section { 0 };
    int64_t row { 0 };

    static IndexPath forRow(int64_t row, int64_t section) { return { section, row }; }
    static IndexPath forItem(int64_t item, int64_t section) { return { section, item }; }
    // Collection views call the row an item.
    int64_t item() const { return row; }

    auto operator<=>(const IndexPath&) const = default;
    bool operator==(const IndexPath&) const = default;
};

inline std::string toString(const IndexPath& path) {
    return "[" + std::to_string(path.section) + ", " + std::to_string(path.row) + "]";
}

} // namespace ui
