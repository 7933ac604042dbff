/*
 * Checks the bytes an analytics envelope is made of, the rules for its signature, GUID, checksums
 * and encryption, and the check that tells a damaged one. Most tests hand an entity to the shared
 * TallyEnvelope, then decode the returned bytes or look at what was stored in TallyConfig on the
 * way. That store is the state the steps share: the serial number, the signature made by the first
 * envelope, and the imprint whose codex decides on encryption. Order therefore matters, since the
 * exchange identity file and decryption both need an envelope to have been built before them. The
 * last test goes through the running engine instead, and damages the envelope file it writes.
 */
#include "AnalyticsTestSupport.h"
#include "EngineTestSupport.h"

#include "analytics/AnUtil.h"
#include "analytics/AnUtils.h"
#include "platform/foundation/FileManager.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyWire.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "tests/support/HangCatcher.h"

#include <random>

namespace {

class TallyEnvelopeTest : public antest::AnalyticsTest {
protected:
    void SetUp() override {
        AnalyticsTest::SetUp();
        // The key goes in after the base fixture's setup and before any envelope is built. Its 24
        // characters are the 0x18 that ends the expected head in WireFormHeaderAndTail, so a key
        // of another length needs that table changed too.
        TallyConfig::setConfigure(fnd::DefaultsValue("3fb0c942df55804ab04362fe"), "appkey");
    }

    // Decodes with the engine's own protocol classes and checks nothing itself; a test that cares
    // about required fields calls validate() on the result.
    static AnEnvelope parse(const fnd::Data& bytes) {
        auto buffer = std::make_shared<AtMemoryBuffer>(bytes);
        AtBinaryProtocol protocol(buffer);
        AnEnvelope envelope;
        envelope.read(protocol);
        return envelope;
    }
};

// Only the start and the end are compared byte for byte, because the fields between them depend on
// the time of the run. Those are decoded and checked against each other instead.
TEST_F(TallyEnvelopeTest, WireFormHeaderAndTail) {
    auto& envelope = TallyEnvelope::sharedInstance();
    // Deliberately different from the 20 bytes of the entity: the envelope must carry the length
    // it was given, not one measured from the entity passed in.
    envelope.setLength(40);
    auto bytes = envelope.toDataWithEntity(fnd::Data(20, 0xAB));
    ASSERT_TRUE(bytes);
    const fnd::Data head { 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x56, 0x31,
                           0x2E, 0x30, 0x0B, 0x00, 0x02, 0x00, 0x00, 0x00, 0x18 };
    // Must stop the test on failure: std::equal walks the whole head, and end() - 8 below needs at
    // least eight bytes, so a shorter result would be read out of bounds.
    ASSERT_GT(bytes->size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes->begin()));
    const fnd::Data tail { 0x08, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00 };
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes->end() - 8));

    const AnEnvelope parsed = parse(*bytes);
    EXPECT_NO_THROW(parsed.validate());
    EXPECT_EQ(parsed.serial_num(), 1); // no stored serial yet: 1, which is stored
    EXPECT_EQ(TallyConfig::integerWithKey("anSerialNum"), 1);
    EXPECT_EQ(parsed.length(), 40);
    EXPECT_EQ(parsed.signature()->size(), 64u);
    // Recomputed from the decoded fields, with the serial 1 and length 40 known from above, so the
    // test needs no fixed timestamp.
    EXPECT_EQ(parsed.checksum(),
              TallyEnvelope::envelopeChecksum(*parsed.signature(), 1, parsed.ts_secs(), 40, *parsed.guid()));
    EXPECT_EQ(AnEnvelope().description().rfind("AnEnvelope(", 0), 0u);
}

// The three inputs use separate value ranges (0x10 to 0x1F, 0xA0 to 0xAF, 0xC0 to 0xDF), so a byte
// taken from the wrong one, or from the wrong index, shows in the result.
TEST_F(TallyEnvelopeTest, GuidRule) {
    TallyEnvelope::Digest entity {};
    TallyEnvelope::Digest identity {};
    for (uint8_t i = 0; i < 16; ++i) {
        entity[i] = static_cast<uint8_t>(0x10 + i);
        identity[i] = static_cast<uint8_t>(0xA0 + i);
    }
    TallyEnvelope::Bytes32 signature {};
    for (uint8_t i = 0; i < 32; ++i) {
        signature[i] = static_cast<uint8_t>(0xC0 + i);
    }
    const int32_t ts = 16909060; // 01 02 03 04
    const auto guid = TallyEnvelope::buildGUID(entity, identity, signature, ts);
    // The timestamp's lowest byte goes in at the front and its highest at the back: 0xC0 ^ 0x04
    // gives 0xC4 here, and 0xDF ^ 0x01 gives 0xDE at index 31.
    EXPECT_EQ(guid[0], signature[0] ^ 0x04);
    EXPECT_EQ(guid[31], signature[31] ^ 0x01);
    // Entity and identity bytes sit next to each other: index 2 is 0x11 ^ 0x02 = 0x13 and index 3
    // is 0xA1 ^ 0x01 = 0xA0.
    EXPECT_EQ(guid[2], entity[1] ^ 0x02);
    EXPECT_EQ(guid[3], identity[1] ^ 0x01);

    // Without a signature the ends are the timestamp bytes themselves: the first envelope's
    // GUID becomes the installation's signature.
    const auto first = TallyEnvelope::buildGUID(entity, identity, std::nullopt, ts);
    EXPECT_EQ(first[0], 0x04);
    EXPECT_EQ(first[1], 0x03);
    EXPECT_EQ(first[30], 0x02);
    EXPECT_EQ(first[31], 0x01);
}

TEST_F(TallyEnvelopeTest, SignatureIsMadeByTheFirstEnvelopeAndKept) {
    auto& envelope = TallyEnvelope::sharedInstance();
    // The same timestamp as in GuidRule, so the stored signature can be recognised by its ends,
    // 0x04 and 0x01, as a GUID built without a signature.
    envelope.setTimestampForTesting(16909060);
    ASSERT_TRUE(envelope.toDataWithEntity(fnd::Data(20, 1)));
    auto stored = TallyConfig::configureWithKey("anSignature");
    ASSERT_TRUE(stored && stored->data());
    const fnd::Data signature = *stored->data();
    ASSERT_EQ(signature.size(), 32u);
    EXPECT_EQ(signature[0], 0x04);
    EXPECT_EQ(signature[31], 0x01);
    // A different entity would give a different GUID, so an unchanged signature shows that it was
    // kept and not made again.
    ASSERT_TRUE(envelope.toDataWithEntity(fnd::Data(30, 2)));
    EXPECT_EQ(*TallyConfig::configureWithKey("anSignature")->data(), signature);
    EXPECT_TRUE(envelope.verifyTimestamp());
    EXPECT_TRUE(envelope.verifyChecksum());
}

TEST_F(TallyEnvelopeTest, EncryptionFollowsTheImprintCodex) {
    // A stored codex overrules the switch both ways: "0" keeps an envelope plain with the switch
    // on, "1" encrypts with it off, and "2" counts as plain. The switch decides only when there is
    // no codex.
    struct Case {
        std::optional<std::string> codex;
        bool switchedOn;
        int32_t expected;
    };
    const Case cases[] = {
        { std::nullopt, false, 0 }, { std::nullopt, true, 1 }, { "0", true, 0 }, { "1", false, 1 }, { "2", true, 0 },
    };
    for (const auto& c : cases) {
        Tally::resetForTesting();
        // Removed explicitly so that a case without a codex cannot pick up the one an earlier case
        // stored.
        TallyConfig::removeConfigureWithKey("anImprint");
        if (c.codex) {
            antest::storeImprint({ { "codex", *c.codex } });
        }
        Tally::setEncryptEnabled(c.switchedOn);
        const fnd::Data entity(100, 7);
        auto bytes = TallyEnvelope::sharedInstance().toDataWithEntity(entity);
        ASSERT_TRUE(bytes);
        const AnEnvelope parsed = parse(*bytes);
        EXPECT_EQ(parsed.codex(), c.expected) << c.codex.value_or("none");
        if (c.expected == 1) {
            // AES works in blocks of 16 bytes, so 100 bytes are padded up to seven blocks, 112.
            ASSERT_EQ(parsed.entity()->size(), 112u);
            TallyEnvelope::Bytes32 signature {};
            // Read only after the envelope was built, since building it is what stores the
            // signature that serves as the key.
            const auto stored = *TallyConfig::configureWithKey("anSignature")->data();
            std::copy(stored.begin(), stored.end(), signature.begin());
            EXPECT_EQ(TallyEnvelope::AES128DecryptData(*parsed.entity(), signature), entity);
        } else {
            EXPECT_EQ(*parsed.entity(), entity);
        }
    }
    TallyEnvelope::Bytes32 key {};
    // 96 is already a multiple of 16 and still grows by a whole block: padding is always added, so
    // that decryption can tell how much to take off.
    EXPECT_EQ(TallyEnvelope::AES128EncryptData(fnd::Data(96, 1), key)->size(), 112u);
}

TEST_F(TallyEnvelopeTest, ImprintChecksum) {
    AtImprint imprint;
    imprint.setProperty(std::map<std::string, AtImprintValue> { { "a", AtImprintValue::initWithValue("1", 5, "g") } });
    imprint.setVersion(2);
    // The digest's input is the entry's key "a", its value "1", the 5 and the "g", then the
    // version 2, joined without separators.
    const auto digest = pcrypto::md5(pcrypto::bytesOf("a15g2"));
    EXPECT_EQ(TallyWire::generateImprintChecksum(imprint), fnd::hexString(digest.data(), digest.size()));
    EXPECT_FALSE(TallyWire::validateImprintChecksum(imprint)); // no checksum field
    // The checksum field is not part of its own input; otherwise storing it would change the
    // digest and the validation below would fail.
    imprint.setChecksum(TallyWire::generateImprintChecksum(imprint));
    EXPECT_TRUE(TallyWire::validateImprintChecksum(imprint));
    EXPECT_FALSE(TallyWire::validateImprintChecksum(AtImprint()));
}

TEST_F(TallyEnvelopeTest, ExchangeIdentityFile) {
    auto& envelope = TallyEnvelope::sharedInstance();
    envelope.checkExchangeData();
    EXPECT_FALSE(fnd::FileManager::fileExists(TallyUtility::exchangeIdentityPath())); // no signature yet
    ASSERT_TRUE(envelope.toDataWithEntity(fnd::Data(20, 1)));
    antest::storeImprint({ { "anid", "A-1" } });
    envelope.checkExchangeData();
    auto text = fnd::FileManager::readTextFile(TallyUtility::exchangeIdentityPath());
    ASSERT_TRUE(text);
    auto json = AnUtils::JSONValue(*text);
    ASSERT_TRUE(json);
    const auto& object = *json->object();
    EXPECT_EQ(*object.at("appkey").text(), "3fb0c942df55804ab04362fe");
    EXPECT_EQ(*object.at("anid").text(), "A-1");
    const std::string signature = *object.at("signature").text();
    // Covers just 32 characters of the signature text, from index 4 to 35, not the whole of it.
    EXPECT_EQ(*object.at("checksum").text(), AnUtil::md5(signature.substr(4, 32)));
}

// Something in the exchange identity file's place that is no file is told in one line
// naming it and why, and the file is written anew where it can be. Before, it was replaced,
// or (a folder) left unwritten, without a word.
TEST_F(TallyEnvelopeTest, AnExchangeIdentityFileThatIsNoFileIsToldInOneLine) {
    auto& envelope = TallyEnvelope::sharedInstance();
    ASSERT_TRUE(envelope.toDataWithEntity(fnd::Data(20, 1)));
    const std::string path = TallyUtility::exchangeIdentityPath();
    for (const auto kind : fwtest::kNotAFile) {
        std::filesystem::remove_all(path);
        const std::string why = fwtest::makeNotAFile(path, kind);
        SCOPED_TRACE(why);
        // Created after the obstacle is in place and anew for each kind, so the count of one
        // covers only what checkExchangeData logs.
        fnd::LogCapture told;
        envelope.checkExchangeData();
        ASSERT_EQ(told.lines().size(), 1u) << testing::PrintToString(told.lines());
        EXPECT_NE(told.lines()[0].find(path), std::string::npos) << told.lines()[0];
        EXPECT_NE(told.lines()[0].find(why), std::string::npos) << told.lines()[0];
        // A folder is the one kind that stays where it is; the others give way to a regular file.
        EXPECT_EQ(std::filesystem::is_regular_file(path), kind != fwtest::NotAFile::Folder);
    }
    std::filesystem::remove_all(path);
}

// The check an envelope passes before it is sent tells every damage of one the engine made
// from it: each bit flipped alone, each cut, a byte more at its end, and, over many seeds,
// runs of bytes replaced at random; plain and sealed. The engine's own, and the two halves a
// split makes of it, pass.
class EnvelopeFaultTest : public antest::EngineTest {};

TEST_F(EnvelopeFaultTest, EveryDamageOfAnEnvelopeIsTold) {
    startApp(1);
    auto& engine = TallyInternal::sharedInstance();
    // Plain has to come first: the imprint stored for the sealed pass is not removed, so a plain
    // pass after it would be encrypted as well.
    for (const bool sealed : { false, true }) {
        SCOPED_TRACE(sealed ? "sealed" : "plain");
        if (sealed) {
            antest::storeImprint({ { "codex", "1" } });
        }
        // Two events, so that the split further down has a record for each half.
        for (const char* name : { "first", "second" }) {
            auto event = std::make_shared<AnEvent>();
            event->event_id = name;
            engine.events.push_back(event);
        }
        ASSERT_TRUE(engine.generateEnvelopeFile());
        const auto files = TallyUtility::envelopeFiles();
        ASSERT_EQ(files.size(), 1u);
        const std::string text = fwtest::readFile(files[0]);
        // Removed so that the next pass again finds exactly one envelope file.
        std::filesystem::remove(files[0]);
        const fnd::Data made(text.begin(), text.end());
        ASSERT_EQ(TallyEnvelope::envelopeFault(made), std::nullopt);
        const auto halves = TallyEnvelope::splitEnvelopeData(made);
        ASSERT_TRUE(halves);
        EXPECT_EQ(TallyEnvelope::envelopeFault(halves->first), std::nullopt);
        EXPECT_EQ(TallyEnvelope::envelopeFault(halves->second), std::nullopt);

        // Damages that slip through are collected rather than asserted one by one, so a single
        // failure lists them all.
        std::vector<std::string> passed; // damages taken for an envelope
        for (size_t bit = 0; bit < made.size() * 8; ++bit) {
            fnd::Data flipped = made;
            // Bit 19, for example, is byte 2 with the mask 1 << 3 = 0x08.
            flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            if (!TallyEnvelope::envelopeFault(flipped)) {
                passed.push_back("bit " + std::to_string(bit) + " flipped");
            }
        }
        // Starts at 0, so empty input must be told as a fault too, and stops one byte short of the
        // whole envelope.
        for (size_t length = 0; length < made.size(); ++length) {
            if (!TallyEnvelope::envelopeFault(fnd::Data(made.begin(), made.begin() + static_cast<long>(length)))) {
                passed.push_back("cut to " + std::to_string(length) + " bytes");
            }
        }
        for (unsigned extra = 0; extra < 256; ++extra) {
            fnd::Data longer = made;
            longer.push_back(static_cast<uint8_t>(extra));
            if (!TallyEnvelope::envelopeFault(longer)) {
                passed.push_back("byte " + std::to_string(extra) + " added");
            }
        }
        for (unsigned seed = 1; seed <= 3000; ++seed) {
            fwtest::movedOn();
            // Seeded with the loop's number, so a seed named in the failure gives the same damage
            // again on the same envelope bytes.
            std::mt19937 random(seed);
            fnd::Data damaged = made;
            const size_t at = random() % damaged.size();
            // One to eight bytes, clipped at the end: a run of 8 that starts three bytes before
            // the end becomes 3.
            const size_t run = std::min<size_t>(1 + random() % 8, damaged.size() - at);
            for (size_t i = at; i < at + run; ++i) {
                damaged[i] = static_cast<uint8_t>(random());
            }
            // The random bytes can happen to equal those they replace; such a copy is still the
            // engine's own envelope and rightly passes.
            if (damaged != made && !TallyEnvelope::envelopeFault(damaged)) {
                passed.push_back("seed " + std::to_string(seed));
            }
        }
        EXPECT_TRUE(passed.empty()) << testing::PrintToString(passed);
    }
}

} // namespace
