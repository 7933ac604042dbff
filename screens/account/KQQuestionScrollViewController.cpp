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

void KQQuestionScrollViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The picture starts below the bar, not behind it.
    account::insetBelowNavigationBar(*scrollView(), *this);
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
    // The toolkit's constraints see a scroll view's frame, not its content area: pinned
    // to all four edges the picture would be squeezed to the screen's height. It hangs
    // from the top and its size is the content size.
    lay_makeConstraints(picture, [&](LayConstraintMaker& make) {
        make.top().left().equalTo(scroll);
        make.width().equalTo(w);
        make.height().equalTo(pictureHeight(w));
    });
    scroll->setContentSize({ w, pictureHeight(w) });
}
