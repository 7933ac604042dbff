#pragma once

#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class Label;
class TextView;
} // namespace ui

// A bottom panel 300 points high: a title, a scrolling text, a second centred text and one
// full-width button. The owner places and moves the view; the button only posts
// "hideView".
class KQStayTunedpopView : public ui::View {
public:
    static std::shared_ptr<KQStayTunedpopView> make(ui::Rect frame = {});
    explicit KQStayTunedpopView(ui::Rect frame = {}) : ui::View(frame) {}

    // Stores the four texts and builds the panel, in place of one built before.
    void TitleOftop(const std::string& title, const std::string& content, const std::string& contentTwo,
                    const std::string& status);
    // The button's action: posts "hideView" without object.
    void buttonClick();

    const std::string& titleOfTop() const { return m_titleOfTop; }
    void setTitleOfTop(std::string text) { m_titleOfTop = std::move(text); }
    const std::string& contentText() const { return m_contentText; }
    void setContentText(std::string text) { m_contentText = std::move(text); }
    const std::string& ContentTextTwo() const { return m_ContentTextTwo; }
    void setContentTextTwo(std::string text) { m_ContentTextTwo = std::move(text); }
    const std::string& StautsText() const { return m_StautsText; }
    void setStautsText(std::string text) { m_StautsText = std::move(text); }

    // The views of the panel built last (null before the first call).
    const std::shared_ptr<ui::View>& panel() const { return m_panel; }
    const std::shared_ptr<ui::TextView>& contentView() const { return m_contentView; }
    const std::shared_ptr<ui::Label>& secondLabel() const { return m_secondLabel; }
    const std::shared_ptr<ui::Button>& button() const { return m_button; }

    std::string typeName() const override { return "KQStayTunedpopView"; }

private:
    void warmpromptView();

    std::string m_titleOfTop;
    std::string m_contentText;
    std::string m_ContentTextTwo;
    std::string m_StautsText;
    std::shared_ptr<ui::View> m_panel;
    std::shared_ptr<ui::TextView> m_contentView;
    std::shared_ptr<ui::Label> m_secondLabel;
    std::shared_ptr<ui::Button> m_button;
};
