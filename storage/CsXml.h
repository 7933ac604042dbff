#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/Data.h"

// Reads an XML document into a map of its root element (the root's own name is not a
// key): each child element under its name, as its text when it has no child elements,
// as such a map when it has, and as a list of those values, in document order, when the
// name repeats under one parent. Attributes, comments and processing instructions are
// left out. An empty, malformed or non-UTF-8 document gives nothing.
std::optional<nlohmann::json> dictionaryWithXMLData(const fnd::Data& data);
std::optional<nlohmann::json> dictionaryWithXMLString(const std::string& text);
