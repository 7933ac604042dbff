/*
 * Tests two kinds of message row and the models that fill them. The first part checks how a time
 * string becomes a clock time, a month and day, or nothing, with the current time and the zone
 * passed in so that the result does not depend on the device. The rest fills cells from JSON
 * models and then fills the same cell again, because a reused row must not keep the picture, dot
 * or layout of the message before.
 */
#include "screens/unlinked/KQMsgCell.h"
#include "screens/unlinked/KQSystemMessageCell.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

TEST(MessageTimes, ClockTimeForTodayAndMonthDayOtherwiseByLocalDay) {
    const fnd::TimeZone shanghai = fnd::TimeZone::fixed(8 * 3600);
    // Noon is four hours after the epoch, so the epoch itself is 08:00 in Shanghai, which is
    // midnight UTC.
    const double noon = fnd::kTestEpoch + 4 * 3600;    // 2026-01-01 12:00 in Shanghai
    const double past = fnd::kTestEpoch + 16 * 60;     // 2026-01-01 08:16, 00:16 in London
    const double early = fnd::kTestEpoch - 7.5 * 3600; // 2026-01-01 00:30 in Shanghai
    struct Case {
        const char* time;
        double now;
        const char* shown;
    } cases[] = {
        { "2026-01-01 08:05:00.000", noon, "08:05" },
        { "2026-01-01 08:05:00.5", noon, "08:05" },       // a fraction of any length
        { "2025-12-31 08:05:00.000", noon, "12月31日" },  // yesterday
        { "2025-12-31 23:50:00.000", early, "12月31日" }, // same day in UTC, the day before here
        { "2026-01-01 00:10:00.000", early, "00:10" },
        { "2026-01-01 00:10:00.000", past, "00:10" },
        { "2026-01-01 08:05:00", noon, "" }, // no fraction: not the form
        { "2026-01-01 08:05:00 CST", noon, "" },
        { "2026-02-30 08:05:00.000", noon, "" },
        { "", noon, "" },
        { "今天", noon, "" },
    };
    // The day is compared in the zone passed in. For "past", 00:10 in Shanghai is still 31
    // December in UTC, yet it counts as today. A date that does not exist, such as 30 February,
    // gives an empty text and is not moved into March.
    for (const auto& c : cases) {
        EXPECT_EQ(KQMsgCell::timeText(c.time, c.now, shanghai), c.shown) << c.time;
    }
}

TEST(MessageCells, EntityFillsTheRowAndAnEmptyIconClearsThePicture) {
    ui::Screen::main().configure({ 375, 667 }, 2);
    auto cell = std::make_shared<KQMsgCell>();
    auto withIcon = KQMsgEntity::EntityWithDictionary(
        { { "title", "系统通知" }, { "icon", "fanhui" }, { "content", "欢迎使用" }, { "time", "bad" } });
    cell->setEntity(withIcon);
    EXPECT_EQ(cell->labelTitle()->text(), "系统通知");
    EXPECT_EQ(cell->labelContent()->text(), "欢迎使用");
    EXPECT_EQ(cell->labelTime()->text(), "");
    EXPECT_TRUE(cell->imageViewIcon()->image());
    EXPECT_EQ(cell->entity(), withIcon);

    // The number 5 as content must come out as the text "5", and the missing time must do no harm.
    auto plain = KQMsgEntity::EntityWithDictionary({ { "title", "活动" }, { "icon", "" }, { "content", 5 } });
    cell->setEntity(plain);
    EXPECT_FALSE(cell->imageViewIcon()->image());
    EXPECT_EQ(cell->labelContent()->text(), "5");
    // This drops the last owner of the entity; whoever fills a row has to keep its entity for as
    // long as entity() is needed.
    plain.reset();
    EXPECT_FALSE(cell->entity()) << "the row does not keep its entity alive";
}

TEST(MessageCells, SystemMessageModelTakesTheIdAndTheStatus) {
    auto model = KQSystemmessageModel::initWithDic(nlohmann::json { { "id", "77" },
                                                                    { "status", "1" },
                                                                    { "send", "邀请好友" },
                                                                    { "createtime", "2016-04-28+08:13:34" },
                                                                    { "x", 1 } });
    EXPECT_EQ(model->msgId, "77");
    // The status may come as a string or as a number: "1" is read as 1, and the plain 0 below as
    // 0. The unknown key "x" is ignored.
    EXPECT_EQ(model->status, 1);
    EXPECT_EQ(model->send, "邀请好友");
    EXPECT_EQ(KQSystemmessageModel::initWithDic({ { "status", 0 } })->status, 0);
}

TEST(MessageCells, UnreadDotAndSentenceFollowEachFill) {
    ui::Screen::main().configure({ 375, 667 }, 2);
    auto cell = KQSystemMessageCell::make("cell");
    cell->setFrame({ 0, 0, 375, 80 });
    auto fill = [&](const char* status) {
        auto model = KQSystemmessageModel::initWithDic(
            { { "status", status }, { "send", "签到" }, { "createtime", "2016-04-28+08:13:34" } });
        KQSystemMessageCell::setLBCellModel(*model, *cell);
        // Layout has to run here, since the checks below read frames as well as texts.
        cell->layoutIfNeeded();
    };
    fill("1");
    EXPECT_TRUE(cell->unreadV()->isHidden());
    EXPECT_EQ(cell->desLb()->text(), "参与签到的活动得到流量");
    EXPECT_EQ(cell->timeLb()->text(), "2016-04-28 08:13:34");
    EXPECT_DOUBLE_EQ(cell->desLb()->frame().x(), 12);
    EXPECT_EQ(cell->selectionStyle(), ui::TableViewCellSelectionStyle::None);

    fill("0");
    EXPECT_FALSE(cell->unreadV()->isHidden()) << "a reused row shows the dot again";
    // With the dot shown the sentence starts at 24 instead of 12, while its right edge stays 14
    // from the side, so it gets narrower and does not shift as a whole.
    EXPECT_DOUBLE_EQ(cell->desLb()->frame().x(), 24);
    EXPECT_DOUBLE_EQ(cell->desLb()->frame().maxX(), 375 - 14);
    EXPECT_DOUBLE_EQ(cell->timeLb()->frame().y(), cell->desLb()->frame().maxY() + 5);

    fill("1");
    EXPECT_DOUBLE_EQ(cell->desLb()->frame().x(), 12) << "the sentence moves back, no constraint is left over";
}

} // namespace
