#include "tools/appserver/SessionKey.h"

#include "tools/appserver/WireCodec.h"

// The key schedule API is the one part of libcrypto that can keep a prepared DES key; it
// is marked deprecated in favour of the provider API, which cannot.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>

namespace appsrv {

namespace {

constexpr size_t kBlock = 8;
// Blocks from the start that mayOpen() looks at, besides the last one.
constexpr size_t kProbeBlocks = 4;

// Bytes that a sealed request text can hold: it is percent-escaped, so no control
// characters and no blanks. Bytes above 127 pass here: an envelope of unescaped UTF-8
// still comes from its key and is refused later as malformed.
bool plausible(uint8_t byte) {
    return byte > 0x20 && byte != 0x7F;
}

bool plausibleBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!plausible(bytes[i])) {
            return false;
        }
    }
    return true;
}

// The PKCS#7 padding length of a last block, or 0 when the padding is wrong.
size_t paddingOf(const uint8_t* last) {
    uint8_t pad = last[kBlock - 1];
    if (pad == 0 || pad > kBlock) {
        return 0;
    }
    for (size_t i = kBlock - pad; i < kBlock; ++i) {
        if (last[i] != pad) {
            return 0;
        }
    }
    return pad;
}

} // namespace

struct SessionKey::Schedule {
    DES_key_schedule schedule;
};

SessionKey::~SessionKey() = default;

std::shared_ptr<const SessionKey> SessionKey::make(const std::string& keyText) {
    auto bytes = wire::base64Decode(keyText);
    if (!bytes || bytes->size() < kBlock) {
        return nullptr;
    }
    auto key = std::shared_ptr<SessionKey>(new SessionKey());
    key->m_text = keyText;
    key->m_schedule = std::make_unique<Schedule>();
    DES_cblock raw;
    std::memcpy(raw, bytes->data(), kBlock);
    DES_set_key_unchecked(&raw, &key->m_schedule->schedule);
    return key;
}

void SessionKey::block(const uint8_t* in, uint8_t* out) const {
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, in, kBlock);
    DES_ecb_encrypt(&input, &output, &m_schedule->schedule, DES_DECRYPT);
    std::memcpy(out, output, kBlock);
}

void SessionKey::encryptBlock(uint8_t* inOut) const {
    DES_cblock input;
    DES_cblock output;
    std::memcpy(input, inOut, kBlock);
    DES_ecb_encrypt(&input, &output, &m_schedule->schedule, DES_ENCRYPT);
    std::memcpy(inOut, output, kBlock);
}

std::optional<std::string> SessionKey::seal(std::string_view text) const {
    std::string escaped = wire::percentEscape(text);
    size_t pad = kBlock - escaped.size() % kBlock;
    if (escaped.size() + pad > wire::kMaxCipherBytes) {
        return std::nullopt;
    }
    fnd::Data data(escaped.begin(), escaped.end());
    data.insert(data.end(), pad, static_cast<uint8_t>(pad));
    for (size_t offset = 0; offset < data.size(); offset += kBlock) {
        encryptBlock(data.data() + offset);
    }
    return wire::base64Encode(data);
}

bool SessionKey::mayOpen(const fnd::Data& cipher) const {
    if (cipher.empty() || cipher.size() % kBlock != 0 || cipher.size() > wire::kMaxCipherBytes) {
        return false;
    }
    size_t blocks = cipher.size() / kBlock;
    uint8_t plain[kBlock];
    block(cipher.data() + (blocks - 1) * kBlock, plain);
    size_t pad = paddingOf(plain);
    if (pad == 0 || !plausibleBytes(plain, kBlock - pad)) {
        return false;
    }
    for (size_t i = 0; i + 1 < blocks && i < kProbeBlocks; ++i) {
        block(cipher.data() + i * kBlock, plain);
        if (!plausibleBytes(plain, kBlock)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> SessionKey::open(const fnd::Data& cipher) const {
    if (!mayOpen(cipher)) {
        return std::nullopt;
    }
    fnd::Data plain(cipher.size());
    for (size_t offset = 0; offset < cipher.size(); offset += kBlock) {
        block(cipher.data() + offset, plain.data() + offset);
    }
    size_t length = plain.size() - paddingOf(plain.data() + plain.size() - kBlock);
    if (!plausibleBytes(plain.data(), length)) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(plain.data()), length);
}

} // namespace appsrv
