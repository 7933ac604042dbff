/*
 * Fills the reusable record row in two ways. Both fillers first have layoutLabels place the three
 * labels, each with its own right insets, and then write the texts over what the row held before.
 * The data filler picks its wording from the record's type, while the 岚币 filler goes by evttype
 * and the two values packed into event.
 */
#include "screens/home/KQHistoryCell.h"

#include "screens/home/KQRecordModels.h"

#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

using kqrecord::fill;

KQHistoryCell::KQHistoryCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    // The labels start without frames; layoutLabels places them when the row is first filled.
    m_desLb = ui::Label::make();
    m_desLb->setNumberOfLines(0);
    m_desLb->setFont(ui::Font::systemFont(16));
    m_desLb->setTextColor(colorFromHexString("#323232"));
    m_dateLb = ui::Label::make();
    m_dateLb->setTextColor(colorFromHexString("#808080"));
    m_dateLb->setFont(ui::Font::systemFont(12));
    m_numbleLb = ui::Label::make();
    m_numbleLb->setTextAlignment(ui::TextAlignment::Right);
    contentView().addSubview(m_desLb);
    contentView().addSubview(m_dateLb);
    contentView().addSubview(m_numbleLb);
}

// The constraints are made again on every filling; the earlier ones go first, so a reused
// row never holds two sets that disagree.
void KQHistoryCell::layoutLabels(double descriptionRight, double amountRight) {
    const double W = ui::Screen::main().bounds().width();
    std::shared_ptr<ui::View> content = contentViewPtr();
    // Row top, description, date and row bottom form one unbroken vertical chain, which is what
    // lets the row's height follow a wrapped description. Without the date's bottom constraint
    // nothing would tie the texts to that height.
    lay_remakeConstraints(m_desLb, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(10);
        make.left().equalTo(content).offset(12);
        make.right().equalTo(content).offset(-descriptionRight);
    });
    lay_remakeConstraints(m_dateLb, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_desLb)).offset(5);
        make.left().equalTo(content).offset(12);
        make.width().equalTo(W - 100);
        make.bottom().equalTo(content).offset(-13);
    });
    // The amount has a bottom but no top constraint, so it takes no part in setting the row's
    // height.
    lay_remakeConstraints(m_numbleLb, [&](LayConstraintMaker& make) {
        make.bottom().equalTo(content).offset(-13);
        make.right().equalTo(content).offset(-amountRight);
        make.width().equalTo(100);
    });
}

void KQHistoryCell::setCellModel(const KQFlowBalanceModel& model, KQHistoryCell& cell) {
    cell.layoutLabels(40, 10);
    const int type = kqrecord::intValue(model.type);
    const int64_t volume = kqrecord::intValue(model.volume);
    const std::string& volumeText = model.volume;
    // Whole gigabytes by integer division, used from 1024 M upwards: 2048 gives 2, and 2560 gives
    // 2 as well because the remainder is dropped.
    const std::string gigabytes = std::to_string(volume / 1024);
    const bool large = volume >= 1024;
    const std::string carrier = kqrecord::carrierText(model.isp);
    const ui::Color out = colorFromHexString("#4ca4fe");
    switch (type) {
    case 1: {
        // For a recharge, opeType carries the state: 0 is in progress, 1 is done, and other values
        // take the failure branch.
        const int state = kqrecord::intValue(model.opeType);
        if (state == 0) {
            cell.m_numbleLb->setText("充值中");
            cell.m_numbleLb->setTextColor(out);
        } else if (state == 1) {
            cell.m_numbleLb->setText("充值成功");
            cell.m_numbleLb->setTextColor(colorFromHexString("#4cd964"));
        } else {
            cell.m_numbleLb->setText("充值失败");
            cell.m_numbleLb->setTextColor(colorFromHexString("#f75555"));
        }
        cell.m_numbleLb->setFont(ui::Font::systemFont(16));
        cell.m_desLb->setText(large ? fill("充值%ldG%@", { gigabytes, carrier })
                                    : fill("充值%@M%@", { volumeText, carrier }));
        break;
    }
    case 2:
        // A gift lowers the balance, hence the minus sign: 500 reads "-500M" and 2048 reads "-2G".
        cell.m_numbleLb->setText(large ? fill("-%ldG", { gigabytes }) : fill("-%@M", { volumeText }));
        cell.m_numbleLb->setTextColor(out);
        cell.m_desLb->setText(large ? fill("赠送%ldG%@给%@", { gigabytes, carrier, kqrecord::receiverText(model) })
                                    : fill("赠送%@M%@给%@", { volumeText, carrier, kqrecord::receiverText(model) }));
        break;
    case 3:
        // From here on the kinds stay in megabytes whatever the size, so 2048 reads "+2048M"
        // rather than "+2G".
        cell.m_numbleLb->setText(fill("+%@M", { volumeText }));
        cell.m_desLb->setText(fill("购买%@M%@", { volumeText, carrier }));
        break;
    case 5:
    case 6:
        cell.m_numbleLb->setText(fill("-%@M", { volumeText }));
        cell.m_numbleLb->setTextColor(out);
        cell.m_desLb->setText(fill("兑换%@M%@", { volumeText, carrier }));
        break;
    case 10:
        cell.m_numbleLb->setText(fill("+%@M", { volumeText }));
        cell.m_desLb->setText(fill("领取%@M%@", { volumeText, carrier }));
        break;
    default:
        // A kind of record this row cannot describe: nothing, rather than the texts of
        // the record the reused row showed before.
        cell.m_numbleLb->setText("");
        cell.m_desLb->setText("");
        break;
    }
}

void KQHistoryCell::setLBCellModel(const KQLBBalanceModel& model, KQHistoryCell& cell) {
    cell.layoutLabels(100, 12);
    // Other event types are shown as spending: a minus sign and no description, with event left
    // unread. The early return keeps them out of the credit texts below.
    if (model.evttype != "1" && model.evttype != "2") {
        cell.m_numbleLb->setText(fill("-%@岚币", { model.amount }));
        cell.m_desLb->setText("");
        cell.m_dateLb->setText(kqrecord::replaceAll(model.time, "+", "   "));
        return;
    }
    // The amount as sent: an exchange credits fractions of a 岚币 ("+10.2岚币").
    cell.m_numbleLb->setText(fill("+%@岚币", { model.amount }));
    cell.m_numbleLb->setTextColor(colorFromHexString("ff5100"));
    cell.m_dateLb->setText(kqrecord::replaceAll(model.time, "+", "   "));
    // second is empty when the event holds no second value; this test has to come before *second
    // is read below.
    auto [first, second] = kqrecord::splitEvent(model.event);
    if (!second) {
        cell.m_desLb->setText("");
        return;
    }
    const int64_t megabytes = kqrecord::intValue(*second);
    // first selects the carrier, with 联通 standing for values other than "1" and "2". With "1" and
    // 500 the text is 兑换500M移动流量; with "2" and 2048 it is 兑换2G电信流量.
    const std::string carrier = first == "1" ? "移动" : first == "2" ? "电信" : "联通";
    cell.m_desLb->setText(megabytes < 1024 ? fill("兑换%dM%@流量", { std::to_string(megabytes), carrier })
                                           : fill("兑换%ldG%@流量", { std::to_string(megabytes / 1024), carrier }));
}
