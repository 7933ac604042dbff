/*
 * Runs reply handling, envelope building and identifier lookup and checks what they leave behind.
 * Replies are made as wire bytes by imprintOf and responseBytes, passed to verifyResponseData, and
 * their effect is read back through TallyConfig; outgoing entries are built by toData and
 * inspected through UALogEntry. The objects under test are shared instances on top of stored
 * settings, and Tally::resetForTesting plays a new launch that finds those settings again, so
 * saving or flagging has to come before it.
 */
#include "EngineTestSupport.h"

#include "analytics/AnSharedUDID.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyWire.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/foundation/Log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>

namespace {

// Makes an imprint that passes the checksum test. A key mapped to nullopt gets an entry with no
// value, which is how a reply asks for that property to be removed.
AtImprint imprintOf(const std::map<std::string, std::optional<std::string>>& values, int32_t version = 1) {
    AtImprint imprint;
    std::map<std::string, AtImprintValue> property;
    for (const auto& [key, value] : values) {
        AtImprintValue item;
        if (value) {
            item.setValue(*value);
        }
        item.setTs(1);
        // The reader refuses an imprint value that lacks its guid, so an entry without a value
        // still needs one.
        item.setGuid("g");
        property[key] = item;
    }
    imprint.setProperty(property);
    imprint.setVersion(version);
    imprint.setChecksum(TallyWire::generateImprintChecksum(imprint));
    return imprint;
}

// Serialises a bare response structure with no message header, the form verifyResponseData reads.
// The protocol writes into the shared buffer, so the bytes are taken from the buffer after write
// returns.
fnd::Data responseBytes(int32_t code, const std::optional<AtImprint>& imprint) {
    AtResponse response;
    response.setResp_code(code);
    if (imprint) {
        response.setImprint(*imprint);
    }
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    response.write(protocol);
    return buffer->getBuffer();
}

using TallyWireTest = antest::AnalyticsTest;

TEST_F(TallyWireTest, ImprintsAreAppliedOnlyWithinTheirRanges) {
    auto& wire = TallyWire::sharedInstance();
    struct Case {
        std::optional<std::string> defcon;
        int32_t level;
        std::optional<std::string> stored;
    };
    // Only 2 is taken as sent here: 7 and -1 are out of range and x is no number, so each is
    // stored as 0. An unset value removes the key, and the level then falls back to 0.
    const Case cases[] = {
        { "2", 2, "2" }, { "7", 0, "0" }, { "-1", 0, "0" }, { "x", 0, "0" }, { std::nullopt, 0, std::nullopt },
    };
    for (const auto& c : cases) {
        // Starting each case from 3, a level none of them expects, shows that the result comes
        // from the reply and not from the case before.
        TallyConfig::setConfigure(fnd::DefaultsValue("3"), "anDefcon");
        EXPECT_EQ(wire.verifyResponseData(responseBytes(1, imprintOf({ { "defcon", c.defcon } }))),
                  TallyWire::Reply::Taken);
        EXPECT_EQ(TallyJob::defcon(), c.level) << c.defcon.value_or("unset");
        EXPECT_EQ(TallyConfig::stringWithKey("anDefcon"), c.stored) << c.defcon.value_or("unset");
    }
    // A property whose value is not set removes it; a wrong checksum changes nothing.
    wire.verifyResponseData(responseBytes(1, imprintOf({ { "latent", "30" }, { "anid", "A" } })));
    EXPECT_EQ(TallyWire::imprintPropertyValueWithKey("latent"), "30");
    wire.verifyResponseData(responseBytes(1, imprintOf({ { "latent", std::nullopt } })));
    EXPECT_FALSE(TallyWire::imprintPropertyValueWithKey("latent"));
    EXPECT_EQ(TallyWire::imprintPropertyValueWithKey("anid"), "A");
    auto forged = imprintOf({ { "anid", "B" } });
    forged.setChecksum("0");
    wire.verifyResponseData(responseBytes(1, forged));
    EXPECT_EQ(TallyWire::imprintPropertyValueWithKey("anid"), "A");
    // Only a success applies an imprint.
    EXPECT_EQ(wire.verifyResponseData(responseBytes(0, imprintOf({ { "anid", "C" } }))), TallyWire::Reply::Refused);
    EXPECT_EQ(TallyWire::imprintPropertyValueWithKey("anid"), "A");
    EXPECT_EQ(wire.verifyResponseData(fnd::Data { 0x08, 0x00 }), TallyWire::Reply::NotAnAnswer); // cut short
    // A reply is read with a cap on its elements: one beyond it is no answer.
    std::map<std::string, std::optional<std::string>> many;
    for (int i = 0; i < 4097; ++i) {
        many["k" + std::to_string(i)] = "v";
    }
    EXPECT_EQ(wire.verifyResponseData(responseBytes(1, imprintOf(many))), TallyWire::Reply::NotAnAnswer);
    EXPECT_FALSE(TallyWire::imprintPropertyValueWithKey("k0"));
}

TEST_F(TallyWireTest, ExperimentGroups) {
    auto& wire = TallyWire::sharedInstance();
    // Group 2 picks the second of the values 6,8, so 8 is stored for RPT and the group number 2
    // goes into the group info.
    wire.configureExperimentWithString("FIXED|2|SIG13|1.5|RPT|6,8");
    auto groups = TallyConfig::configureWithKey("anExperimentGroupInfo");
    ASSERT_TRUE(groups && groups->dictionary());
    EXPECT_EQ(groups->dictionary()->at("RPT").integer(), 2);
    EXPECT_EQ(TallyConfig::integerWithKey("anExperimentRPT"), 8);
    // With OTHER in place of SIG13 the string is turned down, and the value stored by the previous
    // string is withdrawn instead of staying in force.
    wire.configureExperimentWithString("FIXED|2|OTHER|1.5|RPT|6,8");
    EXPECT_FALSE(TallyConfig::configureWithKey("anExperimentRPT"));
    EXPECT_FALSE(TallyConfig::configureWithKey("anExperimentGroupInfo")->dictionary()->count("RPT"));
    wire.configureExperimentWithString("FIXED|3|SIG13|1.5|RPT|6,8"); // no third group
    EXPECT_FALSE(TallyConfig::configureWithKey("anExperimentRPT"));
    wire.configureExperimentWithString("a|b");
    EXPECT_FALSE(TallyConfig::configureWithKey("anExperimentRPT"));

    // By the signature's first probability: below 0.5 is group 1.
    TallyConfig::setConfigure(fnd::DefaultsValue(fnd::Data(32, 0x10)), "anSignature");
    // The shared envelope is dropped after the signature is replaced, so that the next use starts
    // from the new signature and not from one already loaded.
    TallyEnvelope::resetSharedInstance();
    wire.configureExperimentWithString("SIG7|0.5,0.5|SIG13|1|RPT|6,8");
    // Bytes of 0x10 give a probability under 0.5, hence group 1 and the first value, 6; the 0x90
    // bytes below give a higher one, hence group 2 and 8.
    EXPECT_EQ(TallyConfig::integerWithKey("anExperimentRPT"), 6);
    TallyConfig::setConfigure(fnd::DefaultsValue(fnd::Data(32, 0x90)), "anSignature");
    TallyEnvelope::resetSharedInstance();
    wire.configureExperimentWithString("SIG7|0.5,0.5|SIG13|1|RPT|6,8");
    EXPECT_EQ(TallyConfig::integerWithKey("anExperimentRPT"), 8);
}

TEST_F(TallyWireTest, IdentityTrackingFollowsChanges) {
    TallyWire::sharedInstance(); // the first tracking: one journal per domain with a value
    const auto first = TallyWire::sharedInstance().UALogEntry().id_tracking();
    ASSERT_TRUE(first && first->journals());
    EXPECT_EQ(first->journals()->size(), 3u);
    // Saving makes these identifiers the ones later launches are compared with; the loop relies on
    // that to see a change.
    TallyWire::sharedInstance().saveIdTracking();

    // The version number counts 20 values; the snapshot names every later one too, as the
    // collector looks for an envelope's identity there.
    for (int launch = 0; launch < 25; ++launch) {
        Tally::resetForTesting();
        const std::string vendor = "4A1B2C3D-0000-4000-8000-0000000000" + fnd::stringFormat("%02d", launch);
        antest::deviceSettings(R"("identifierForVendor": ")" + vendor + "\"");
        const auto tracking = TallyWire::sharedInstance().UALogEntry().id_tracking();
        ASSERT_TRUE(tracking && tracking->journals() && tracking->snapshots());
        ASSERT_EQ(tracking->journals()->size(), 1u) << launch;
        EXPECT_EQ(tracking->journals()->front().domain(), "idfv");
        EXPECT_TRUE(tracking->journals()->front().old_id());
        EXPECT_EQ(tracking->snapshots()->at("idfv").identity(), vendor) << launch;
        // The value saved before the loop counts as version 1, so launch 0 gives 2 and launch 18
        // gives 20; launches 19 to 24 stay at 20 while the identity still moves on.
        EXPECT_EQ(tracking->snapshots()->at("idfv").version(), std::min(launch + 2, 20)) << launch;
        TallyWire::sharedInstance().saveIdTracking();
    }
    EXPECT_EQ(TallyConfig::integerWithKey("anidfvVersionNum"), 20);
}

// The damaged value of the field report: a map of five imprint properties with nothing after
// its header. Reading it fails while the settings are being made, which must neither hang
// the launch nor keep the value.
TEST_F(TallyWireTest, ADamagedStoredValueIsDroppedAndTheLaunchGoesOn) {
    const fnd::Data damaged { 0x0d, 0x00, 0x01, 0x0b, 0x0c, 0x00, 0x00, 0x00, 0x05 };
    for (const char* key : { "anImprint", "anIDTracking" }) {
        Tally::resetForTesting();
        TallyConfig::setConfigure(fnd::DefaultsValue(damaged), key);
        fnd::LogCapture log;
        // The launch runs on its own thread so that a hang shows up as a timeout here and does not
        // block the test.
        auto launch = std::async(std::launch::async, [] {
            Tally::setLogEnabled(true);
            Tally::setCrashReportEnabled(false);
            Tally::setLogSendInterval(120);
            return TallyWire::sharedInstance().UALogEntry().id_tracking().has_value();
        });
        // The future returned by std::async waits for its thread when destroyed, so failing the
        // test the usual way would hang as well.
        if (launch.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) != std::future_status::ready) {
            std::fprintf(stderr, "FAILED: the launch hangs on a damaged %s\n", key);
            std::_Exit(1); // the stuck thread holds the settings' lock: nothing else could run
        }
        EXPECT_TRUE(launch.get()) << key;
        EXPECT_TRUE(log.contains(std::string("stored ") + key + " is unreadable and dropped")) << key;
        const auto now = TallyConfig::configureWithKey(key);
        EXPECT_TRUE(!now || *now->data() != damaged) << key; // gone, or made afresh
        EXPECT_FALSE(TallyWire::imprintPropertyValueWithKey("report_interval"));
    }
}

// At level 2 the queued records are not sent: the entry gets a single session of 60000 in place of
// the two queued ones, and the queued event is left out.
TEST_F(TallyWireTest, DefenceLevelTwoSendsOneDummySessionAndNoEvents) {
    auto& engine = TallyInternal::sharedInstance();
    auto event = std::make_shared<AnEvent>();
    event->event_id = "e";
    engine.events.push_back(event);
    engine.terminates.push_back(std::make_shared<AnTerminate>(30));
    engine.terminates.push_back(std::make_shared<AnTerminate>(40));
    TallyConfig::setConfigure(fnd::DefaultsValue("2"), "anDefcon");
    ASSERT_TRUE(TallyWire::sharedInstance().toData());
    const auto& entry = TallyWire::sharedInstance().UALogEntry();
    ASSERT_TRUE(entry.sessions());
    ASSERT_EQ(entry.sessions()->size(), 1u);
    EXPECT_EQ(entry.sessions()->front().duration(), 60000);
    EXPECT_TRUE(entry.instant_msgs()->empty());
}

// No entry is built that the collector would refuse: one record past a cap, and the builder
// says the entry is too large while the engine keeps every record for smaller envelopes.
TEST_F(TallyWireTest, AnEntryBeyondTheCollectorsCapsIsNotBuilt) {
    const AtEntryCaps caps;
    // add queues n more records on top of what the engine holds; it is called with the cap first
    // and then with 1.
    struct Case {
        const char* what;
        std::function<void(TallyInternal&, size_t)> add;
        size_t cap;
    };
    const Case cases[] = {
        { "sessions",
          [](TallyInternal& engine, size_t n) {
              for (size_t i = 0; i < n; ++i) {
                  engine.terminates.push_back(std::make_shared<AnTerminate>(30));
              }
          },
          caps.sessions },
        { "pages",
          [](TallyInternal& engine, size_t n) {
              auto session = std::make_shared<AnTerminate>(30);
              // The cap counts pages over all sessions: the first call puts n pages into one
              // session, the second adds another session with a single page, and that is already
              // too much.
              session->pageViews.assign(n, { "page", 2 });
              engine.terminates.push_back(session);
          },
          caps.pages },
        { "events",
          [](TallyInternal& engine, size_t n) {
              for (size_t i = 0; i < n; ++i) {
                  auto event = std::make_shared<AnEvent>();
                  event->event_id = "e";
                  engine.events.push_back(event);
              }
          },
          caps.events },
        { "crash records",
          [](TallyInternal& engine, size_t n) {
              for (size_t i = 0; i < n; ++i) {
                  engine.errors.push_back(std::make_shared<AnError>());
              }
          },
          caps.errors },
    };
    auto& engine = TallyInternal::sharedInstance();
    auto& wire = TallyWire::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.add(engine, c.cap);
        // Building leaves the queues as they are, so one more record on top of the cap makes cap +
        // 1.
        EXPECT_TRUE(wire.toData());
        EXPECT_FALSE(wire.entryTooLarge());
        c.add(engine, 1);
        EXPECT_FALSE(wire.toData());
        EXPECT_TRUE(wire.entryTooLarge());
        EXPECT_TRUE(engine.hasJob());
        // Empties the queues, since records left over would count towards the next case.
        engine.removeCacheData();
    }
}

// The message stays in the entry until setActivateMsgFlag is called: that call takes it out of the
// current entry and stores its time, and the stored time keeps the message out of later launches.
TEST_F(TallyWireTest, ActivationIsReportedOnce) {
    auto& wire = TallyWire::sharedInstance();
    ASSERT_TRUE(wire.UALogEntry().activate_msg());
    const int64_t ts = wire.UALogEntry().activate_msg()->ts();
    wire.setActivateMsgFlag();
    EXPECT_FALSE(wire.UALogEntry().activate_msgIsSet());
    EXPECT_EQ(TallyConfig::integerWithKey("anActivateMsg"), ts);
    Tally::resetForTesting();
    EXPECT_FALSE(TallyWire::sharedInstance().UALogEntry().activate_msg());
}

using AnSharedUDIDTest = antest::AnalyticsTest;

// Leaves a record in the numbered slot as another program would. The pasteboard is created if it
// is missing and marked persistent, as the local handle is gone when the function returns.
void putSlot(int slot, const std::string& id, const std::string& appUid) {
    auto board = dev::Pasteboard::withName(AnSharedUDID::kSlotPrefix + std::to_string(slot), true);
    board->setPersistent(true);
    fnd::ArchiveValue::Dictionary record;
    record["SharedUDID"] = fnd::ArchiveValue(id);
    record["SharedUDID_appUID"] = fnd::ArchiveValue(appUid);
    board->setData(*fnd::archivedData(fnd::ArchiveValue(record)), AnSharedUDID::kPasteboardType);
}

TEST_F(AnSharedUDIDTest, FirstRunWritesSlotZeroAndKeepsItAcrossLaunches) {
    fnd::Error outcome;
    const std::string id = AnSharedUDID::valueWithError(&outcome);
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(outcome.code, 0);
    auto local = TallyConfig::configureWithKey("SharedUDID");
    ASSERT_TRUE(local && local->dictionary());
    EXPECT_EQ(*local->dictionary()->at("SharedUDID_slot").text(), std::string(AnSharedUDID::kSlotPrefix) + "0");
    for (int launch = 0; launch < 3; ++launch) {
        // Without this the value could come from memory; clearing it forces a new lookup through
        // what was stored.
        AnSharedUDID::clearCacheForTesting();
        EXPECT_EQ(AnSharedUDID::value(), id);
    }
    // The installation found its own slot again each time instead of taking new ones.
    EXPECT_FALSE(dev::Pasteboard::withName(std::string(AnSharedUDID::kSlotPrefix) + "1", false));
}

TEST_F(AnSharedUDIDTest, TheMostFrequentIdentifierWinsAndALocalOneIsKept) {
    putSlot(0, "A", "other-1");
    putSlot(1, "A", "other-2");
    putSlot(2, "B", "other-3");
    EXPECT_EQ(AnSharedUDID::value(), "A");

    Tally::resetForTesting();
    TallyConfig::removeConfigureWithKey("SharedUDID");
    // The local record names C, which no slot holds, and it still outranks the slots; the outcome
    // code is then 2 and not 0.
    TallyConfig::setConfigure(fnd::DefaultsValue(fnd::DefaultsValue::Dictionary { { "SharedUDID", "C" } }),
                              "SharedUDID");
    fnd::Error outcome;
    EXPECT_EQ(AnSharedUDID::valueWithError(&outcome), "C");
    EXPECT_EQ(outcome.code, 2);
}

// Opting out hides the identifier behind 40 zeros, the length of a real one, with outcome 1. It is
// not thrown away, so opting back in returns the same one.
TEST_F(AnSharedUDIDTest, OptOutAndBack) {
    const std::string id = AnSharedUDID::value();
    AnSharedUDID::setOptOut(true);
    fnd::Error outcome;
    EXPECT_EQ(AnSharedUDID::valueWithError(&outcome), std::string(40, '0'));
    EXPECT_EQ(outcome.code, 1);
    AnSharedUDID::setOptOut(false);
    EXPECT_EQ(AnSharedUDID::value(), id);
}

TEST_F(AnSharedUDIDTest, ASlotOfAnotherProgramIsReadAsPlainValuesOnly) {
    // A slot holding an archived object (not a dictionary of texts) counts as free.
    auto board = dev::Pasteboard::withName(std::string(AnSharedUDID::kSlotPrefix) + "0", true);
    board->setPersistent(true);
    // A well-formed archive whose root is an object, so the slot is passed over for the kind of
    // its content and not for damaged bytes.
    fnd::KeyedArchiver object("NSURL");
    object.encodeObject(fnd::ArchiveValue("file:///etc/passwd"), "path");
    board->setData(*fnd::archivedData(object.finish()), AnSharedUDID::kPasteboardType);
    const std::string id = AnSharedUDID::value();
    EXPECT_EQ(id.size(), 40u);
    board.reset();
    auto again = dev::Pasteboard::withName(std::string(AnSharedUDID::kSlotPrefix) + "0", false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->dataForType(AnSharedUDID::kPasteboardType)); // now holds our record
}

} // namespace
