/*
 * Shows a grid of packages under three carrier tabs, with a sum and a button at the foot.
 * m_shownIndex ties it together: the tabs set it, ispOfIndex turns it into a carrier code, and
 * showShownList gives the grid the list filed under that code. getDataFormServer requests the
 * packages and starts a timer; whichever comes first, answer or timer, takes down the progress
 * view. createButton must run before buttonClick, which uses the tab bar and underline.
 */
#include "screens/unlinked/CarrierBarScreen.h"

#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "core/KQServerInterface.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "screens/home/KQProgressView.h"
#include "ui/widgets/Palette.h"

#include <array>

using namespace unlinked;

namespace {

// How long the progress view waits for an answer before the grid is shown without one.
constexpr double kBarLoadingSeconds = 3;
// In tab order; ispOfIndex maps the same positions to codes, so reorder both together.
constexpr std::array<const char*, 3> kTitles = { "移动", "联通", "电信" };

} // namespace

// The timer's block does nothing once the screen is gone, so a progress view still showing has to
// be hidden here.
CarrierBarScreen::~CarrierBarScreen() {
    if (m_proView) {
        m_proView->hideView();
    }
}

// The codes do not follow the tab order: the second tab is "3" and the third "2", so index + 1
// would swap the two lists. Any other index gives an empty string.
std::string CarrierBarScreen::ispOfIndex(int index) {
    switch (index) {
    case 0:
        return "1";
    case 1:
        return "3";
    case 2:
        return "2";
    default:
        return {};
    }
}

std::string CarrierBarScreen::shownIsp() const {
    return ispOfIndex(m_shownIndex);
}

void CarrierBarScreen::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    view()->setBackgroundColor(colorFromHexString("#F0F0F0"));
    // Stays false until getFlowStock runs; the timer reads it to tell whether an answer came.
    m_isNetworkOK = false;
    m_lineHeight = 3;
}

void CarrierBarScreen::createButton() {
    double w = screenWidth();
    m_tabBar = ui::View::make({ 0, 64, w, 44 });
    m_tabBar->setBackgroundColor(ui::Color::whiteColor());
    view()->addSubview(m_tabBar);
    // The 40 points held back are for four gaps, one before each tab and one after the last, so
    // the row fills the bar when m_spaceBut is 10. At width 320 a tab is about 93.3 wide.
    m_buttonWidth = (w - 40) / 3;
    m_shownIndex = firstTab();
    m_lineView = ui::View::make();
    m_lineView->setBackgroundColor(colorFromHexString("#ff673f"));
    auto self = std::static_pointer_cast<CarrierBarScreen>(sharedController());
    for (int i = 0; i < 3; ++i) {
        double x = (i + 1) * m_spaceBut + i * m_buttonWidth;
        auto tab = ui::Button::make(ui::ButtonType::Custom, { x, 0, m_buttonWidth, 44 });
        tab->setTitle(kTitles[static_cast<size_t>(i)], ui::kControlStateNormal);
        tab->titleLabel().setFont(ui::Font::systemFont(15));
        tab->setTitleColor(colorFromHexString("666666"), ui::kControlStateNormal);
        tab->setTitleColor(colorFromHexString("666666"), ui::kControlStateSelected);
        // Tags 100 to 102 carry the tab index; buttonClick takes 100 off again.
        tab->setTag(100 + i);
        onTap<CarrierBarScreen>(tab, self,
                                [](CarrierBarScreen& screen, ui::Control& sender) { screen.buttonClick(sender); });
        if (i == m_shownIndex) {
            tab->setSelected(true);
            // With m_lineHeight 3 the underline ends at 44, the foot of the bar.
            m_lineView->setFrame({ x, 41, m_buttonWidth, m_lineHeight });
        }
        m_tabBar->addSubview(tab);
    }
    // Added after the tabs so that it is drawn over them.
    m_tabBar->addSubview(m_lineView);
}

// Creates the grid on first use, so callers need not care whether an answer, the timer or a tab
// came first.
const std::shared_ptr<KQFlowStockTwoView>& CarrierBarScreen::flowStockTwoView() {
    if (!m_flowStockTwoView) {
        m_flowStockTwoView = KQFlowStockTwoView::make();
        m_flowStockTwoView->setFlowType(gridType());
        m_flowStockTwoView->setFrame({ 0, gridTop(), screenWidth(), gridHeight() });
        // The screen holds the grid and the grid holds this block, so the screen is captured
        // weakly to avoid a cycle.
        std::weak_ptr<CarrierBarScreen> weak = std::static_pointer_cast<CarrierBarScreen>(sharedController());
        m_flowStockTwoView->setSelectIndexOfCell([weak](const ui::IndexPath&, KQFlowStockTwoCell& tile) {
            if (auto screen = weak.lock()) {
                screen->chose(tile);
            }
        });
        // Index 0 puts the grid behind the views already there, such as the tab bar.
        view()->insertSubview(m_flowStockTwoView, 0);
    }
    return m_flowStockTwoView;
}

void CarrierBarScreen::getDataFormServer() {
    KQServerInterface::getSurplusList();
    auto self = std::static_pointer_cast<CarrierBarScreen>(sharedController());
    m_observers.observeOnce(self, "notification_login_success_block_300220",
                            [](CarrierBarScreen& screen, const fnd::Notification& notification) {
                                // A notification without JSON is ignored, which leaves the timer
                                // to end the wait.
                                if (const auto* packages = notification.objectAs<fnd::Json>()) {
                                    screen.getFlowStock(*packages);
                                }
                            });
    m_proView = KQProgressView::make();
    ui::Rect bounds = view()->bounds();
    m_proView->setCenter({ bounds.x() + bounds.width() / 2, bounds.y() + bounds.height() / 2 });
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<CarrierBarScreen> weak = self;
    fnd::DispatchQueue::main()->after(kBarLoadingSeconds, [weak] {
        auto screen = weak.lock();
        // Nothing to do if the screen has gone or the packages have arrived; otherwise the list as
        // it stands is shown.
        if (!screen || screen->m_isNetworkOK) {
            return;
        }
        screen->m_proView->hideView();
        screen->flowStockTwoView()->setArrFlow(screen->m_lists.MobileArray);
    });
}

void CarrierBarScreen::createBottomView(const std::string& buttonTitle) {
    double w = screenWidth();
    double h = screenHeight();
    auto bar = ui::View::make({ 0, h - 49, w, 49 });
    bar->setBackgroundColor(ui::Color::whiteColor());
    view()->addSubview(bar);
    bar->addSubview(makeLabel({ 10, 13, 50, 23 }, "合计:", 16, colorFromHexString("323232")));
    // Starts empty at x 60, while the button begins at w - 100, so sumWidth() can be at most w -
    // 160 without running under it: 160 at width 320.
    m_sumLabel = makeLabel({ 60, 13, sumWidth(), 23 }, "", 16, colorFromHexString("ff673f"));
    bar->addSubview(m_sumLabel);
    m_bottomButton = ui::Button::make(ui::ButtonType::Custom, { w - 100, 0, 100, 49 });
    m_bottomButton->setBackgroundColor(colorFromHexString("#ff673f"));
    m_bottomButton->setTitle(buttonTitle, ui::kControlStateNormal);
    m_bottomButton->setBackgroundImage(ui::Image::withColor(colorFromHexString("#f75429")),
                                       ui::kControlStateHighlighted);
    onTap<CarrierBarScreen>(m_bottomButton, std::static_pointer_cast<CarrierBarScreen>(sharedController()),
                            [](CarrierBarScreen& screen, ui::Control&) { screen.bottomButtonPressed(); });
    bar->addSubview(m_bottomButton);
}

void CarrierBarScreen::getFlowStock(const fnd::Json& packages) {
    // Set first, so a timer still pending leaves the new list alone.
    m_isNetworkOK = true;
    if (m_proView) {
        m_proView->hideView();
    }
    m_lists.fileAnswer(packages);
    showShownList();
}

void CarrierBarScreen::showShownList() {
    // Without a list for the shown code the grid keeps what it has.
    if (KQflowStockList* list = m_lists.listFor(shownIsp())) {
        flowStockTwoView()->setArrFlow(*list);
    }
}

void CarrierBarScreen::buttonClick(ui::Control& sender) {
    int index = static_cast<int>(sender.tag()) - 100;
    if (index < 0 || index > 2) {
        return;
    }
    // All three are cleared before the sender is selected, so one tab is selected whichever was
    // before.
    for (int i = 0; i < 3; ++i) {
        if (auto* tab = dynamic_cast<ui::Control*>(m_tabBar->viewWithTag(100 + i))) {
            tab->setSelected(false);
        }
    }
    sender.setSelected(true);
    m_lineView->setFrame({ (index + 1) * m_spaceBut + index * m_buttonWidth, 41, m_buttonWidth, m_lineHeight });
    // Must be set before the next two calls: showShownList picks the list by it.
    m_shownIndex = index;
    tabChanged();
    showShownList();
}
