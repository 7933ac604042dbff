/*
 * Turns one record into the texts, colours and icon of a reusable row. The constructor lays the
 * labels out once; the two static fillers then write a row each time it is shown, one for data
 * records and one for 岚币 records. Both choose sign, colour and wording from the record's kind:
 * income is orange with a plus, spending blue with a minus. The date label is left to the caller,
 * which writes it just before calling a filler.
 */
#include "screens/home/KQLBBalanceTableViewCell.h"

#include "screens/home/KQRecordModels.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

using kqrecord::fill;

// Positions derive from the screen width W: at W = 320 the description is 296 wide and the amount
// spans x 206.5 to 306.5, where its right-aligned text ends 13.5 short of the edge.
KQLBBalanceTableViewCell::KQLBBalanceTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    const double W = ui::Screen::main().bounds().width();
    m_desLb = ui::Label::make({ 12, 13.5, W - 24, 15 });
    m_desLb->setFont(ui::Font::systemFont(16));
    m_desLb->setTextColor(colorFromHexString("#323232"));
    m_desLb->setNumberOfLines(0);
    m_dateLb = ui::Label::make({ 12, 36.5, 150, 10 });
    m_dateLb->setFont(ui::Font::systemFont(12));
    m_dateLb->setTextColor(colorFromHexString("#808080"));
    m_numbleLb = ui::Label::make({ W - 113.5, 31.5, 100, 15 });
    m_numbleLb->setFont(ui::Font::systemFont(16));
    m_numbleLb->setTextColor(colorFromHexString("#ff673f"));
    m_numbleLb->setTextAlignment(ui::TextAlignment::Right);
    // The line ends at 59.5 + 0.5 = 60, the row height the record list gives to statement rows, so
    // it lies on the row's bottom edge.
    m_lineView = ui::View::make({ 12, 59.5, W, 0.5 });
    m_lineView->setBackgroundColor(colorFromHexString("e3e3e3"));
    m_SubscriptV = ui::ImageView::make({ W - 38, 0, 38, 38 });
    contentView().addSubview(m_desLb);
    contentView().addSubview(m_dateLb);
    contentView().addSubview(m_numbleLb);
    contentView().addSubview(m_lineView);
}

void KQLBBalanceTableViewCell::clearTexts() {
    m_desLb->setText("");
    m_numbleLb->setText("");
    m_SubscriptV->setImage(nullptr);
}

// Works out every text first and touches the labels only after the switch, so a type without a
// case can leave early with a blank row. With volume 100, type 1 gives "-100M" and "充值100M"
// followed by the carrier's name.
void KQLBBalanceTableViewCell::setCellModel(const KQFlowBalanceModel& model, KQLBBalanceTableViewCell& cell) {
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    const int type = kqrecord::intValue(model.type);
    const std::string volume = std::to_string(kqrecord::intValue(model.volume));
    const std::string carrier = kqrecord::carrierText(model.isp);
    const ui::Color in = colorFromHexString("#ff5100");
    const ui::Color out = colorFromHexString("#4ca4fe");
    std::string amount;
    std::string description;
    std::string icon;
    bool received = false;
    switch (type) {
    case 0:
        amount = fill("+%dM", { volume });
        description = fill("收到%dM%@（%@）", { volume, carrier, kqrecord::senderText(model) });
        icon = "detail_get_icon";
        received = true;
        break;
    case 1:
        amount = fill("-%dM", { volume });
        description = fill("充值%dM%@", { volume, carrier });
        icon = "detail_recharge_icon";
        break;
    case 2:
        amount = fill("-%dM", { volume });
        description = fill("赠送%dM%@给%@", { volume, carrier, kqrecord::receiverText(model) });
        icon = "detail_give_icon";
        break;
    // Types 3 and 5 read the same to the user, as purchased data that adds to the balance.
    case 3:
    case 5:
        amount = fill("+%dM", { volume });
        description = fill("购买%dM%@", { volume, carrier });
        icon = "detail_buy_icon";
        received = true;
        break;
    case 4:
        amount = fill("-%dM", { volume });
        description = fill("兑换%dM%@为岚币", { volume, carrier });
        icon = "detail_change_icon";
        break;
    default:
        cell.clearTexts();
        return;
    }
    cell.m_numbleLb->setText(amount);
    cell.m_numbleLb->setTextColor(received ? in : out);
    cell.m_desLb->setText(description);
    cell.m_SubscriptV->setImage(ui::Image::named(icon));
}

// The amount is written before the event is looked at, so a record whose event can't be described
// still shows its sum.
void KQLBBalanceTableViewCell::setLBCellModel(const KQLBBalanceModel& model, KQLBBalanceTableViewCell& cell) {
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    fnd::debugLogf("555555%s", model.evttype.c_str());
    const std::string& kind = model.evttype;
    if (kind == "2" || kind == "3" || kind == "4") {
        cell.m_numbleLb->setText("+" + model.amount + "岚币");
        cell.m_numbleLb->setTextColor(colorFromHexString("#ff5100"));
    } else {
        cell.m_numbleLb->setText("-" + model.amount + "岚币");
        cell.m_numbleLb->setTextColor(colorFromHexString("#4ca4fe"));
    }
    if (model.event.empty()) {
        cell.m_desLb->setText(" ");
        return;
    }
    // A check-in event is the bare number of coins: "5" reads "签到得到5岚币". This has to come before
    // the split, since an event without a second part would otherwise end as a blank description.
    if (kind == "3") {
        cell.m_desLb->setText("签到得到" + model.event + "岚币");
        return;
    }
    auto [first, second] = kqrecord::splitEvent(model.event);
    if (!second) {
        // Nothing to read after the first part: described as an empty event.
        cell.m_desLb->setText(" ");
        return;
    }
    // For kinds 1 and 2 the first part is the carrier and the second the volume: "2" and "100" in
    // kind 1 give "购买100M电信流量". In the last branch below the first part is a count of days
    // instead, so "7" and "20" give "连续签到7天得到20岚币" and the carrier goes unused.
    const std::string megabytes = std::to_string(kqrecord::intValue(*second));
    const std::string carrier = first == "1" ? "移动" : first == "2" ? "电信" : "联通";
    if (kind == "1" || kind == "2") {
        fnd::debugLogf("%s", first.c_str());
    }
    if (kind == "1") {
        cell.m_desLb->setText(fill("购买%dM%@流量", { megabytes, carrier }));
    } else if (kind == "2") {
        cell.m_desLb->setText(fill("兑换%dM%@流量为岚币", { megabytes, carrier }));
    } else {
        cell.m_desLb->setText("连续签到" + first + "天得到" + *second + "岚币");
    }
}
