#include "platform/foundation/Data.h"

#include <gtest/gtest.h>

#include <string>

// ASCII is checked eight bytes at a time: a fault must be found wherever it falls in or
// after such a run, and valid sequences after one must pass.
TEST(DataTest, Utf8CheckFindsFaultsAtAnyOffset) {
    struct Case {
        std::string tail;
        bool valid;
    };
    const Case cases[] = {
        { "", true },
        { "\xE6\xB5\x81", true },          // 流
        { "\xF0\x9F\x98\x80", true },      // a four-byte sequence
        { "\xFF", false },                 // never a UTF-8 byte
        { "\x80", false },                 // a continuation byte alone
        { "\xC0\xAF", false },             // overlong "/"
        { "\xED\xA0\x80", false },         // a surrogate
        { "\xF4\x90\x80\x80", false },     // past U+10FFFF
        { "\xE6\xB5", false },             // cut off at the end
        { "\xE6\xB5\x81tail\xE6", false }, // cut off after more text
    };
    for (size_t lead = 0; lead <= 17; ++lead) {
        for (const auto& c : cases) {
            std::string text = std::string(lead, 'a') + c.tail + std::string(lead % 3, 'z');
            EXPECT_EQ(fnd::isValidUtf8(text), c.valid) << "lead " << lead << ": " << c.tail.size() << " bytes";
        }
    }
}

TEST(DataTest, Base64RoundTripsAndRefusesOtherText) {
    for (std::string text : { "", "N", "NT", "NTL", "NTLM", "NTLMSSP\x01\xff" }) {
        fnd::Data bytes(text.begin(), text.end());
        auto encoded = fnd::base64Encode(bytes);
        EXPECT_EQ(fnd::base64Decode(encoded), bytes) << encoded;
    }
    EXPECT_EQ(fnd::base64Encode(fnd::Data { 'N', 'T' }), "TlQ=");
    EXPECT_EQ(fnd::base64Decode("TlQ"), (fnd::Data { 'N', 'T' })) << "padding is optional";
    for (const char* bad : { "T", "Tl!=", "TlQ=x", "TlQ===" }) {
        EXPECT_FALSE(fnd::base64Decode(bad)) << bad;
    }
}
