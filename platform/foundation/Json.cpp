#include "platform/foundation/Json.h"

#include "platform/foundation/Log.h"

namespace fnd {

namespace {

Error jsonError(JsonErrorCode code, std::string_view text, size_t offset, const std::string& detail) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    std::string description =
        stringFormat("the JSON text is not valid at line %zu, column %zu: %s", line, column, detail.c_str());
    return Error::make(kJsonErrorDomain, static_cast<int64_t>(code), description)
        .withInfo(kJsonLineKey, std::to_string(line))
        .withInfo(kJsonColumnKey, std::to_string(column));
}

// Offset of the bracket that opens one level too many, or npos. Strings are skipped so
// brackets inside them do not count.
size_t excessiveNesting(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonMaxDepth) {
                return i;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string_view::npos;
}

} // namespace

Result<Json> parseJson(std::string_view text) {
    if (size_t offset = excessiveNesting(text); offset != std::string_view::npos) {
        return jsonError(JsonErrorCode::TooDeep, text, offset,
                         stringFormat("nesting deeper than %d levels", kJsonMaxDepth));
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // e.byte is the 1-based position of the byte where reading stopped.
        size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        return jsonError(JsonErrorCode::Syntax, text, offset, e.what());
    } catch (const Json::exception& e) {
        // A number beyond the range of a double, for instance; nlohmann gives no position.
        return jsonError(JsonErrorCode::Syntax, text, 0, e.what());
    }
}

std::string jsonString(const Json& value, JsonStyle style) {
    int indent = style == JsonStyle::Pretty ? 2 : -1;
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace fnd
