#pragma once

#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class Label;
} // namespace ui

// The bottom panel that explains the exchange rule: a title, the rule, a second line and
// a button that asks the owner to hide it ("hideView").
class KQpopView : public ui::View {
public:
    static std::shared_ptr<KQpopView> make(ui::Rect frame);

    // Stores the texts and shows them in the panel (built on the first call).
    void TitleOftop(std::string title, std::string contentText, std::string contentTextTwo, std::string statusText);
    void buttonClick();
    // The height of the panel at the bottom (200, more when its texts need it).
    double panelHeight() const { return m_panelHeight; }

    const std::string& titleOfTop() const { return m_titleOfTop; }
    const std::string& contentText() const { return m_contentText; }
    const std::string& ContentTextTwo() const { return m_ContentTextTwo; }
    const std::string& StautsText() const { return m_StautsText; }

    std::string typeName() const override { return "KQpopView"; }

private:
    void warmpromptView();

    std::string m_titleOfTop;
    std::string m_contentText;
    std::string m_ContentTextTwo;
    std::string m_StautsText;
    double m_panelHeight { 200 };
    std::shared_ptr<ui::View> m_panel;
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::Label> m_textLabel;
    std::shared_ptr<ui::Label> m_secondLabel;
    std::shared_ptr<ui::Button> m_button;
};
