#include "platform/foundation/Json.h"

#include "platform/foundation/Log.h"

#include <cstdint>
#include <optional>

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

// A reader for what JSON texts mostly hold (objects, arrays, strings, integers,
// literals), building the value straight from the bytes. Whatever else it meets (a \u
// escape, a fraction or exponent, an integer past 64 bits, a byte order mark,
// nesting past kQuickDepth) and every error it leaves to nlohmann's parser, which then
// reads the whole text again: so it accepts only texts that parser accepts, and makes the
// same value of them (non-negative integers unsigned, negative ones signed, the last of
// two equal names winning).
class QuickReader {
public:
    explicit QuickReader(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    std::optional<Json> read() {
        Json value;
        skipBlanks();
        if (!readValue(value, 0)) {
            return std::nullopt;
        }
        skipBlanks();
        if (m_at != m_end) {
            return std::nullopt;
        }
        return value;
    }

private:
    static constexpr int kQuickDepth = 64;

    void skipBlanks() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t')) {
            ++m_at;
        }
    }

    bool readValue(Json& value, int depth) {
        if (m_at == m_end) {
            return false;
        }
        switch (*m_at) {
        case '{':
            return depth < kQuickDepth && readObject(value, depth + 1);
        case '[':
            return depth < kQuickDepth && readArray(value, depth + 1);
        case '"': {
            std::string text;
            if (!readString(text)) {
                return false;
            }
            value = std::move(text);
            return true;
        }
        case 't':
            return readLiteral("true", Json(true), value);
        case 'f':
            return readLiteral("false", Json(false), value);
        case 'n':
            return readLiteral("null", Json(nullptr), value);
        default:
            return readInteger(value);
        }
    }

    bool readLiteral(std::string_view word, Json literal, Json& value) {
        if (static_cast<size_t>(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        value = std::move(literal);
        return true;
    }

    bool readObject(Json& value, int depth) {
        ++m_at; // {
        value = Json::object();
        auto& members = value.get_ref<Json::object_t&>();
        if (closesAtOnce('}')) {
            return true;
        }
        for (bool done = false; !done;) {
            std::string name;
            if (m_at == m_end || *m_at != '"' || !readString(name)) {
                return false;
            }
            skipBlanks();
            if (m_at == m_end || *m_at != ':') {
                return false;
            }
            ++m_at;
            skipBlanks();
            Json member;
            if (!readValue(member, depth)) {
                return false;
            }
            // Names mostly come in order (a writer over a sorted map): then the end is
            // the place, found without a search.
            size_t before = members.size();
            auto it = members.try_emplace(members.end(), std::move(name), std::move(member));
            if (members.size() == before) {
                it->second = std::move(member); // try_emplace leaves it alone when the name is there
            }
            if (!nextItem('}', done)) {
                return false;
            }
        }
        return true;
    }

    bool readArray(Json& value, int depth) {
        ++m_at; // [
        value = Json::array();
        auto& elements = value.get_ref<Json::array_t&>();
        if (closesAtOnce(']')) {
            return true;
        }
        for (bool done = false; !done;) {
            elements.emplace_back();
            if (!readValue(elements.back(), depth) || !nextItem(']', done)) {
                return false;
            }
        }
        return true;
    }

    // Just after an opening bracket: whether the container is empty (then past its end).
    bool closesAtOnce(char close) {
        skipBlanks();
        if (m_at != m_end && *m_at == close) {
            ++m_at;
            return true;
        }
        return false;
    }

    // After a member or an element: past the closing bracket (done), or past a comma and
    // the blanks after it; false at anything else.
    bool nextItem(char close, bool& done) {
        skipBlanks();
        if (m_at == m_end) {
            return false;
        }
        if (*m_at == close) {
            ++m_at;
            done = true;
            return true;
        }
        if (*m_at != ',') {
            return false;
        }
        ++m_at;
        skipBlanks();
        return true;
    }

    // A string, its UTF-8 checked as the full parser checks it; of the escapes only the
    // two-character ones (a \\u escape is left to the full parser).
    bool readString(std::string& text) {
        ++m_at;                 // "
        const char* run = m_at; // the bytes since the last escape, copied as they are
        while (m_at != m_end) {
            auto c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                text.append(run, m_at);
                ++m_at;
                return true;
            }
            if (c == '\\') {
                text.append(run, m_at);
                if (m_end - m_at < 2) {
                    return false;
                }
                char escaped = unescaped(m_at[1]);
                if (!escaped) {
                    return false;
                }
                text += escaped;
                m_at += 2;
                run = m_at;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++m_at;
            } else if (!skipUtf8Sequence(c)) {
                return false;
            }
        }
        return false;
    }

    // The character a two-character escape stands for, or 0.
    static char unescaped(char c) {
        switch (c) {
        case '"':
        case '\\':
        case '/':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
        }
    }

    // One multi-byte UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing
    // past U+10FFFF) whose first byte is `lead`.
    bool skipUtf8Sequence(unsigned char lead) {
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (m_end - m_at <= continuation) {
            return false;
        }
        auto second = static_cast<unsigned char>(m_at[1]);
        if (second < low || second > high) {
            return false;
        }
        for (int i = 2; i <= continuation; ++i) {
            auto next = static_cast<unsigned char>(m_at[i]);
            if (next < 0x80 || next > 0xBF) {
                return false;
            }
        }
        m_at += continuation + 1;
        return true;
    }

    // -? (0 | [1-9][0-9]*) with no fraction or exponent after it, within 64 bits.
    bool readInteger(Json& value) {
        bool negative = *m_at == '-';
        if (negative) {
            ++m_at;
        }
        if (m_at == m_end || *m_at < '0' || *m_at > '9') {
            return false;
        }
        std::uint64_t magnitude = 0;
        if (*m_at == '0') {
            ++m_at;
        } else {
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9') {
                auto digit = static_cast<std::uint64_t>(*m_at - '0');
                if (magnitude > (UINT64_MAX - digit) / 10) {
                    return false;
                }
                magnitude = magnitude * 10 + digit;
                ++m_at;
            }
        }
        if (m_at != m_end && (*m_at == '.' || *m_at == 'e' || *m_at == 'E' || (*m_at >= '0' && *m_at <= '9'))) {
            return false;
        }
        if (!negative) {
            value = magnitude;
            return true;
        }
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) {
            return false;
        }
        value =
            magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
        return true;
    }

    const char* m_at;
    const char* m_end;
};

} // namespace

Result<Json> parseJson(std::string_view text) {
    if (auto quick = QuickReader(text).read()) {
        return std::move(*quick);
    }
    if (size_t offset = excessiveNesting(text); offset != std::string_view::npos) {
        return jsonError(JsonErrorCode::TooDeep, text, offset,
                         stringFormat("nesting deeper than %d levels", kJsonMaxDepth));
    }
    try {
        Json value = Json::parse(text.begin(), text.end());
        // nlohmann's reader takes a NUL byte for the end of the input, so whatever follows
        // one would be ignored. A NUL cannot stand raw in a string, so on success the first
        // one is where the reader stopped: the text goes on past the value.
        if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
            return jsonError(JsonErrorCode::Syntax, text, nul, "a NUL byte after the value");
        }
        return value;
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
