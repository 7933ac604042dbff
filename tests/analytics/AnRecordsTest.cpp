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
    EXPECT_TRUE(t->hasGPSInfo());
    EXPECT_EQ(t->gps_time, 1767225600123);
    EXPECT_EQ(*back[3], *terminate); // same class and time
    EXPECT_FALSE(*back[2] == *terminate);
}

TEST_F(AnRecordsTest, DamagedArchivesLoseOnlyWhatIsDamaged) {
    EXPECT_TRUE(unarchiveRecords(fnd::Data { 1, 2, 3 }).empty());
    // An object of a class that is no record is skipped; the others stay.
    fnd::KeyedArchiver stranger("NSObject");
    auto event = std::make_shared<AnEvent>();
    event->event_id = "e";
    auto data = fnd::archivedData(fnd::ArchiveValue(fnd::ArchiveValue::Array { stranger.finish(), event->archive() }));
    ASSERT_TRUE(data);
    auto back = unarchiveRecords(*data);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(dynamic_cast<AnEvent*>(back[0].get())->event_id, "e");
}

TEST_F(AnRecordsTest, AttributeCleaning) {
    fnd::LogCapture log;
    EXPECT_FALSE(AnEkv::initWithId("e", std::nullopt, { { "ts", std::string("1") } }, false));
    EXPECT_TRUE(log.contains("保留字段"));

    TallyAttributes values { { "n", int64_t { 3 } }, { std::string(130, 'k'), std::string(300, 'v') } };
    auto ekv = AnEkv::initWithId("e", std::nullopt, values, false);
    ASSERT_TRUE(ekv);
    ASSERT_EQ(ekv->values.size(), 1u); // the number is left out of an "ekv" event
    EXPECT_EQ(ekv->values.begin()->first.size(), 128u);
    EXPECT_EQ(std::get<std::string>(ekv->values.begin()->second).size(), 256u);
    EXPECT_TRUE(log.contains("key's max length 128"));

    auto gkv = AnEkv::initWithId("e", std::nullopt, values, true);
    EXPECT_EQ(gkv->type, "gkv");
    EXPECT_EQ(gkv->values.size(), 2u); // a game event takes any value
}

} // namespace
