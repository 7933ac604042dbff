/*
 * Feeds JSON records through the models into the two kinds of record cell and checks the amount,
 * description, colour and date that come out. Both cells have one setter for data records and
 * another for coin records, and the same type can read differently in each, which is why every
 * pairing has its own table of cases. The later tests cover the helpers underneath: date text,
 * number parsing, template filling, the query window and the grouping by month. The fixture is
 * needed only where cells or headers are built; the helper tests run without it.
 */
#include "screens/home/KQHistoryCell.h"
#include "screens/home/KQLBBalanceTableViewCell.h"
#include "screens/home/KQLBheaderCell.h"
#include "screens/home/KQRecordListViewController.h"
#include "screens/home/KQRecordModels.h"

#include "platform/foundation/Json.h"
#include "platform/ui/Label.h"
#include "tests/screens_home/TestZone.h"
#include "tests/ui_views/UiFixture.h"
#include "ui/widgets/Palette.h"

namespace {

class RecordRowsTest : public uitest::UiFixture {};

std::shared_ptr<KQFlowBalanceModel> flow(fnd::Json fields) {
    return KQFlowBalanceModel::initWithDic(fields);
}

std::shared_ptr<KQLBBalanceModel> coin(fnd::Json fields) {
    return KQLBBalanceModel::initWithDic(fields);
}

TEST_F(RecordRowsTest, DataStatementRowByType) {
    struct Case {
        fnd::Json record;
        std::string amount;
        std::string description;
        const char* colour;
    };
    // The carrier comes from isp: 1 gives 移动, 2 gives 电信, and 3, 9 or no isp at all give 联通. The
    // sender has three outcomes: with no fname or from the fixed name shows, while an empty fname
    // falls back to the number in from. An empty tname falls back to the number in to in the same
    // way. Volumes stay in M here, so 2048 reads 2048M and not 2G.
    const Case cases[] = {
        { { { "type", "0" }, { "volume", "500" }, { "isp", "1" } },
          "+500M",
          "收到500M移动流量（来自岚枢科技）",
          "#ff5100" },
        { { { "type", "0" }, { "volume", "50" }, { "isp", "9" }, { "fname", "" }, { "from", "13012345678" } },
          "+50M",
          "收到50M联通流量（13012345678）",
          "#ff5100" },
        { { { "type", "1" }, { "volume", "100" }, { "isp", "2" } }, "-100M", "充值100M电信流量", "#4ca4fe" },
        { { { "type", "2" }, { "volume", "2048" }, { "to", "189" }, { "tname", "" } },
          "-2048M",
          "赠送2048M联通流量给189",
          "#4ca4fe" },
        { { { "type", "5" }, { "volume", "30" }, { "isp", "1" } }, "+30M", "购买30M移动流量", "#ff5100" },
        { { { "type", "4" }, { "volume", "30" }, { "isp", "3" } }, "-30M", "兑换30M联通流量为岚币", "#4ca4fe" },
    };
    for (const Case& c : cases) {
        KQLBBalanceTableViewCell row(ui::TableViewCellStyle::Default, "cellID");
        KQLBBalanceTableViewCell::setCellModel(*flow(c.record), row);
        EXPECT_EQ(row.numbleLb()->text(), c.amount) << c.record.dump();
        EXPECT_EQ(row.desLb()->text(), c.description) << c.record.dump();
        EXPECT_EQ(row.numbleLb()->textColor(), colorFromHexString(c.colour)) << c.record.dump();
        EXPECT_EQ(row.selectionStyle(), ui::TableViewCellSelectionStyle::None);
    }
}

TEST_F(RecordRowsTest, ARowOfAnUnknownKindShowsNothingOfTheRecordItShowedBefore) {
    KQLBBalanceTableViewCell statement(ui::TableViewCellStyle::Default, "cellID");
    KQHistoryCell record(ui::TableViewCellStyle::Default, "cellID");
    // A known record is set first, so the labels hold text that the unknown type has to clear; on
    // a new row they might be empty anyway. The two cells know different types: 6 is unknown here
    // but is an exchange in KQHistoryCell, and 4 is the other way round.
    for (const char* unknown : { "6", "-1", "9" }) {
        KQLBBalanceTableViewCell::setCellModel(*flow({ { "type", "1" }, { "volume", "100" } }), statement);
        KQLBBalanceTableViewCell::setCellModel(*flow({ { "type", unknown }, { "volume", "100" } }), statement);
        EXPECT_EQ(statement.numbleLb()->text(), "") << unknown;
        EXPECT_EQ(statement.desLb()->text(), "") << unknown;
    }
    for (const char* unknown : { "4", "7", "-1" }) {
        KQHistoryCell::setCellModel(*flow({ { "type", "2" }, { "volume", "100" } }), record);
        KQHistoryCell::setCellModel(*flow({ { "type", unknown }, { "volume", "100" } }), record);
        EXPECT_EQ(record.numbleLb()->text(), "") << unknown;
        EXPECT_EQ(record.desLb()->text(), "") << unknown;
    }
}

TEST_F(RecordRowsTest, DataRecordRowByType) {
    struct Case {
        fnd::Json record;
        std::string amount;
        std::string description;
    };
    // For type 1 the amount label tells the state and not a volume: no opeType is 充值中, 1 is 充值成功
    // and 2 is 充值失败. Types 1 and 2 turn whole gigabytes into G, so 1024 gives 1G and 2048 gives 2G
    // while 1023 stays 1023M. Type 3 keeps 2048M even for the same volume.
    const Case cases[] = {
        { { { "type", "1" }, { "volume", "500" }, { "isp", "1" } }, "充值中", "充值500M移动流量" },
        { { { "type", "1" }, { "volume", "2048" }, { "opeType", "1" } }, "充值成功", "充值2G联通流量" },
        { { { "type", "1" }, { "volume", "100" }, { "opeType", "2" }, { "isp", "2" } },
          "充值失败",
          "充值100M电信流量" },
        { { { "type", "2" }, { "volume", "2048" }, { "tname", "小枢" }, { "to", "130" } },
          "-2G",
          "赠送2G联通流量给小枢" },
        { { { "type", "2" }, { "volume", "1023" }, { "to", "130" } }, "-1023M", "赠送1023M联通流量给130" },
        { { { "type", "2" }, { "volume", "1024" }, { "to", "130" } }, "-1G", "赠送1G联通流量给130" },
        { { { "type", "3" }, { "volume", "2048" }, { "isp", "1" } }, "+2048M", "购买2048M移动流量" },
        { { { "type", "6" }, { "volume", "300" }, { "isp", "3" } }, "-300M", "兑换300M联通流量" },
        { { { "type", "10" }, { "volume", "50" }, { "isp", "1" } }, "+50M", "领取50M移动流量" },
    };
    for (const Case& c : cases) {
        KQHistoryCell row(ui::TableViewCellStyle::Default, "cellID");
        KQHistoryCell::setCellModel(*flow(c.record), row);
        EXPECT_EQ(row.numbleLb()->text(), c.amount) << c.record.dump();
        EXPECT_EQ(row.desLb()->text(), c.description) << c.record.dump();
    }
}

TEST_F(RecordRowsTest, CoinStatementRowByEventType) {
    struct Case {
        fnd::Json record;
        std::string amount;
        std::string description;
    };
    // The event text is split at "||" and its parts depend on evttype. For 1 and 2 they are
    // carrier and volume, so "1||100" reads 100M移动流量; for 4 and 0 they are days and coins, so
    // "7||0.5" reads 7天 and 0.5岚币; for 3 the whole text is the amount. Types 0 and 1 take a minus
    // sign, the others a plus. An event that cannot be read gives a single space, not an empty
    // string.
    const Case cases[] = {
        { { { "evttype", "1" }, { "amount", "10" }, { "event", "1||100" } }, "-10岚币", "购买100M移动流量" },
        { { { "evttype", "2" }, { "amount", "10.5" }, { "event", "2||300" } }, "+10.5岚币", "兑换300M电信流量为岚币" },
        { { { "evttype", "3" }, { "amount", "0.1" }, { "event", "0.1" } }, "+0.1岚币", "签到得到0.1岚币" },
        { { { "evttype", "4" }, { "amount", "0.5" }, { "event", "7||0.5" } }, "+0.5岚币", "连续签到7天得到0.5岚币" },
        { { { "evttype", "0" }, { "amount", "1" }, { "event", "15||1.5" } }, "-1岚币", "连续签到15天得到1.5岚币" },
        { { { "evttype", "4" }, { "amount", "1" }, { "event", "" } }, "+1岚币", " " },
        // No second part to read: described as an empty event.
        { { { "evttype", "1" }, { "amount", "3" }, { "event", "1" } }, "-3岚币", " " },
    };
    for (const Case& c : cases) {
        KQLBBalanceTableViewCell row(ui::TableViewCellStyle::Default, "cellID");
        KQLBBalanceTableViewCell::setLBCellModel(*coin(c.record), row);
        EXPECT_EQ(row.numbleLb()->text(), c.amount) << c.record.dump();
        EXPECT_EQ(row.desLb()->text(), c.description) << c.record.dump();
    }
}

TEST_F(RecordRowsTest, CoinRecordRowShowsTheCreditAsSentAndItsOwnDate) {
    struct Case {
        fnd::Json record;
        std::string amount;
        std::string description;
    };
    // The signs differ from the statement's: evttype 1 is a plus here and a minus there, and
    // evttype 3 is a minus here. Large volumes become G, so "2||2048" reads 2G电信流量. An event
    // without its second part, or of type 3, gives an empty description where the statement shows
    // a space.
    const Case cases[] = {
        { { { "evttype", "2" }, { "amount", "10.2" }, { "event", "1||300" } }, "+10.2岚币", "兑换300M移动流量" },
        { { { "evttype", "1" }, { "amount", "10" }, { "event", "2||2048" } }, "+10岚币", "兑换2G电信流量" },
        { { { "evttype", "2" }, { "amount", "1" }, { "event", "3" } }, "+1岚币", "" },
        { { { "evttype", "3" }, { "amount", "0.1" }, { "event", "0.1" } }, "-0.1岚币", "" },
    };
    for (const Case& c : cases) {
        KQHistoryCell row(ui::TableViewCellStyle::Default, "cellID");
        // Stands in for a reused row: the cases that expect an empty description pass only if the
        // setter clears this text.
        row.desLb()->setText("left over");
        fnd::Json record = c.record;
        record["time"] = "2016-03-15+10:20:30.0";
        KQHistoryCell::setLBCellModel(*coin(record), row);
        EXPECT_EQ(row.numbleLb()->text(), c.amount) << record.dump();
        EXPECT_EQ(row.desLb()->text(), c.description) << record.dump();
        EXPECT_EQ(row.dateLb()->text(), "2016-03-15   10:20:30.0") << record.dump();
    }
}

TEST(RecordTextTest, TimeTextInItsFourForms) {
    // The forms differ in two choices: whether "+" becomes one space or three, and whether the
    // fraction ".0" is cut off. The cell for coin records uses the plain replacement, which keeps
    // the fraction.
    const std::string time = "2016-03-15+10:20:30.0";
    EXPECT_EQ(kqrecord::flowStatementDate(time), "2016-03-15 10:20:30");
    EXPECT_EQ(kqrecord::coinStatementDate(time), "2016-03-15 10:20:30.0");
    EXPECT_EQ(kqrecord::recordDate(time), "2016-03-15   10:20:30");
    EXPECT_EQ(kqrecord::replaceAll(time, "+", "   "), "2016-03-15   10:20:30.0");
}

TEST(RecordTextTest, NumbersReadAsTheServerWritesThem) {
    // Leading spaces are skipped and reading stops at the first character that is no digit, so "
    // 12abc" gives 12. Text without a number gives 0, and a number too large for 32 bits stops at
    // INT32_MAX instead of wrapping.
    EXPECT_EQ(kqrecord::intValue(" 12abc"), 12);
    EXPECT_EQ(kqrecord::intValue("-3"), -3);
    EXPECT_EQ(kqrecord::intValue(""), 0);
    EXPECT_EQ(kqrecord::intValue("99999999999"), INT32_MAX);
    // Each %@ takes the next argument in order; the third one has none left and becomes empty
    // text, so nothing follows 给.
    EXPECT_EQ(kqrecord::fill("赠送%@M%@给%@", { "5", "移动流量" }), "赠送5M移动流量给");
}

TEST(RecordWindowTest, TwelveMonthsBackToToday) {
    // The instant used below is 02:00 UTC, so the expected hour of 10 holds only in this zone, and
    // a zone far enough west would even give the day before. The scope must therefore be set
    // before the window is computed.
    hometest::TimeZoneScope zone("Asia/Shanghai");
    // 15 March 2016, 10:00 in Shanghai.
    auto [begin, end] = KQRecordListViewController::timeWindow(1458007200.0);
    EXPECT_EQ(begin, "2015-03-15");
    EXPECT_EQ(end, "2016-03-15");
    EXPECT_EQ(KQRecordListViewController::fixStringForDate(1458007200.0), "2016-03-15 10:00:00");
}

TEST(RecordSectionsTest, RunsOfOneMonthInTheServersOrder) {
    // A flow record with no coin record beside it; its createTime is the text the grouping reads.
    auto record = [](const char* time) { return KQRecord { flow({ { "createTime", time } }), nullptr }; };
    struct Case {
        std::vector<const char*> times;
        std::vector<size_t> sizes;
    };
    // A section ends whenever the next record's month differs from the one before, and nothing is
    // sorted or merged. In the first case two records of May 2016 are followed by one of April,
    // giving sizes 2 and 1. In the second, March returns after February and opens a third section.
    // Times without a readable month never join a neighbour, not even another such time.
    const Case cases[] = {
        { { "2016-05-02+1", "2016-05-01+1", "2016-04-30+1" }, { 2, 1 } },
        { { "2016-03-01", "2016-02-01", "2016-03-02" }, { 1, 1, 1 } },      // months A, B, A
        { { "2016-03-01", "2015-03-01" }, { 1, 1 } },                       // same month, other year
        { { "2016-03-01", "20160302", "", "2016-03-03" }, { 1, 1, 1, 1 } }, // no month: a section of its own
        { {}, {} },
    };
    for (const Case& c : cases) {
        std::vector<KQRecord> records;
        for (const char* time : c.times) {
            records.push_back(record(time));
        }
        auto sections = KQRecordListViewController::monthSections(records);
        std::vector<size_t> sizes;
        for (const auto& section : sections) {
            sizes.push_back(section.size());
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(RecordRowsTest, MonthHeaderHasItsLabelBetweenTwoLines) {
    KQLBheaderCell header("headerID");
    EXPECT_EQ(header.dataLb()->frame(), (ui::Rect { 12, 8, 150, 15 }));
    // Fatal on purpose: the lines below index into the subviews, and their order is part of what
    // is checked.
    ASSERT_EQ(header.subviews().size(), 4u); // the content view, two lines, the label
    EXPECT_EQ(header.subviews()[1]->frame(), (ui::Rect { 0, 0, 375, 0.5 }));
    EXPECT_EQ(header.subviews()[2]->frame(), (ui::Rect { 0, 29, 375, 0.5 }));
}

} // namespace
