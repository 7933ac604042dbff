#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screens/account/KQAccountSecCell.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Button;
}

// The change-password screen ("修改密码"): the old password, the new one and its
// confirmation; the new one must pass a character rule. After the server accepted the
// change its rows are emptied, the new password is stored as the one the login form and the
// automatic login send, the login stack is presented and the user is logged out, to log in
// again with the new password.
class KQAccountSecController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public KQAccountSecCellDelegate {
public:
    // The rule a new password must pass: 6 to 16 ASCII letters, digits or the punctuation
    // the pattern admits (":" and ";" among them, no blank, quote or bracket).
    static constexpr const char* kPasswordPattern = R"(^[@A-Za-z0-9!#$%^&*.,?`()-=_+\\|~<>/]{6,16}$)";
    static bool passwordMatches(const std::string& password);

    void viewDidLoad() override;
    void initUI();

    int64_t numberOfRowsInSection(ui::TableView& tableView, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 44; }

    void accountSecCell(KQAccountSecCell& cell, const std::string& editEndString) override;
    void accountSecCellHideKeyboard(KQAccountSecCell& cell) override;
    void hideKeyboard();
    void buttonOkDidClicked();
    bool checkValid();
    void changePassOkFromNotification();

    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::optional<std::string>& theOldPwd() const { return m_theOldPwd; }
    const std::optional<std::string>& theNewPwd() const { return m_theNewPwd; }
    const std::optional<std::string>& theNewAgainPwd() const { return m_theNewAgainPwd; }

private:
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::Button> m_buttonOk;
    std::vector<std::string> m_arrayData;
    std::vector<std::string> m_iconData { "yuanmima", "xinmima", "querenmima" };
    std::optional<std::string> m_theOldPwd;
    std::optional<std::string> m_theNewPwd;
    std::optional<std::string> m_theNewAgainPwd;
    std::string m_sentPassword; // the new password of the last change sent, until it is accepted
};
