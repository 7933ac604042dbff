#include "platform/device/Device.h"
#include "platform/device/Telephony.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>

namespace {

class DeviceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(dev::settingsPath()); }
    void TearDown() override { std::filesystem::remove(dev::settingsPath()); }
    static void settings(const std::string& json) { fwtest::writeFile(dev::settingsPath(), json); }
};

TEST_F(DeviceSettingsTest, WithoutSettingsTheDeviceIsACurrentPhoneWithoutASim) {
    dev::DeviceInfo info = dev::deviceInfo();
    EXPECT_EQ(info.systemVersion, dev::kNewestSystemVersion);
    EXPECT_TRUE(dev::systemVersionAtLeast("7.0")) << "current-generation branches are taken";
    EXPECT_TRUE(dev::systemVersionAtLeast("9.0"));
    EXPECT_FALSE(info.model.empty());
    EXPECT_FALSE(info.systemName.empty());
    EXPECT_EQ(dev::userInterfaceIdiom(), dev::UserInterfaceIdiom::Phone);
    EXPECT_EQ(dev::deviceOrientation(), dev::DeviceOrientation::Portrait);
    EXPECT_FALSE(dev::TelephonyNetworkInfo().subscriberCellularProvider());
    EXPECT_FALSE(dev::storeLookupAddress());
    EXPECT_FALSE(dev::networkProbeHost());
    for (const auto& name : dev::networkInterfaceNames()) {
        EXPECT_NE(name, "lo") << "the loopback is not listed";
    }
}

TEST_F(DeviceSettingsTest, TheVendorIdentifierIsKeptAcrossReadsAndCanBeAbsent) {
    std::filesystem::remove(fnd::Paths::libraryDirectory() + "/vendor-identifier");
    auto first = dev::identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(dev::identifierForVendor(), first) << "the installation keeps its identifier";

    settings(R"({"identifierForVendor": "01234567-89AB-CDEF-0123-456789ABCDEF"})");
    EXPECT_EQ(dev::identifierForVendor(), "01234567-89AB-CDEF-0123-456789ABCDEF");
    settings(R"({"identifierForVendor": null})");
    EXPECT_FALSE(dev::identifierForVendor());
    settings(R"({"identifierForVendor": "not a uuid"})");
    EXPECT_EQ(dev::identifierForVendor(), first) << "an unusable setting falls back";
}

// Something that is no file of its own in the vendor identifier's place is told in one line
// naming it and why, and the run keeps one identifier: a link is not followed, wherever it
// leads, so another installation's identifier is not sent as this one's, and what it leads
// to is left as it is. Before, a FIFO or a link there was replaced without a word, with a
// folder there each call made another identifier, each told, and a link to an identifier
// was read as the installation's own.
TEST_F(DeviceSettingsTest, AVendorIdentifierFileThatIsNoFileIsToldOnceAndTheRunKeepsOne) {
    const std::string path = fnd::Paths::libraryDirectory() + "/vendor-identifier";
    const fwtest::TempDir outside;
    const std::string theirs = "7E6D5C4B-1111-4000-8000-00000000EF01";
    fwtest::writeFile(outside.file("vendor-identifier"), theirs);
    const std::string aLink = "a symbolic link, not a regular file";
    // Each puts something in the file's place and says what the line tells of it.
    std::vector<std::function<std::string()>> cases;
    for (const auto kind : fwtest::kNotAFile) {
        cases.emplace_back([&path, &aLink, kind] {
            const std::string why = fwtest::makeNotAFile(path, kind);
            return kind == fwtest::NotAFile::LinkLoop ? aLink : why;
        });
    }
    cases.emplace_back([&] {
        std::filesystem::create_symlink(outside.file("vendor-identifier"), path);
        return aLink;
    });
    for (const auto& make : cases) {
        std::filesystem::remove_all(path);
        const std::string why = make();
        SCOPED_TRACE(why);
        fnd::LogCapture told;
        auto first = dev::identifierForVendor();
        ASSERT_TRUE(first);
        EXPECT_NE(first, theirs);
        EXPECT_EQ(dev::identifierForVendor(), first);
        ASSERT_EQ(told.lines().size(), 1u) << testing::PrintToString(told.lines());
        EXPECT_NE(told.lines()[0].find(path), std::string::npos) << told.lines()[0];
        EXPECT_NE(told.lines()[0].find(why), std::string::npos) << told.lines()[0];
    }
    EXPECT_EQ(fwtest::readFile(outside.file("vendor-identifier")), theirs);
    std::filesystem::remove_all(path);
}

TEST_F(DeviceSettingsTest, SettingsReplaceTheFactsAndAreReadAgainWhenTheFileChanges) {
    settings(R"({"systemVersion": "6.1", "model": "iPhone7,2", "systemName": "iPhone OS", "idiom": "pad",
                 "orientation": "landscapeLeft", "interfaces": ["pdp_ip0", "en0", "en0"],
                 "networkProbeHost": "probe.example", "storeLookupAddress": "http://127.0.0.1:1/lookup",
                 "carrier": {"carrierName": "中国电信", "mobileCountryCode": "460", "mobileNetworkCode": "11"}})");
    dev::DeviceInfo info = dev::deviceInfo();
    EXPECT_EQ(info.systemVersion, "6.1");
    EXPECT_FALSE(dev::systemVersionAtLeast("7.0"));
    EXPECT_EQ(info.model, "iPhone7,2");
    EXPECT_EQ(info.systemName, "iPhone OS");
    EXPECT_EQ(dev::userInterfaceIdiom(), dev::UserInterfaceIdiom::Pad);
    EXPECT_EQ(dev::deviceOrientation(), dev::DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(dev::networkInterfaceNames(), (std::vector<std::string> { "pdp_ip0", "en0" }));
    EXPECT_EQ(dev::networkProbeHost(), "probe.example");
    EXPECT_EQ(dev::storeLookupAddress(), "http://127.0.0.1:1/lookup");
    auto carrier = dev::TelephonyNetworkInfo().subscriberCellularProvider();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->carrierName, "中国电信");
    EXPECT_EQ(carrier->mobileCountryCode, "460");
    EXPECT_EQ(carrier->mobileNetworkCode, "11");

    // Same size, new text: a change is seen at once.
    settings(R"({"carrier": {"carrierName": "中国移动", "mobileNetworkCode": "00"}})");
    carrier = dev::TelephonyNetworkInfo().subscriberCellularProvider();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->mobileNetworkCode, "00");
    settings(R"({"carrier": {"carrierName": "中国移动", "mobileNetworkCode": "02"}})");
    EXPECT_EQ(dev::TelephonyNetworkInfo().subscriberCellularProvider()->mobileNetworkCode, "02");
    settings(R"({"carrier": {"carrierName": "中国移动", "mobileNetworkCode": 0}})");
    carrier = dev::TelephonyNetworkInfo().subscriberCellularProvider();
    ASSERT_TRUE(carrier);
    EXPECT_FALSE(carrier->mobileNetworkCode) << "a code that is not a text cannot be read";
    EXPECT_EQ(dev::deviceInfo().systemVersion, dev::kNewestSystemVersion) << "unset again";
}

TEST_F(DeviceSettingsTest, AFileThatIsNotAnObjectLeavesTheDefaults) {
    for (const char* text : { "", "[1,2]", "{\"systemVersion\": ", "\"7.0\"" }) {
        settings(text);
        EXPECT_EQ(dev::deviceInfo().systemVersion, dev::kNewestSystemVersion) << text;
        EXPECT_FALSE(dev::TelephonyNetworkInfo().subscriberCellularProvider()) << text;
    }
}

// A settings file far larger than settings take (blanks before the object), one that never
// ends (a link to /dev/zero) and one that never begins (a FIFO, whose open waited for a
// writer for ever) are not read: each is told once in a line naming the file, however
// often the settings are read, and the defaults hold. Before, every question read a large
// one all, which held the launch past a minute. A file of just the most that is read still
// counts.
TEST_F(DeviceSettingsTest, AFileFarLargerThanSettingsIsToldOnceAndItsDefaultsHold) {
    const std::string object = R"({"systemVersion": "7.0"})";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* told; // none: read
    } cases[] = {
        { "blanks past the bound", [&] { settings(std::string(dev::kMaxSettingsBytes, ' ') + object); },
          "device.json is larger than 64 KiB" },
        { "a link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", dev::settingsPath()); },
          "device.json: a character device, not a regular file; the defaults hold" },
        { "a FIFO", [] { ASSERT_EQ(::mkfifo(dev::settingsPath().c_str(), 0600), 0); },
          "device.json: a FIFO, not a regular file; the defaults hold" },
        { "a link to itself", [] { std::filesystem::create_symlink("device.json", dev::settingsPath()); },
          "device.json: Too many levels of symbolic links; the defaults hold" },
        { "blanks up to the bound",
          [&] { settings(std::string(dev::kMaxSettingsBytes - object.size(), ' ') + object); }, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dev::settingsPath());
        EXPECT_EQ(dev::deviceInfo().systemVersion, dev::kNewestSystemVersion);
        fnd::LogCapture log;
        c.make();
        // On a thread of its own: an open that waits is seen, and let go, rather than hung on.
        auto reading = std::async(std::launch::async, [] {
            std::vector<std::string> versions;
            for (int i = 0; i < 3; ++i) {
                versions.push_back(dev::deviceInfo().systemVersion);
            }
            return versions;
        });
        if (reading.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) != std::future_status::ready) {
            fnd::FileDescriptor writer(::open(dev::settingsPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            FAIL() << "the settings' reader waits";
        }
        const std::string version = c.told ? dev::kNewestSystemVersion : "7.0";
        EXPECT_EQ(reading.get(), std::vector<std::string>(3, version));
        const auto lines = log.lines();
        if (!c.told) {
            EXPECT_EQ(lines, std::vector<std::string> {});
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.told), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(dev::settingsPath()), std::string::npos) << lines[0];
        }
    }
}

// What is wrong with the file is told once, however often the settings are read (they are
// read on every question), and the defaults hold for what is wrong: an empty file, one
// that cannot be read, and members of the wrong kind or outside what they may hold.
TEST_F(DeviceSettingsTest, WhatIsWrongWithTheFileIsToldOnceAndItsDefaultsHold) {
    const std::vector<std::string> machineInterfaces = dev::networkInterfaceNames();
    fnd::LogCapture log;
    auto readOften = [] {
        for (int i = 0; i < 3; ++i) {
            dev::deviceInfo();
            dev::userInterfaceIdiom();
            dev::deviceOrientation();
            dev::networkInterfaceNames();
            dev::TelephonyNetworkInfo();
        }
    };
    auto told = [&log](const std::string& fragment) {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    };

    settings("");
    readOften();
    EXPECT_EQ(told("device.json is not a JSON object; the defaults hold"), 1);
    std::filesystem::remove(dev::settingsPath());
    std::filesystem::create_directory(dev::settingsPath());
    readOften();
    EXPECT_EQ(told("device.json: Is a directory; the defaults hold"), 1);
    std::filesystem::remove(dev::settingsPath());

    log.clear();
    settings(R"({"orientation": "sideways", "idiom": 3, "interfaces": "en0", "systemVersion": 9.1,
                 "model": "iPhone7,2", "identifierForVendor": "not a uuid",
                 "carrier": {"carrierName": "中国移动", "mobileNetworkCode": 0}})");
    readOften();
    EXPECT_EQ(dev::deviceOrientation(), dev::DeviceOrientation::Portrait);
    EXPECT_EQ(dev::userInterfaceIdiom(), dev::UserInterfaceIdiom::Phone);
    EXPECT_EQ(dev::networkInterfaceNames(), machineInterfaces);
    EXPECT_EQ(dev::deviceInfo().systemVersion, dev::kNewestSystemVersion);
    EXPECT_EQ(dev::deviceInfo().model, "iPhone7,2") << "a member that is right still counts";
    auto carrier = dev::TelephonyNetworkInfo().subscriberCellularProvider();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->carrierName, "中国移动");
    EXPECT_FALSE(carrier->mobileNetworkCode);
    for (const char* member :
         { "\"orientation\" is \"sideways\", not one of \"portrait\"", "\"idiom\" is 3, not \"phone\" or \"pad\"",
           "\"interfaces\" is \"en0\", not a list", "\"systemVersion\" is 9.1, not a version",
           "\"identifierForVendor\" is \"not a uuid\", not a UUID",
           "\"carrier.mobileNetworkCode\" is 0, not a code" }) {
        EXPECT_EQ(told(member), 1) << member;
    }
    EXPECT_EQ(log.lines().size(), 6u) << "nothing else is told, the model that is right included";

    // Texts that mean nothing where they stand, and members it does not know (a name
    // misspelt), are told in the same way.
    log.clear();
    settings(R"({"sytemVersion": "6.1", "systemVersion": "abc", "storeLookupAddress": "127.0.0.1:9099/lookup",
                 "model": "iPhone7,2",
                 "carrier": {"carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "999999",
                             "isoCountryCode": "china", "carierName": "中国联通"}})");
    readOften();
    EXPECT_EQ(dev::deviceInfo().systemVersion, dev::kNewestSystemVersion);
    EXPECT_FALSE(dev::storeLookupAddress());
    carrier = dev::TelephonyNetworkInfo().subscriberCellularProvider();
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->carrierName, "中国移动");
    EXPECT_EQ(carrier->mobileCountryCode, "460");
    EXPECT_FALSE(carrier->mobileNetworkCode);
    EXPECT_FALSE(carrier->isoCountryCode);
    for (const char* member :
         { "\"sytemVersion\" is not a setting", "\"systemVersion\" is \"abc\", not a version such as \"9.0\"",
           "\"storeLookupAddress\" is \"127.0.0.1:9099/lookup\", not an address such as",
           "\"carrier.mobileNetworkCode\" is \"999999\", not a code of two or three digits",
           "\"carrier.isoCountryCode\" is \"china\", not a code of two letters",
           "\"carrier.carierName\" is not a setting" }) {
        EXPECT_EQ(told(member), 1) << member;
    }
    EXPECT_EQ(log.lines().size(), 6u) << "nothing else is told";

    // A version whose dots do not stand between digits, and a carrier name that is no text.
    const struct {
        const char* settings;
        const char* told;
    } alone[] = {
        { R"({"systemVersion": "9..0"})", "\"systemVersion\" is \"9..0\", not a version" },
        { R"({"systemVersion": ".9"})", "\"systemVersion\" is \".9\", not a version" },
        { R"({"systemVersion": "9."})", "\"systemVersion\" is \"9.\", not a version" },
        { R"({"carrier": {"carrierName": 7, "mobileCountryCode": "460"}})",
          "\"carrier.carrierName\" is 7, not a text" },
    };
    for (const auto& c : alone) {
        log.clear();
        settings(c.settings);
        readOften();
        EXPECT_EQ(told(c.told), 1) << c.settings;
        EXPECT_EQ(log.lines().size(), 1u) << c.settings;
        EXPECT_EQ(dev::deviceInfo().systemVersion, dev::kNewestSystemVersion) << c.settings;
    }
}

} // namespace
