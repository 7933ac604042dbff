/*
 * Checks the small rules around HTTP requests one at a time: parsing dates, encoding, cache
 * expiry, file types, the user agent, session cookies, bandwidth limits and which delegate methods
 * a receiver answers. Most are functions from input to result, tried on short tables or single
 * calls. Cookies and bandwidth settings belong to the whole process, so their tests put them back
 * when done. The timed tests pin or shift the clock and never sleep; the receiver tests combine
 * what a class overrides with what its object says at run time.
 */
#include "net/HcFormDataRequest.h"
#include "net/HcHTTPRequest.h"
#include "net/HcHTTPRequestInternal.h"
#include "net/HcInputStream.h"
#include "net/Reachability.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(HcDates, Rfc1123FormatsByCommaAndSeconds) {
    struct Case {
        const char* text;
        std::optional<double> date;
    };
    // The same moment in several spellings. Leaving out the seconds takes 37 from 784111777, and
    // 16:49:37 at +0800 is 08:49:37 in GMT. A comma decides whether a weekday is expected, and a
    // text without a zone is refused, not taken as GMT.
    const Case cases[] = {
        { "Sun, 06 Nov 1994 08:49:37 GMT", 784111777.0 },
        { "Sun, 06 Nov 1994 08:49 GMT", 784111740.0 },
        { "06 Nov 1994 08:49 GMT", 784111740.0 },
        { "06 Nov 1994 08:49:37 GMT", 784111777.0 },
        { "Sun, 06 Nov 1994 16:49:37 +0800", 784111777.0 },
        { "Sun, 06 Nov 1994 08:49:37 UTC", 784111777.0 },
        { "Sun 06 Nov 1994 08:49:37 GMT", std::nullopt }, // no comma: the weekday is not expected
        { "Sun, 06 Nov 1994 08:49:37", std::nullopt },
        { "Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HcHTTPRequest::dateFromRFC1123String(c.text), c.date) << c.text;
    }
}

TEST(HcBase64, StandardAlphabetWithPadding) {
    // For "f", 01100110 splits into 011001 and 100000, that is 25 and 32, or Z and g, with two
    // signs of padding. The bytes FF FE give 63, 63 and 56: the slash shows the standard alphabet,
    // not the one for URLs.
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },        { "f", "Zg==" },        { "fo", "Zm8=" },
        { "foo", "Zm9v" }, { "foob", "Zm9vYg==" }, { "\xff\xfe", "//4=" },
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(HcHTTPRequest::base64forData(fnd::dataFromString(input)), expected);
    }
}

TEST(HcExpiry, MaxAgeThenExpires) {
    fwtest::VirtualClockScope clock(1000); // the time stands still however slowly the test runs
    auto request = HcHTTPRequest::requestWithURL(HcURL::parse("http://example.com/"));
    HcHeaders headers;
    headers["Cache-Control"] = "public, Max-Age=60";
    request->setResponseHeaders(headers);
    // The name is found whatever its case and after other directives: 1000 + 60 = 1060. A second
    // argument other than 0 takes the place of max-age and is not added to it, so 30 gives 1030.
    EXPECT_EQ(HcHTTPRequest::expiryDateForRequest(*request, 0), 1060);
    EXPECT_EQ(HcHTTPRequest::expiryDateForRequest(*request, 30), 1030);
    // A max-age of 0 does not mean that the reply expires now: it is passed over, and the Expires
    // header decides. With neither header there is no date.
    headers["Cache-Control"] = "max-age=0";
    headers["Expires"] = "Sun, 06 Nov 1994 08:49:37 GMT";
    request->setResponseHeaders(headers);
    EXPECT_EQ(HcHTTPRequest::expiryDateForRequest(*request, 0), 784111777.0);
    request->setResponseHeaders(HcHeaders());
    EXPECT_FALSE(HcHTTPRequest::expiryDateForRequest(*request, 0));
}

TEST(HcMimeTypes, ForFilesThatExist) {
    fwtest::TempDir dir;
    // The type comes from the extension, whatever its case; the content is the same "x" in both
    // files. An unknown extension still gets the general type, but a file that does not exist gets
    // none, although .png is known.
    fwtest::writeFile(dir.file("a.PNG"), "x");
    fwtest::writeFile(dir.file("b.unknownext"), "x");
    EXPECT_EQ(HcHTTPRequest::mimeTypeForFileAtPath(dir.file("a.PNG")), "image/png");
    EXPECT_EQ(HcHTTPRequest::mimeTypeForFileAtPath(dir.file("b.unknownext")), "application/octet-stream");
    EXPECT_FALSE(HcHTTPRequest::mimeTypeForFileAtPath(dir.file("missing.png")));
}

TEST(HcUserAgent, FromBundleAndDeviceFacts) {
    dev::DeviceInfo device { "x86_64", "Linux", "6.1", true };
    struct Case {
        HcBundleFacts bundle;
        std::optional<std::string> agent;
    };
    // The second name wins over the first when it is set. The build number follows as rv: only if
    // there is a version and the two differ; without a version it takes the version's place. With
    // no name at all there is no agent.
    const Case cases[] = {
        // The name's UTF-8 bytes as they are, once: E6 B5 81 ...
        { { "Wallet", "流量钱包", "2.1", "45" },
          "\xE6\xB5\x81\xE9\x87\x8F\xE9\x92\xB1\xE5\x8C\x85 2.1 rv:45 (x86_64; Linux 6.1; zh_CN)" },
        { { "Wallet", std::nullopt, "2.1", "2.1" }, "Wallet 2.1 (x86_64; Linux 6.1; zh_CN)" },
        { { "Wallet", std::nullopt, std::nullopt, "45" }, "Wallet 45 (x86_64; Linux 6.1; zh_CN)" },
        { { std::nullopt, std::nullopt, "2.1", "45" }, std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hcUserAgentFrom(c.bundle, device, "zh_CN"), c.agent);
    }
}

TEST(HcFormEscaping, ReservedCharactersAreEscaped) {
    auto form = HcFormDataRequest::requestWithURL(HcURL::parse("http://example.com/"));
    const std::string reserved = ":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`";
    // Guards the table itself: a mistake in the escapes of the literal would drop a character
    // without any other test noticing.
    ASSERT_EQ(reserved.size(), 30u);
    for (char c : reserved) {
        std::string escaped = form->encodeURL(std::string(1, c));
        // A space becomes %20 and not a plus sign, and the tilde is escaped as well. The cast
        // keeps the byte from being widened as a negative number.
        EXPECT_EQ(escaped, fnd::stringFormat("%%%02X", static_cast<unsigned char>(c))) << c;
    }
    EXPECT_EQ(form->encodeURL("Az09-._"), "Az09-._");
    EXPECT_EQ(form->encodeURL("\xE4\xB8\xAD"), "%E4%B8%AD");
    // Escaping works on the bytes of the chosen encoding: C3 A9 in UTF-8 becomes the single byte
    // E9. One character that Latin-1 lacks empties the result, so a caller cannot tell that from
    // an empty input.
    form->setStringEncoding(HcTextEncoding::isoLatin1());
    EXPECT_EQ(form->encodeURL("caf\xC3\xA9"), "caf%E9");
    EXPECT_EQ(form->encodeURL("\xE4\xB8\xAD"), "") << "not representable: empty";
}

TEST(HcSessionCookies, SameIdentityIsReplaced) {
    // The cookies are shared by all requests in the process, so the list is cleared before and
    // after the test.
    HcHTTPRequest::setSessionCookies({});
    HcCookie a;
    a.name = "a";
    a.domain = "example.com";
    a.path = "/";
    a.value = "1";
    HcHTTPRequest::addSessionCookie(a);
    // Name, domain and path stay the same and only the value changes, so the second cookie has to
    // replace the first instead of joining it.
    a.value = "2";
    HcHTTPRequest::addSessionCookie(a);
    auto cookies = HcHTTPRequest::sessionCookies();
    ASSERT_EQ(cookies.size(), 1u);
    EXPECT_EQ(cookies[0].value, "2");
    HcHTTPRequest::setSessionCookies({});
}

class HcThrottling : public ::testing::Test {
protected:
    // The limit, the mobile rule and the network flags are static and would slow down or mislead
    // later tests. A limit of 0 means no throttling.
    void TearDown() override {
        HcHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
        HcHTTPRequest::setMaxBandwidthPerSecond(0);
        pnet::ReachabilityTarget::setOverrideFlags(std::nullopt);
    }
};

// An overrun wakes the throttled transfers after the second it fell in, later by its share
// of the limit: 1 + 5200 / 14800 seconds after that second began. The clock goes past any
// second an earlier test began, so the test begins one of its own; while the overrun is
// measured it is held back by far more than a busy machine takes between the steps, so
// that the second is still open then. What the steps took, read on the same clock, is all
// the delay may fall short by.
TEST_F(HcThrottling, AnOverrunSleepsInProportion) {
    constexpr double kHeldBack = 10 * fwtest::kWatchdogSeconds;
    // 20000 bytes against a limit of 14800 is 5200 too many, which gives about 1.351 seconds.
    constexpr double kWakeUp = 1 + 5200.0 / 14800;
    HcHTTPRequest::setMaxBandwidthPerSecond(14800);
    hcShiftClockForTesting(1.05);
    const double begun = hcNow();
    HcHTTPRequest::measureBandwidthUsage(); // begins a measurement second
    HcHTTPRequest::incrementBandwidthUsedInLastSecond(20000);
    // Setting the clock back makes the time since the second began negative, so the second cannot
    // close before the overrun is measured.
    hcShiftClockForTesting(-kHeldBack);
    HcHTTPRequest::measureBandwidthUsage();
    const bool throttled = HcHTTPRequest::isBandwidthThrottled();
    // The wake-up time was set by the clock before it went back, so the delay seen now is longer
    // by kHeldBack, which is taken off again.
    const double delay = HcHTTPRequest::throttleWakeUpDelay() - kHeldBack;
    const double took = hcNow() + kHeldBack - begun;
    // Restored before the checks, which use only the values already read.
    hcShiftClockForTesting(kHeldBack);
    EXPECT_TRUE(throttled);
    EXPECT_LE(delay, kWakeUp + 1e-6);
    EXPECT_GE(delay, kWakeUp - took - 1e-6) << "the steps took " << took << " s";
}

// The length is a quarter of the limit: 40000000 / 4 = 10000000. With a limit of 3 the
// whole-number quotient is 0, and a read of no bytes would never move on, so it is raised to 1.
// Both reads then return one byte although the buffer and the data have room for ten.
TEST_F(HcThrottling, UploadReadsAreCutToAQuarterAtLeastOneByte) {
    HcHTTPRequest::setMaxBandwidthPerSecond(40000000);
    HcHTTPRequest::measureBandwidthUsage();
    EXPECT_EQ(HcHTTPRequest::maxUploadReadLength(), 10000000u);
    HcHTTPRequest::setMaxBandwidthPerSecond(3); // a quarter is 0: one byte per read
    auto request = HcHTTPRequest::requestWithURL(HcURL::parse("http://example.com/"));
    auto stream = HcInputStream::inputStreamWithData(std::make_shared<const fnd::Data>(fnd::Data(10, 'x')), request);
    uint8_t buffer[10];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 1);
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 1);
}

TEST_F(HcThrottling, AQuietSecondEmptiesTheSamples) {
    HcHTTPRequest::measureBandwidthUsage();
    HcHTTPRequest::incrementBandwidthUsedInLastSecond(5000);
    // The second ends with traffic, then one without.
    hcShiftClockForTesting(1.05);
    // The shift of 1.05 seconds ends the second, and its 5000 bytes become a sample.
    HcHTTPRequest::measureBandwidthUsage();
    EXPECT_GT(HcHTTPRequest::averageBandwidthUsedPerSecond(), 0u);
    hcShiftClockForTesting(1.05);
    HcHTTPRequest::measureBandwidthUsage();
    // A second without traffic drops the older samples instead of counting as one more: averaging
    // 5000 with 0 would leave 2500.
    EXPECT_EQ(HcHTTPRequest::averageBandwidthUsedPerSecond(), 0u);
}

TEST_F(HcThrottling, TheMobileRuleThrottlesOnlyOnTheMobileNetwork) {
    pnet::ReachabilityTarget::setOverrideFlags(kReachabilityFlagsReachable);
    HcHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    // The limit is set as soon as the rule is on, even over Wi-Fi, so a limit other than 0 does
    // not by itself mean that transfers are held back.
    EXPECT_EQ(HcHTTPRequest::maxBandwidthPerSecond(), HcHTTPRequest::kWWANBandwidthLimit);
    EXPECT_FALSE(HcHTTPRequest::isBandwidthThrottled()) << "Wi-Fi";
    pnet::ReachabilityTarget::setOverrideFlags(kReachabilityFlagsReachable | kReachabilityFlagsIsWWAN);
    // Posts the signal of a network change after the flags have been replaced, as the real change
    // would.
    fnd::NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification);
    EXPECT_TRUE(HcHTTPRequest::isBandwidthThrottled()) << "mobile network";
    HcHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    EXPECT_FALSE(HcHTTPRequest::isBandwidthThrottled());
    EXPECT_EQ(HcHTTPRequest::maxBandwidthPerSecond(), 0u);
}

// Receivers answer what their class overrides.
struct Partial : HcHTTPRequestDelegate, HcProgressDelegate {
    void requestFinished(const HcRequestPtr&) override {}
    void request_didReceiveData(const HcRequestPtr&, const fnd::Data&) override {}
    void setProgress(float) override {}
    // Overrides nothing in the delegate interfaces, so it has no bit of its own; it is there to be
    // named directly by a selector.
    void custom(const HcRequestPtr&) {}
};
struct Moody : HcHTTPRequestDelegate {
    void request_willRedirectToURL(const HcRequestPtr&, const HcURL&) override {}
    // Lets one object decide at run time about a method its class does override. For every other
    // method it returns nothing, which is no answer, neither yes nor no.
    std::optional<bool> respondsToMethod(HcMethod method) const override {
        if (method == HcMethod::WillRedirectToURL) {
            return willing;
        }
        return std::nullopt;
    }
    bool willing { false };
};

TEST(HcReceivers, AnswerWhatTheyOverride) {
    constexpr uint32_t bits = hcImplementedMethods<Partial>();
    // Exactly the three overrides: inherited methods that Partial leaves alone get no bit, and
    // neither does custom.
    EXPECT_EQ(bits, hcBit(HcMethod::RequestFinished) | hcBit(HcMethod::DidReceiveData) | hcBit(HcMethod::SetProgress));
    Partial partial;
    EXPECT_TRUE(HcRequestSelector(&HcHTTPRequestDelegate::requestFinished).answeredBy(partial, bits));
    EXPECT_FALSE(HcRequestSelector(&HcHTTPRequestDelegate::requestFailed).answeredBy(partial, bits));
    // Answered without a bit, because the selector names a member of Partial and the object is
    // one. The same selector must refuse a Moody, on which the call would be invalid.
    EXPECT_TRUE(HcRequestSelector(&Partial::custom).answeredBy(partial, bits));
    Moody moody;
    EXPECT_FALSE(HcRequestSelector(&Partial::custom).answeredBy(moody, 0)) << "not of that class";
    uint32_t moodyBits = hcImplementedMethods<Moody>();
    EXPECT_FALSE(HcRedirectSelector(&HcHTTPRequestDelegate::request_willRedirectToURL).answeredBy(moody, moodyBits));
    // Only the object changes; moodyBits stays as it was. The bit says that the override exists,
    // and the object's own answer comes before it.
    moody.willing = true;
    EXPECT_TRUE(HcRedirectSelector(&HcHTTPRequestDelegate::request_willRedirectToURL).answeredBy(moody, moodyBits));
}

} // namespace
