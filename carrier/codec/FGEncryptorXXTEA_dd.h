#pragma once

#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// XXTEA (Corrected Block TEA) with this component's framing: the plain length travels as
// an extra little-endian word at the end of the cipher text, keys are cut or zero-padded
// to 128 bits, and texts go in and out as lower-case hexadecimal. Texts are read as their
// UTF-8 bytes up to the first NUL. Every operation gives no result on failure: empty
// input, an empty key, an embedded length out of range, or plain bytes that are not
// UTF-8. Stateless; safe from any thread.
class FGEncryptorXXTEA_dd {
public:
    using Bytes = std::span<const std::uint8_t>;
    using Words = std::vector<std::uint32_t>;

    // Text -> lower-case hex of its XXTEA cipher text under the key: 8 x (ceil(L/4) + 1)
    // digits for a text of L bytes.
    static std::optional<std::string> fg_XXTEAEncryptStr(std::string_view text, std::string_view key);
    // Hex cipher text -> plain text.
    static std::optional<std::string> fg_XXTEADEncryptStr(std::string_view hexText, std::string_view key);
    // Cipher bytes -> plain text.
    static std::optional<std::string> fg_XXTEADEncryptData(const fnd::Data& cipher, std::string_view key);
    // Two lower-case hex digits per byte, no separators.
    static std::string fg_hexStringForData(const fnd::Data& data);
    // Pairs of hex digits (either case) -> bytes; any other character counts as 0 and a
    // lone last digit is the high half of the last byte.
    static fnd::Data fg_dataForHexString(std::string_view text);
    // Prints one encryption of a fixed text under a fixed key ("abc:<hex>") to standard
    // output, and decrypts it again.
    static void fg_TestXXTEA();

    // ---- The routines under the text operations ------------------------------------------
    // Little-endian packing of the bytes into ceil(L/4) words, plus a last word holding L
    // with `includeLength`. Empty on empty input.
    static Words xxtea_to_words(Bytes data, bool includeLength);
    // The words' bytes, little-endian; with `includeLength` the last word is the length
    // to keep (nothing when it is negative or above 4 x the word count).
    static std::optional<fnd::Data> xxtea_to_bytes(const Words& words, bool includeLength);
    // In place; fewer than two words stay as they are. The key is read as four words
    // (missing ones are 0, extra ones ignored).
    static void xxtea_encrypt_words(Words& words, const Words& key);
    static void xxtea_decrypt_words(Words& words, const Words& key);
    static std::optional<fnd::Data> xxtea_encrypt_bytes(Bytes data, Bytes key);
    static std::optional<fnd::Data> xxtea_decrypt_bytes(Bytes cipher, Bytes key);
    static std::string xxtea_to_hex(Bytes data);
};
