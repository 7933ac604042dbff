#pragma once

#include "platform/foundation/Data.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

// Block ciphers, digests, keyed digests and secure random bytes. Every function is safe to
// call from any thread. A cipher returns nothing when it fails: a key or initialisation
// vector of the wrong size, a cipher text that is not a whole number of blocks or whose
// padding is wrong, or an algorithm the crypto library does not provide.
namespace pcrypto {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kDesKeySize = 8;
inline constexpr std::size_t kDesBlockSize = 8;
inline constexpr std::size_t kTripleDesKeySize = 24;
inline constexpr std::size_t kAes128KeySize = 16;
inline constexpr std::size_t kAesBlockSize = 16;
inline constexpr std::size_t kMd5DigestSize = 16;
inline constexpr std::size_t kSha1DigestSize = 20;

inline constexpr std::size_t kMd4DigestSize = 16;

using Md4Digest = std::array<std::uint8_t, kMd4DigestSize>;
using Md5Digest = std::array<std::uint8_t, kMd5DigestSize>;
using Sha1Digest = std::array<std::uint8_t, kSha1DigestSize>;

// The bytes of a text, for the functions below.
inline Bytes bytesOf(std::string_view text) {
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// Single DES (FIPS 46-3) in ECB mode with PKCS#7 padding; the key is 8 bytes.
std::optional<fnd::Data> desEcbEncrypt(Bytes key, Bytes plain);
std::optional<fnd::Data> desEcbDecrypt(Bytes key, Bytes cipher);

// Three-key Triple DES (DES-EDE3) in ECB mode with PKCS#7 padding; the key is 24 bytes.
std::optional<fnd::Data> tripleDesEcbEncrypt(Bytes key, Bytes plain);
std::optional<fnd::Data> tripleDesEcbDecrypt(Bytes key, Bytes cipher);

// AES-128 in CBC mode with PKCS#7 padding; the key and the initialisation vector are 16 bytes.
std::optional<fnd::Data> aes128CbcEncrypt(Bytes key, Bytes iv, Bytes plain);
std::optional<fnd::Data> aes128CbcDecrypt(Bytes key, Bytes iv, Bytes cipher);

// MD4 (RFC 1320) is computed here rather than by libcrypto, where only the legacy provider
// has it; its one use is the password hash of the NTLM handshake.
Md4Digest md4(Bytes data);
Md5Digest md5(Bytes data);
Sha1Digest sha1(Bytes data);
Sha1Digest hmacSha1(Bytes key, Bytes message);
Md5Digest hmacMd5(Bytes key, Bytes message);

// MD5 over data that arrives in pieces: update() any number of times, then finish(). After
// finish() further updates are ignored and finish() answers the same digest again.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(Bytes data);
    Md5Digest finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// `count` bytes from the operating system's secure random source; nothing when it fails.
std::optional<fnd::Data> randomBytes(std::size_t count);

} // namespace pcrypto
