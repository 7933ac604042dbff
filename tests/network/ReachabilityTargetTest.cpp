#include "platform/network/ReachabilityTarget.h"

#include "platform/device/Device.h"
#include "tests/support/AtTheVeryEnd.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>

using pnet::ReachabilityTarget;
namespace reach = pnet::reach;

namespace {

class ReachabilityTargetTest : public ::testing::Test {
protected:
    void TearDown() override { ReachabilityTarget::setOverrideFlags(std::nullopt); }
};

TEST_F(ReachabilityTargetTest, LoopbackIsLocalAndDirect) {
    uint32_t local = reach::kReachable | reach::kIsLocalAddress | reach::kIsDirect;
    EXPECT_EQ(ReachabilityTarget::withHostName("127.0.0.1")->flags(), local);
    EXPECT_EQ(ReachabilityTarget::withHostName("localhost")->flags(), local);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(ReachabilityTarget::withAddress(address)->flags(), local);
}

TEST_F(ReachabilityTargetTest, UnusableHostNamesAreRefused) {
    EXPECT_EQ(ReachabilityTarget::withHostName(""), nullptr);
    EXPECT_EQ(ReachabilityTarget::withHostName("bad host"), nullptr);
    EXPECT_EQ(ReachabilityTarget::withHostName("a..b"), nullptr);
    EXPECT_EQ(ReachabilityTarget::withHostName(std::string(300, 'a')), nullptr);
    EXPECT_NE(ReachabilityTarget::withHostName("www.example.com"), nullptr);
}

TEST_F(ReachabilityTargetTest, OverrideDecidesAndIsReportedOnTheLoop) {
    auto target = ReachabilityTarget::withHostName("127.0.0.1");
    std::vector<uint32_t> reports;
    target->setCallback([&](uint32_t flags) {
        EXPECT_TRUE(fnd::isMainThread());
        reports.push_back(flags);
    });
    ReachabilityTarget::setOverrideFlags(reach::kReachable | reach::kIsWWAN);
    EXPECT_EQ(target->flags(), reach::kReachable | reach::kIsWWAN);
    ASSERT_TRUE(target->schedule(fnd::RunLoop::mainShared(), fnd::kDefaultRunLoopMode));
    fwtest::runMainUntil([&] { return reports.size() == 1; });
    ReachabilityTarget::setOverrideFlags(0u);
    fwtest::runMainUntil([&] { return reports.size() == 2; });
    EXPECT_EQ(reports, (std::vector<uint32_t> { reach::kReachable | reach::kIsWWAN, 0u }));
    // A witness scheduled after the target hears the next change; the watcher reports to
    // its targets in the order they were scheduled, so by then the unscheduled one would
    // have had its report queued too.
    auto witness = ReachabilityTarget::withHostName("127.0.0.1");
    std::vector<uint32_t> witnessed;
    witness->setCallback([&](uint32_t flags) { witnessed.push_back(flags); });
    ASSERT_TRUE(witness->schedule(fnd::RunLoop::mainShared(), fnd::kDefaultRunLoopMode));
    fwtest::runMainUntil([&] { return witnessed.size() == 1; });
    EXPECT_TRUE(target->unschedule());
    ReachabilityTarget::setOverrideFlags(reach::kReachable);
    fwtest::runMainUntil([&] { return witnessed.size() == 2; });
    fwtest::flushMain();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(witness->unschedule());
}

// The watcher reads the override four times a second for as long as the process lives, so
// also while it ends, after its static objects are gone: what the reading keeps (the reason
// it last told of an override it could not read) must still be there. Here a target reads
// it at that moment, every time, once an unreadable override (a folder in its place) has
// been told of and again once it is gone.
TEST(ReachabilityTargetDeathTest, TheOverrideIsReadWhileTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::filesystem::create_directories(ReachabilityTarget::overrideFilePath());
            auto target = ReachabilityTarget::withHostName("127.0.0.1");
            (void)target->flags();
            fwtest::atTheVeryEnd([target] {
                (void)target->flags();
                std::filesystem::remove(ReachabilityTarget::overrideFilePath());
                (void)target->flags();
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Device, LocaleAndBackgroundTasks) {
    const char* saved = std::getenv("LC_ALL");
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(dev::currentLocaleIdentifier(), "zh_CN");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(dev::currentLocaleIdentifier(), "en_US_POSIX");
    if (saved) {
        setenv("LC_ALL", saved, 1);
    } else {
        unsetenv("LC_ALL");
    }
    int expired = 0;
    auto task = dev::BackgroundTasks::begin([&] { ++expired; });
    EXPECT_NE(task, dev::BackgroundTasks::kInvalidTask);
    dev::BackgroundTasks::expireAll();
    EXPECT_EQ(expired, 1);
    EXPECT_TRUE(dev::BackgroundTasks::running().empty());
}

} // namespace
