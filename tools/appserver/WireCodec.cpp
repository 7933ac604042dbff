#include "tools/appserver/WireCodec.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

// Design notes
// ------------
// Single DES lives in OpenSSL 3's legacy provider. It is loaded into a library context of
// our own, so the rest of the process keeps OpenSSL's default configuration; the context
// and the fetched cipher are made once and kept for the life of the process (handlers on
// several server threads share them; a fetched cipher is safe to share).

namespace appsrv::wire {

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool keepsUnescaped(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    static constexpr std::string_view kMarks = "-_.!~*'();/?:@&=+$,";
    return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes %XX escapes; with plusIsSpace a "+" becomes a blank (form bodies).
std::optional<std::string> unescapeBytes(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool isBase64Blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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

struct DesCipher {
    OSSL_LIB_CTX* context { nullptr };
    EVP_CIPHER* cipher { nullptr };
};

const DesCipher& desCipher() {
    static const DesCipher shared = [] {
        DesCipher made;
        made.context = OSSL_LIB_CTX_new();
        if (made.context && OSSL_PROVIDER_load(made.context, "legacy") && OSSL_PROVIDER_load(made.context, "default")) {
            made.cipher = EVP_CIPHER_fetch(made.context, "DES-ECB", nullptr);
        }
        return made;
    }();
    return shared;
}

std::optional<fnd::Data> keyBytes(std::string_view keyText) {
    auto key = base64Decode(keyText);
    if (!key || key->size() < 8) {
        return std::nullopt;
    }
    key->resize(8);
    return key;
}

std::optional<fnd::Data> runDes(const fnd::Data& input, std::string_view keyText, bool encrypt) {
    const DesCipher& des = desCipher();
    auto key = keyBytes(keyText);
    if (!des.cipher || !key) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), des.cipher, key->data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
        return std::nullopt;
    }
    // PKCS#7 always adds 1 to 8 bytes; decryption never grows the text. The limit is
    // checked before any work is done.
    size_t bound = encrypt ? (input.size() / 8 + 1) * 8 : input.size();
    if (bound > kMaxCipherBytes + (encrypt ? 0 : 8)) {
        return std::nullopt;
    }
    fnd::Data out(bound + 8); // the update step may need one spare block
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written + finalWritten));
    if (out.size() > kMaxCipherBytes) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::string percentEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (keepsUnescaped(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percentUnescape(std::string_view text) {
    auto out = unescapeBytes(text, false);
    if (!out || !fnd::isValidUtf8(*out)) {
        return std::nullopt;
    }
    return out;
}

std::string base64Encode(const fnd::Data& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(kBase64Alphabet[(group >> 6) & 63]);
        out.push_back(kBase64Alphabet[group & 63]);
    }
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
    return runDes(plain, keyText, true);
}

std::optional<fnd::Data> desDecrypt(const fnd::Data& cipher, std::string_view keyText) {
    if (cipher.empty() || cipher.size() % 8 != 0) {
        return std::nullopt;
    }
    return runDes(cipher, keyText, false);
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
    if (!fnd::isValidUtf8(escaped)) {
        return std::nullopt;
    }
    return percentUnescape(escaped);
}

std::optional<std::map<std::string, std::string>> parseFormBody(std::string_view body) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        std::string_view pair = body.substr(start, end - start);
        if (!pair.empty()) {
            size_t equals = pair.find('=');
            auto key = unescapeBytes(pair.substr(0, equals), true);
            auto value =
                unescapeBytes(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
            if (!key || !value) {
                return std::nullopt;
            }
            fields.emplace(std::move(*key), std::move(*value));
        }
        start = end + 1;
    }
    return fields;
}

std::string randomKeyText() {
    fnd::Data key(8);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        // The process cannot make secrets without its random source; carrying on with a
        // guessable key would be worse than stopping.
        std::abort();
    }
    return base64Encode(key);
}

} // namespace appsrv::wire

namespace appsrv::wire {

std::string randomDigits(size_t count) {
    std::string digits;
    while (digits.size() < count) {
        unsigned char byte = 0;
        if (RAND_bytes(&byte, 1) != 1) {
            std::abort(); // no random source: a guessable code must never be handed out
        }
        if (byte < 250) { // 250 = 25 * 10 keeps the digits uniform
            digits.push_back(static_cast<char>('0' + byte % 10));
        }
    }
    return digits;
}

} // namespace appsrv::wire
