#pragma once

#include "platform/ui/ViewController.h"

#include <memory>

namespace ui {
class ScrollView;
}

// The FAQ page ("常见问题"): one tall picture of the questions and answers, drawn for a
// width of 320 points and a height of 879, at the screen's width in a vertical scroll view.
class KQQuestionScrollViewController : public ui::ViewController {
public:
    // The picture's height at a width.
    static double pictureHeight(double width) { return 879 * width / 320; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setupUI();

    const std::shared_ptr<ui::ScrollView>& scrollView();

private:
    std::shared_ptr<ui::ScrollView> m_scrollView;
};
