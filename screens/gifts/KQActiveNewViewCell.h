#pragma once

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

// A row of the earn-data tab: the activity's 70 x 70 picture at the left, its title and
// text beside it, and for an expired activity the stamp "earn_overdue" at the right with
// both texts greyed. Its constraints make the row 90 high.
class KQActiveNewViewCell : public ui::TableViewCell {
public:
    KQActiveNewViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // The picture's address, loaded through the image loader without a placeholder.
    void setImgName(const std::string& address);
    void setTitleTop(const std::string& title);
    void setContentStr(const std::string& text);
    // "0" running; anything else expired.
    void setGuoqi(const std::string& state);

    const std::string& imgName() const { return m_imgName; }
    const std::string& titleTop() const { return m_titleTop; }
    const std::string& contentStr() const { return m_contentStr; }
    const std::string& guoqi() const { return m_guoqi; }
    const std::shared_ptr<ui::ImageView>& imageViewa() const { return m_imageViewa; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<ui::Label>& ContentLabel() const { return m_ContentLabel; }
    const std::shared_ptr<ui::ImageView>& limitTimeImg() const { return m_limitTimeImg; }

    // The picture's 70 points with 10 above and below: the height the row's constraints give.
    static constexpr double kHeight = 90;
    ui::Size sizeThatFits(ui::Size size) const override { return { size.width, kHeight }; }

    std::string typeName() const override { return "KQActiveNewViewCell"; }

private:
    void setUI();

    std::shared_ptr<ui::ImageView> m_imageViewa;
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::Label> m_ContentLabel;
    std::shared_ptr<ui::ImageView> m_limitTimeImg;
    std::string m_imgName;
    std::string m_titleTop;
    std::string m_contentStr;
    std::string m_guoqi;
};
