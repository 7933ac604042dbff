#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"

// The three messages of the NTLM handshake over HTTP: the client's negotiate message, the
// server's challenge and the client's authenticate message, which answers the challenge
// with NTLMv2 responses. Pure functions: the authentication object keeps the state.
//
// Design notes:
//  1. Only NTLMv2 is answered (LMv2 and NTLMv2 responses); the older NTLM and LM responses
//     are broken and servers that want them are refused. No session key is exchanged and no
//     message integrity code is sent: HTTP uses the handshake only to authenticate.
//  2. Texts go out in UTF-16LE (the Unicode form). The user name is upper-cased for the
//     hash by Unicode's simple case mapping, one UTF-16 code unit at a time (so "jürgen"
//     and "JÜRGEN" give the same key); characters beyond the BMP keep their case.
//  3. Every field of the answer has a 16-bit length. A challenge whose target information
//     could not be carried back in the answer (over kMaxTargetInfoBytes) is refused, and
//     names too long for their fields give no answer, rather than lengths that wrap.
namespace pnet::ntlm {

inline constexpr uint32_t kNegotiateUnicode = 0x00000001;
inline constexpr uint32_t kNegotiateOem = 0x00000002;
inline constexpr uint32_t kRequestTarget = 0x00000004;
inline constexpr uint32_t kNegotiateNtlm = 0x00000200;
inline constexpr uint32_t kNegotiateAlwaysSign = 0x00008000;
inline constexpr uint32_t kNegotiateExtendedSessionSecurity = 0x00080000;
inline constexpr uint32_t kNegotiateTargetInfo = 0x00800000;
inline constexpr uint32_t kNegotiate128 = 0x20000000;
inline constexpr uint32_t kNegotiate56 = 0x80000000;

// The NTLMv2 response carries the target information after 48 bytes of its own, under a
// 16-bit length.
inline constexpr size_t kMaxTargetInfoBytes = UINT16_MAX - 48;

using Hash = std::array<uint8_t, 16>;
using ServerChallenge = std::array<uint8_t, 8>;

struct ChallengeMessage {
    uint32_t flags { 0 };
    ServerChallenge serverChallenge {};
    fnd::Data targetInfo; // the AV pairs as sent, ending with MsvAvEOL
    // The server's time from the target information (MsvAvTimestamp), when it sent one.
    std::optional<uint64_t> timestamp;
};

fnd::Data negotiateMessage();
// Nothing for bytes that are no well-formed challenge message, or whose target information
// is longer than kMaxTargetInfoBytes.
std::optional<ChallengeMessage> parseChallengeMessage(const fnd::Data& bytes);

// What the client contributes to one answer: 8 random bytes and the time as a Windows
// file time (100 ns ticks since 1601).
struct ClientNonce {
    std::array<uint8_t, 8> clientChallenge {};
    uint64_t time { 0 };
};

// Nothing when a name is too long for its field.
std::optional<fnd::Data> authenticateMessage(const ChallengeMessage& challenge, const std::string& user,
                                             const std::string& domain, const std::string& password,
                                             const std::string& workstation, const ClientNonce& nonce);

// The parts of the answer, for the tests of published vectors and for a server's check.
fnd::Data utf16le(const std::string& utf8);
Hash ntowfv2(const std::string& user, const std::string& domain, const std::string& password);
// The blob that follows the proof in the NTLMv2 response.
fnd::Data ntlmv2Blob(const fnd::Data& targetInfo, const ClientNonce& nonce);
Hash ntProof(const Hash& responseKey, const ServerChallenge& serverChallenge, const fnd::Data& blob);
fnd::Data lmv2Response(const Hash& responseKey, const ServerChallenge& serverChallenge, const ClientNonce& nonce);
Hash sessionBaseKey(const Hash& responseKey, const Hash& proof);

// The Windows file time of now.
uint64_t fileTimeNow();

} // namespace pnet::ntlm
