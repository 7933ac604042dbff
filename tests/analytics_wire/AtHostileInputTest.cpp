#include "analytics/wire/AtSchema.h"
#include "tests/analytics_wire/WireTestSupport.h"
#include "tests/support/AllocationMeter.h"

#include <functional>

using wiretest::bytes;
using wiretest::parsed;

namespace {

std::string nested(int depth) {
    // depth levels of field 9 holding a structure, inside a Response.
    std::string hexText;
    for (int i = 0; i < depth; ++i) {
        hexText += "0C 00 09 ";
    }
    for (int i = 0; i <= depth; ++i) {
        hexText += "00 ";
    }
    return hexText;
}

// Fails the test when `parse` held a mebibyte or more of heap at once: nothing may be sized
// by what the input claims (where the meter is available).
void expectNoLargeReservation(const std::string& what, const std::function<void()>& parse) {
    size_t peak = 0;
    {
        fwtest::AllocationMeter meter;
        parse();
        peak = meter.peakBytes();
    }
    if (fwtest::AllocationMeter::available()) {
        EXPECT_LT(peak, 1024u * 1024) << what << ": nothing is sized by what the input claims";
    }
}

} // namespace

// Replies and stored records come from outside: every one of these must end at once with the
// named failure, without reserving what the input claims.
TEST(AtHostileInputTest, MalformedInputFailsFastWithTheRightException) {
    struct Case {
        const char* what;
        std::string input;
        bool transport; // AtTransportException rather than AtProtocolException
        const char* reason;
    };
    const std::string notEnough = "Not enough bytes remain in buffer";
    const Case cases[] = {
        { "empty reply", "", true, notEnough.c_str() },
        { "field header cut short", "08 00", true, notEnough.c_str() },
        { "i32 cut short", "08 00 01 00 00", true, notEnough.c_str() },
        { "7-byte reply claiming a 2 GiB string", "0B 00 02 7F FF FF FF", true, notEnough.c_str() },
        { "negative string length", "0B 00 02 FF FF FF FF 00", false, "Negative string length: -1" },
        { "skipped binary of negative length", "0B 00 09 80 00 00 00 00", false,
          "Negative binary length: -2147483648" },
        { "huge map count", "0C 00 03 0D 00 01 0B 0C 7F FF FF FF 00", true, notEnough.c_str() },
        { "negative map count", "0C 00 03 0D 00 01 0B 0C FF FF FF FE 00", false, "Negative size: -2" },
        { "skipped list of i64 with a huge count", "0F 00 09 0A 10 00 00 00 00", true, notEnough.c_str() },
        { "skipped negative list count", "0F 00 09 08 FF FF FF FF 00", false, "Negative size: -1" },
        { "structure never stopped", "0C 00 03 08 00 02 00 00 00 01", true, notEnough.c_str() },
        { "deep nesting", nested(100), false, "Nesting deeper than 64 levels" },
        { "string that is not UTF-8", "0B 00 02 00 00 00 02 C3 28 00", false, "String is not valid UTF-8" },
        { "imprint value without its guid, bytes to spare after it",
          "0C 00 03 0D 00 01 0B 0C 00 00 00 01 00 00 00 01 6B 0A 00 02 00 00 00 00 00 00 00 01 00 "
          "0B 00 09 00 00 00 08 61 61 61 61 61 61 61 61 00 00",
          false, "Required field 'guid' is not set." },
        { "map key that is not UTF-8",
          "0C 00 03 0D 00 01 0B 0C 00 00 00 01 00 00 00 01 FF 0A 00 02 00 00 00 00 00 00 00 01 0B 00 03 00 00 00 00 00 "
          "00 00",
          false, "String is not valid UTF-8" },
    };
    for (const auto& c : cases) {
        const fnd::Data input = bytes(c.input);
        expectNoLargeReservation(c.what, [&] {
            if (c.transport) {
                EXPECT_AT_THROW(parsed<AtResponse>(input), AtTransportException, c.reason);
            } else {
                EXPECT_AT_THROW(parsed<AtResponse>(input), AtProtocolException, c.reason);
            }
        });
    }
}

// An element takes at least its required fields on the wire (an empty structure is one byte,
// a valid session 41): a count the remaining bytes cannot carry at that size is refused
// before any element is made, so input of empty structures cannot cost more memory than a
// few times its own size.
TEST(AtHostileInputTest, CountsBeyondWhatTheBytesCanCarryAreRefused) {
    struct Case {
        const char* what;
        std::string header;  // up to the count
        std::string element; // repeated count times
        std::string trailer;
    };
    const Case cases[] = {
        { "empty sessions", "0F 00 07 0C", "00", "00" },
        { "empty sessions in a list of an unused type", "0F 00 07 01", "00", "00" },
        { "empty instant messages", "0F 00 06 0C", "00", "00" },
        { "identity snapshots of empty structures", "0C 00 09 0D 00 01 0B 0C", "00 00 00 00 00", "00 00" },
    };
    // Enough elements that room made for them all would pass the meter's mebibyte.
    const int count = 100000;
    for (const auto& c : cases) {
        std::string hexText = c.header + fnd::stringFormat(" %08X ", count);
        for (int i = 0; i < count; ++i) {
            hexText += c.element + " ";
        }
        const fnd::Data input = bytes(hexText + c.trailer);
        expectNoLargeReservation(c.what, [&] {
            EXPECT_AT_THROW(parsed<AtUALogEntry>(input), AtTransportException, "Not enough bytes remain in buffer");
        });
    }
    // An element without one of its required fields is refused, however many bytes follow.
    EXPECT_AT_THROW(parsed<AtUALogEntry>(bytes("0F 00 07 0C 00 00 00 01 0B 00 01 00 00 00 01 73 "
                                               "0A 00 02 00 00 00 00 00 00 00 01 0A 00 03 00 00 00 00 00 00 00 02 00 "
                                               "0B 00 63 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                               "00")),
                    AtProtocolException, "Required field 'duration' is not set.");
    // What a writer makes of valid elements still reads.
    AtUALogEntry entry;
    entry.setSessions(
        std::vector<AtSession>(50, AtSession::initWithId("s", 1, 2, 1, std::nullopt, std::nullopt, std::nullopt)));
    entry.setGroup_info(std::map<std::string, std::int64_t> { { "a", 1 }, { "b", 2 } });
    const fnd::Data written = wiretest::serialized(entry);
    EXPECT_EQ(wiretest::serialized(parsed<AtUALogEntry>(written)), written);
}

// A reader of outside data caps the elements of all its lists, sets and maps together.
TEST(AtHostileInputTest, AReaderCapsTheElementsItTakes) {
    AtUALogEntry entry;
    entry.setSessions(
        std::vector<AtSession>(3, AtSession::initWithId("s", 1, 2, 1, std::nullopt, std::nullopt, std::nullopt)));
    entry.setGroup_info(std::map<std::string, std::int64_t> { { "a", 1 }, { "b", 2 } });
    const fnd::Data input = wiretest::serialized(entry);
    struct Case {
        std::int64_t limit;
        bool reads;
    };
    for (const Case c : { Case { 0, true }, Case { 5, true }, Case { 4, false }, Case { 2, false } }) {
        auto buffer = std::make_shared<AtMemoryBuffer>(input);
        AtBinaryProtocol protocol(buffer);
        protocol.setElementLimit(c.limit);
        AtUALogEntry read;
        if (c.reads) {
            EXPECT_NO_THROW(read.read(protocol)) << c.limit;
        } else {
            EXPECT_AT_THROW(read.read(protocol), AtProtocolException,
                            fnd::stringFormat("More than %lld elements", static_cast<long long>(c.limit)));
        }
    }
}

TEST(AtHostileInputTest, NestingUpToTheBoundIsRead) {
    EXPECT_NO_THROW(parsed<AtResponse>(bytes(nested(kAtMaxNestingDepth - 1))));
    EXPECT_ANY_THROW(parsed<AtResponse>(bytes(nested(kAtMaxNestingDepth))));
}

TEST(AtHostileInputTest, FieldsReadBeforeAFailureStaySet) {
    auto buffer = std::make_shared<AtMemoryBuffer>(bytes("08 00 01 00 00 00 01 0B 00 02 00 00 00 09 61"));
    AtBinaryProtocol protocol(buffer);
    AtResponse response;
    EXPECT_THROW(response.read(protocol), AtTransportException);
    EXPECT_TRUE(response.resp_codeIsSet());
    EXPECT_EQ(response.resp_code(), 1);
    EXPECT_FALSE(response.msgIsSet());
}

TEST(AtHostileInputTest, WriterRefusesTextThatIsNotUtf8) {
    AtResponse response;
    response.setMsg(std::string("\xFF"));
    EXPECT_AT_THROW(wiretest::serialized(response), AtProtocolException, "String is not valid UTF-8");
}
