#pragma once

#include "analytics/AnProtocolData.h"
#include "analytics/AnSharedUDID.h"
#include "analytics/Tally.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyUtility.h"
#include "analytics/TallyWire.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/device/Device.h"
#include "platform/device/Pasteboard.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace antest {

// Stores an imprint with these properties (each of ts 1 and guid "g", version 1, a right
// checksum) as if the collector had sent it.
inline void storeImprint(const std::map<std::string, std::string>& values) {
    AtImprint imprint;
    std::map<std::string, AtImprintValue> property;
    for (const auto& [key, value] : values) {
        property[key] = AtImprintValue::initWithValue(value, 1, "g");
    }
    imprint.setProperty(property);
    imprint.setVersion(1);
    imprint.setChecksum(TallyWire::generateImprintChecksum(imprint));
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    imprint.write(protocol);
    TallyConfig::setConfigure(fnd::DefaultsValue(buffer->getBuffer()), "anImprint");
}

// The phone's settings (device.json) with these members, e.g. R"("model": "iPhone7,2")".
inline void deviceSettings(const std::string& members) {
    fwtest::writeFile(dev::settingsPath(), "{" + members + "}");
}

// The vendor identifier and the Wi-Fi interface every analytics test's device has.
inline constexpr const char* kTestDevice =
    R"("identifierForVendor": "4A1B2C3D-0000-4000-8000-00000000ABCD", "interfaces": ["en0"])";

// The names of the events a new process's engine reads back from the cache file.
inline std::vector<std::string> eventNamesAfterRestart() {
    Tally::resetForTesting();
    TallyInternal::sharedInstance().loadCache();
    std::vector<std::string> names;
    for (const auto& record : TallyInternal::sharedInstance().events) {
        names.push_back(dynamic_cast<AnEvent&>(*record).event_id);
    }
    return names;
}

// The copies of the file kept aside for a look (path.corrupt, path.corrupt-2, ...), each
// with its bytes, by name.
inline std::map<std::string, std::string> copiesKeptAside(const std::string& path) {
    std::map<std::string, std::string> copies;
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".corrupt";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            copies[entry.path().filename().string()] = fwtest::readFile(entry.path().string());
        }
    }
    return copies;
}

// Every analytics test starts as a fresh installation would: its own defaults store and
// caches directory, no singleton left from an earlier test, and a network to post over.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_store = std::make_unique<fnd::UserDefaults>(m_dir.file("defaults.json"));
        TallyConfig::setStoreForTesting(m_store.get());
        TallyUtility::setCacheDirectoryForTesting(m_dir.path().string());
        deviceSettings(kTestDevice);
        clearSharedSlots();
        Tally::resetForTesting();
    }
    static void clearSharedSlots() {
        for (int slot = 0; slot < AnSharedUDID::kSlotCount; ++slot) {
            dev::Pasteboard::remove(AnSharedUDID::kSlotPrefix + std::to_string(slot));
        }
    }
    // Runs the main loop until what is queued there, and what that queues in turn, has run.
    static void drain() {
        for (int i = 0; i < 4; ++i) {
            fwtest::flushMain();
        }
    }

    void TearDown() override {
        Tally::resetForTesting();
        std::filesystem::remove(dev::settingsPath());
        TallyUtility::setCacheDirectoryForTesting("");
        TallyConfig::setStoreForTesting(nullptr);
    }

    fwtest::TempDir m_dir;
    std::unique_ptr<fnd::UserDefaults> m_store;
};

} // namespace antest
