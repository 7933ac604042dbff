/*
 * Seals text by percent-escaping it, encrypting it with DES and writing the result as Base64;
 * open() undoes these steps in reverse order, and openCipher() starts from bytes already decoded.
 * Bad input at any step ends the chain with an empty optional and no hint of which step failed.
 * The rest splits form bodies into fields and makes random keys, tokens and digit codes. The
 * functions share no mutable state.
 */
#include "tools/appserver/WireCodec.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/UrlEscape.h"

#include <array>
#include <cstdlib>

// The server keeps a Base64 of its own: the platform has none, and the application's
// codec belongs to the client side, which the server must not depend on.

namespace appsrv::wire {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Replaces "+" by a blank, then the escapes by their bytes (a form body's rule).
std::optional<std::string> unescapeFormComponent(std::string_view text) {
    // Plus signs go first so that an escaped one survives: "a+b%2Bc" becomes "a b+c". In the other
    // order the decoded plus would turn into a blank too.
    std::string spaced(text);
    for (char& c : spaced) {
        if (c == '+') {
            c = ' ';
        }
    }
    return fnd::percentUnescapeBytes(spaced);
}

bool isBase64Blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Inverse of kBase64Alphabet; -1 marks a character outside it, including "=", which base64Decode()
// handles before calling this.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// A longer key is cut to the DES key size and a shorter one refused, so two key texts that agree
// in those first bytes act as the same key.
std::optional<fnd::Data> keyBytes(std::string_view keyText) {
    auto key = base64Decode(keyText);
    if (!key || key->size() < pcrypto::kDesKeySize) {
        return std::nullopt;
    }
    key->resize(pcrypto::kDesKeySize);
    return key;
}

fnd::Data randomOrAbort(size_t count) {
    auto bytes = pcrypto::randomBytes(count);
    if (!bytes) {
        // Without its random source the process cannot make secrets; going on with
        // guessable keys or codes would be worse than stopping.
        std::abort();
    }
    return *bytes;
}

} // namespace

std::string percentEscape(std::string_view text) {
    return fnd::percentEscape(text, "-_.!~*'();/?:@&=+$,");
}

std::optional<std::string> percentUnescape(std::string_view text) {
    return fnd::percentUnescape(text);
}

std::string base64Encode(const fnd::Data& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes: 77, 97, 110 give
        // 19, 22, 5, 46, which is "TWFu".
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(kBase64Alphabet[(group >> 6) & 63]);
        out.push_back(kBase64Alphabet[group & 63]);
    }
    // The last one or two bytes are filled up with zero bits and the group with "=": 77 alone
    // gives "TQ==", 77 and 97 give "TWE=".
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(kBase64Alphabet[(group >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

// Strict apart from blanks, which are skipped anywhere. Empty or all-blank text is a failure, so a
// returned value holds at least one byte.
std::optional<fnd::Data> base64Decode(std::string_view text) {
    fnd::Data out;
    out.reserve(text.size() / 4 * 3);
    std::array<int, 4> group {};
    size_t filled = 0;
    size_t padding = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (isBase64Blank(c)) {
            continue;
        }
        if (c == '=') {
            // Padding may only close a group of 2 ("==") or 3 ("=") characters.
            if (filled + padding < 2) {
                return std::nullopt;
            }
            ++padding;
            // Data and padding together may not exceed a group of four: "TQ===" stops here at
            // five.
            if (filled + padding > 4) {
                return std::nullopt;
            }
            continue;
        }
        if (padding > 0) {
            return std::nullopt; // data after the padding
        }
        int value = base64Value(c);
        if (value < 0) {
            return std::nullopt;
        }
        group[filled++] = value;
        if (filled == 4) {
            out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
            out.push_back(static_cast<uint8_t>(((group[1] & 15) << 4) | (group[2] >> 2)));
            out.push_back(static_cast<uint8_t>(((group[2] & 3) << 6) | group[3]));
            filled = 0;
        }
    }
    if (filled == 0 && padding == 0) {
        if (out.empty()) {
            return std::nullopt;
        }
        return out;
    }
    if (filled + padding != 4) {
        return std::nullopt; // a short group without its padding
    }
    if (filled == 2) {
        // The unused low bits must be zero, so that, blanks aside, bytes have a single spelling:
        // "TQ==" passes, while "TR==" is refused although it would decode to the same byte. The
        // three-character case below follows the same rule for two bits.
        if ((group[1] & 15) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
    } else if (filled == 3) {
        if ((group[2] & 3) != 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
        out.push_back(static_cast<uint8_t>(((group[1] & 15) << 4) | (group[2] >> 2)));
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<fnd::Data> desEncrypt(const fnd::Data& plain, std::string_view keyText) {
    // PKCS#7 always adds 1 to 8 bytes, so the cipher length is known before the work.
    auto key = keyBytes(keyText);
    // Whole blocks plus one gives the padded length: 15 bytes become 16, but 16 become 24. The
    // limit applies to the escaped text, which can be longer than what seal() was given.
    if (!key || (plain.size() / pcrypto::kDesBlockSize + 1) * pcrypto::kDesBlockSize > kMaxCipherBytes) {
        return std::nullopt;
    }
    return pcrypto::desEcbEncrypt(*key, plain);
}

std::optional<fnd::Data> desDecrypt(const fnd::Data& cipher, std::string_view keyText) {
    auto key = keyBytes(keyText);
    // The size is checked before decryption, so an oversized envelope costs no cipher work.
    if (!key || cipher.size() > kMaxCipherBytes) {
        return std::nullopt;
    }
    return pcrypto::desEcbDecrypt(*key, cipher);
}

std::optional<std::string> seal(std::string_view text, std::string_view keyText) {
    auto cipher = desEncrypt(fnd::dataFromString(percentEscape(text)), keyText);
    if (!cipher) {
        return std::nullopt;
    }
    return base64Encode(*cipher);
}

std::optional<std::string> open(std::string_view base64Cipher, std::string_view keyText) {
    auto cipher = base64Decode(base64Cipher);
    if (!cipher) {
        return std::nullopt;
    }
    return openCipher(*cipher, keyText);
}

std::optional<std::string> openCipher(const fnd::Data& cipher, std::string_view keyText) {
    auto plain = desDecrypt(cipher, keyText);
    if (!plain) {
        return std::nullopt;
    }
    std::string escaped = fnd::stringFromData(*plain);
    // A wrong key can still yield valid padding by chance, for instance when the last byte comes
    // out as 1, so the bytes must also be UTF-8 before they are unescaped.
    if (!fnd::isValidUtf8(escaped)) {
        return std::nullopt;
    }
    return percentUnescape(escaped);
}

std::optional<std::map<std::string, std::string>> parseFormBody(std::string_view body) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // start may equal the size, after a closing "&" or for an empty body; the pair is then empty
    // and skipped. An empty body therefore gives an empty map, not a failure.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            // Splitting comes before unescaping, so "%26" and "%3D" inside a value do not act as
            // separators. Only the first "=" splits: "k=a=b" gives "a=b", and a pair without one
            // gets an empty value.
            size_t equals = pair.find('=');
            auto key = unescapeFormComponent(pair.substr(0, equals));
            auto value =
                unescapeFormComponent(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            if (!key || !value) {
                return std::nullopt;
            }
            // emplace keeps the first value when a key is repeated.
            fields.emplace(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

// The text decodes to exactly one DES key, so keyBytes() accepts it without cutting anything.
std::string randomKeyText() {
    return base64Encode(randomOrAbort(pcrypto::kDesKeySize));
}

// SessionTable::create() inserts the token without checking for a clash and relies on these 128
// random bits to make one practically impossible.
std::string randomToken() {
    return fnd::hexString(randomOrAbort(16));
}

std::string randomDigits(size_t count) {
    std::string digits;
    // Bytes from 250 up are thrown away, so one batch can fall short and another is drawn. An
    // accepted byte gives its last decimal digit: 137 becomes "7".
    while (digits.size() < count) {
        for (uint8_t byte : randomOrAbort(count)) {
            if (byte < 250 && digits.size() < count) { // 250 = 25 * 10 keeps the digits uniform
                digits.push_back(static_cast<char>('0' + byte % 10));
            }
        }
    }
    return digits;
}

} // namespace appsrv::wire
