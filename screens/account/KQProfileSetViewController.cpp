// Design notes: the personal settings screen.
//
// 1. The rows start from the stored profile; the store is written only when the server
//    accepted a change, and then with exactly the profile that change carried (an avatar
//    change sends the stored values, not the rows' unsaved edits).
// 2. Leaving: an unchanged profile pops at once; a changed one is sent 0.5 s later and
//    the screen pops by 1.0 s after the tap, or when the answer comes.
// 3. The address is not edited here: the stored one is sent and kept.
// 4. A stored sex "0" or none shows no row text and counts as no sex, so leaving without a
//    choice is no change.

#include "screens/account/KQProfileSetViewController.h"

#include "core/Categories.h"
#include "core/KQDataStorage.h"
#include "core/KQLoginNavigationController.h"
#include "core/KQServerInterface.h"
#include "core/ShellScreens.h"
#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"
#include "screens/account/AccountUi.h"
#include "screens/account/KQAccountSecController.h"
#include "screens/account/KQProfileViewController.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

// Turns row text into the code that is sent: "男" gives "1", any other non-empty text gives "2",
// and an empty row stays empty. The codes differ from the panel's choice numbers, where 0 stands
// for "女".
std::string KQProfileSetViewController::sexCode(const std::string& rowText) {
    if (rowText.empty()) {
        return "";
    }
    return rowText == "男" ? "1" : "2";
}

// The reverse of sexCode for stored values. Anything other than "1", "0", empty or missing reads
// as "女", so "2" becomes "女" and sexCode turns it back into "2".
std::string KQProfileSetViewController::sexText(const std::optional<std::string>& stored) {
    if (!stored || stored->empty() || *stored == "0") {
        return "";
    }
    return *stored == "1" ? "男" : "女";
}

// Creates the directory on each call, so a caller can write into the returned path straight away.
std::string KQProfileSetViewController::pathForHeadImage() {
    const std::string path = fnd::Paths::documentsDirectory() + "/headImage";
    fnd::FileManager::createDirectory(path);
    return path;
}

void KQProfileSetViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    m_isChange = false;
    // Must come before initUI: the table created there takes its cells from m_dataSource, which is
    // filled here.
    setupData();
    std::weak_ptr<KQProfileSetViewController> weak =
        std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    account::setBackBarButton(*this, [weak] { weak.lock()->backAction(); });
    initUI();
}

void KQProfileSetViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    account::insetBelowNavigationBar(*m_scrollViewBack, *this);
}

void KQProfileSetViewController::setupData() {
    auto self = std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    std::weak_ptr<KQProfileSetViewController> weak = self;
    // The order is fixed, because the rest of the class addresses the rows by index: 0 account, 1
    // sex, 2 birthday, 3 QQ. Moving a row means changing the cell types, the tap handling,
    // reloadData and backAction as well.
    const std::map<std::string, std::string> rows[] = {
        { { "title", "账户：" }, { "placeholder", "+86" }, { "icon", "" } },
        { { "title", "性别：" }, { "placeholder", "请填写性别" }, { "icon", "" } },
        { { "title", "生日：" }, { "placeholder", "请填写生日" }, { "icon", "" } },
        { { "title", "QQ：" }, { "placeholder", "请留下宝贵的QQ号" }, { "icon", "" } },
    };
    m_dataSource.clear();
    for (const auto& row : rows) {
        m_dataSource.push_back(KQProfileSetItem::itemWithDict(row));
    }
    m_sexPopupView = KQSexPopupView::make();
    m_sexPopupView->setDelegate(std::weak_ptr<KQPopupDelegate>(self));
    m_datePopupView = KQDataPopupView::make();
    m_datePopupView->setDelegate(std::weak_ptr<KQDatePopupDelegate>(self));
    // The item holds the popup only weakly; the member set above is what keeps it alive.
    m_dataSource[1]->setObjDest(m_sexPopupView);
    m_dataSource[2]->setObjDest(m_datePopupView);
    reloadData();
    fnd::NotificationCenter::defaultCenter().addObserver(weak, "notification_login_success_300130", nullptr,
                                                         [weak](const fnd::Notification&) {
                                                             if (auto strong = weak.lock()) {
                                                                 strong->userInfoFromNotification();
                                                             }
                                                         });
}

void KQProfileSetViewController::reloadData() {
    KQDataStorage::Info stored = KQDataStorage::readLoginInfo();
    // Keeps a missing key apart from an empty value. backAction relies on that: a missing QQ
    // number or birthday never equals the row, while a stored empty one equals an empty row.
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = stored.find(key);
        return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // These members are the stored state that backAction compares the rows with and that an avatar
    // change sends. Edits go into m_dataSource alone, so the members must not be updated when a
    // row changes.
    m_discount = value("discount");
    m_headImg = value("headImg");
    m_QQ = value("qq");
    m_birthday = value("birthDay");
    m_sex = value("sex");
    m_address = KQDataStorage::readInfo("address");
    m_dataSource[2]->setData(value("birthDay").value_or(""));
    m_dataSource[0]->setData(KQDataStorage::readInfo("uname").value_or(""));
    m_dataSource[3]->setData(m_QQ.value_or(""));
    m_dataSource[1]->setData(sexText(m_sex));
    // The first call comes from setupData, before initUI has made the table.
    if (m_tableView) {
        m_tableView->reloadData();
    }
}

void KQProfileSetViewController::initUI() {
    setTitle("个人设置");
    auto self = std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    std::weak_ptr<KQProfileSetViewController> weak = self;
    auto root = view();
    root->setBackgroundColor(ui::Color::whiteColor());
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(weak, ui::kKeyboardWillShowNotification, nullptr, [weak](const fnd::Notification& note) {
        auto strong = weak.lock();
        if (!strong) {
            return;
        }
        // A fallback for a notification without a usable frame. The pointer form of any_cast
        // returns null on another type instead of throwing, so the estimate from the keyboard
        // height then stands.
        double top = ui::Screen::main().bounds().height() - ui::Keyboard::kHeight;
        auto it = note.userInfo.find(ui::kKeyboardFrameEndKey);
        if (it != note.userInfo.end()) {
            if (const auto* frame = std::any_cast<ui::Rect>(&it->second)) {
                top = frame->y();
            }
        }
        strong->keyboardWillShow(top);
    });
    center.addObserver(weak, ui::kKeyboardWillHideNotification, nullptr, [weak](const fnd::Notification&) {
        if (auto strong = weak.lock()) {
            strong->keyboardWillHide();
        }
    });

    // The form is nested: the scroll view fills the root, m_viewContent fills the scroll view, and
    // the header, table and two tappable bars hang below one another by their bottom edges. When
    // the keyboard comes, only the scroll view's constraints are replaced and everything inside
    // moves along.
    m_scrollViewBack = ui::ScrollView::make();
    root->addSubview(m_scrollViewBack);
    lay_makeConstraints(m_scrollViewBack, [&](LayConstraintMaker& make) { make.edges().equalTo(root); });
    m_viewContent = ui::View::make();
    m_viewContent->setBackgroundColor(colorFromHexString("#f5f5f5"));
    m_scrollViewBack->addSubview(m_viewContent);
    // The toolkit's constraints see a scroll view's frame, not its content area: the
    // content hangs from the top and sets the content size itself, so that the frame can
    // grow above the keyboard without fighting the content's height.
    lay_makeConstraints(m_viewContent, [&](LayConstraintMaker& make) {
        make.top().left().equalTo(m_scrollViewBack);
        make.width().equalTo(m_scrollViewBack);
        make.height().equalTo(screen.height());
    });
    m_scrollViewBack->setContentSize({ W, screen.height() });

    auto header = ui::View::make();
    header->setBackgroundColor(ui::Color::whiteColor());
    m_viewContent->addSubview(header);
    lay_makeConstraints(header, [&](LayConstraintMaker& make) {
        make.top().equalTo(m_viewContent).offset(16);
        make.left().right().equalTo(m_viewContent);
        make.height().equalTo(64);
    });
    header->addSubview(account::makeLine({ 0, 0, W, 0.5 }));
    header->addSubview(account::makeLine({ 0, 63.5, W, 0.5 }));
    header->addSubview(account::makeImageView({ W - 25, 25, 9, 14 }, "my_right_arrow_gray_icon"));
    m_imageViewPhoto = ui::ImageView::make(ui::Rect { 12, 12, 40, 40 });
    m_imageViewPhoto->setClipsToBounds(true);
    // Half of the 40-point side, which together with the clipping makes the photo round.
    m_imageViewPhoto->layer().setCornerRadius(20);
    m_imageViewPhoto->layer().setBorderWidth(1);
    m_imageViewPhoto->layer().setBorderColor(ui::Color::whiteColor());
    header->addSubview(m_imageViewPhoto);
    // The left edge is 81: the photo ends at 12 + 40 = 52 and a gap of 29 follows. With top 17 and
    // height 30 the button's middle is at 32, the middle of the 64-point header.
    m_buttonSetPhoto = ui::Button::make(ui::ButtonType::Custom, { 12 + 40 + 29, 17, 100, 30 });
    m_buttonSetPhoto->setTitle("更改头像", ui::kControlStateNormal);
    m_buttonSetPhoto->setTitleColor(colorFromHexString("#323232"), ui::kControlStateNormal);
    m_buttonSetPhoto->titleLabel().setFont(ui::Font::systemFont(16));
    account::onTouchUp(*m_buttonSetPhoto, weak, [weak] { weak.lock()->changePhoto(); });
    header->addSubview(m_buttonSetPhoto);
    // The whole header reacts like the button, so a tap on the photo or the arrow opens the same
    // choice.
    account::onTap(*header, weak, [weak] { weak.lock()->changePhoto(); });

    auto hairline = account::makeLine({});
    m_viewContent->addSubview(hairline);
    lay_makeConstraints(hairline, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(header)).offset(8);
        make.left().equalTo(m_viewContent).offset(1);
        make.right().equalTo(m_viewContent).offset(-1);
        make.height().equalTo(0.5);
    });

    m_tableView = account::makeFixedTable(self, self);
    m_viewContent->addSubview(m_tableView);
    lay_makeConstraints(m_tableView, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(hairline));
        make.left().right().equalTo(m_viewContent);
        make.height().equalTo(175.5);
    });

    auto changePassword = ui::View::make();
    changePassword->setBackgroundColor(ui::Color::whiteColor());
    m_viewContent->addSubview(changePassword);
    lay_makeConstraints(changePassword, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_tableView)).offset(8);
        make.left().right().equalTo(m_viewContent);
        make.height().equalTo(44);
    });
    changePassword->addSubview(account::makeLine({ 0, 0, W, 0.5 }));
    changePassword->addSubview(account::makeLine({ 0, 43.5, W, 0.5 }));
    changePassword->addSubview(
        account::makeLabel({ 12, 0, 150, 44 }, "修改密码", ui::Font::systemFont(16), colorFromHexString("#323232")));
    changePassword->addSubview(account::makeImageView({ W - 25, 15, 9, 14 }, "my_right_arrow_gray_icon"));
    account::onTap(*changePassword, weak, [weak] { weak.lock()->changePasswordAction(); });

    auto logOut = ui::View::make();
    logOut->setBackgroundColor(ui::Color::whiteColor());
    logOut->layer().setCornerRadius(4);
    logOut->setClipsToBounds(true);
    logOut->layer().setBorderWidth(1);
    logOut->layer().setBorderColor(colorFromHexString("#ff5100"));
    m_viewContent->addSubview(logOut);
    lay_makeConstraints(logOut, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(changePassword)).offset(16);
        make.left().equalTo(m_viewContent).offset(12);
        make.right().equalTo(m_viewContent).offset(-12);
        make.height().equalTo(44);
    });
    logOut->addSubview(account::makeLabel({ 0, 0, W - 20, 40 }, "退出账号", ui::Font::systemFont(17),
                                          colorFromHexString("#ff5100"), ui::TextAlignment::Center));
    account::onTap(*logOut, weak, [weak] { weak.lock()->escUserNameAction(); });

    // When no picture can be read for this account, the bundled portrait is shown.
    auto avatar = ui::Image::fromFile(avatarPath());
    m_imageViewPhoto->setImage(avatar ? avatar : ui::Image::named("hongbao_portrait_normal"));
}

// Directory and name are joined without a separator, so the directory has to end in one. The file
// is named after the account, whereas a newly picked avatar is saved as "headImgUpload.png" and
// does not replace it.
std::string KQProfileSetViewController::avatarPath() const {
    return KQProfileViewController::downHeadImgPath() + KQDataStorage::readInfo("uname").value_or("") + ".png";
}

std::shared_ptr<ui::TableViewCell> KQProfileSetViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                     const ui::IndexPath& indexPath) {
    // Indexed by row: the account is read-only (3), sex and birthday are labels that open a panel
    // (2), and QQ is the number field (0). A further row needs an entry here, or the lookup runs
    // past the array.
    static const int64_t kTypes[] = { 3, 2, 2, 0 };
    const auto row = static_cast<size_t>(indexPath.row);
    auto cell = KQProfileSetCell::cellWithTableView(tableView);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    // Has to precede setItem, which chooses between text and placeholder by the type.
    cell->setType(kTypes[row]);
    if (row == 1 || row == 2) {
        cell->arrowView()->setHidden(false);
    }
    cell->setDelegate(std::weak_ptr<KQProfileSetCellDelegate>(
        std::static_pointer_cast<KQProfileSetViewController>(sharedController())));
    cell->setItem(m_dataSource[row]);
    return cell;
}

// Moves a panel into view or below the screen's foot. A panel sent out stays a subview, so the
// frame is set up only the first time and later openings start from where it was left. With a
// screen height of 667 the panel is 603 high, first appears at y 603, rests at 64 and leaves to
// 667.
void KQProfileSetViewController::slide(const std::shared_ptr<ui::View>& panel, bool in) {
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    const double H = screen.height();
    if (!panel->superview()) {
        panel->setFrame({ 0, H - 64, W, H - 64 });
        view()->addSubview(panel);
    }
    ui::ViewAnimation::animate(0.5, [&] { panel->setFrame({ 0, in ? 64 : H, W, H - 64 }); });
}

void KQProfileSetViewController::didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    // Cleared first, so that a tap on the account or QQ row leaves no target behind for datePopup
    // or locationView, which write into the row recorded here.
    m_curClickedCellIndex = -1;
    const auto row = indexPath.row;
    std::weak_ptr<KQProfileSetViewController> weak =
        std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    if (row == 3) {
        if (auto cell = std::dynamic_pointer_cast<KQProfileSetCell>(tableView.cellForRowAtIndexPath(indexPath))) {
            // The QQ number is edited in place. The lookup can give null, for instance for a row
            // that has no cell on screen, and then nothing happens.
            cell->pf_becomeFirstResponse();
        }
        return;
    }
    if (row != 1 && row != 2) {
        return;
    }
    m_curClickedCellIndex = row;
    if (row == 1) {
        // The panel is built on the first tap and kept. Its callbacks hold the controller weakly
        // because the controller owns the panel, and a strong capture would make a cycle that
        // keeps both alive.
        if (!m_sexView) {
            m_sexView = KQSexView::make();
            m_sexView->block = [weak] {
                if (auto strong = weak.lock()) {
                    strong->slide(strong->m_sexView, false);
                }
            };
            m_sexView->SureBlovk = [weak](int32_t choice) {
                auto strong = weak.lock();
                if (!strong || (choice != 0 && choice != 1)) {
                    return;
                }
                // Only the row's data changes here; nothing is sent until backAction finds the
                // difference. Choice 0 becomes "女", which sexCode later turns into "2".
                strong->m_dataSource[1]->setData(choice == 1 ? "男" : "女");
                strong->m_tableView->reloadRowsAtIndexPaths({ ui::IndexPath { 0, 1 } },
                                                            ui::TableViewRowAnimation::None);
            };
        }
        slide(m_sexView, true);
    } else {
        if (!m_dateView) {
            m_dateView = KQdateView::make();
            m_dateView->block = [weak] {
                if (auto strong = weak.lock()) {
                    strong->slide(strong->m_dateView, false);
                }
            };
            m_dateView->SureBlovk = [weak](const std::string& date) {
                if (auto strong = weak.lock()) {
                    // As with the sex row, the date stays in the row until the user leaves the
                    // screen.
                    strong->m_dataSource[2]->setData(date);
                    strong->m_tableView->reloadRowsAtIndexPaths({ ui::IndexPath { 0, 2 } },
                                                                ui::TableViewRowAnimation::None);
                }
            };
        }
        // The wheel opens on the row's birthday, not on the last day it was turned to.
        m_dateView->showDay(m_dataSource[2]->data());
        slide(m_dateView, true);
    }
    // An item may carry an extra action; it runs after the panel has been told to open.
    if (const auto& operation = m_dataSource[static_cast<size_t>(row)]->operation()) {
        operation();
    }
}

void KQProfileSetViewController::textFiledEditEnd(const std::string& text) {
    // The field starts empty with the stored number as its placeholder: ending an edit
    // without typing keeps that number instead of wiping it.
    if (!text.empty()) {
        m_dataSource[3]->setData(text);
    }
}

// The date goes into the row tapped last. With no such row (-1) it is dropped and the popup is not
// hidden from here.
void KQProfileSetViewController::datePopup(KQDataPopupView& popup, const std::string& date) {
    if (m_curClickedCellIndex == -1) {
        return;
    }
    m_dataSource[static_cast<size_t>(m_curClickedCellIndex)]->setData(date);
    m_tableView->reloadData();
    popup.hide();
}

void KQProfileSetViewController::locationView(KQLocationViewController& picker, const std::string& location) {
    (void)picker;
    // Checks both ends of the range before the index is cast to an unsigned type; a negative value
    // would otherwise turn into a huge one.
    if (m_curClickedCellIndex < 0 || static_cast<size_t>(m_curClickedCellIndex) >= m_dataSource.size()) {
        return;
    }
    m_dataSource[static_cast<size_t>(m_curClickedCellIndex)]->setData(location);
    if (m_tableView) {
        m_tableView->reloadData();
    }
}

void KQProfileSetViewController::sendProfile(const std::string& headImagePath, const Profile& profile) {
    // Remembers what is being sent before the request starts. userInfoFromNotification stores
    // exactly this copy, and without it ignores the notification.
    m_sentProfile = profile;
    KQServerInterface::changeUserInfo(headImagePath, profile.qq, profile.birthday, profile.address, "", profile.sex);
}

void KQProfileSetViewController::backAction() {
    // Ends a running edit first, so that the QQ cell reports its text through textFiledEditEnd and
    // the comparison below sees it.
    view()->endEditing(true);
    const std::string code = sexCode(m_dataSource[1]->data());
    // A QQ number or birthday that was not stored equals nothing, so leaving sends it.
    auto stored = [](const std::optional<std::string>& value, const std::string& row) {
        return value && *value == row;
    };
    // The stored sex goes through sexText and sexCode so that both sides have the same form. A
    // stored "0" becomes "" and matches an untouched row, while comparing "0" with "" directly
    // would report a change.
    const bool same = sexCode(sexText(m_sex)) == code && stored(m_QQ, m_dataSource[3]->data()) &&
                      stored(m_birthday, m_dataSource[2]->data());
    auto self = std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    if (same && !m_isChange) {
        if (ui::NavigationController* stack = navigationController()) {
            stack->popViewController(true);
        }
        return;
    }
    // Tells userInfoFromNotification that the user is leaving, so the answer may pop the screen.
    m_isChange = true;
    // Taken now and copied into the delayed block, so the request carries the rows as they were at
    // the tap.
    const Profile profile { m_dataSource[3]->data(), m_dataSource[2]->data(), m_address.value_or(""), code };
    // Both delayed blocks hold the controller strongly, so it lives until the later one has run,
    // even if it has left the screen by then. No avatar path goes with this request.
    fnd::DispatchQueue::main()->after(0.5, [self, profile] {
        self->sendProfile("", profile);
        self->m_headImagePath.clear();
    });
    // Leaves even if no answer has come. The stack is looked up when the block runs, not at the
    // tap, because the screen may have lost it in between.
    fnd::DispatchQueue::main()->after(1.0, [self] {
        if (ui::NavigationController* stack = self->navigationController()) {
            stack->popViewController(true);
        }
    });
}

// Writes the accepted change to the store. Sex, address, QQ and birthday come from the profile
// that was sent, not from the rows, which may hold edits the server has not seen.
void KQProfileSetViewController::userInfoFromNotification() {
    if (!m_sentProfile) {
        return; // not an answer to this screen's change
    }
    KQDataStorage::Info record;
    // A value that was never stored is left out of the record instead of being written as an empty
    // string.
    if (m_discount) {
        record["discount"] = *m_discount;
    }
    // Read afresh instead of using m_headImg, so that a picture address stored since the rows were
    // loaded is kept.
    if (auto headImg = KQDataStorage::readInfo("headImg")) {
        record["headImg"] = *headImg;
    }
    record["sex"] = m_sentProfile->sex;
    record["address"] = m_sentProfile->address;
    record["qq"] = m_sentProfile->qq;
    record["uname"] = m_dataSource[0]->data();
    record["birthDay"] = m_sentProfile->birthday;
    KQDataStorage::saveLoginInfo(record);
    // After an avatar change alone m_isChange is still false and the screen stays open; only a
    // change sent by backAction closes it.
    if (m_isChange) {
        if (ui::NavigationController* stack = navigationController()) {
            stack->popViewController(true);
        }
    }
}

void KQProfileSetViewController::changePasswordAction() {
    if (ui::NavigationController* stack = navigationController()) {
        stack->pushViewController(std::make_shared<KQAccountSecController>(), true);
    }
}

void KQProfileSetViewController::escUserNameAction() {
    auto self = std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    ui::AlertView::make("提示", "您确定要退出吗?", std::weak_ptr<ui::AlertViewDelegate>(self), std::string("取消"),
                        { "确定" })
        ->show();
}

void KQProfileSetViewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // Index 0 is the cancel button, so "确定" arrives as 1.
    if (buttonIndex == 0) {
        return;
    }
    KQProfileViewController::setOnceTime(0);
    // The hook is optional and is called only if one has been installed.
    if (ShellScreens::shared().setCoinShopOnceTime) {
        ShellScreens::shared().setCoinShopOnceTime(true);
    }
    auto login = KQLoginNavigationController::defaultLoginNavigationController();
    // Keeps a login screen that is already up from being presented a second time. The logged-out
    // state is saved in this branch only, while userLogOut below runs in both cases.
    if (!login->isVisible()) {
        KQDataStorage::saveLoginOutStatue("1");
        login->setIsVisible(true);
        presentViewController(login, true);
    }
    KQServerInterface::userLogOut();
}

// Animates to constraints that the caller has already replaced: layoutIfNeeded inside the block
// applies the pending change as part of the animation. Called before the constraints are remade,
// it would move nothing.
void KQProfileSetViewController::moveForm() {
    auto root = view();
    // From where the form is seen: an editing ended and begun again in one turn (the
    // keyboard put away and called back) would otherwise start from the form's resting
    // place, the field under the keyboard, and rise again.
    ui::ViewAnimation::animate(1.0, 0, ui::kAnimationBeginFromCurrentState, [&] { root->layoutIfNeeded(); });
}

void KQProfileSetViewController::keyboardWillShow(double keyboardTop) {
    auto root = view();
    // The form goes up only by what the keyboard would cover of the field being edited,
    // measured where the form rests (it may be up already, for an earlier edit): where the
    // field is clear of the keyboard the form stays, its top rows in view.
    double lift = 0;
    const ui::Window* window = root->window();
    if (const ui::View* field = window ? window->firstResponder() : nullptr;
        field && field->isDescendantOf(m_scrollViewBack.get())) {
        // Subtracting the scroll view's own offset gives the field's foot at rest. Say it rests at
        // 500 and the keyboard's top is 407: the lift is 93. If the call comes again with the form
        // up, the foot reads 407 and the frame's y is -93, so the result is 500 and the lift is 93
        // once more.
        const double foot = field->convertRect(field->bounds(), nullptr).maxY() - m_scrollViewBack->frame().y();
        lift = std::max(0.0, foot - keyboardTop);
    }
    // The old constraints are replaced, not added to, since two different tops would conflict. The
    // bottom stays on the root, so the frame grows by the lift. With a lift of 0 this is the
    // resting layout.
    lay_remakeConstraints(m_scrollViewBack, [&](LayConstraintMaker& make) {
        make.top().equalTo(root).offset(-lift);
        make.left().right().bottom().equalTo(root);
    });
    moveForm();
    // The show notification can come again without a hide in between, for instance when the
    // keyboard changes its height. The flag keeps a single tap recognizer on the form.
    if (!m_keyboardShown) {
        m_keyboardShown = true;
        std::weak_ptr<KQProfileSetViewController> weak =
            std::static_pointer_cast<KQProfileSetViewController>(sharedController());
        account::onTap(*m_viewContent, weak, [weak] { weak.lock()->view()->endEditing(true); });
    }
}

void KQProfileSetViewController::keyboardWillHide() {
    auto root = view();
    // Pins all four edges to the root again, which undoes whatever lift keyboardWillShow had set.
    lay_remakeConstraints(m_scrollViewBack, [&](LayConstraintMaker& make) { make.edges().equalTo(root); });
    moveForm();
    if (m_keyboardShown) {
        m_keyboardShown = false;
        // Works on a copy of the list, because removing a recognizer changes the view's own one.
        // Every recognizer on m_viewContent goes, so one added there for another purpose would be
        // lost too; the taps of the header and the bars sit on their own views.
        const auto recognizers = m_viewContent->gestureRecognizers();
        for (const auto& recognizer : recognizers) {
            m_viewContent->removeGestureRecognizer(recognizer.get());
        }
    }
}

// --- the avatar change ------------------------------------------------------------------

void KQProfileSetViewController::changePhoto() {
    std::weak_ptr<KQProfileSetViewController> weak =
        std::static_pointer_cast<KQProfileSetViewController>(sharedController());
    // Systems before 9.0 get an ActionSheet, whose answer arrives in clickedButton; later ones get
    // an AlertController with a handler in each action. Both end in selectPhotoFromType.
    if (!dev::systemVersionAtLeast("9.0")) {
        auto sheet = ui::ActionSheet::make("", std::weak_ptr<ui::ActionSheetDelegate>(weak.lock()), std::string("取消"),
                                           std::nullopt, { "从相册中选择", "打开相机" });
        sheet->showInView(*view());
        return;
    }
    auto sheet = ui::AlertController::make(std::nullopt, std::nullopt, ui::AlertControllerStyle::ActionSheet);
    const ui::Color ink = colorFromHexString("#323232");
    // The numbers are the types selectPhotoFromType takes. The older sheet passes its button index
    // instead, so its titles must stay in this same order.
    const std::pair<const char*, int32_t> choices[] = { { "从相册中选择", 0 }, { "打开相机", 1 } };
    for (auto [title, type] : choices) {
        auto action =
            ui::AlertAction::make(title, ui::AlertActionStyle::Default, [weak, type = type](ui::AlertAction&) {
                if (auto strong = weak.lock()) {
                    strong->selectPhotoFromType(type);
                }
            });
        action->setTitleTextColor(ink);
        sheet->addAction(action);
    }
    auto cancel = ui::AlertAction::make("取消", ui::AlertActionStyle::Cancel);
    cancel->setTitleTextColor(ink);
    sheet->addAction(cancel);
    presentViewController(sheet, true);
}

void KQProfileSetViewController::clickedButton(ui::ActionSheet& sheet, int64_t buttonIndex) {
    // The cancel button is recognised by the sheet's own index, not by a fixed number. The other
    // indexes serve directly as types, 0 for the album and 1 for the camera.
    if (buttonIndex != sheet.cancelButtonIndex()) {
        selectPhotoFromType(static_cast<int32_t>(buttonIndex));
    }
}

void KQProfileSetViewController::willPresent(ui::ActionSheet& sheet) {
    const ui::Color ink = colorFromHexString("#323232");
    for (const auto& subview : sheet.subviews()) {
        subview->setBackgroundColor(ui::Color::redColor());
        // Only direct subviews are looked at; those that are buttons get the same title colour as
        // the actions of the newer sheet.
        if (auto* button = dynamic_cast<ui::Button*>(subview.get())) {
            button->setTitleColor(ink, ui::kControlStateNormal);
        }
    }
}

void KQProfileSetViewController::selectPhotoFromType(int32_t type) {
    if (type != 0 && type != 1) {
        return;
    }
    auto picker = ui::ImagePickerController::make();
    picker->setDelegate(std::weak_ptr<ui::ImagePickerControllerDelegate>(
        std::static_pointer_cast<KQProfileSetViewController>(sharedController())));
    // Lets the user crop the picture, which is why didFinishPickingMedia looks for an edited image
    // first.
    picker->setAllowsEditing(true);
    if (type == 0) {
        picker->setSourceType(ui::ImagePickerSourceType::PhotoLibrary);
    } else if (ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSourceType::Camera)) {
        picker->setSourceType(ui::ImagePickerSourceType::Camera);
    } else {
        // Without a camera the source type is left as the picker was made with; the picker is
        // still presented.
        fnd::log("模拟器无法打开相机");
    }
    presentViewController(picker, true);
}

void KQProfileSetViewController::didFinishPickingMedia(ui::ImagePickerController& picker,
                                                       const ui::ImagePickerInfo& info) {
    if (info.mediaType != ui::kMediaTypeImage) {
        return;
    }
    auto picked = info.editedImage ? info.editedImage : info.originalImage;
    if (!picked) {
        return;
    }
    // The same 120 by 120 picture is saved for the upload and shown in the header, so the user
    // sees what is sent.
    auto scaled = imageScaleToSize(picked, { 120, 120 });
    // Must come before sendProfile, because it sets the m_headImagePath that the request passes
    // on.
    saveImage(*scaled, "headImgUpload", std::nullopt, KQProfileViewController::downHeadImgPath());
    updateUserHeadImage(scaled);
    // The stored sex goes out unconverted, so a stored "0" is sent as "0". Row edits not yet sent
    // remain in m_dataSource for backAction to compare.
    sendProfile(m_headImagePath,
                { m_QQ.value_or(""), m_birthday.value_or(""), m_address.value_or(""), m_sex.value_or("") });
    picker.dismissViewController(true);
}

void KQProfileSetViewController::didCancel(ui::ImagePickerController& picker) {
    picker.dismissViewController(true);
}

void KQProfileSetViewController::updateUserHeadImage(const std::shared_ptr<const ui::Image>& image) {
    // The cast is needed because the image view takes a pointer to a non-const image.
    m_imageViewPhoto->setImage(std::const_pointer_cast<ui::Image>(image));
}

// Encodes the image, writes it and records the path for the next request. Without a type it tries
// PNG and falls back to JPEG at full quality; a given type is matched without regard to case, so
// "JPG" works like "jpg". An unknown type returns early and leaves the previous m_headImagePath in
// place.
void KQProfileSetViewController::saveImage(const ui::Image& image, const std::string& fileName,
                                           const std::optional<std::string>& type, const std::string& directory) {
    std::optional<fnd::Data> bytes;
    std::string lower = type.value_or("");
    // Going through unsigned char matters, because tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!type) {
        bytes = image.pngData();
        if (!bytes) {
            bytes = image.jpegData(1.0);
        }
    } else if (lower == "png") {
        bytes = image.pngData();
    } else if (lower == "jpg" || lower == "jpeg") {
        bytes = image.jpegData(1.0);
    } else {
        fnd::log("文件后缀不认识");
        return;
    }
    // Adds a slash only where one is needed: "a/b" and "a/b/" both give "a/b/headImgUpload.png",
    // and an empty directory gives the bare file name.
    const std::string path = directory + (directory.empty() || directory.back() == '/' ? "" : "/") + fileName + ".png";
    if (bytes) {
        // The directory is created before the write because it may not exist yet when the first
        // avatar is saved.
        fnd::FileManager::createDirectory(directory);
        fnd::FileManager::writeAtomically(path, *bytes);
    }
    m_headImagePath = path;
}
