/*
 * Creates the cell's label and its selection picture on first use and returns the same objects
 * afterwards. Each accessor adds its view to the content view and then pins it to the cell's
 * edges. The views stack in the order of their first calls, so flowLable must be called before
 * imageView for the picture to lie above the label, which fills the cell.
 */
#include "screens/wallet/veltharsCollectionViewCell.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/layout/LayViewAdditions.h"

const std::shared_ptr<ui::Label>& veltharsCollectionViewCell::flowLable() {
    if (!m_flowLable) {
        m_flowLable = ui::Label::make();
        m_flowLable->setTextAlignment(ui::TextAlignment::Center);
        m_flowLable->setTextColor(ui::Color::whiteColor());
        m_flowLable->layer().setCornerRadius(4);
        // Without clipping, the label's background could show past the rounded corners.
        m_flowLable->setClipsToBounds(true);
        m_flowLable->layer().setBorderWidth(1);
        setUserInteractionEnabled(true);
        contentView().addSubview(m_flowLable);
        auto cell = sharedView();
        lay_makeConstraints(m_flowLable, [&](LayConstraintMaker& make) {
            make.top().equalTo(lay_top(cell));
            make.left().equalTo(lay_left(cell));
            make.right().equalTo(lay_right(cell));
            make.bottom().equalTo(lay_bottom(cell));
        });
    }
    return m_flowLable;
}

const std::shared_ptr<ui::ImageView>& veltharsCollectionViewCell::imageView() {
    if (!m_imageView) {
        m_imageView = ui::ImageView::make(ui::Image::named("change_liuliang_selected"));
        // Starts hidden; the code that marks a cell as selected has to show it.
        m_imageView->setHidden(true);
        contentView().addSubview(m_imageView);
        auto cell = sharedView();
        lay_makeConstraints(m_imageView, [&](LayConstraintMaker& make) {
            // The height follows the cell, 12 points less than it, while the width stays 21.
            make.top().equalTo(lay_top(cell)).offset(12);
            make.right().equalTo(lay_right(cell));
            make.bottom().equalTo(lay_bottom(cell));
            make.width().equalTo(21);
        });
    }
    return m_imageView;
}
