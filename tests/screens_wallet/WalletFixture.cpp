/*
 * Puts a navigation stack in the window before a wallet screen test, empties the package cache and
 * takes the setup down afterwards. The two server readers follow one order: wait until idle, start
 * listening, send the request, then wait for exactly one answer, so that an earlier request's
 * answer is not counted. The other helpers tap or read what is on the screen.
 */
#include "tests/screens_wallet/WalletFixture.h"

#include "core/KQServerInterface.h"
#include "platform/ui/Label.h"
#include "screens/wallet/WalletFormats.h"

namespace fwtest {

void WalletFixture::SetUp() {
    RoadFixture::SetUp();
    root->removeFromSuperview();
    stack = ui::NavigationController::make(ui::ViewController::make());
    window->setRootViewController(stack);
    session->setOperatorType(0);
    KQDatabaseOperation::Instance().deleteFlowdateTodb();
    KQDatabaseOperation::Instance().deleteProductdateTodb();
    // The token is kept because TearDown needs it to remove the observer.
    balanceRefresher = fnd::NotificationCenter::defaultCenter().addObserver(
        "notification_flow_changed", nullptr, [](const fnd::Notification&) { KQServerInterface::getLBinBalance(); });
    driver.settle();
}

void WalletFixture::TearDown() {
    // Goes before waitIdle, so a late flow change cannot start another balance request during the
    // wait.
    fnd::NotificationCenter::defaultCenter().removeObserver(balanceRefresher);
    waitIdle();
    dismissAlerts();
    window->setRootViewController(nullptr);
    stack.reset();
    RoadFixture::TearDown();
}

KQflowStockList WalletFixture::serverPackages() {
    waitIdle();
    Listener heard({ "notification_login_success_block_300220" });
    KQServerInterface::getSurplusList();
    EXPECT_TRUE(waitFor([&] { return heard.count("notification_login_success_block_300220") == 1; }));
    auto list = heard.lastJson("notification_login_success_block_300220");
    waitIdle();
    // Without a JSON answer the list is empty, since the failed expectation above does not end the
    // function.
    return list ? KQflowStockModel::modelsFromArray(*list) : KQflowStockList {};
}

double WalletFixture::serverBalance() {
    waitIdle();
    Listener heard({ "notification_login_success_300210" });
    KQServerInterface::getLBinBalance();
    EXPECT_TRUE(waitFor([&] { return heard.count("notification_login_success_300210") == 1; }));
    waitIdle();
    return wallet::floatValue(KQDataStorage::readLBinBalanceInfo().value_or("nan"));
}

bool WalletFixture::tapText(const std::string& text) {
    auto view = driver.findByText(text);
    return view && driver.tap(*view);
}

bool WalletFixture::toastShown(const std::string& text) const {
    // Looks exactly two levels down, so a label placed directly on the window or nested deeper is
    // not found.
    for (const auto& box : window->subviews()) {
        for (const auto& view : box->subviews()) {
            auto label = std::dynamic_pointer_cast<ui::Label>(view);
            if (label && label->text() == text) {
                return true;
            }
        }
    }
    return false;
}

std::string WalletFixture::alertMessage() const {
    auto alert = driver.currentAlert();
    return alert ? alert->message : std::string();
}

} // namespace fwtest
