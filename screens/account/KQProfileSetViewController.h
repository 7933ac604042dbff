#pragma once

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screens/account/KQLocationViewDelegate.h"
#include "screens/account/KQPickers.h"
#include "screens/account/KQProfileSetCell.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Button;
class ImageView;
class ScrollView;
} // namespace ui

// The personal settings screen ("个人设置"): the avatar with its change button, four
// profile rows (number, sex, birthday, QQ), a change-password row and a log-out button.
// The profile is sent when the user leaves with a change, or at once with a new avatar,
// and written back to the store when the server accepted it.
class KQProfileSetViewController : public ui::ViewController,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate,
                                   public KQProfileSetCellDelegate,
                                   public ui::AlertViewDelegate,
                                   public ui::ActionSheetDelegate,
                                   public ui::ImagePickerControllerDelegate,
                                   public KQPopupDelegate,
                                   public KQDatePopupDelegate,
                                   public KQLocationViewDelegate {
public:
    // The sex code of a row text: "男" "1", another text "2", none "".
    static std::string sexCode(const std::string& rowText);
    // The row text of a stored sex: "1" "男", "" or "0" none, another "女".
    static std::string sexText(const std::optional<std::string>& stored);
    // The documents directory's "headImage" folder, made when missing.
    static std::string pathForHeadImage();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void setupData();
    void reloadData();
    void initUI();

    void backAction();
    // The choice of the avatar's source: an alert-controller sheet from system 9.0 on, an
    // action sheet on older systems.
    void changePhoto();
    void selectPhotoFromType(int32_t type);
    void changePasswordAction();
    void escUserNameAction();
    void userInfoFromNotification();
    void updateUserHeadImage(const std::shared_ptr<const ui::Image>& image);
    // Writes `name`.png into the directory: PNG for "png" or no type (JPEG when the image
    // has no PNG form), JPEG for "jpg"/"jpeg"; another type writes nothing.
    void saveImage(const ui::Image& image, const std::string& fileName, const std::optional<std::string>& type,
                   const std::string& directory);

    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override {
        return static_cast<int64_t>(m_dataSource.size());
    }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 44; }
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    void textFiledEditEnd(const std::string& text) override;
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    // The older systems' source sheet: button 0 the album, 1 the camera, the cancel button
    // nothing; before it shows, its views turn red and its buttons' titles dark grey.
    void clickedButton(ui::ActionSheet& sheet, int64_t buttonIndex) override;
    void willPresent(ui::ActionSheet& sheet) override;
    void didFinishPickingMedia(ui::ImagePickerController& picker, const ui::ImagePickerInfo& info) override;
    void didCancel(ui::ImagePickerController& picker) override;
    void datePopup(KQDataPopupView& popup, const std::string& date) override;
    // A region picker's choice becomes the text of the row tapped last.
    void locationView(KQLocationViewController& picker, const std::string& location) override;

    const std::vector<std::shared_ptr<KQProfileSetItem>>& dataSource() const { return m_dataSource; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::shared_ptr<ui::ScrollView>& scrollViewBack() const { return m_scrollViewBack; }
    const std::shared_ptr<ui::View>& viewContent() const { return m_viewContent; }
    const std::shared_ptr<ui::ImageView>& imageViewPhoto() const { return m_imageViewPhoto; }
    const std::shared_ptr<KQSexView>& sexView() const { return m_sexView; }
    const std::shared_ptr<KQdateView>& dateView() const { return m_dateView; }
    const std::string& headImagePath() const { return m_headImagePath; }
    bool isChange() const { return m_isChange; }

private:
    struct Profile {
        std::string qq, birthday, address, sex;
    };
    void sendProfile(const std::string& headImagePath, const Profile& profile);
    void slide(const std::shared_ptr<ui::View>& panel, bool in);
    // keyboardTop: where the keyboard's top will be on the screen.
    void keyboardWillShow(double keyboardTop);
    void keyboardWillHide();
    // Lays the form out where its constraints now put it, over a second.
    void moveForm();
    std::string avatarPath() const;

    bool m_isChange { false }; // left with a changed profile: the answer pops the screen
    std::vector<std::shared_ptr<KQProfileSetItem>> m_dataSource;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageViewPhoto;
    std::shared_ptr<ui::Button> m_buttonSetPhoto;
    std::shared_ptr<ui::View> m_viewContent;
    std::shared_ptr<ui::ScrollView> m_scrollViewBack;
    std::shared_ptr<KQSexPopupView> m_sexPopupView;
    std::shared_ptr<KQDataPopupView> m_datePopupView;
    int64_t m_curClickedCellIndex { -1 };
    std::string m_headImagePath;
    // The stored profile when the rows were built.
    std::optional<std::string> m_discount, m_headImg, m_QQ, m_birthday, m_sex, m_address;
    std::optional<Profile> m_sentProfile; // the last profile change sent from here
    std::shared_ptr<KQSexView> m_sexView;
    std::shared_ptr<KQdateView> m_dateView;
    bool m_keyboardShown { false };
};
