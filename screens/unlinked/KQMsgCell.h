#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
class TableView;
} // namespace ui

// A general message: title, the name of its icon picture, content and the time text
// ("yyyy-MM-dd HH:mm:ss.SSS").
class KQMsgEntity {
public:
    // The texts under "title", "icon", "content" and "time"; anything else reads empty.
    explicit KQMsgEntity(const fnd::Json& dict);
    static std::shared_ptr<KQMsgEntity> EntityWithDictionary(const fnd::Json& dict);

    const std::string& title() const { return m_title; }
    const std::string& icon() const { return m_icon; }
    const std::string& content() const { return m_content; }
    const std::string& time() const { return m_time; }

private:
    std::string m_title;
    std::string m_icon;
    std::string m_content;
    std::string m_time;
};

// The row of a general message: bold title with its icon right after it, the content
// below, and the time at the right, as a clock time for a message of today and as month
// and day otherwise.
class KQMsgCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "profileCell";

    static std::shared_ptr<KQMsgCell> cellWithTableView(ui::TableView& tableView);
    KQMsgCell();

    // The entity is held weakly: the list that owns it keeps it alive.
    std::shared_ptr<KQMsgEntity> entity() const { return m_entity.lock(); }
    void setEntity(const std::shared_ptr<KQMsgEntity>& entity);

    // "HH:mm" for a time of today, "MM月dd日" for another day, by local calendar day;
    // empty for a text that is no such time.
    std::string timeForString(const std::string& time) const;
    // The same at a given moment in a given zone.
    static std::string timeText(const std::string& time, double now, const fnd::TimeZone& zone);

    const std::shared_ptr<ui::Label>& labelTitle();
    const std::shared_ptr<ui::ImageView>& imageViewIcon();
    const std::shared_ptr<ui::Label>& labelContent();
    const std::shared_ptr<ui::Label>& labelTime();

private:
    std::weak_ptr<KQMsgEntity> m_entity;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::ImageView> m_imageViewIcon;
    std::shared_ptr<ui::Label> m_labelContent;
    std::shared_ptr<ui::Label> m_labelTime;
};
