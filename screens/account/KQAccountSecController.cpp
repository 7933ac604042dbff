/*
 * Runs the change-password form, from three rows of input to the request and the return to the
 * login. Each row reports its text when its editing ends, and the controller keeps the three
 * values until the button is pressed. buttonOkDidClicked() then ends editing, checks the values
 * and sends them, remembering the new password. Success arrives as a notification, which clears
 * the form, stores the remembered password, shows the login and logs the user out.
 */
#include "screens/account/KQAccountSecController.h"

#include "core/Categories.h"
#include "core/KQLoginNavigationController.h"
#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "core/MobileNumber.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "screens/account/AccountUi.h"
#include "ui/layout/LayControllerAdditions.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

bool KQAccountSecController::passwordMatches(const std::string& password) {
    return isMatchedByRegex(password, kPasswordPattern);
}

void KQAccountSecController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    std::weak_ptr<KQAccountSecController> weak = std::static_pointer_cast<KQAccountSecController>(sharedController());
    account::setBackBarButton(*this, [weak] {
        if (ui::NavigationController* stack = weak.lock()->navigationController()) {
            stack->popViewController(true);
        }
    });
    view()->setBackgroundColor(colorFromHexString("##f5f5fa"));
    initUI();
}

void KQAccountSecController::initUI() {
    setTitle("修改密码");
    auto self = std::static_pointer_cast<KQAccountSecController>(sharedController());
    std::weak_ptr<KQAccountSecController> weak = self;
    // The reply to the request comes back through this notification rather than a callback. The
    // handler holds the controller weakly, so being registered does not keep the screen alive.
    fnd::NotificationCenter::defaultCenter().addObserver(weak, "notification_login_success_300160", nullptr,
                                                         [weak](const fnd::Notification&) {
                                                             if (auto strong = weak.lock()) {
                                                                 strong->changePassOkFromNotification();
                                                             }
                                                         });
    // The order matters: row numbers index this list, and accountSecCell() reads positions 0, 1
    // and 2 as old, new and repeated password.
    m_arrayData = { "原密码：", "新密码：", "确认密码：" };

    m_tableView = ui::TableView::make();
    m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    m_tableView->setBounces(false);
    m_tableView->setShowsHorizontalScrollIndicator(false);
    m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    setExtraCellLineHidden(*m_tableView);

    m_buttonOk = ui::Button::make(ui::ButtonType::Custom);
    m_buttonOk->setTitle("确认", ui::kControlStateNormal);
    m_buttonOk->layer().setCornerRadius(5);
    m_buttonOk->setBackgroundColor(colorFromHexString("#ff673f"));
    m_buttonOk->setBackgroundImage(ui::Image::withColor(colorFromHexString("#f75429")), ui::kControlStateHighlighted);
    account::onTouchUp(*m_buttonOk, weak, [weak] { weak.lock()->buttonOkDidClicked(); });

    // Both lines get their frames from the constraints below. They are added after the table, so
    // the upper one is drawn over the table's top edge.
    auto upper = account::makeLine({});
    auto lower = account::makeLine({});
    auto root = view();
    root->addSubview(m_tableView);
    root->addSubview(upper);
    root->addSubview(lower);
    root->addSubview(m_buttonOk);
    auto guide = lay_topLayoutGuideBottom(self);
    lay_makeConstraints(m_tableView, [&](LayConstraintMaker& make) {
        make.top().equalTo(guide).offset(16);
        make.left().right().equalTo(root);
        make.height().equalTo(134);
    });
    lay_makeConstraints(upper, [&](LayConstraintMaker& make) {
        make.top().equalTo(guide).offset(16);
        make.left().right().equalTo(root);
        make.height().equalTo(1);
    });
    lay_makeConstraints(lower, [&](LayConstraintMaker& make) {
        // Counted from the guide, the table runs from 16 to 150, this line lies at 151 and the
        // button starts at 185. Changing the table's height moves both, as they hang from its
        // bottom.
        make.top().equalTo(lay_bottom(m_tableView)).offset(1);
        make.left().right().equalTo(root);
        make.height().equalTo(1);
    });
    lay_makeConstraints(m_buttonOk, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_tableView)).offset(35);
        make.left().equalTo(root).offset(15);
        make.right().equalTo(root).offset(-15);
        make.height().equalTo(44);
    });
    // A tap on the page ends editing, which also makes the row being edited report its text.
    account::onTap(*root, weak, [weak] { weak.lock()->hideKeyboard(); });
}

int64_t KQAccountSecController::numberOfRowsInSection(ui::TableView&, int64_t) {
    return static_cast<int64_t>(m_arrayData.size());
}

std::shared_ptr<ui::TableViewCell> KQAccountSecController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                 const ui::IndexPath& indexPath) {
    const auto row = static_cast<size_t>(indexPath.row);
    auto cell = KQAccountSecCell::cellWithTableView(tableView);
    cell->setDelegate(
        std::weak_ptr<KQAccountSecCellDelegate>(std::static_pointer_cast<KQAccountSecController>(sharedController())));
    // Besides showing the text, the title is the key by which accountSecCell() recognises the row,
    // so it must be the entry of m_arrayData unchanged.
    cell->setTitle(m_arrayData[row]);
    // Uses the same row number as the titles, so m_iconData needs an entry for each of them.
    cell->icon()->setImage(ui::Image::named(m_iconData[row]));
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    if (row == 2) {
        cell->labelTitle()->setText("确认密码：");
        // Must follow setTitle(), which writes a placeholder of its own ("请输入确认密码") that this one
        // replaces.
        cell->textField()->setPlaceholder("只有您知道的6～16位密码");
        // The last row needs no line of its own, as the page draws one just below the table.
        cell->lineView()->setHidden(true);
    }
    return cell;
}

void KQAccountSecController::accountSecCell(KQAccountSecCell& cell, const std::string& editEndString) {
    // Rows are told apart by title and not by position, which works as long as the titles differ.
    // A title that matches none of them is ignored.
    if (cell.title() == m_arrayData[0]) {
        m_theOldPwd = editEndString;
    } else if (cell.title() == m_arrayData[1]) {
        m_theNewPwd = editEndString;
    } else if (cell.title() == m_arrayData[2]) {
        m_theNewAgainPwd = editEndString;
    }
}

void KQAccountSecController::accountSecCellHideKeyboard(KQAccountSecCell&) {
    hideKeyboard();
}

void KQAccountSecController::hideKeyboard() {
    view()->endEditing(true);
}

void KQAccountSecController::buttonOkDidClicked() {
    // Comes before the check because a row hands over its text only when its editing ends;
    // otherwise the field still in use would count as empty or keep its earlier value.
    hideKeyboard();
    if (!checkValid()) {
        return;
    }
    // Kept apart from m_theNewPwd, which the user can still edit while the request is under way:
    // on success the password that was sent is the one to store.
    m_sentPassword = *m_theNewPwd;
    // The new password goes first and the old one second. Both optionals hold a value here because
    // checkValid() refuses unset ones.
    KQServerInterface::changeScrete(*m_theNewPwd, *m_theOldPwd);
}

bool KQAccountSecController::checkValid() {
    // A row that was not edited leaves its value unset and a row that was cleared leaves an empty
    // text; both count as missing.
    auto empty = [](const std::optional<std::string>& text) { return !text || text->empty(); };
    const char* failure = nullptr;
    // The first failure found is the only one shown: with no old password and two differing new
    // ones, the alert is about the old one. The tests for missing values must stay ahead of the
    // last two, which read the optionals directly.
    if (empty(m_theOldPwd)) {
        failure = "原始密码不能为空。";
    } else if (empty(m_theNewPwd) || empty(m_theNewAgainPwd)) {
        failure = "新密码不能为空。";
    } else if (!passwordMatches(*m_theNewPwd)) {
        failure = "新密码不合法，请重新输入。";
    } else if (*m_theNewPwd != *m_theNewAgainPwd) {
        failure = "密码输入不一致，请重新输入。";
    }
    if (failure) {
        account::showAlert("重置密码", failure);
        return false;
    }
    return true;
}

void KQAccountSecController::changePassOkFromNotification() {
    // The screen stays in the stack under the login: nothing of the passwords may stay in
    // its rows, to be shown or sent again.
    m_theOldPwd.reset();
    m_theNewPwd.reset();
    m_theNewAgainPwd.reset();
    // The stored password is now the new one: the login form shows it and the automatic
    // login sends it, never the old one, which the server would count as a wrong guess.
    if (!m_sentPassword.empty()) {
        KQDataStorage::saveInfo(m_sentPassword, "pwd");
        // Cleared after storing, so a further notification without a new request does not write
        // the password again.
        m_sentPassword.clear();
    }
    // Resetting the values does not touch the fields, which hold their own text and are emptied
    // here.
    for (const auto& cell : m_tableView->visibleCells()) {
        if (auto row = std::dynamic_pointer_cast<KQAccountSecCell>(cell)) {
            row->textField()->setText("");
        }
    }
    auto login = KQLoginNavigationController::defaultLoginNavigationController();
    // The flag is set before presenting, so that code testing isVisible() from then on does not
    // present the shared login stack a second time.
    if (!login->isVisible()) {
        login->setIsVisible(true);
        presentViewController(login, true);
    }
    KQServerInterface::userLogOut();
}
