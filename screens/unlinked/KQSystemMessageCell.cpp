/*
 * Turns a server message into a model and shows that model as a table row. The model's string
 * members are reached by key through fieldForKey, while the numeric status goes through
 * setValueForUndefinedKey, which accepts several JSON types. The cell creates its three views
 * once, in the constructor, and setLBCellModel then fills them from a model. The link between the
 * two halves is status: 0 shows the dot and shifts the sentence right to make room for it.
 */
#include "screens/unlinked/KQSystemMessageCell.h"

#include "platform/foundation/Json.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Label.h"
#include "screens/unlinked/UnlinkedCommon.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <limits>

std::shared_ptr<KQSystemmessageModel> KQSystemmessageModel::initWithDic(const fnd::Json& dict) {
    auto model = std::make_shared<KQSystemmessageModel>();
    model->setValuesForKeysWithDictionary(dict);
    return model;
}

// "id" and "msgId" lead to the same member, so a dictionary with either key fills msgId. status
// cannot stand in this table, which holds pointers to std::string members.
std::string* KQSystemmessageModel::fieldForKey(std::string_view key) {
    return fieldIn(*this, key,
                   { { "send", &KQSystemmessageModel::send },
                     { "phone", &KQSystemmessageModel::phone },
                     { "volume", &KQSystemmessageModel::volume },
                     { "createtime", &KQSystemmessageModel::createtime },
                     { "id", &KQSystemmessageModel::msgId },
                     { "msgId", &KQSystemmessageModel::msgId } });
}

// Takes "status" as text, number or boolean and ignores other undefined keys. A null, an array or
// an object leaves the number at 0, which the row shows as unread.
void KQSystemmessageModel::setValueForUndefinedKey(const fnd::Json& value, std::string_view key) {
    if (key != "status") {
        return;
    }
    long long number = 0;
    if (value.is_string()) {
        number = unlinked::integerValue(value.get<std::string>());
    } else if (value.is_number()) {
        // The fraction is cut off: 1.9 gives 1, and 0.5 gives 0, so unread.
        number = static_cast<long long>(value.get<double>());
    } else if (value.is_boolean()) {
        number = value.get<bool>() ? 1 : 0;
    }
    // Clamped before it is narrowed: 4294967296 cut to 32 bits would become 0 and turn a read
    // message into an unread one, while the clamp gives 2147483647, still read.
    status = static_cast<int32_t>(
        std::clamp<long long>(number, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

std::shared_ptr<KQSystemMessageCell> KQSystemMessageCell::make(const std::string& reuseIdentifier) {
    return std::make_shared<KQSystemMessageCell>(reuseIdentifier);
}

KQSystemMessageCell::KQSystemMessageCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier) {
    m_unreadV = ui::ImageView::make({ 12, 20, 8, 8 });
    // Half of the 8-point side, which makes the square a round dot.
    m_unreadV->layer().setCornerRadius(4);
    m_unreadV->setClipsToBounds(true);
    m_unreadV->setBackgroundColor(colorFromHexString("#ff673f"));
    m_unreadV->setHidden(true);
    m_desLb = ui::Label::make();
    m_desLb->setTextColor(colorFromHexString("#888888"));
    m_desLb->setFont(ui::Font::systemFont(16));
    m_timeLb = ui::Label::make();
    m_timeLb->setText("2016.04.28 08:13:34");
    m_timeLb->setFont(ui::Font::systemFont(13));
    m_timeLb->setTextColor(colorFromHexString("#b4b4b4"));
    contentView().addSubview(m_unreadV);
    contentView().addSubview(m_desLb);
    contentView().addSubview(m_timeLb);
}

void KQSystemMessageCell::setLBCellModel(const KQSystemmessageModel& model, KQSystemMessageCell& cell) {
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell.m_desLb->setText(unlinked::format("参与%s的活动得到流量", model.send.c_str()));
    cell.m_desLb->setNumberOfLines(0);
    std::string time = model.createtime;
    // Works on a copy, since the model is const: "2016.04.28+08:13:34" is shown as "2016.04.28
    // 08:13:34".
    std::replace(time.begin(), time.end(), '+', ' ');
    cell.m_timeLb->setText(time);

    const bool unread = model.status == 0;
    cell.m_unreadV->setHidden(!unread);
    auto content = cell.contentViewPtr();
    // Remade on every fill: a reused row that changes between read and unread moves
    // its sentence instead of holding both places at once.
    lay_remakeConstraints(cell.m_desLb, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(14);
        // The dot covers 12 to 20, so an unread sentence starts at 24, 4 points after it. A read
        // one starts at 12, in line with the time below.
        make.left().equalTo(content).offset(unread ? 24 : 12);
        make.right().equalTo(content).offset(-14);
    });
    const double screenWidth = unlinked::screenWidth();
    lay_remakeConstraints(cell.m_timeLb, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(cell.m_desLb)).offset(5);
        make.left().equalTo(content).offset(12);
        make.width().equalTo(screenWidth - 100);
        // Closes the vertical chain from the content's top to its bottom: 14, the sentence, 5, the
        // time, 5. Without this end the row's height could not follow a sentence that wraps.
        make.bottom().equalTo(content).offset(-5);
    });
}
