#include "screens/account/KQQuestionScrollViewController.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "screens/account/AccountUi.h"
#include "ui/layout/LayViewAdditions.h"

void KQQuestionScrollViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::whiteColor());
    setTitle("常见问题");
    std::weak_ptr<KQQuestionScrollViewController> weak =
        std::static_pointer_cast<KQQuestionScrollViewController>(sharedController());
    account::setBackBarButton(*this, [weak] {
        if (ui::NavigationController* stack = weak.lock()->navigationController()) {
            stack->popViewController(true);
        }
    });
    setupUI();
}

const std::shared_ptr<ui::ScrollView>& KQQuestionScrollViewController::scrollView() {
    if (!m_scrollView) {
        m_scrollView = ui::ScrollView::make();
        m_scrollView->setShowsHorizontalScrollIndicator(false);
        m_scrollView->setAlwaysBounceHorizontal(false);
    }
    return m_scrollView;
}

void KQQuestionScrollViewController::setupUI() {
    auto picture = ui::ImageView::make(ui::Image::named("questions_ios"));
    auto scroll = scrollView();
    auto root = view();
    root->addSubview(scroll);
    lay_makeConstraints(scroll, [&](LayConstraintMaker& make) { make.edges().equalTo(root); });
    scroll->addSubview(picture);
    const double w = root->frame().width();
    lay_makeConstraints(picture, [&](LayConstraintMaker& make) {
        make.edges().equalTo(scroll);
        make.width().equalTo(w);
        make.height().equalTo(pictureHeight(w));
    });
}
