/*
 * Checks how the schema's structures turn into bytes, text and keyed archives, and back. Most
 * tests build an object or spell out bytes in hex, pass them through serialized or parsed, and
 * compare what comes out. The bytes have the Thrift binary form: a type byte, a two-byte id and
 * the value for a field, and a zero byte that ends the structure. What ties the tests together is
 * the set flag kept beside a field, which decides what is written, validated and archived.
 * makeEvent and fullEntry supply filled objects, and TestEnvelope adds a binary field.
 */
#include "analytics/wire/AtSchema.h"
#include "analytics/wire/AtStructEngine.h"
#include "tests/analytics_wire/WireTestSupport.h"
#include "tests/support/TestSupport.h"

using wiretest::bytes;
using wiretest::hex;
using wiretest::parsed;
using wiretest::serialized;

// A structure of another component, made from a field table the same way: the shape of an
// upload envelope, whose entity is binary.
#define AT_FIELDS_TestEnvelope(F)                                                                                      \
    F(1, version, Version, String, void, Required, Plain)                                                              \
    F(7, entity, Entity, Binary, void, Required, Plain)                                                                \
    F(10, codex, Codex, I32, void, Optional, Plain)
// Version comes back in initWithVersion, the initialiser the last test calls. The ids 1, 7 and 10
// go out as the table gives them, gaps included, so changing one changes the bytes that test
// expects.
AT_DECLARE_STRUCT(TestEnvelope, "TestEnvelope", Version, AT_FIELDS_TestEnvelope)
AT_DEFINE_STRUCT(TestEnvelope)

namespace {

// Gives the event a string property under its own name and a number under "n", so both kinds of
// value are covered. An event named "n" would keep only the string, since a std::map built from a
// list keeps the first of two equal keys.
AtEvent makeEvent(const std::string& name, std::int64_t ts) {
    AtPropertyValue label;
    label.setString_value("label-" + name);
    AtPropertyValue count;
    count.setLong_value(3);
    return AtEvent::initWithName(name, std::map<std::string, AtPropertyValue> { { name, label }, { "n", count } }, 250,
                                 2, ts);
}

// Every structure of the schema, every field set.
AtUALogEntry fullEntry() {
    AtUALogEntry entry;
    // A fresh object already has fields 1 and 2 set to 0, as the byte vectors below show, so only
    // this value is given.
    AtClientStats stats;
    stats.setLast_request_spent_ms(120);
    entry.setClient_stats(stats);
    entry.setApp_info(
        AtAppInfo::initWithKey("appkey", "1.2", 7, "com.example.flow", 1, "3.6.7", "App Store", "cocos", "2.0", 4));
    entry.setDevice_info(AtDeviceInfo::initWithDevice_id(
        "udid", "md5", "02:00:00:00:00:00", "open", "iPhone7,2", "arm64", "iOS", "9.3",
        AtResolution::initWithHeight(1334, 750), true, "board", "brand", 1400000000000, "maker", "mid", "phone"));
    entry.setMisc_info(AtMiscInfo::initWithTime_zone(8, "zh", "CN", 30.5, 114.25, "中国移动", 40, "岚钱包", 2, "LTE"));
    entry.setActivate_msg(AtActivateMsg::initWithTs(1460000000000));
    // Events and game events go into separate lists with different names, so a mix-up of the two
    // would show: the round trip looks for "level" among the game events.
    entry.setInstant_msgs(std::vector<AtInstantMsg> {
        AtInstantMsg::initWithId("s1", std::vector<AtError> { AtError::initWithTs(1460000000100, "crash\nstack", 1) },
                                 std::vector<AtEvent> { makeEvent("tap", 1460000000200), makeEvent("buy", 5) },
                                 std::vector<AtEvent> { makeEvent("level", 6) }) });
    // The second session holds an empty page list and two absent values. The empty list is written
    // with a count of 0 and comes back empty; the absent ones are not written at all.
    entry.setSessions(std::vector<AtSession> {
        AtSession::initWithId("s1", 1460000000000, 1460000060000, 60000,
                              std::vector<AtPage> { AtPage::initWithPage_name("Home", 30000),
                                                    AtPage::initWithPage_name("Wallet", 30000) },
                              std::vector<AtLocation> { AtLocation::initWithLat(30.5, 114.25, 1460000000000) },
                              AtTraffic::initWithUpload_traffic(10, 20)),
        AtSession::initWithId("s2", 1, 2, 1, std::vector<AtPage> {}, std::nullopt, std::nullopt) });
    // The "gone" entry has no value but does have a number and a third argument, so a map element
    // with an absent member is covered too.
    AtImprint imprint = AtImprint::initWithProperty(
        std::map<std::string, AtImprintValue> { { "defcon", AtImprintValue::initWithValue("0", 5, "g1") },
                                                { "gone", AtImprintValue::initWithValue(std::nullopt, 6, "g2") } },
        2, "0123456789abcdef");
    entry.setImprint(imprint);
    entry.setId_tracking(AtIdTracking::initWithSnapshots(
        std::map<std::string, AtIdSnapshot> { { "idfv", AtIdSnapshot::initWithIdentity("ab", 1, 2) } },
        std::vector<AtIdJournal> { AtIdJournal::initWithDomain("idfv", std::nullopt, "ab", 1) }, "checksum"));
    entry.setActive_user(AtActiveUser::initWithProvider("phone", "13800000000"));
    entry.setControl_policy(AtControlPolicy::initWithLatent(AtLatent::initWithLatency(3, 900000)));
    // The negative number checks that the sign survives the map's 32-bit form: -5 goes out as FF
    // FF FF FB and must widen back to -5.
    entry.setGroup_info(std::map<std::string, std::int64_t> { { "RPT", 2 }, { "neg", -5 } });
    return entry;
}

} // namespace

TEST(AtSchemaTest, WritesTheKnownByteVectors) {
    struct Case {
        const char* what;
        fnd::Data actual;
        const char* expected;
    };
    AtResponse accepted;
    accepted.setResp_code(1);
    AtUALogEntry emptySessions;
    emptySessions.setSessions(std::vector<AtSession> {});
    // False is a value like any other once it is set: type 02, id 00 0A, one byte 00, then the
    // stop byte.
    AtDeviceInfo notJailbroken;
    notJailbroken.setIs_jailbroken(false);
    AtEvent twoProperties;
    AtPropertyValue one;
    one.setLong_value(1);
    // The value under "b" has nothing set, so after its key it is a lone stop byte; the second 00
    // at the end closes the event itself.
    twoProperties.setProperties(std::map<std::string, AtPropertyValue> { { "a", one }, { "b", AtPropertyValue() } });
    // The first vector reads: 0B 00 01 is string field 1, with length 2 and "ab"; 0A 00 02 is a
    // 64-bit field holding 1; 08 00 03 is a 32-bit field holding 2; 00 ends the structure. Numbers
    // are big-endian. These bytes are the wire contract, so a change in the schema that alters
    // them is a change of format.
    const Case cases[] = {
        { "IdSnapshot(\"ab\",1,2)", serialized(AtIdSnapshot::initWithIdentity("ab", 1, 2)),
          "0B 00 01 00 00 00 02 61 62 0A 00 02 00 00 00 00 00 00 00 01 08 00 03 00 00 00 02 00" },
        { "fresh ClientStats", serialized(AtClientStats()), "08 00 01 00 00 00 00 08 00 02 00 00 00 00 00" },
        { "Response resp_code=1", serialized(accepted), "08 00 01 00 00 00 01 00" },
        { "entry with an empty session list", serialized(emptySessions), "0F 00 07 0C 00 00 00 00 00" },
        { "DeviceInfo is_jailbroken=false", serialized(notJailbroken), "02 00 0A 00 00" },
        { "nothing set", serialized(AtEvent()), "00" },
        { "properties map of two entries", serialized(twoProperties),
          "0D 00 02 0B 0C 00 00 00 02 00 00 00 01 61 0A 00 02 00 00 00 00 00 00 00 01 00 00 00 00 01 62 00 00" },
    };
    for (const auto& c : cases) {
        // Both sides pass through hex, so spacing in the table does not matter and a failure
        // prints readable bytes.
        EXPECT_EQ(hex(c.actual), hex(bytes(c.expected))) << c.what;
    }
}

TEST(AtSchemaTest, FullyPopulatedEntryRoundTrips) {
    const AtUALogEntry entry = fullEntry();
    const fnd::Data data = serialized(entry);
    const AtUALogEntry back = parsed<AtUALogEntry>(data);
    // Every value comes back; flags too, except where a set field held an absent value, which
    // is not written and so comes back unset.
    EXPECT_EQ(back.description(), entry.description());
    EXPECT_EQ(serialized(back), data);
    EXPECT_TRUE(entry.sessions()->at(1).locationsIsSet());
    // After one trip no field is left that is set but absent, so from here on objects can be
    // compared directly rather than by description.
    EXPECT_EQ(parsed<AtUALogEntry>(serialized(back)), back);
    EXPECT_FALSE(back.sessions()->at(1).locationsIsSet());
    EXPECT_TRUE(back.sessions()->at(1).pages()->empty());
    EXPECT_FALSE(back.imprint()->property()->at("gone").value().has_value());
    EXPECT_EQ(back.instant_msgs()->at(0).game_events()->at(0).name(), "level");

    // Only the four required parts set: exactly those come back, every list absent.
    AtUALogEntry minimal;
    // The fresh statistics bring their two zero counters along, while the other three parts shrink
    // to a header and a stop byte, as in 0C 00 02 00.
    minimal.setClient_stats(AtClientStats());
    minimal.setApp_info(AtAppInfo());
    minimal.setDevice_info(AtDeviceInfo());
    minimal.setMisc_info(AtMiscInfo());
    EXPECT_EQ(hex(serialized(minimal)), "0C 00 01 08 00 01 00 00 00 00 08 00 02 00 00 00 00 00 0C 00 02 00 0C 00 03 00 "
                                        "0C 00 04 00 00");
    auto minimalBack = parsed<AtUALogEntry>(serialized(minimal));
    EXPECT_EQ(minimalBack, minimal);
    EXPECT_FALSE(minimalBack.sessionsIsSet());
    EXPECT_FALSE(minimalBack.sessions().has_value());
}

// A writer counts the list, set and map elements as a reader of its bytes does, so that it
// can keep what it writes within the reader's cap.
TEST(AtSchemaTest, AWriterCountsTheElementsAReaderTakes) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol writer(buffer);
    fullEntry().write(writer);
    const fnd::Data data = buffer->getBuffer();
    ASSERT_GT(writer.elementsWritten(), 10);
    // The two limits pin the count from both sides: a writer that counted too few would make the
    // first read throw, and one that counted too many would let the second read pass.
    for (const std::int64_t limit : { writer.elementsWritten(), writer.elementsWritten() - 1 }) {
        AtBinaryProtocol reader(std::make_shared<AtMemoryBuffer>(data));
        // The limit has to be in place before the read, which is where the elements are counted
        // against it.
        reader.setElementLimit(limit);
        AtUALogEntry read;
        if (limit == writer.elementsWritten()) {
            EXPECT_NO_THROW(read.read(reader));
        } else {
            EXPECT_THROW(read.read(reader), AtProtocolException);
        }
    }
}

TEST(AtSchemaTest, ReadTakesOnlyMatchingFieldsAndSkipsTheRest) {
    // Event: field 3 (duration) as i32, unknown field 9 as a nested structure, field 1 twice.
    auto event = parsed<AtEvent>(bytes("0B 00 01 00 00 00 01 61"          // name "a"
                                       "08 00 03 00 00 00 07"             // duration with the wrong type
                                       "0C 00 09 08 00 01 00 00 00 01 00" // unknown id
                                       "0B 00 01 00 00 00 01 62"          // name again: "b" wins
                                       "0A 00 05 00 00 00 00 00 00 00 09 00"));
    // Reading goes on past the mistyped and the unknown field, so the ts of 9 at the very end
    // shows that both were skipped by exactly their length. The event also lacks its required
    // properties, and read raises nothing: that check belongs to validate.
    EXPECT_EQ(event.name(), "b");
    EXPECT_FALSE(event.durationIsSet());
    EXPECT_EQ(event.ts(), 9);
    EXPECT_TRUE(event.tsIsSet());
    EXPECT_FALSE(event.propertiesIsSet());

    // Response: resp_code as a string is skipped and stays 0, the rest is read.
    auto response = parsed<AtResponse>(bytes("0B 00 01 00 00 00 01 31 0B 00 02 00 00 00 02 6F 6B 00"));
    EXPECT_FALSE(response.resp_codeIsSet());
    EXPECT_EQ(response.resp_code(), 0);
    EXPECT_EQ(response.msg(), "ok");

    // Session: traffic sent as a list is skipped whole.
    auto session = parsed<AtSession>(bytes("0F 00 07 0C 00 00 00 01 08 00 01 00 00 00 01 00 00"));
    // The skipped list holds one structure with an i32 inside. If the skip stopped short, the rest
    // of the element would be taken for fields of the session.
    EXPECT_FALSE(session.traffic().has_value());

    // DeviceInfo: resolution sent as an i32 leaves it absent.
    auto device = parsed<AtDeviceInfo>(bytes("08 00 09 00 00 00 01 00"));
    EXPECT_FALSE(device.resolutionIsSet());

    // A map key that occurs twice keeps the later value.
    auto imprint = parsed<AtImprint>(bytes("0D 00 01 0B 0C 00 00 00 02"
                                           "00 00 00 01 6B 0A 00 02 00 00 00 00 00 00 00 01 0B 00 03 00 00 00 00 00"
                                           "00 00 00 01 6B 0A 00 02 00 00 00 00 00 00 00 02 0B 00 03 00 00 00 00 00"
                                           "00"));
    // The map announces two entries, both under 6B ("k"), so the size after reading can be smaller
    // than the count on the wire.
    EXPECT_EQ(imprint.property()->size(), 1u);
    EXPECT_EQ(imprint.property()->at("k").ts(), 2);

    // Reading into a used object keeps what did not occur.
    AtResponse used;
    // This calls read on the object directly, because parsed starts from a new one.
    used.setMsg("kept");
    auto buffer = std::make_shared<AtMemoryBuffer>(bytes("08 00 01 00 00 00 01 00"));
    AtBinaryProtocol protocol(buffer);
    used.read(protocol);
    EXPECT_EQ(used.msg(), "kept");
    EXPECT_EQ(used.resp_code(), 1);
}

TEST(AtSchemaTest, SetFlagsDecideWhatIsWritten) {
    AtEvent event;
    event.setName(std::nullopt); // set, but absent: left out
    event.setDuration(0);
    EXPECT_TRUE(event.nameIsSet());
    // Duration is written although it is 0, since the flag decides and not the value; name is set
    // but has nothing to write.
    EXPECT_EQ(hex(serialized(event)), "0A 00 03 00 00 00 00 00 00 00 00 00");
    event.setDuration(5);
    event.unsetDuration();
    EXPECT_EQ(event.duration(), 5); // a number keeps its value
    event.setName("x");
    event.unsetName();
    EXPECT_FALSE(event.name().has_value()); // an object value is dropped
    EXPECT_EQ(hex(serialized(event)), "00");

    // The map of numbers: values beyond 32 bits are refused before the field is written.
    AtUALogEntry entry;
    // 4294967297 is 2^32 + 1, which would turn into 1 if it were cut to 32 bits, so the writer
    // refuses it.
    entry.setGroup_info(std::map<std::string, std::int64_t> { { "RPT", 4294967297 } });
    EXPECT_AT_THROW(serialized(entry), AtProtocolException,
                    "Value 4294967297 of 'group_info' key 'RPT' does not fit 32 bits");
    // The smallest 32-bit number still fits and goes out as 80 00 00 00. It is changed in place
    // through the accessor, and the field stays set from the call above.
    entry.group_info()->at("RPT") = -2147483648;
    EXPECT_EQ(hex(serialized(entry)), "0D 00 0C 0B 08 00 00 00 01 00 00 00 03 52 50 54 80 00 00 00 00");
}

TEST(AtSchemaTest, ValidateNamesTheFirstMissingRequiredField) {
    EXPECT_AT_THROW(parsed<AtEvent>(bytes("00")).validate(), AtProtocolException, "Required field 'name' is not set.");
    AtEvent event;
    event.setName("n");
    EXPECT_AT_THROW(event.validate(), AtProtocolException, "Required field 'properties' is not set.");
    // An absent value is enough here: validate looks at the flag, so the complaint moves on to ts,
    // the next required field.
    event.setProperties(std::nullopt);
    EXPECT_AT_THROW(event.validate(), AtProtocolException, "Required field 'ts' is not set.");
    event.setTs(1);
    EXPECT_NO_THROW(event.validate());

    EXPECT_AT_THROW(AtIdJournal().validate(), AtProtocolException, "Required field 'domain' is not set.");
    EXPECT_NO_THROW(AtIdJournal::initWithDomain("mc", std::nullopt, "x", 1).validate());
    EXPECT_AT_THROW(AtUALogEntry().validate(), AtProtocolException, "Required field 'client_stats' is not set.");
    EXPECT_AT_THROW(AtLatent().validate(), AtProtocolException, "Required field 'latency' is not set.");
    // This passes without any setter because the counters count as set from construction.
    EXPECT_NO_THROW(AtClientStats().validate());
    EXPECT_NO_THROW(AtDeviceInfo().validate());
    EXPECT_NO_THROW(AtControlPolicy().validate());
    try {
        AtResponse().validate();
    } catch (const AtProtocolException& e) {
        EXPECT_EQ(e.name(), "TProtocolException");
    }
}

TEST(AtSchemaTest, DescriptionPrintsEveryFieldInIdOrder) {
    // Doubles print with six decimals, even whole ones such as 1.000000, while integers print
    // plain.
    EXPECT_EQ(AtLocation::initWithLat(30.5, 1, 2).description(), "Location(lat:30.500000,lng:1.000000,ts:2)");
    AtResponse response;
    response.setResp_code(1);
    // Unset fields are printed too. An absent string keeps its quotes around (null), and an absent
    // structure or list has none.
    EXPECT_EQ(response.description(), "Response(resp_code:1,msg:\"(null)\",imprint:(null))");
    // Map entries come in key order, "e" before "n", each followed by a semicolon and a blank, the
    // last one included.
    EXPECT_EQ(makeEvent("e", 9).description(),
              "Event(name:\"e\",properties:{e = PropertyValue(string_value:\"label-e\",long_value:0); "
              "n = PropertyValue(string_value:\"(null)\",long_value:3); },duration:250,acc:2,ts:9)");
    AtSession session = AtSession::initWithId("s", 1, 2, 3, std::vector<AtPage> { AtPage::initWithPage_name("P", 4) },
                                              std::nullopt, std::nullopt);
    EXPECT_EQ(session.description(), "Session(id:\"s\",start_time:1,end_time:2,duration:3,"
                                     "pages:(Page(page_name:\"P\",duration:4)),locations:(null),traffic:(null))");
    AtDeviceInfo device;
    // A flag prints as 1, not as true; the commas in the search text keep it from matching part of
    // another field.
    device.setIs_jailbroken(true);
    EXPECT_NE(device.description().find(",is_jailbroken:1,"), std::string::npos);
}

TEST(AtSchemaTest, KeyedArchiveKeepsSetFieldsAndEntryKinds) {
    const AtUALogEntry entry = fullEntry();
    auto data = fnd::archivedData(fnd::archiveObject(entry));
    ASSERT_TRUE(data) << data.error()->debugDescription();
    auto back = fnd::unarchiveRootObject<AtUALogEntry>(*data);
    ASSERT_TRUE(back) << back.error()->debugDescription();
    // The archive can be compared with the original directly, unlike the wire form: a field set to
    // an absent value is stored as nil rather than left out.
    EXPECT_EQ(*back, entry);

    // Keys are the field names; only set fields are encoded; kinds follow the field types.
    AtMiscInfo misc;
    misc.setAccess_type(2);
    misc.setLatitude(1.5);
    // This counts among the four entries expected below, although it has no value.
    misc.setLanguage(std::nullopt);
    misc.setLatency(7);
    auto archived = fnd::archiveObject(misc);
    const auto& entries = archived.object()->entries;
    EXPECT_EQ(archived.object()->className, "AtMiscInfo");
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at("access_type").kind, fnd::ArchiveEntryKind::Integer);
    EXPECT_EQ(entries.at("latitude").kind, fnd::ArchiveEntryKind::Double);
    EXPECT_EQ(entries.at("latency").kind, fnd::ArchiveEntryKind::Int32);
    EXPECT_TRUE(entries.at("language").value.isNil());
    EXPECT_EQ(AtActivateMsg::kClassName, std::string("AtActivateMsg"));
    EXPECT_EQ(fnd::archiveObject(AtActivateMsg::initWithTs(1)).object()->entries.at("ts").kind,
              fnd::ArchiveEntryKind::Int64);

    // Decoding starts from nothing set: a ClientStats archive without counters has none set.
    auto emptyStats = fnd::archivedData(fnd::KeyedArchiver("AtClientStats").finish());
    auto stats = fnd::unarchiveRootObject<AtClientStats>(*emptyStats);
    ASSERT_TRUE(stats);
    EXPECT_FALSE(stats->successful_requestsIsSet());

    // A nested value of the wrong class or kind fails the whole decoding.
    fnd::KeyedArchiver wrong("AtResponse");
    // A latent structure is stored under the key where a response expects its imprint.
    wrong.encodeObject(fnd::archiveObject(AtLatent()), "imprint");
    EXPECT_ERROR(fnd::unarchiveRootObject<AtResponse>(*fnd::archivedData(wrong.finish())).error(),
                 fnd::kArchiveErrorDomain, static_cast<int64_t>(fnd::ArchiveErrorCode::WrongType));
    fnd::KeyedArchiver wrongKind("AtResponse");
    // resp_code is an integer field, so a double under its key is refused even though 1 would
    // convert without loss.
    wrongKind.encodeDouble(1, "resp_code");
    EXPECT_ERROR(fnd::unarchiveRootObject<AtResponse>(*fnd::archivedData(wrongKind.finish())).error(),
                 fnd::kArchiveErrorDomain, static_cast<int64_t>(fnd::ArchiveErrorCode::WrongType));
}

TEST(AtSchemaTest, StructuresOfOtherComponentsCarryBinaryFields) {
    // FF can never occur in valid UTF-8, and the 00 would cut a C string short, so these two bytes
    // show that the entity is carried by length and untouched.
    const auto envelope = TestEnvelope::initWithVersion("V1.0", fnd::Data { 0xFF, 0x00 }, 1);
    const auto data = serialized(envelope);
    // Binary shares type byte 0B with strings. Id 10 appears as 00 0A.
    EXPECT_EQ(hex(data), "0B 00 01 00 00 00 04 56 31 2E 30 0B 00 07 00 00 00 02 FF 00 08 00 0A 00 00 00 01 00");
    const auto back = parsed<TestEnvelope>(data); // binary is not text: any bytes are taken
    EXPECT_EQ(back, envelope);
    EXPECT_EQ(back.description(), "TestEnvelope(version:\"V1.0\",entity:<ff00>,codex:1)");
    auto archived = fnd::unarchiveRootObject<TestEnvelope>(*fnd::archivedData(fnd::archiveObject(envelope)));
    ASSERT_TRUE(archived);
    EXPECT_EQ(*archived, envelope);
}
