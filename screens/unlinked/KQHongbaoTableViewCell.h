#pragma once

#include "screens/gifts/KQMyGiftBoxItem.h"

#include "platform/ui/TableViewCell.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// A row of the received and sent red-envelope lists: a bordered card with the envelope
// picture, a sentence naming the other party, the date, the volume and the carrier. The
// list sets the kind (Owntype 1 sent, 2 received; any other leaves the sentence empty)
// before the item. The card is built by the first item; later items refill it.
class KQHongbaoTableViewCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "HongbaoCell";

    using ui::TableViewCell::TableViewCell;

    int64_t Owntype() const { return m_Owntype; }
    void setOwntype(int64_t type) { m_Owntype = type; }
    const std::shared_ptr<KQMyGiftBoxItem>& item() const { return m_item; }
    void setItem(std::shared_ptr<KQMyGiftBoxItem> item);

    const std::shared_ptr<ui::ImageView>& imageHongbao();
    const std::shared_ptr<ui::ImageView>& imageMobile();
    const std::shared_ptr<ui::Label>& mobile();
    const std::shared_ptr<ui::Label>& flowNum();
    const std::shared_ptr<ui::Label>& timeLaebl();
    const std::shared_ptr<ui::Label>& title();

    std::string typeName() const override { return "KQHongbaoTableViewCell"; }

private:
    void createUIofCell();

    int64_t m_Owntype { 0 };
    std::shared_ptr<KQMyGiftBoxItem> m_item;
    bool m_built { false };
    std::shared_ptr<ui::ImageView> m_imageHongbao;
    std::shared_ptr<ui::ImageView> m_imageMobile;
    std::shared_ptr<ui::Label> m_mobile;
    std::shared_ptr<ui::Label> m_flowNum;
    std::shared_ptr<ui::Label> m_timeLaebl;
    std::shared_ptr<ui::Label> m_title;
};
