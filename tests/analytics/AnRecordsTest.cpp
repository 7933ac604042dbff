/*
 * Checks the analytics records in three forms: the cache archive, the attribute dictionary and the
 * log text. The archive tests write mixed records and read them back, damaged input included; the
 * others set fields, then look at the cleaned values and at the warnings caught by a LogCapture.
 * That capture must exist before the call whose output is checked.
 */
#include "AnalyticsTestSupport.h"

#include "analytics/AnRecords.h"
#include "platform/foundation/Log.h"

namespace {

using AnRecordsTest = antest::AnalyticsTest;

TEST_F(AnRecordsTest, RecordsSurviveTheCacheArchiveWithEveryField) {
    auto event = std::make_shared<AnEvent>();
    event->event_id = "pay";
    event->label = "ok";
    event->acc = int64_t { 1 } << 40; // 64-bit counts keep their 64 bits
    // Larger than 4294967295, so a 32-bit duration would not survive.
    event->du = 5000000000;
    event->session_id = "S1";
    auto ekv = AnEkv::initWithId("buy", std::string("order"), { { "sku", std::string("x") } }, false);
    ekv->du = 1500;
    auto error = std::make_shared<AnError>();
    error->context = "boom\nstack";
    auto terminate = std::make_shared<AnTerminate>(12.5);
    terminate->pageViews = { { "home", 3 }, { "wallet", 9 } };
    terminate->latitude = 39.9;
    terminate->longitude = 116.4;
    terminate->gps_time = 1767225600123;

    // Four classes share one archive; the casts below show that each record returns as its own
    // class and in its old place.
    auto data = archiveRecords({ event, ekv, error, terminate });
    ASSERT_TRUE(data);
    auto back = unarchiveRecords(*data);
    ASSERT_EQ(back.size(), 4u);
    auto* e = dynamic_cast<AnEvent*>(back[0].get());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->acc, int64_t { 1 } << 40);
    EXPECT_EQ(e->du, 5000000000);
    EXPECT_EQ(e->label, "ok");
    EXPECT_EQ(e->session_id, "S1");
    // The test never sets the time, so this compares with what the new event already held.
    EXPECT_EQ(e->ts, event->ts);
    auto* k = dynamic_cast<AnEkv*>(back[1].get());
    ASSERT_TRUE(k);
    EXPECT_EQ(k->key, "order");
    EXPECT_EQ(std::get<std::string>(k->values.at("sku")), "x");
    EXPECT_EQ(k->du, 1500);
    EXPECT_EQ(dynamic_cast<AnError*>(back[2].get())->context, "boom\nstack");
    auto* t = dynamic_cast<AnTerminate*>(back[3].get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pageViews, terminate->pageViews);
    // Holds because latitude, longitude and time were all set before archiving.
    EXPECT_TRUE(t->hasGPSInfo());
    EXPECT_EQ(t->gps_time, 1767225600123);
    EXPECT_EQ(*back[3], *terminate); // same class and time
    // Records of different classes are unequal.
    EXPECT_FALSE(*back[2] == *terminate);
}

TEST_F(AnRecordsTest, DamagedArchivesLoseOnlyWhatIsDamaged) {
    // Bytes that form no archive give an empty list rather than a failure.
    EXPECT_TRUE(unarchiveRecords(fnd::Data { 1, 2, 3 }).empty());
    // An object of a class that is no record is skipped; the others stay.
    fnd::KeyedArchiver stranger("NSObject");
    auto event = std::make_shared<AnEvent>();
    event->event_id = "e";
    // Built by hand because a foreign object has no place in a list of records.
    auto data = fnd::archivedData(fnd::ArchiveValue(fnd::ArchiveValue::Array { stranger.finish(), event->archive() }));
    ASSERT_TRUE(data);
    auto back = unarchiveRecords(*data);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(dynamic_cast<AnEvent*>(back[0].get())->event_id, "e");
}

TEST_F(AnRecordsTest, AttributeCleaning) {
    fnd::LogCapture log;
    // "ts" is a reserved name: the whole event is refused, and the log says so in Chinese.
    EXPECT_FALSE(AnEkv::initWithId("e", std::nullopt, { { "ts", std::string("1") } }, false));
    EXPECT_TRUE(log.contains("保留字段"));

    // One number, and one text pair over both limits: the key is cut from 130 to 128 and the value
    // from 300 to 256.
    TallyAttributes values { { "n", int64_t { 3 } }, { std::string(130, 'k'), std::string(300, 'v') } };
    auto ekv = AnEkv::initWithId("e", std::nullopt, values, false);
    ASSERT_TRUE(ekv);
    ASSERT_EQ(ekv->values.size(), 1u); // the number is left out of an "ekv" event
    EXPECT_EQ(ekv->values.begin()->first.size(), 128u);
    EXPECT_EQ(std::get<std::string>(ekv->values.begin()->second).size(), 256u);
    EXPECT_TRUE(log.contains("key's max length 128"));

    // The last argument selects the game type, which keeps the number as well as the text.
    auto gkv = AnEkv::initWithId("e", std::nullopt, values, true);
    EXPECT_EQ(gkv->type, "gkv");
    EXPECT_EQ(gkv->values.size(), 2u); // a game event takes any value
}

TEST_F(AnRecordsTest, DictionaryForms) {
    fnd::LogCapture log;
    auto event = std::make_shared<AnEvent>();
    event->event_id = "pay";
    event->label = std::string(300, 'l');
    event->acc = 2;
    event->session_id = "S1";
    // The fraction is above one half, so the whole-second check below tells cutting (600 at the
    // end) from rounding (601).
    event->ts = 1767225600.7;
    auto form = event->attributes();
    EXPECT_EQ(*form.at("tag").text(), "pay");
    EXPECT_EQ(form.at("label").text()->size(), 256u); // cut, with a warning
    // The warning quotes the label in full, though the form holds only 256 characters of it.
    EXPECT_TRUE(log.contains("(Warning) Tally event label (" + std::string(300, 'l') + ") max bytes length > 256"));
    EXPECT_EQ(*form.at("ts").integer(), 1767225600); // whole seconds
    EXPECT_EQ(*form.at("acc").integer(), 2);
    EXPECT_FALSE(form.count("du")); // only from 1
    EXPECT_FALSE(form.count("values"));
    EXPECT_EQ(*form.at("session_id").text(), "S1");
    EXPECT_TRUE(form.count("date") && form.count("time"));

    // Cleared so that the next check can't be met by the event's warnings.
    log.clear();
    // Filled directly, without initWithId and its cleaning, so it is attributes() that must leave
    // out the number.
    AnEkv kv;
    kv.id = "buy";
    kv.values = { { "n", int64_t { 3 } }, { "sku", std::string("x") } };
    kv.du = 1500;
    form = kv.attributes();
    EXPECT_EQ(*form.at("id").text(), "buy");
    // Attribute values sit at the top level of the form under their own keys, beside "id" and
    // "du".
    EXPECT_EQ(*form.at("sku").text(), "x");
    EXPECT_FALSE(form.count("n")); // a number is left out of an "ekv" event, with the 64-byte wording
    EXPECT_TRUE(log.contains("key's max length 64 and value's max length 256"));
    EXPECT_EQ(*form.at("du").integer(), 1500);
    EXPECT_FALSE(form.count("date"));

    AnError error;
    error.context = "boom";
    form = error.attributes();
    EXPECT_EQ(*form.at("message_type").text(), "error");
    EXPECT_EQ(*form.at("context").text(), "boom");

    AnTerminate terminate(12.5);
    terminate.pageViews = { { "home", 3 } };
    form = terminate.attributes();
    // The constructor's argument comes out as the duration.
    EXPECT_EQ(*form.at("duration").real(), 12.5);
    EXPECT_EQ(form.at("activities").array()->size(), 1u);
    EXPECT_FALSE(form.count("lat") || form.count("gps_time")); // no location
    terminate.latitude = 39.9;
    terminate.longitude = 116.4;
    terminate.gps_time = 5;
    // The form is a snapshot, so it has to be made again after the location is set.
    form = terminate.attributes();
    EXPECT_EQ(*form.at("lat").real(), 39.9);
    EXPECT_EQ(*form.at("gps_time").integer(), 5);
}

TEST_F(AnRecordsTest, MutableArraysDescribeAddressesAndHashesOnly) {
    const std::vector<AnRecord> empty;
    // The header holds the number passed in, the element count and the address of the vector
    // itself, so the expected text must use the same vector object.
    EXPECT_EQ(mutableArrayDescription(empty, 1, [](const AnRecord& r) { return r->hash(); }),
              fnd::stringFormat("<1,0,%p>,", static_cast<const void*>(&empty)));
    auto first = std::make_shared<AnError>();
    // The hash is the time cut to whole seconds, hence 7. For the second record, 4294967297 is
    // 2^32 + 1, which leaves 1.
    first->ts = 7.9;
    auto second = std::make_shared<AnError>();
    second->ts = 4294967297; // cut to 32 bits: 1
    const std::vector<AnRecord> two { first, second };
    EXPECT_EQ(mutableArrayDescription(two, 3, [](const AnRecord& r) { return r->hash(); }),
              fnd::stringFormat("<3,2,%p>,[%p--7] [%p--1] ", static_cast<const void*>(&two),
                                static_cast<const void*>(first.get()), static_cast<const void*>(second.get())));

    // A session record's page views are logged so: their names do not appear.
    Tally::setLogEnabled(true);
    fnd::LogCapture log;
    AnTerminate terminate(3);
    terminate.pageViews = { { "secret-page", 3 } };
    terminate.outputUMLog();
    // One page view is counted, and the text goes on with an address instead of the page's name.
    EXPECT_TRUE(log.contains(",pageViews=<1,1,"));
    EXPECT_FALSE(log.contains("secret-page"));
}

} // namespace
