#include "platform/crypto/Crypto.h"
#include "platform/network/HttpAuthentication.h"
#include "platform/network/Ntlm.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace pnet;

fnd::Data fromHex(const std::string& hex) {
    fnd::Data out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

template <size_t N>
std::string hexOf(const std::array<uint8_t, N>& bytes) {
    return fnd::hexString(bytes.data(), bytes.size());
}

// The challenge message of the protocol document's NTLMv2 example: server challenge
// 0123456789abcdef, target name "Server", target information "Domain" and "Server".
const std::string kPublishedChallenge =
    "4e544c4d53535000020000000c000c003800000033828ae20123456789abcdef00000000000000002400240044000000"
    "060070170000000f53006500720076006500720002000c0044006f006d00610069006e0001000c005300650072007600"
    "6500720000000000";

TEST(NtlmTest, AnswersThePublishedNtlmv2Example) {
    auto challenge = ntlm::parseChallengeMessage(fromHex(kPublishedChallenge));
    ASSERT_TRUE(challenge);
    EXPECT_EQ(hexOf(challenge->serverChallenge), "0123456789abcdef");
    EXPECT_EQ(fnd::hexString(challenge->targetInfo),
              "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000");
    EXPECT_FALSE(challenge->timestamp);

    // The example's client: user "User" of "Domain", password "Password", client challenge
    // aaaaaaaaaaaaaaaa, time 0.
    ntlm::ClientNonce nonce;
    nonce.clientChallenge.fill(0xaa);
    auto key = ntlm::ntowfv2("User", "Domain", "Password");
    EXPECT_EQ(hexOf(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(fnd::hexString(ntlm::lmv2Response(key, challenge->serverChallenge, nonce)),
              "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    auto blob = ntlm::ntlmv2Blob(challenge->targetInfo, nonce);
    auto proof = ntlm::ntProof(key, challenge->serverChallenge, blob);
    EXPECT_EQ(hexOf(proof), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hexOf(ntlm::sessionBaseKey(key, proof)), "8de40ccadbc14a82f15cb0ad0de95ca3");

    // The message carries the same responses one after the other, and the names in UTF-16LE.
    std::string message =
        fnd::hexString(ntlm::authenticateMessage(*challenge, "User", "Domain", "Password", "COMPUTER", nonce).value());
    EXPECT_EQ(message.substr(0, 24), "4e544c4d5353500003000000");
    EXPECT_NE(message.find("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa68cd0ab851e51c96aabc927bebef6a1c"
                           "0101000000000000"
                           "0000000000000000"
                           "aaaaaaaaaaaaaaaa"),
              std::string::npos);
    EXPECT_NE(message.find(fnd::hexString(ntlm::utf16le("DomainUserCOMPUTER"))), std::string::npos);
}

TEST(NtlmTest, AServerTimeReplacesTheClientsAndEmptiesTheLmResponse) {
    // The published challenge with a timestamp pair before the end of the list.
    std::string info = "02000c0044006f006d00610069006e00"
                       "07000800"
                       "0102030405060708"
                       "00000000";
    std::string withTime =
        kPublishedChallenge.substr(0, 80) + "2000200044000000" + kPublishedChallenge.substr(96, 40) + info;
    auto challenge = ntlm::parseChallengeMessage(fromHex(withTime));
    ASSERT_TRUE(challenge);
    ASSERT_TRUE(challenge->timestamp);
    EXPECT_EQ(*challenge->timestamp, 0x0807060504030201ull);
    ntlm::ClientNonce nonce;
    nonce.time = 42;
    std::string message = fnd::hexString(ntlm::authenticateMessage(*challenge, "u", "", "p", "", nonce).value());
    EXPECT_NE(message.find(std::string(48, '0')), std::string::npos) << "LM response of zeros";
    EXPECT_NE(message.find("01010000000000000102030405060708"), std::string::npos) << "the server's time";
}

TEST(NtlmTest, RefusesMalformedChallengeMessages) {
    std::string good = kPublishedChallenge;
    const std::pair<const char*, std::string> cases[] = {
        { "too short", good.substr(0, 60) },
        { "other signature", "4f" + good.substr(2) },
        { "negotiate type", good.substr(0, 16) + "01" + good.substr(18) },
        { "target information past the end", good.substr(0, 80) + "2400240050000000" + good.substr(96) },
        { "pair longer than the field", good.substr(0, 80) + "0800080044000000" + good.substr(96) },
        { "no end of list", good.substr(0, 80) + "2000200044000000" + good.substr(96, 40 + 64) },
    };
    for (const auto& [name, hex] : cases) {
        EXPECT_FALSE(ntlm::parseChallengeMessage(fromHex(hex))) << name;
    }
    // An old challenge without target information still gets an answer.
    auto old = ntlm::parseChallengeMessage(fromHex(good.substr(0, 64)));
    ASSERT_TRUE(old);
    EXPECT_EQ(fnd::hexString(old->targetInfo), "00000000");
}

// The NTLMv2 response repeats the target information after 48 bytes of its own under a
// 16-bit length: information that would not fit is refused, not answered with a length
// that wraps.
TEST(NtlmTest, TargetInformationMustFitTheAnswer) {
    for (size_t size : { ntlm::kMaxTargetInfoBytes, ntlm::kMaxTargetInfoBytes + 1, size_t(UINT16_MAX) }) {
        SCOPED_TRACE(size);
        fnd::Data info(size, 0); // one domain-name pair filling the field, then the end of the list
        info[0] = 2;
        info[2] = static_cast<uint8_t>(size - 8);
        info[3] = static_cast<uint8_t>((size - 8) >> 8);
        fnd::Data message = fromHex(kPublishedChallenge.substr(0, 96));
        message[40] = message[42] = static_cast<uint8_t>(size);
        message[41] = message[43] = static_cast<uint8_t>(size >> 8);
        message[44] = 48;
        message.insert(message.end(), info.begin(), info.end());

        auto challenge = ntlm::parseChallengeMessage(message);
        if (size > ntlm::kMaxTargetInfoBytes) {
            EXPECT_FALSE(challenge);
            continue;
        }
        ASSERT_TRUE(challenge);
        auto answer = ntlm::authenticateMessage(*challenge, "u", "d", "p", "", ntlm::ClientNonce {}).value();
        size_t length = answer[20] | answer[21] << 8;
        size_t offset = answer[24] | answer[25] << 8 | answer[26] << 16;
        EXPECT_EQ(length, 48 + size);
        ASSERT_LE(offset + length, answer.size());
        EXPECT_TRUE(std::equal(info.begin(), info.end(), answer.begin() + static_cast<std::ptrdiff_t>(offset + 44)));
    }
    // A user name longer than its field gets no answer either.
    auto challenge = ntlm::parseChallengeMessage(fromHex(kPublishedChallenge));
    ASSERT_TRUE(challenge);
    EXPECT_FALSE(ntlm::authenticateMessage(*challenge, std::string(40000, 'u'), "", "p", "", {}));
}

// The hash takes the user name upper-cased as Unicode, not only in ASCII: a name typed
// in lower case must give the key of the name as the server keeps it.
TEST(NtlmTest, TheUserNameIsUpperCasedAsUnicode) {
    const std::pair<const char*, const char*> names[] = {
        { "alice", "ALICE" },
        { "j\xc3\xbcrgen", "J\xc3\x9cRGEN" },                                                       // ü
        { "\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd", "\xd0\x98\xd0\x92\xd0\x90\xd0\x9d" },                 // иван
        { "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1", "\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91" }, // σοφία
        { "stra\xc3\x9f"
          "e",
          "STRA\xc3\x9f"
          "E" },                                                      // ß has no one-letter upper case
        { "\xe5\xbc\xa0\xe4\xb8\x89x", "\xe5\xbc\xa0\xe4\xb8\x89X" }, // Chinese letters have no case
        { "\xf0\x90\x90\xa8", "\xf0\x90\x90\xa8" },                   // beyond the BMP: left as it is
    };
    const fnd::Data password = ntlm::utf16le("Password");
    const auto passwordHash = pcrypto::md4(pcrypto::Bytes(password.data(), password.size()));
    for (const auto& [typed, upper] : names) {
        SCOPED_TRACE(typed);
        fnd::Data identity = ntlm::utf16le(std::string(upper) + "Domain");
        auto expected = pcrypto::hmacMd5(pcrypto::Bytes(passwordHash.data(), passwordHash.size()),
                                         pcrypto::Bytes(identity.data(), identity.size()));
        EXPECT_EQ(hexOf(ntlm::ntowfv2(typed, "Domain", "Password")), hexOf(expected));
        EXPECT_EQ(hexOf(ntlm::ntowfv2(upper, "Domain", "Password")), hexOf(expected));
    }
    // The domain keeps its case.
    EXPECT_NE(hexOf(ntlm::ntowfv2("User", "domain", "Password")), hexOf(ntlm::ntowfv2("User", "Domain", "Password")));
}

TEST(NtlmTest, Utf16CarriesEveryPlaneAndReplacesBrokenBytes) {
    EXPECT_EQ(fnd::hexString(ntlm::utf16le("A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80")), "4100e9002d4e3dd800de");
    EXPECT_EQ(fnd::hexString(ntlm::utf16le("a\xff"
                                           "b\xe4\xb8")),
              "6100fdff6200fdff");
}

// The authentication object over a handshake: negotiate first, the server's challenge
// answered next, then negotiate again once the challenge is used up.
TEST(NtlmTest, TheAuthenticationObjectWalksTheHandshake) {
    HttpResponseHead first;
    first.fields.push_back({ "Proxy-Authenticate", "NTLM" });
    first.fields.push_back({ "Proxy-Authenticate", "Basic realm=\"p\"" });
    auto authentication = HttpAuthentication::createFromResponse(first, true);
    ASSERT_TRUE(authentication);
    EXPECT_EQ(authentication->method(), kHttpAuthenticationSchemeNTLM);
    EXPECT_TRUE(authentication->requiresAccountDomain());
    HttpRequestMessage message;
    message.url = "http://h/";
    HttpCredentials credentials { { kHttpAuthenticationUsername, "User" },
                                  { kHttpAuthenticationPassword, "Password" },
                                  { kHttpAuthenticationAccountDomain, "Domain" } };
    ASSERT_TRUE(authentication->applyCredentials(message, credentials));
    EXPECT_EQ(message.header("Proxy-Authorization"), "NTLM " + fnd::base64Encode(ntlm::negotiateMessage()));

    HttpResponseHead second;
    second.fields.push_back({ "Proxy-Authenticate", "NTLM " + fnd::base64Encode(fromHex(kPublishedChallenge)) });
    authentication->updateFromResponse(second);
    ASSERT_TRUE(authentication->isValid());
    ASSERT_TRUE(authentication->applyCredentials(message, credentials));
    auto sent = fnd::base64Decode(message.header("Proxy-Authorization")->substr(5));
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)[8], 3) << "the authenticate message";
    EXPECT_NE(fnd::hexString(*sent).find(fnd::hexString(ntlm::utf16le("DomainUser"))), std::string::npos);

    ASSERT_TRUE(authentication->applyCredentials(message, credentials));
    EXPECT_EQ(message.header("Proxy-Authorization"), "NTLM " + fnd::base64Encode(ntlm::negotiateMessage()))
        << "a used challenge is not answered twice";

    HttpResponseHead unreadable;
    unreadable.fields.push_back({ "Proxy-Authenticate", "NTLM TlRMTQ==" });
    authentication->updateFromResponse(unreadable);
    int reason = 0;
    EXPECT_FALSE(authentication->isValid(&reason));
    EXPECT_EQ(reason, kHttpAuthenticationUnreadableChallenge);
    EXPECT_FALSE(HttpAuthentication::createFromResponse(unreadable, true));
}

} // namespace
