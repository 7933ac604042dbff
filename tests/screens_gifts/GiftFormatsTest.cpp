/*
 * Checks the gift screens' text, address and inset functions and the models built from server
 * fields, all without showing a view. Most tests run a table of inputs with the exact result
 * beside each, so a change of format shows up as one failing row. Month grouping is compared
 * through a short text of ids and bars made by two small helpers. The model tests fix which server
 * key fills which field and what happens to missing, unknown or non-text values.
 */
#include "screens/gifts/GiftFormats.h"
#include "screens/gifts/KQActiveModel.h"
#include "screens/gifts/KQFlowInfoItem.h"
#include "screens/gifts/KQMyGiftBoxItem.h"

#include "platform/foundation/DateFormatter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// Ids count up from 1 in the order given, so the digits in an expected shape are positions in the
// input list.
KQFlowInfoItem::Group itemsAt(std::initializer_list<const char*> times) {
    KQFlowInfoItem::Group items;
    int id = 1;
    for (const char* time : times) {
        items.push_back(KQFlowInfoItem::itemWithDictionary({ { "id", std::to_string(id++) }, { "createtime", time } }));
    }
    return items;
}

// The ids of each group, "1,2|3".
std::string shape(const std::vector<KQFlowInfoItem::Group>& groups) {
    std::string text;
    for (const auto& group : groups) {
        text += text.empty() ? "" : "|";
        for (size_t i = 0; i < group.size(); ++i) {
            text += (i ? "," : "") + group[i]->flowId;
        }
    }
    return text;
}

TEST(MonthGroupsTest, OnlyNeighboursOfOneMonthShareAGroup) {
    struct Case {
        std::initializer_list<const char*> times;
        const char* groups;
        const char* titles; // of each group's first item
    };
    // Items are compared with their neighbour only and are never sorted. In the second row a
    // February item stands between two March ones, which gives three groups and the title of March
    // twice.
    const Case cases[] = {
        { { "2016-03-20+10:00:00.0", "2016-03-02+09:00:00.0", "2016-02-28+08:00:00.0" }, "1,2|3", "03月02月" },
        { { "2016-03-20+10:00:00.0", "2016-02-28+08:00:00.0", "2016-03-01+08:00:00.0" }, "1|2|3", "03月02月03月" },
        { { "2016-03-20+10:00:00.0", "2015-03-20+10:00:00.0" }, "1|2", "03月03月" }, // same month, other year
        // A time without its "-" fields stands alone and names no month.
        { { "2016-03-20+10:00:00.0", "garbage", "2016-03-01+08:00:00.0" }, "1|2|3", "03月03月" },
        { { "", "" }, "1|2", "" },
        { {}, "", "" },
    };
    for (const Case& test : cases) {
        auto groups = KQFlowInfoItem::monthGroups(itemsAt(test.times));
        EXPECT_EQ(shape(groups), test.groups);
        std::string titles;
        for (const auto& group : groups) {
            // Taking the front item relies on no group being empty; an empty input has to give no
            // groups at all.
            titles += group.front()->monthTitle();
        }
        EXPECT_EQ(titles, test.titles);
    }
}

TEST(GiftFormatsTest, MessageTimes) {
    const std::pair<const char*, const char*> cases[] = {
        { "2016-05-03+10:21:09.0", "2016-05-03 10:21:09" },
        { "2016-05-03+10:21:09", "2016-05-03 10:21:09" },
        { "2016-05-03 10:21:09.5", "2016-05-03 10:21:09" }, // no "+": only the fraction goes
        { "2016", "2016" },
        { "+", " " },
        { "", "" },
    };
    for (const auto& [time, shown] : cases) {
        EXPECT_EQ(gifts::messageTimeText(time), shown) << time;
    }
}

TEST(GiftFormatsTest, EnvelopeListInsetFollowsTheOffsetAtBothEnds) {
    const double H = 1000, F = 500; // the end offset H - F is 500
    struct Case {
        double y;
        std::optional<ui::EdgeInsets> inset;
    };
    // Up to 40 the top inset is the negative offset; beyond that it stays at -40, with -10 at the
    // bottom. Near the end both grow: at 495 the top is -495 and the bottom -(1000 - 500 - 10) =
    // -490. Outside 0 to 500 there is no inset to set.
    const Case cases[] = {
        { 0, ui::EdgeInsets { 0, 0, -10, 0 } },
        { 20, ui::EdgeInsets { -20, 0, -10, 0 } },
        { 40, ui::EdgeInsets { -40, 0, -10, 0 } },
        { 300, ui::EdgeInsets { -40, 0, -10, 0 } },
        { H - F - 5, ui::EdgeInsets { -(H - F - 5), 0, -(H - F - 10), 0 } },
        { H - F, ui::EdgeInsets { -(H - F), 0, -(H - F - 10), 0 } },
        { H - F + 1, std::nullopt }, // pulled past the end
        { -5, std::nullopt },        // pulled down
    };
    for (const Case& test : cases) {
        EXPECT_EQ(gifts::envelopeListInset(test.y, H, F), test.inset) << test.y;
    }
}

TEST(GiftFormatsTest, HistoryWindowRunsTwelveMonthsBackToToday) {
    double now = *fnd::DateFormatter("yyyy-MM-dd HH:mm:ss").date("2026-03-31 08:09:10");
    gifts::HistoryWindow window = gifts::historyWindow(now);
    // Only year, month and time of the start are checked, not its day. The first ten characters
    // are the date, so the rest from position 10 is the time of day, which the end of the window
    // does not carry.
    EXPECT_EQ(window.begin.substr(0, 7), "2025-03");
    EXPECT_EQ(window.begin.substr(10), " 08:09:10");
    EXPECT_EQ(window.end, "2026-03-31");
}

TEST(GiftFormatsTest, ActivityPagesGetTheProfileEachValueEscaped) {
    // The "&" and "=" inside the address would split the query if they were left as they are;
    // escaped they become "%26" and "%3D". The empty qq has to vanish, and birthDay and headImg
    // appear in lower case as parameter names.
    const KQDataStorage::Info profile = { { "uname", "13800138000" },
                                          { "address", "上海&x=1" },
                                          { "birthDay", "1990-05-01" },
                                          { "qq", "" },
                                          { "headImg", "http://h.example/a.png?s=1" } };
    struct Case {
        const char* address;
        const char* page;
    };
    const Case cases[] = {
        { "www.example.com/a",
          "http://www.example.com/a?phone=13800138000&address=%E4%B8%8A%E6%B5%B7%26x%3D1&birthday=1990-05-01"
          "&headimg=http%3A%2F%2Fh.example%2Fa.png%3Fs%3D1" },
        { "https://e.example/act?id=3",
          "https://e.example/act?id=3&phone=13800138000&address=%E4%B8%8A%E6%B5%B7%26x%3D1&birthday=1990-05-01"
          "&headimg=http%3A%2F%2Fh.example%2Fa.png%3Fs%3D1" },
    };
    for (const Case& test : cases) {
        EXPECT_EQ(gifts::activityPageAddress(test.address, profile), test.page) << test.address;
    }
    // No qq, no sex: neither parameter.
    EXPECT_EQ(gifts::activityPageAddress("a.example", { { "uname", "1" }, { "qq", "" } }), "http://a.example?phone=1");
}

TEST(GiftFormatsTest, EnvelopeTexts) {
    // The date is the first ten characters, and a shorter text is kept whole. In the third case
    // "2016年05月03" is ten characters but fourteen bytes in UTF-8, so a cut by bytes would end too
    // early.
    EXPECT_EQ(gifts::sendDateText("2016-05-03+10:21:09.0"), "赠送时间:2016-05-03");
    EXPECT_EQ(gifts::sendDateText("2016-05"), "赠送时间:2016-05");
    EXPECT_EQ(gifts::sendDateText("2016年05月03日 10:21"), "赠送时间:2016年05月03") << "cut on characters";
    // An empty receiver is replaced by a fixed name, so the line never ends after "赠给".
    EXPECT_EQ(gifts::receiverText(""), "赠给岚枢科技");
    EXPECT_EQ(gifts::receiverText("18912345678"), "赠给18912345678");
    EXPECT_FALSE(gifts::answeredField("code")) << "no answer is being handled";
}

TEST(GiftModelsTest, ModelsTakeTheirKeysAndIgnoreOthers) {
    // The state arrives as a number here and is stored as the text "1", so later comparisons only
    // have to deal with text.
    auto activity = KQActiveModel::initWidthDictionary(
        { { "title", "签到" }, { "desc", "每天" }, { "createTime", "2016-01-01" }, { "state", 1 }, { "extra", "x" } });
    EXPECT_EQ(activity->description(), "签到,每天,2016-01-01");
    EXPECT_EQ(activity->state, "1");
    EXPECT_FALSE(activity->isRunning());
    EXPECT_FALSE(activity->valueForKey("extra"));
    for (const char* state : { "1", "2", "" }) {
        EXPECT_FALSE(KQActiveModel::initWidthDictionary({ { "state", state } })->isRunning()) << state;
    }
    EXPECT_TRUE(KQActiveModel::initWidthDictionary({ { "state", "0" } })->isRunning());
    // An object where an array is expected gives an empty list, not an error.
    EXPECT_TRUE(KQActiveModel::modelsFromArray(nlohmann::json::object()).empty());

    // The fields are named differently from the keys that fill them: hongbao gives flowId, tname
    // the title, fname the content and createTime the time. A next_type of "0" means unused.
    auto envelope = KQMyGiftBoxItem::ItemWithDictionary({ { "hongbao", "H1" },
                                                          { "tname", "t" },
                                                          { "fname", "f" },
                                                          { "createTime", "c" },
                                                          { "next_type", "0" },
                                                          { "volume", "100" } });
    EXPECT_EQ(envelope->flowId(), "H1");
    EXPECT_EQ(envelope->title(), "t");
    EXPECT_EQ(envelope->content(), "f");
    EXPECT_EQ(envelope->time(), "c");
    EXPECT_TRUE(envelope->isUnused());
    // A key that is missing leaves its field empty.
    EXPECT_TRUE(KQMyGiftBoxItem::ItemWithDictionary({ { "hongbao", "H2" } })->to().empty());
    EXPECT_FALSE(KQMyGiftBoxItem::ItemWithDictionary({ { "next_type", "1" } })->isUnused());

    auto message = KQFlowInfoItem::itemWithDictionary(
        { { "id", "7" }, { "volume", "100" }, { "send", "小岚" }, { "status", "0" }, { "from", "138" } });
    EXPECT_EQ(message->flowId, "7");
    EXPECT_EQ(message->itemText(), "收到好友小岚赠送的流量");
    EXPECT_TRUE(message->isUnread());
    // Unread is worked out from the status at each call, so changing the field is enough to mark a
    // message as read.
    message->status = "1";
    EXPECT_FALSE(message->isUnread());
}

} // namespace
