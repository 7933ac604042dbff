/*
 * Encrypts text to hex with XXTEA and turns such hex, or the raw cipher bytes, back into text. On
 * the way out, text becomes little-endian words plus a length word, the rounds scramble them in
 * place, and the words become bytes and then hex. The way back runs the same steps in reverse and
 * uses the recovered length to drop the padding. The two directions must therefore mirror each
 * other in packing, round count and length flag. No state is kept between calls, and unusable
 * input gives an empty optional.
 */
#include "carrier/codec/FGEncryptorXXTEA_dd.h"

#include <array>
#include <cstdio>

// Design notes:
//  1. The block cipher is plain XXTEA: delta 0x9E3779B9, 6 + 52/n cycles for n words,
//     key word (p mod 4) xor e. What is this component's own is the framing around it:
//     the encrypted words always end with the plain length, so even a one-byte text
//     makes two words and gets real rounds.
//  2. Bytes and words are packed little-endian whatever the host's byte order, so the
//     cipher text is the same on every machine.
//  3. Decryption trusts nothing it reads: the embedded length is checked against the
//     bytes there are before any copy.
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

// Text and keys end at the first NUL, so "ab" and "ab" followed by NUL and more bytes encrypt
// alike.
FGEncryptorXXTEA_dd::Bytes bytesUpToNul(std::string_view text) {
    size_t end = text.find('\0');
    if (end != std::string_view::npos) {
        text = text.substr(0, end);
    }
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// The four key words the rounds read.
std::array<std::uint32_t, 4> keyWords(const FGEncryptorXXTEA_dd::Words& key) {
    // Missing key words stay zero and words past the fourth are ignored, so only the first 16 key
    // bytes matter.
    std::array<std::uint32_t, 4> words {};
    for (size_t i = 0; i < words.size() && i < key.size(); ++i) {
        words[i] = key[i];
    }
    return words;
}

// y is the word after position p and z the word before it, both cyclic. With e in 0 to 3 the key
// index stays in 0 to 3: p = 5 and e = 2 give 1 ^ 2 = 3.
std::uint32_t mix(std::uint32_t y, std::uint32_t z, std::uint32_t sum, const std::array<std::uint32_t, 4>& key,
                  size_t p, std::uint32_t e) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

// A wrong key can still yield a plausible length, so bytes that are not UTF-8 are dropped here
// instead of being returned as text.
std::optional<std::string> utf8Text(const std::optional<fnd::Data>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    std::string text = fnd::stringFromData(*bytes);
    if (!fnd::isValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

FGEncryptorXXTEA_dd::Words FGEncryptorXXTEA_dd::xxtea_to_words(Bytes data, bool includeLength) {
    // The size must fit a signed 32-bit value, because xxtea_to_bytes reads the length word back
    // as one.
    if (data.empty() || data.size() > 0x7FFFFFFFu) {
        return {};
    }
    // Rounds up: 5 bytes need 2 words, or 3 with the length word.
    size_t n = (data.size() + 3) / 4;
    Words words(includeLength ? n + 1 : n, 0);
    // Whole words four bytes at a time, then the bytes of the last, partial one.
    const size_t whole = data.size() / 4;
    for (size_t w = 0; w < whole; ++w) {
        const std::uint8_t* b = data.data() + 4 * w;
        words[w] = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                   static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    // The unused high bytes of the last word keep the zeros the vector was filled with.
    for (size_t i = 4 * whole; i < data.size(); ++i) {
        words[i / 4] |= static_cast<std::uint32_t>(data[i]) << (8 * (i % 4));
    }
    if (includeLength) {
        words[n] = static_cast<std::uint32_t>(data.size());
    }
    return words;
}

std::optional<fnd::Data> FGEncryptorXXTEA_dd::xxtea_to_bytes(const Words& words, bool includeLength) {
    if (words.empty()) {
        return std::nullopt;
    }
    size_t length = 4 * words.size();
    if (includeLength) {
        // Read as signed, a length of 2^31 or more turns negative and is refused; the upper bound
        // keeps the reads below inside the words.
        auto m = static_cast<std::int32_t>(words.back());
        if (m < 0 || static_cast<size_t>(m) > length) {
            return std::nullopt;
        }
        length = static_cast<size_t>(m);
    }
    fnd::Data bytes(length);
    const size_t whole = length / 4;
    for (size_t w = 0; w < whole; ++w) {
        std::uint8_t* b = bytes.data() + 4 * w;
        b[0] = static_cast<std::uint8_t>(words[w]);
        b[1] = static_cast<std::uint8_t>(words[w] >> 8);
        b[2] = static_cast<std::uint8_t>(words[w] >> 16);
        b[3] = static_cast<std::uint8_t>(words[w] >> 24);
    }
    for (size_t i = 4 * whole; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
    return bytes;
}

void FGEncryptorXXTEA_dd::xxtea_encrypt_words(Words& v, const Words& keyIn) {
    size_t n = v.size();
    if (n < 2) {
        return;
    }
    auto key = keyWords(keyIn);
    // Short inputs get more cycles: 2 words give 32, 3 give 23, and 53 or more give 6.
    std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
    std::uint32_t sum = 0;
    // The words form a ring, so the neighbour before word 0 is the last word.
    std::uint32_t z = v[n - 1];
    std::uint32_t y = 0;
    while (rounds-- > 0) {
        sum += kDelta;
        std::uint32_t e = (sum >> 2) & 3;
        size_t p = 0;
        for (; p < n - 1; ++p) {
            y = v[p + 1];
            // The new value becomes z for the next word, so the words must be handled in ascending
            // order.
            z = v[p] += mix(y, z, sum, key, p, e);
        }
        // Here p is n - 1, and its next neighbour is word 0 as already changed in this cycle.
        y = v[0];
        z = v[n - 1] += mix(y, z, sum, key, p, e);
    }
}

void FGEncryptorXXTEA_dd::xxtea_decrypt_words(Words& v, const Words& keyIn) {
    size_t n = v.size();
    if (n < 2) {
        return;
    }
    auto key = keyWords(keyIn);
    std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
    // Starts from the sum encryption ended with, wrapped to 32 bits, and counts down to zero.
    std::uint32_t sum = rounds * kDelta;
    std::uint32_t y = v[0];
    std::uint32_t z = 0;
    while (rounds-- > 0) {
        std::uint32_t e = (sum >> 2) & 3;
        // Undoes a cycle from the last word to the first, so each mix sees the same neighbours as
        // it did during encryption.
        size_t p = n - 1;
        for (; p > 0; --p) {
            z = v[p - 1];
            y = v[p] -= mix(y, z, sum, key, p, e);
        }
        z = v[n - 1];
        y = v[0] -= mix(y, z, sum, key, p, e);
        sum -= kDelta;
    }
}

std::optional<fnd::Data> FGEncryptorXXTEA_dd::xxtea_encrypt_bytes(Bytes data, Bytes key) {
    if (data.empty() || key.empty()) {
        return std::nullopt;
    }
    Words words = xxtea_to_words(data, true);
    Words keyWordsIn = xxtea_to_words(key, false);
    // Catches input too long to pack, which comes back as no words.
    if (words.empty() || keyWordsIn.empty()) {
        return std::nullopt;
    }
    xxtea_encrypt_words(words, keyWordsIn);
    // The length word is scrambled too, so all words are written out: 5 bytes of text give 12
    // bytes of cipher.
    return xxtea_to_bytes(words, false);
}

std::optional<fnd::Data> FGEncryptorXXTEA_dd::xxtea_decrypt_bytes(Bytes cipher, Bytes key) {
    if (cipher.empty() || key.empty()) {
        return std::nullopt;
    }
    Words words = xxtea_to_words(cipher, false);
    Words keyWordsIn = xxtea_to_words(key, false);
    if (words.empty() || keyWordsIn.empty()) {
        return std::nullopt;
    }
    xxtea_decrypt_words(words, keyWordsIn);
    // The last word now holds the plain length again, which cuts off the zero padding.
    return xxtea_to_bytes(words, true);
}

std::string FGEncryptorXXTEA_dd::xxtea_to_hex(Bytes data) {
    return fnd::hexString(data.data(), data.size());
}

std::optional<std::string> FGEncryptorXXTEA_dd::fg_XXTEAEncryptStr(std::string_view text, std::string_view key) {
    auto cipher = xxtea_encrypt_bytes(bytesUpToNul(text), bytesUpToNul(key));
    if (!cipher) {
        return std::nullopt;
    }
    return xxtea_to_hex(*cipher);
}

std::optional<std::string> FGEncryptorXXTEA_dd::fg_XXTEADEncryptStr(std::string_view hexText, std::string_view key) {
    if (hexText.empty() || key.empty()) {
        return std::nullopt;
    }
    return fg_XXTEADEncryptData(fg_dataForHexString(hexText), key);
}

std::optional<std::string> FGEncryptorXXTEA_dd::fg_XXTEADEncryptData(const fnd::Data& cipher, std::string_view key) {
    return utf8Text(xxtea_decrypt_bytes(cipher, bytesUpToNul(key)));
}

std::string FGEncryptorXXTEA_dd::fg_hexStringForData(const fnd::Data& data) {
    return xxtea_to_hex(data);
}

fnd::Data FGEncryptorXXTEA_dd::fg_dataForHexString(std::string_view text) {
    auto digit = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') {
            return static_cast<std::uint8_t>(c - '0');
        }
        if (c >= 'a' && c <= 'f') {
            return static_cast<std::uint8_t>(c - 'a' + 10);
        }
        if (c >= 'A' && c <= 'F') {
            return static_cast<std::uint8_t>(c - 'A' + 10);
        }
        // Any other character counts as zero instead of failing, so "1g" gives 0x10.
        return 0;
    };
    // An odd final digit becomes the high half of its byte: "abc" gives 0xAB, 0xC0.
    fnd::Data bytes((text.size() + 1) / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        std::uint8_t low = i + 1 < text.size() ? digit(text[i + 1]) : 0;
        bytes[i / 2] = static_cast<std::uint8_t>(16 * digit(text[i]) + low);
    }
    return bytes;
}

void FGEncryptorXXTEA_dd::fg_TestXXTEA() {
    auto cipher = xxtea_encrypt_bytes(bytesUpToNul("qwert"), bytesUpToNul("vexqorn"));
    // The five sample bytes make three words, so 24 hex digits are printed; the temporary string
    // lives until printf returns.
    std::printf("abc:%s\n", cipher ? xxtea_to_hex(*cipher).c_str() : "");
    if (cipher) {
        (void)xxtea_decrypt_bytes(*cipher, bytesUpToNul("vexqorn"));
    }
}
