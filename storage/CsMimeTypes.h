#pragma once

#include <utility>
#include <vector>

// (extension, media type) rows, in the order the table is built.
const std::vector<std::pair<const char*, const char*>>& csMimeTypeRows();
