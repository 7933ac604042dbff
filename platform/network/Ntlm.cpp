/*
 * Builds the client's messages of an NTLM handshake and reads the server's challenge, answering
 * with NTLMv2 hashes. The exchange runs from negotiateMessage() through parseChallengeMessage() to
 * authenticateMessage(), which derives a key from the credentials, proves it over the server's
 * challenge and lays out the reply. Integers are little-endian and text is UTF-16LE. No handshake
 * state is kept here: the challenge, the time and the client's random bytes come in as arguments.
 */
#include "platform/network/Ntlm.h"

#include "platform/crypto/Crypto.h"
#include "platform/network/TextEncoding.h"

#include <glib.h>

#include <chrono>
#include <cstring>

namespace pnet::ntlm {

namespace {

// The closing zero belongs to the signature: all 8 bytes are written and compared.
constexpr uint8_t kSignature[8] = { 'N', 'T', 'L', 'M', 'S', 'S', 'P', 0 };
constexpr uint16_t kAvEndOfList = 0;
constexpr uint16_t kAvTimestamp = 7;
// Seconds between the Windows epoch (1601) and the Unix epoch (1970).
constexpr uint64_t kEpochDifferenceSeconds = 11644473600ull;

// The caller must have checked that both bytes exist. Bytes 34 12 (hex) read as 0x1234.
uint16_t read16(const fnd::Data& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

uint32_t read32(const fnd::Data& bytes, size_t at) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // land in the sign bit of an int.
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void put16(fnd::Data& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(fnd::Data& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void append64(fnd::Data& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Writes the length-and-offset field at `field` for `payload`, appended to the message.
// The caller has checked that the payload fits a 16-bit length.
void appendPayload(fnd::Data& message, size_t field, const fnd::Data& payload) {
    // The length is written twice because the field holds the used and the allocated size, which
    // are equal here.
    put16(message, field, static_cast<uint16_t>(payload.size()));
    put16(message, field + 2, static_cast<uint16_t>(payload.size()));
    // The offset is the message size before the insert, so this must come first. After a 64-byte
    // head, a 6-byte payload gets offset 64 and the next one 70.
    put32(message, field + 4, static_cast<uint32_t>(message.size()));
    message.insert(message.end(), payload.begin(), payload.end());
}

// The view does not own the bytes, so the data must outlive it.
pcrypto::Bytes view(const fnd::Data& data) {
    return { data.data(), data.size() };
}

template <size_t N>
pcrypto::Bytes view(const std::array<uint8_t, N>& data) {
    return { data.data(), data.size() };
}

fnd::Data concat(std::initializer_list<pcrypto::Bytes> parts) {
    fnd::Data out;
    for (auto part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Upper-cases UTF-16LE text the way the NTLMv2 hash wants its user name: each code unit
// on its own, by Unicode's simple (one to one) mapping. Surrogates and characters whose
// upper case lies outside the BMP stay as they are.
fnd::Data upperCasedUtf16le(fnd::Data text) {
    // Stepping by two with this bound leaves an odd last byte untouched. The pair 61 00 ("a")
    // becomes 41 00 ("A").
    for (size_t at = 0; at + 1 < text.size(); at += 2) {
        auto unit = static_cast<gunichar>(text[at] | text[at + 1] << 8);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            continue;
        }
        gunichar upper = g_unichar_toupper(unit);
        if (upper <= 0xFFFF) {
            text[at] = static_cast<uint8_t>(upper);
            text[at + 1] = static_cast<uint8_t>(upper >> 8);
        }
    }
    return text;
}

} // namespace

fnd::Data utf16le(const std::string& utf8) {
    static const auto encoding = TextEncoding::fromIanaCharsetName("utf-16le");
    if (auto bytes = encoding->encode(utf8)) {
        return *bytes;
    }
    // Not UTF-8 throughout: each byte that cannot be read stands as U+FFFD.
    auto readable = TextEncoding::utf8().decode(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(),
                                                TextEncoding::InvalidBytes::Replace);
    return encoding->encode(readable.value_or("")).value_or(fnd::Data {});
}

fnd::Data negotiateMessage() {
    // The zero fill matters: it supplies the lengths of the empty domain and workstation fields at
    // 16 and 24, so just their offsets are written below.
    fnd::Data message(32, 0);
    std::memcpy(message.data(), kSignature, sizeof kSignature);
    put32(message, 8, 1);
    put32(message, 12,
          kNegotiateUnicode | kNegotiateOem | kRequestTarget | kNegotiateNtlm | kNegotiateAlwaysSign |
              kNegotiateExtendedSessionSecurity | kNegotiate128 | kNegotiate56);
    // Empty domain and workstation fields, their offsets at the end of the message.
    put32(message, 20, 32);
    put32(message, 28, 32);
    return message;
}

std::optional<ChallengeMessage> parseChallengeMessage(const fnd::Data& bytes) {
    // The size is tested first, so the later reads stay within the message: 32 bytes cover the
    // flags at 20 and the challenge at 24 to 31.
    if (bytes.size() < 32 || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0 || read32(bytes, 8) != 2) {
        return std::nullopt;
    }
    ChallengeMessage challenge;
    challenge.flags = read32(bytes, 20);
    std::memcpy(challenge.serverChallenge.data(), bytes.data() + 24, 8);
    // A message too short to hold the target info field at 40 to 47 is accepted and treated as
    // having an empty list.
    if (bytes.size() >= 48) {
        size_t length = read16(bytes, 40);
        size_t offset = read32(bytes, 44);
        if (length > 0) {
            // Offset and length are never added, and the offset is checked before it is
            // subtracted, so hostile values cannot wrap. In 100 bytes, offset 90 with length 20
            // fails because 20 exceeds the 10 left.
            if (offset > bytes.size() || length > bytes.size() - offset || length > kMaxTargetInfoBytes) {
                return std::nullopt;
            }
            challenge.targetInfo.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
        }
    }
    // The pairs must lie within the field and end with the end-of-list pair.
    size_t at = 0;
    bool ended = challenge.targetInfo.empty();
    while (!ended) {
        // Each round keeps `at` within the list, so this cannot wrap. A list that runs out before
        // its end pair is refused here.
        if (challenge.targetInfo.size() - at < 4) {
            return std::nullopt;
        }
        uint16_t id = read16(challenge.targetInfo, at);
        size_t length = read16(challenge.targetInfo, at + 2);
        if (challenge.targetInfo.size() - at - 4 < length) {
            return std::nullopt;
        }
        // The walk stops at the end pair, but any bytes after it stay in targetInfo and are sent
        // back with the rest. Pairs with other ids are skipped unread, as is a timestamp that is
        // not 8 bytes long.
        if (id == kAvEndOfList) {
            ended = true;
        } else if (id == kAvTimestamp && length == 8) {
            uint64_t time = 0;
            for (int i = 7; i >= 0; --i) {
                time = time << 8 | challenge.targetInfo[at + 4 + static_cast<size_t>(i)];
            }
            challenge.timestamp = time;
        }
        // Four bytes of id and length, then the value: a timestamp pair advances by 12.
        at += 4 + length;
    }
    if (challenge.targetInfo.empty()) {
        challenge.targetInfo.assign(4, 0); // an empty list still has its end
    }
    return challenge;
}

// The MD4 hash of the password keys an HMAC-MD5 over the user name followed by the domain. Only
// the user name is upper-cased, so the domain's case changes the result: "user" and "Corp" are
// hashed as "USERCorp".
Hash ntowfv2(const std::string& user, const std::string& domain, const std::string& password) {
    auto passwordHash = pcrypto::md4(view(utf16le(password)));
    fnd::Data identity = upperCasedUtf16le(utf16le(user));
    fnd::Data domainText = utf16le(domain);
    identity.insert(identity.end(), domainText.begin(), domainText.end());
    return pcrypto::hmacMd5(view(passwordHash), view(identity));
}

// The layout is 8 fixed bytes, the time, the client challenge, 4 zeros, the target info and 4 more
// zeros. With an 8-byte client challenge and an empty list of 4 bytes that makes 36.
fnd::Data ntlmv2Blob(const fnd::Data& targetInfo, const ClientNonce& nonce) {
    fnd::Data blob { 1, 1, 0, 0, 0, 0, 0, 0 }; // response versions and reserved bytes
    append64(blob, nonce.time);
    blob.insert(blob.end(), nonce.clientChallenge.begin(), nonce.clientChallenge.end());
    blob.insert(blob.end(), 4, 0);
    blob.insert(blob.end(), targetInfo.begin(), targetInfo.end());
    blob.insert(blob.end(), 4, 0);
    return blob;
}

// The proof covers the server's challenge and the whole blob, so the blob sent must be byte for
// byte the one hashed here.
Hash ntProof(const Hash& responseKey, const ServerChallenge& serverChallenge, const fnd::Data& blob) {
    return pcrypto::hmacMd5(view(responseKey), view(concat({ view(serverChallenge), view(blob) })));
}

// The client challenge follows its 16-byte proof in the clear, since the server needs it to repeat
// the hash.
fnd::Data lmv2Response(const Hash& responseKey, const ServerChallenge& serverChallenge, const ClientNonce& nonce) {
    auto proof =
        pcrypto::hmacMd5(view(responseKey), view(concat({ view(serverChallenge), view(nonce.clientChallenge) })));
    return concat({ view(proof), view(nonce.clientChallenge) });
}

// The proof must come from ntProof() with this same response key, or the two sides derive
// different keys.
Hash sessionBaseKey(const Hash& responseKey, const Hash& proof) {
    return pcrypto::hmacMd5(view(responseKey), view(proof));
}

std::optional<fnd::Data> authenticateMessage(const ChallengeMessage& challenge, const std::string& user,
                                             const std::string& domain, const std::string& password,
                                             const std::string& workstation, const ClientNonce& nonce) {
    // The time is replaced in a copy before the blob is built, because the proof covers it.
    ClientNonce used = nonce;
    if (challenge.timestamp) {
        used.time = *challenge.timestamp; // the server judges the answer's age by its own clock
    }
    Hash key = ntowfv2(user, domain, password);
    fnd::Data blob = ntlmv2Blob(challenge.targetInfo, used);
    Hash proof = ntProof(key, challenge.serverChallenge, blob);
    fnd::Data ntResponse = concat({ view(proof), view(blob) });
    // With a server time in the challenge the LMv2 response is left empty (zeros).
    fnd::Data lmResponse = challenge.timestamp ? fnd::Data(24, 0) : lmv2Response(key, challenge.serverChallenge, used);
    fnd::Data domainText = utf16le(domain);
    fnd::Data userText = utf16le(user);
    fnd::Data workstationText = utf16le(workstation);
    // The LM response is not checked, as its size is small and fixed.
    for (const fnd::Data* payload : { &domainText, &userText, &workstationText, &ntResponse }) {
        if (payload->size() > UINT16_MAX) {
            return std::nullopt; // its length field would wrap and the server would read garbage
        }
    }

    // The head has its full size before anything is appended, because appendPayload() takes its
    // offsets from the message size.
    fnd::Data message(64, 0);
    std::memcpy(message.data(), kSignature, sizeof kSignature);
    put32(message, 8, 3);
    // These five options are confirmed only if the server's challenge also set them; the flags
    // added on the next line are sent regardless.
    uint32_t shared = challenge.flags & (kNegotiateAlwaysSign | kNegotiateExtendedSessionSecurity |
                                         kNegotiateTargetInfo | kNegotiate128 | kNegotiate56);
    put32(message, 60, kNegotiateUnicode | kRequestTarget | kNegotiateNtlm | shared);
    // The payloads need not follow the order of their fields, since each field carries its own
    // offset. The LM and NT responses go last although their fields, at 12 and 20, come first.
    appendPayload(message, 28, domainText);
    appendPayload(message, 36, userText);
    appendPayload(message, 44, workstationText);
    appendPayload(message, 12, lmResponse);
    appendPayload(message, 20, ntResponse);
    put32(message, 56, static_cast<uint32_t>(message.size())); // no session key: empty, at the end
    return message;
}

// Counts 100-nanosecond ticks since 1601, the unit of the blob's time. The Unix epoch itself gives
// 116444736000000000, and each second after it adds 10000000.
uint64_t fileTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    return static_cast<uint64_t>(ticks) + kEpochDifferenceSeconds * 10000000ull;
}

} // namespace pnet::ntlm
