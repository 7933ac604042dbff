/*
 * Runs one table of encoded bodies through tools::decodeBody with a cap of 1000 bytes and checks
 * the status and bytes that come back. A body that decodes within the cap gives 200, one that
 * would exceed it 413, an unknown or stacked coding 415, and damaged or trailing data 400. Each
 * refusal must also return no bytes, even where a first gzip member had decoded well.
 */
#include "tools/common/BodyCoding.h"

#include "tests/support/Compression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(BodyCodingTest, BodiesAreInflatedAsTheirCodingSaysAndOnlyWithinTheCap) {
    struct Case {
        const char* name;
        std::string coding;
        std::string body;
        int status;
        std::string bytes;
    };
    // Exactly as long as the cap passed to decodeBody below, so that one more byte tips a body
    // over it; change the two together.
    const std::string text(1000, 't');
    const std::string gzipped = fwtest::compressed(text);
    // Negative window bits make zlib write bare deflate, with neither header nor checksum.
    const std::string raw = fwtest::compressed(text, -15);
    // Half a mebibyte of zeros in half a kilobyte.
    const std::string zeros(512 << 10, '\0');
    // Two members give 499 + 500 = 999 bytes, within the cap.
    const std::string half(499, 'h');
    // The cap counts all members together: 1000 + 1 is refused. Cutting 4 bytes off a gzip stream
    // takes only half its 8-byte trailer, so the data is whole and still refused.
    const std::vector<Case> cases = {
        { "gzip at the cap", "gzip", gzipped, 200, text },
        { "deflate, in any case", "Deflate", fwtest::compressed(text, 15), 200, text },
        { "deflate without its wrapper", "deflate", raw, 200, text },
        { "gzip of two members", "gzip", fwtest::compressed(half) + fwtest::compressed(half + "i"), 200,
          half + half + "i" },
        { "gzip past the cap", "gzip", fwtest::compressed(text + "t"), 413, "" },
        { "gzip of two members past the cap", "gzip", gzipped + fwtest::compressed("t"), 413, "" },
        { "deflate without its wrapper past the cap", "deflate", fwtest::compressed(text + "t", -15), 413, "" },
        { "a bomb", "gzip", fwtest::compressed(zeros), 413, "" },
        { "a bomb in a second member", "gzip", fwtest::compressed("a") + fwtest::compressed(zeros), 413, "" },
        { "a bomb without a wrapper", "deflate", fwtest::compressed(zeros, -15), 413, "" },
        { "none, past the cap", "", text + "t", 413, "" },
        { "identity", "identity", "abc", 200, "abc" },
        { "a coding it does not know", "br", gzipped, 415, "" },
        { "two codings", "gzip, gzip", fwtest::compressed(gzipped), 415, "" },
        { "not gzip", "gzip", "abc", 400, "" },
        { "cut short", "gzip", gzipped.substr(0, gzipped.size() - 4), 400, "" },
        { "a second member cut short", "gzip", fwtest::compressed("a") + fwtest::compressed(half).substr(0, 20), 400,
          "" },
        { "deflate without its wrapper, cut short", "deflate", raw.substr(0, raw.size() - 2), 400, "" },
        { "something after the stream", "gzip", gzipped + "x", 400, "" },
        { "something after a deflate stream", "deflate", fwtest::compressed(text, 15) + "x", 400, "" },
        { "gzip named deflate", "deflate", gzipped, 400, "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        tools::DecodedBody decoded = tools::decodeBody(test.coding, test.body, 1000);
        EXPECT_EQ(decoded.status, test.status);
        EXPECT_EQ(decoded.bytes.size(), test.bytes.size());
        // Compared as a bool, so a failure doesn't print up to 1000 bytes.
        EXPECT_TRUE(decoded.bytes == test.bytes);
    }
}
