// Design notes
//
// The one file that speaks to OpenSSL's libcrypto; nothing else in the tree includes its
// headers.
//
// 1. Every algorithm is fetched once from a library context of our own that holds the
//    "default" provider and the "legacy" provider. Single DES lives only in the legacy
//    provider; loading it into a private context, rather than into the process-wide one,
//    keeps old algorithms out of everything else that uses libcrypto in the process (the
//    TLS connections of the HTTP stream in particular).
// 2. The fetched algorithm objects are immutable and shared by all threads; each call makes
//    its own cipher, digest or MAC context, so no call holds a lock.
// 3. A cipher failure is a value (nothing returned), and the thread's OpenSSL error queue is
//    cleared so failures do not pile up in it. A digest cannot fail on valid input; if
//    libcrypto cannot compute one the installation is broken and the process stops.
// 4. The shared context is never destroyed: threads may still be hashing while the process
//    exits.
// 5. Long single-DES inputs go through the bit-sliced form of DesSliced.cpp where the
//    processor has it (the encrypted road opens every reply with DES); the padding is then
//    added and checked here, as libcrypto does it.

#include "platform/crypto/Crypto.h"

#include "platform/crypto/DesSliced.h"
#include "platform/foundation/Log.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

namespace pcrypto {

namespace {

struct Library {
    OSSL_LIB_CTX* context { nullptr };
    EVP_CIPHER* desEcb { nullptr }; // nullptr when the legacy provider is missing
    EVP_CIPHER* tripleDesEcb { nullptr };
    EVP_CIPHER* aes128Cbc { nullptr };
    EVP_MD* md5 { nullptr };
    EVP_MD* sha1 { nullptr };
};

const Library& library() {
    static const Library* shared = [] {
        auto* lib = new Library();
        lib->context = OSSL_LIB_CTX_new();
        if (lib->context) {
            if (!OSSL_PROVIDER_load(lib->context, "default")) {
                fnd::log("crypto: the default provider of libcrypto could not be loaded");
            }
            if (!OSSL_PROVIDER_load(lib->context, "legacy")) {
                fnd::log("crypto: the legacy provider of libcrypto could not be loaded; DES is unavailable");
            }
            lib->desEcb = EVP_CIPHER_fetch(lib->context, "DES-ECB", nullptr);
            lib->tripleDesEcb = EVP_CIPHER_fetch(lib->context, "DES-EDE3-ECB", nullptr);
            lib->aes128Cbc = EVP_CIPHER_fetch(lib->context, "AES-128-CBC", nullptr);
            lib->md5 = EVP_MD_fetch(lib->context, "MD5", nullptr);
            lib->sha1 = EVP_MD_fetch(lib->context, "SHA1", nullptr);
        }
        ERR_clear_error();
        return lib;
    }();
    return *shared;
}

[[noreturn]] void digestUnavailable(const char* name) {
    fnd::logf("crypto: libcrypto cannot compute %s; the installation is broken", name);
    std::abort();
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

enum class Direction { Encrypt, Decrypt };

std::optional<fnd::Data> runCipher(const EVP_CIPHER* cipher, Direction direction, Bytes key, Bytes iv, Bytes input) {
    if (!cipher || key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)) ||
        iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher))) {
        return std::nullopt;
    }
    const auto blockSize = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
    if (input.size() > static_cast<std::size_t>(INT_MAX) - blockSize) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.empty() ? nullptr : iv.data(),
                                    direction == Direction::Encrypt ? 1 : 0, nullptr)) {
        ERR_clear_error();
        return std::nullopt;
    }
    fnd::Data out(input.size() + blockSize);
    int written = 0;
    if (!input.empty() &&
        !EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size()))) {
        ERR_clear_error();
        return std::nullopt;
    }
    int finalWritten = 0;
    if (!EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten)) {
        ERR_clear_error(); // a cipher text of partial blocks, or bad padding
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(finalWritten));
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, const char* name, Bytes data) {
    std::array<std::uint8_t, N> out {};
    unsigned int length = 0;
    if (!md || !EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) || length != N) {
        digestUnavailable(name);
    }
    return out;
}

} // namespace

namespace {

// From this many blocks on, the sliced form of DES is the faster one (its batch costs
// about as much as this many blocks through libcrypto), where the processor has it.
constexpr std::size_t kSlicedDesMinimumBlocks = 32;

bool useSlicedDes(Bytes key, std::size_t length) {
    return key.size() == kDesKeySize && length / kDesBlockSize >= kSlicedDesMinimumBlocks &&
           length <= static_cast<std::size_t>(INT_MAX) - kDesBlockSize && sliced::available();
}

} // namespace

std::optional<fnd::Data> desEcbEncrypt(Bytes key, Bytes plain) {
    if (!useSlicedDes(key, plain.size())) {
        return runCipher(library().desEcb, Direction::Encrypt, key, {}, plain);
    }
    // PKCS#7: 1 to 8 bytes, each holding their count.
    std::size_t padding = kDesBlockSize - plain.size() % kDesBlockSize;
    fnd::Data out(plain.size() + padding, static_cast<std::uint8_t>(padding));
    std::copy(plain.begin(), plain.end(), out.begin());
    sliced::desEcb(key.data(), false, out.data(), out.data(), out.size() / kDesBlockSize);
    return out;
}

std::optional<fnd::Data> desEcbDecrypt(Bytes key, Bytes cipher) {
    if (cipher.size() % kDesBlockSize != 0 || !useSlicedDes(key, cipher.size())) {
        return runCipher(library().desEcb, Direction::Decrypt, key, {}, cipher);
    }
    fnd::Data out(cipher.size());
    sliced::desEcb(key.data(), true, cipher.data(), out.data(), out.size() / kDesBlockSize);
    // The padding must be 1 to 8 bytes, each holding their count, as libcrypto checks it.
    std::size_t padding = out.back();
    if (padding == 0 || padding > kDesBlockSize ||
        !std::all_of(out.end() - static_cast<std::ptrdiff_t>(padding), out.end(),
                     [&](std::uint8_t byte) { return byte == padding; })) {
        return std::nullopt;
    }
    out.resize(out.size() - padding);
    return out;
}

std::optional<fnd::Data> tripleDesEcbEncrypt(Bytes key, Bytes plain) {
    return runCipher(library().tripleDesEcb, Direction::Encrypt, key, {}, plain);
}

std::optional<fnd::Data> tripleDesEcbDecrypt(Bytes key, Bytes cipher) {
    return runCipher(library().tripleDesEcb, Direction::Decrypt, key, {}, cipher);
}

std::optional<fnd::Data> aes128CbcEncrypt(Bytes key, Bytes iv, Bytes plain) {
    return runCipher(library().aes128Cbc, Direction::Encrypt, key, iv, plain);
}

std::optional<fnd::Data> aes128CbcDecrypt(Bytes key, Bytes iv, Bytes cipher) {
    return runCipher(library().aes128Cbc, Direction::Decrypt, key, iv, cipher);
}

Md4Digest md4(Bytes data) {
    auto rotl = [](std::uint32_t u, int shift) { return (u << shift) | (u >> (32 - shift)); };
    std::uint32_t state[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
    auto block = [&](const std::uint8_t* p) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            x[i] = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 | std::uint32_t(p[4 * i + 2]) << 16 |
                   std::uint32_t(p[4 * i + 3]) << 24;
        }
        std::uint32_t v[4] = { state[0], state[1], state[2], state[3] }; // a, b, c, d
        auto f = [](std::uint32_t u, std::uint32_t w, std::uint32_t y) { return (u & w) | (~u & y); };
        auto g = [](std::uint32_t u, std::uint32_t w, std::uint32_t y) { return (u & w) | (u & y) | (w & y); };
        auto h = [](std::uint32_t u, std::uint32_t w, std::uint32_t y) { return u ^ w ^ y; };
        static const int kShift[3][4] = { { 3, 7, 11, 19 }, { 3, 5, 9, 13 }, { 3, 9, 11, 15 } };
        static const int kWord[3][16] = { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
                                          { 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15 },
                                          { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 } };
        static const std::uint32_t kAdd[3] = { 0, 0x5a827999u, 0x6ed9eba1u };
        // The steps update a, d, c, b in turn, each from the three others in cyclic order.
        static const int kTarget[4] = { 0, 3, 2, 1 };
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 16; ++i) {
                int t = kTarget[i % 4];
                std::uint32_t b = v[(t + 1) % 4], c = v[(t + 2) % 4], d = v[(t + 3) % 4];
                std::uint32_t mixed = round == 0 ? f(b, c, d) : round == 1 ? g(b, c, d) : h(b, c, d);
                v[t] = rotl(v[t] + mixed + x[kWord[round][i]] + kAdd[round], kShift[round][i % 4]);
            }
        }
        for (int i = 0; i < 4; ++i) {
            state[i] += v[i];
        }
    };
    std::size_t whole = data.size() / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) {
        block(data.data() + at);
    }
    // The tail, a 0x80 byte, zeros to 56 mod 64, and the bit length in little-endian order.
    std::uint8_t tail[128] = {};
    std::size_t rest = data.size() - whole;
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(whole), data.end(), tail);
    tail[rest] = 0x80;
    std::size_t tailLength = rest < 56 ? 64 : 128;
    std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        tail[tailLength - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t at = 0; at < tailLength; at += 64) {
        block(tail + at);
    }
    Md4Digest out {};
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
    }
    return out;
}

Md5Digest md5(Bytes data) {
    return digest<kMd5DigestSize>(library().md5, "MD5", data);
}

Sha1Digest sha1(Bytes data) {
    return digest<kSha1DigestSize>(library().sha1, "SHA-1", data);
}

Sha1Digest hmacSha1(Bytes key, Bytes message) {
    // HMAC (RFC 2104) over the SHA-1 fetched once: asking libcrypto for its HMAC by name
    // looks the algorithm up again on every call, which cost more than the hashing of a
    // signed request's few hundred bytes.
    constexpr std::size_t kBlockSize = 64;
    std::array<std::uint8_t, kBlockSize> block {};
    if (key.size() > kBlockSize) {
        Sha1Digest hashed = sha1(key);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, kBlockSize> innerPad {};
    std::array<std::uint8_t, kBlockSize> outerPad {};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        innerPad[i] = block[i] ^ 0x36;
        outerPad[i] = block[i] ^ 0x5c;
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const EVP_MD* md = library().sha1;
    Sha1Digest inner {};
    Sha1Digest out {};
    unsigned int innerLength = 0;
    unsigned int outLength = 0;
    bool ok = ctx && md && EVP_DigestInit_ex2(ctx.get(), md, nullptr) &&
              EVP_DigestUpdate(ctx.get(), innerPad.data(), innerPad.size()) &&
              EVP_DigestUpdate(ctx.get(), message.data(), message.size()) &&
              EVP_DigestFinal_ex(ctx.get(), inner.data(), &innerLength) && EVP_DigestInit_ex2(ctx.get(), md, nullptr) &&
              EVP_DigestUpdate(ctx.get(), outerPad.data(), outerPad.size()) &&
              EVP_DigestUpdate(ctx.get(), inner.data(), inner.size()) &&
              EVP_DigestFinal_ex(ctx.get(), out.data(), &outLength);
    if (!ok || innerLength != inner.size() || outLength != out.size()) {
        digestUnavailable("HMAC-SHA1");
    }
    return out;
}

struct Md5::State {
    EVP_MD_CTX* ctx { nullptr };
    std::optional<Md5Digest> result; // set by finish(); later updates are ignored
};

Md5::Md5() : m_state(std::make_unique<State>()) {
    m_state->ctx = EVP_MD_CTX_new();
    if (!m_state->ctx || !library().md5 || !EVP_DigestInit_ex2(m_state->ctx, library().md5, nullptr)) {
        digestUnavailable("MD5");
    }
}

Md5::~Md5() {
    EVP_MD_CTX_free(m_state->ctx);
}

void Md5::update(Bytes data) {
    if (m_state->result || data.empty()) {
        return;
    }
    if (!EVP_DigestUpdate(m_state->ctx, data.data(), data.size())) {
        digestUnavailable("MD5");
    }
}

Md5Digest Md5::finish() {
    if (m_state->result) {
        return *m_state->result;
    }
    Md5Digest out {};
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(m_state->ctx, out.data(), &length) || length != out.size()) {
        digestUnavailable("MD5");
    }
    m_state->result = out;
    return out;
}

Md5Digest hmacMd5(Bytes key, Bytes message) {
    static const std::uint8_t kNoKey = 0;
    Md5Digest out {};
    std::size_t length = 0;
    if (!EVP_Q_mac(library().context, "HMAC", nullptr, "MD5", nullptr, key.empty() ? &kNoKey : key.data(), key.size(),
                   message.data(), message.size(), out.data(), out.size(), &length) ||
        length != out.size()) {
        digestUnavailable("HMAC-MD5");
    }
    return out;
}

std::optional<fnd::Data> randomBytes(std::size_t count) {
    fnd::Data out(count);
    if (count > 0 && RAND_bytes_ex(library().context, out.data(), count, 0) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

} // namespace pcrypto
