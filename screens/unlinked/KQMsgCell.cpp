/*
 * Turns a JSON message into texts and shows them in a reusable table row. A row comes from
 * cellWithTableView, and setEntity then fills its views; the time text goes through timeForString
 * to timeText, which picks a clock time or a date. The view accessors create their view on first
 * use, so the constructor and later calls work on the same objects.
 */
#include "screens/unlinked/KQMsgCell.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "screens/unlinked/UnlinkedCommon.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <cmath>

KQMsgEntity::KQMsgEntity(const fnd::Json& dict)
    : m_title(unlinked::jsonText(dict, "title")), m_icon(unlinked::jsonText(dict, "icon")),
      m_content(unlinked::jsonText(dict, "content")), m_time(unlinked::jsonText(dict, "time")) {}

std::shared_ptr<KQMsgEntity> KQMsgEntity::EntityWithDictionary(const fnd::Json& dict) {
    return std::make_shared<KQMsgEntity>(dict);
}

std::shared_ptr<KQMsgCell> KQMsgCell::cellWithTableView(ui::TableView& tableView) {
    // The cast gives null both for an empty queue and for a queued cell of another class, and
    // either way a new cell is made. KQQuestionCell uses the same reuse identifier, so the
    // identifier alone does not settle the type.
    auto cell = std::dynamic_pointer_cast<KQMsgCell>(tableView.dequeueReusableCell(kReuseIdentifier));
    return cell ? cell : std::make_shared<KQMsgCell>();
}

KQMsgCell::KQMsgCell() : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, kReuseIdentifier) {
    auto content = contentViewPtr();
    // These accessor calls create the views. They must come before the constraint blocks, which
    // read the members directly.
    content->addSubview(labelTitle());
    content->addSubview(imageViewIcon());
    content->addSubview(labelContent());
    content->addSubview(labelTime());
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(11);
        make.left().equalTo(content).offset(17);
    });
    lay_makeConstraints(m_imageViewIcon, [&](LayConstraintMaker& make) {
        make.width().height().equalTo(8);
        make.centerY().equalTo(m_labelTitle);
        make.left().equalTo(lay_right(m_labelTitle));
    });
    // Title and content form one chain from top to bottom, so the row needs their two heights plus
    // 11 + 10 + 11 = 32. On the right the content stops 1 + 60 + 13 = 74 short of the row's edge,
    // which leaves room for the time.
    lay_makeConstraints(m_labelContent, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_labelTitle)).offset(10);
        make.left().equalTo(content).offset(23);
        make.right().equalTo(lay_left(m_labelTime)).offset(-1);
        make.bottom().equalTo(content).offset(-11);
    });
    lay_makeConstraints(m_labelTime, [&](LayConstraintMaker& make) {
        make.width().equalTo(60);
        make.centerY().equalTo(content);
        make.right().equalTo(content).offset(-13);
    });
}

const std::shared_ptr<ui::Label>& KQMsgCell::labelTitle() {
    if (!m_labelTitle) {
        m_labelTitle = ui::Label::make();
        m_labelTitle->setFont(ui::Font::boldSystemFont(15));
    }
    return m_labelTitle;
}

const std::shared_ptr<ui::ImageView>& KQMsgCell::imageViewIcon() {
    if (!m_imageViewIcon) {
        m_imageViewIcon = ui::ImageView::make();
    }
    return m_imageViewIcon;
}

const std::shared_ptr<ui::Label>& KQMsgCell::labelContent() {
    if (!m_labelContent) {
        m_labelContent = ui::Label::make();
        m_labelContent->setFont(ui::Font::systemFont(13));
        m_labelContent->setTextColor(colorFromHexString("#777777"));
    }
    return m_labelContent;
}

const std::shared_ptr<ui::Label>& KQMsgCell::labelTime() {
    if (!m_labelTime) {
        m_labelTime = ui::Label::make();
        m_labelTime->setFont(ui::Font::systemFont(12));
        m_labelTime->setTextColor(colorFromHexString("#888888"));
        m_labelTime->setTextAlignment(ui::TextAlignment::Right);
    }
    return m_labelTime;
}

// A null entity clears the weak reference and leaves the views as they were.
void KQMsgCell::setEntity(const std::shared_ptr<KQMsgEntity>& entity) {
    m_entity = entity;
    if (!entity) {
        return;
    }
    labelTitle()->setText(entity->title());
    // An empty name sets no picture, so a recycled row drops the icon of its previous message.
    imageViewIcon()->setImage(entity->icon().empty() ? nullptr : ui::Image::named(entity->icon()));
    labelContent()->setText(entity->content());
    labelTime()->setText(timeForString(entity->time()));
}

std::string KQMsgCell::timeForString(const std::string& time) const {
    return timeText(time, fnd::now(), fnd::TimeZone::device());
}

std::string KQMsgCell::timeText(const std::string& time, double now, const fnd::TimeZone& zone) {
    // The part after the seconds is a fraction of a second; read as a zone name it made
    // every such time unreadable.
    const fnd::DateFormatter reader("yyyy-MM-dd HH:mm:ss.SSS", zone);
    std::optional<double> date = reader.date(time);
    if (!date) {
        return "";
    }
    // Local calendar days: each moment shifted by the zone's offset at that moment.
    auto dayNumber = [&](double moment) { return std::floor((moment + zone.offsetAt(moment)) / 86400); };
    // With an offset of 28800, the moment 57600 gives day 1 and 57599 gives day 0, so a message
    // one second old can already show as a date. Rounding down rather than towards zero keeps the
    // days before and after moment 0 apart.
    const char* pattern = dayNumber(*date) == dayNumber(now) ? "HH:mm" : "MM月dd日";
    return fnd::DateFormatter(pattern, zone).string(*date);
}
