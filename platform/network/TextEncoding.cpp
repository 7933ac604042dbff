#include "platform/network/TextEncoding.h"

#include "platform/network/HttpMessage.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <iconv.h>

namespace pnet {

namespace {

constexpr const char* kUtf8 = "utf-8";
constexpr const char* kLatin1 = "iso-8859-1";

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// Runs one whole conversion. With `replace` (the output is UTF-8), a byte that cannot be
// read becomes U+FFFD and the conversion goes on after it, and a sequence cut off at the
// end becomes one U+FFFD; without it, none on any invalid or incomplete sequence.
std::optional<std::string> convert(const char* to, const char* from, const char* input, size_t length, bool replace) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string out;
    out.resize(length * 4 + 16);
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    size_t produced = 0;
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = out.data() + produced;
        size_t outLeft = out.size() - produced;
        size_t status = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int failure = errno;
        produced = out.size() - outLeft;
        if (status != static_cast<size_t>(-1)) {
            continue;
        }
        if (failure == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (!replace) {
            ok = false;
            break;
        }
        if (out.size() - produced < sizeof kReplacement) {
            out.resize(out.size() * 2 + sizeof kReplacement);
        }
        out.replace(produced, sizeof kReplacement - 1, kReplacement);
        produced += sizeof kReplacement - 1;
        if (failure != EILSEQ) {
            break; // EINVAL: the input ends inside a sequence
        }
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr); // back to the initial shift state
    }
    if (ok) {
        char* outPtr = out.data() + produced;
        size_t outLeft = out.size() - produced;
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft); // flush any shift state
        produced = out.size() - outLeft;
    }
    iconv_close(cd);
    if (!ok) {
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}

// The length of the UTF-8 sequence a byte starts; 0 when it starts none.
size_t utf8SequenceLength(uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// UTF-8 with each byte that starts no well-formed sequence replaced by U+FFFD; a
// sequence cut off at the end becomes one U+FFFD.
std::string replacingInvalidUtf8(const char* bytes, size_t length) {
    std::string out;
    out.reserve(length + 8);
    size_t i = 0;
    while (i < length) {
        auto lead = static_cast<uint8_t>(bytes[i]);
        size_t need = utf8SequenceLength(lead);
        if (need > 0 && i + need <= length && fnd::isValidUtf8(std::string_view(bytes + i, need))) {
            out.append(bytes + i, need);
            i += need;
            continue;
        }
        out += kReplacement;
        if (need > 0 && i + need > length) {
            bool onlyContinuations = true;
            for (size_t k = i + 1; k < length; ++k) {
                onlyContinuations = onlyContinuations && (static_cast<uint8_t>(bytes[k]) & 0xC0) == 0x80;
            }
            if (onlyContinuations) {
                break;
            }
        }
        ++i;
    }
    return out;
}

// The charsets the platform knows by IANA name, besides UTF-8 and ISO Latin-1. Any other
// name is unknown, even one the C library's converter would take: it accepts names
// loosely and has encodings (UCS-4, wchar_t) that produce code points no text may hold.
constexpr std::string_view kKnownCharsets[] = {
    "us-ascii",     "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",
    "iso-8859-8",   "iso-8859-9",   "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",  "iso-8859-16",
    "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
    "windows-1257", "windows-1258", "windows-874",  "utf-16",       "utf-16be",     "utf-16le",     "utf-32",
    "utf-32be",     "utf-32le",     "gb2312",       "gbk",          "gb18030",      "hz-gb-2312",   "euc-cn",
    "big5",         "big5-hkscs",   "euc-jp",       "shift_jis",    "iso-2022-jp",  "euc-kr",       "iso-2022-kr",
    "koi8-r",       "koi8-u",       "macintosh",    "ibm866",       "tis-620",
};

} // namespace

TextEncoding TextEncoding::utf8() {
    return TextEncoding(kUtf8);
}

TextEncoding TextEncoding::isoLatin1() {
    return TextEncoding(kLatin1);
}

std::optional<TextEncoding> TextEncoding::fromIanaCharsetName(std::string_view rawName) {
    std::string name = toLower(trimWhitespace(rawName));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = name.substr(1, name.size() - 2);
    }
    if (name == "utf-8" || name == "utf8") {
        return utf8();
    }
    if (name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" || name == "l1" ||
        name == "iso-ir-100" || name == "cp819" || name == "ibm819" || name == "csisolatin1") {
        return isoLatin1();
    }
    if (std::find(std::begin(kKnownCharsets), std::end(kKnownCharsets), name) == std::end(kKnownCharsets)) {
        return std::nullopt;
    }
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    iconv_close(cd);
    return TextEncoding(name);
}

std::optional<std::string> TextEncoding::decode(const uint8_t* bytes, size_t length, InvalidBytes invalid) const {
    const char* chars = reinterpret_cast<const char*>(bytes);
    const bool replace = invalid == InvalidBytes::Replace;
    if (m_name == kUtf8) {
        std::string_view text(chars, length);
        if (fnd::isValidUtf8(text)) {
            return std::string(text);
        }
        if (replace) {
            return replacingInvalidUtf8(chars, length);
        }
        return std::nullopt;
    }
    if (m_name == kLatin1) {
        std::string out;
        out.reserve(length + length / 4);
        for (size_t i = 0; i < length; ++i) {
            uint8_t b = bytes[i];
            if (b < 0x80) {
                out.push_back(static_cast<char>(b));
            } else {
                out.push_back(static_cast<char>(0xC0 | (b >> 6)));
                out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
            }
        }
        return out;
    }
    auto text = convert("UTF-8", m_name.c_str(), chars, length, replace);
    // What the converter makes is checked as well: text handed on is always valid UTF-8.
    if (text && !fnd::isValidUtf8(*text)) {
        return replace ? std::optional<std::string>(replacingInvalidUtf8(text->data(), text->size())) : std::nullopt;
    }
    return text;
}

std::optional<fnd::Data> TextEncoding::encode(std::string_view text) const {
    if (!fnd::isValidUtf8(text)) {
        return std::nullopt;
    }
    if (m_name == kUtf8) {
        return fnd::Data(text.begin(), text.end());
    }
    if (m_name == kLatin1) {
        fnd::Data out;
        out.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            auto c = static_cast<uint8_t>(text[i]);
            if (c < 0x80) {
                out.push_back(c);
            } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
                out.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | (static_cast<uint8_t>(text[i + 1]) & 0x3F)));
                ++i;
            } else {
                return std::nullopt;
            }
        }
        return out;
    }
    auto converted = convert(m_name.c_str(), "UTF-8", text.data(), text.size(), false);
    if (!converted) {
        return std::nullopt;
    }
    return fnd::Data(converted->begin(), converted->end());
}

} // namespace pnet
