#pragma once

#include "platform/ui/CollectionView.h"

#include <memory>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// A product of the coin-shop grid: a bordered label over the whole cell and a tick at
// its right edge. Both come into being when first asked for; the screen sets their
// colours and text.
class veltharsCollectionViewCell : public ui::CollectionViewCell {
public:
    explicit veltharsCollectionViewCell(ui::Rect frame = {}) : ui::CollectionViewCell(frame) {}

    const std::shared_ptr<ui::Label>& flowLable();
    const std::shared_ptr<ui::ImageView>& imageView();

    std::string typeName() const override { return "veltharsCollectionViewCell"; }

private:
    std::shared_ptr<ui::Label> m_flowLable;
    std::shared_ptr<ui::ImageView> m_imageView;
};
