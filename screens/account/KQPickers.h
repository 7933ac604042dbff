#pragma once

#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "ui/hud/PwPopupView.h"
#include "ui/widgets/ColumnDatePicker.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
class DatePicker;
class ImageView;
class Label;
} // namespace ui

// The birthday and sex choosers of the personal settings screen: two bottom panels that
// the screen slides over itself (KQdateView, KQSexView) and three small popup cards of
// the popup window that it builds but does not show.

// The birthday panel: a dimmed upper area and a white panel with the date wheel (never
// later than the moment the panel was built) and cancel/confirm.
class KQdateView : public ui::View {
public:
    static std::shared_ptr<KQdateView> make();

    std::function<void()> block;                       // closes the panel (the owner's)
    std::function<void(const std::string&)> SureBlovk; // takes the chosen "yyyy-MM-dd"

    void carryOutAction();
    void hiddenViewAction();
    static std::string fixStringForDate(double date);
    // Turns the wheel to a "yyyy-MM-dd" day (no later than its latest); any other text
    // leaves it where it is.
    void showDay(const std::string& day);

    const std::shared_ptr<ui::DatePicker>& datePlicker() const { return m_datePlicker; }
    const std::shared_ptr<ui::Button>& sureBtn() const { return m_sureBtn; }
    const std::shared_ptr<ui::Button>& cancelBtn() const { return m_cancelBtn; }

private:
    void initUI();

    std::shared_ptr<ui::Button> m_sureBtn;
    std::shared_ptr<ui::Button> m_cancelBtn;
    std::shared_ptr<ui::DatePicker> m_datePlicker;
};

// The sex panel: a two-line wheel ("男" at rest offset 0, "女" at 44) and cancel/confirm.
class KQSexView : public ui::View, public ui::ScrollViewDelegate {
public:
    static std::shared_ptr<KQSexView> make();

    std::function<void()> block;            // closes the panel (the owner's)
    std::function<void(int32_t)> SureBlovk; // takes 1 for "男", 0 for "女"

    void carryOutAction();
    void hiddenViewAction();
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    int32_t index() const { return m_index; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return m_scrollView; }
    const std::shared_ptr<ui::Button>& sureBtn() const { return m_sureBtn; }
    const std::shared_ptr<ui::Label>& manLb() const { return m_manLb; }
    const std::shared_ptr<ui::Label>& girlLb() const { return m_girlLb; }

private:
    void initUI();

    std::shared_ptr<ui::Label> m_manLb;
    std::shared_ptr<ui::Label> m_girlLb;
    int32_t m_index { 1 };
    std::shared_ptr<ui::Button> m_sureBtn;
    std::shared_ptr<ui::Button> m_cancelBtn;
    std::shared_ptr<ui::ScrollView> m_scrollView;
};

class KQSexPopupView;

// What a choice card reports: 0 first row chosen, 1 second row, 2 OK tapped.
class KQPopupDelegate {
public:
    virtual ~KQPopupDelegate() = default;
    virtual void KQPopup(KQSexPopupView& popup, uint64_t type) { (void)popup, (void)type; }
};

// A card with a title, two radio rows, an OK button and a close button.
class KQSexPopupView : public PwPopupView {
public:
    static std::shared_ptr<KQSexPopupView> make();
    KQSexPopupView();

    void setDelegate(std::weak_ptr<KQPopupDelegate> delegate) { m_delegate = std::move(delegate); }
    void buttonManDidClicked();
    void buttonWomanDidClicked();
    void buttonOkDidClicked();
    void buttonCloseDidClicked();

    uint64_t choiceId() const { return m_choiceId; }
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }
    const std::shared_ptr<ui::Label>& label1() const { return m_label1; }
    const std::shared_ptr<ui::Label>& label2() const { return m_label2; }
    const std::shared_ptr<ui::Button>& button1() const { return m_button1; }
    const std::shared_ptr<ui::Button>& button2() const { return m_button2; }
    const std::shared_ptr<ui::Button>& buttonOk() const { return m_buttonOk; }

protected:
    void build();

private:
    void choose(uint64_t choice);

    std::weak_ptr<KQPopupDelegate> m_delegate;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::Label> m_label1;
    std::shared_ptr<ui::Label> m_label2;
    std::shared_ptr<ui::Button> m_button1;
    std::shared_ptr<ui::Button> m_button2;
    std::shared_ptr<ui::Button> m_buttonOk;
    std::shared_ptr<ui::ImageView> m_manIcon;
    std::shared_ptr<ui::ImageView> m_girlIcon;
    uint64_t m_choiceId { UINT64_MAX }; // nothing chosen
};

// The same card asking for the avatar's source.
class KQPhotoPopupView : public KQSexPopupView {
public:
    static std::shared_ptr<KQPhotoPopupView> make();
};

class KQDataPopupView;

class KQDatePopupDelegate {
public:
    virtual ~KQDatePopupDelegate() = default;
    virtual void datePopup(KQDataPopupView& popup, const std::string& date) { (void)popup, (void)date; }
};

// A small popup around the scroll-column date picker.
class KQDataPopupView : public PwPopupView, public ColumnDatePickerDelegate {
public:
    static std::shared_ptr<KQDataPopupView> make();
    KQDataPopupView();

    void setDelegate(std::weak_ptr<KQDatePopupDelegate> delegate) { m_delegate = std::move(delegate); }
    void flatDatePicker_didValid_date(ColumnDatePicker& picker, const std::shared_ptr<ui::View>& sender,
                                      const std::string& date) override;
    void flatDatePicker_didCancel(ColumnDatePicker& picker, const std::shared_ptr<ui::View>& sender) override;
    void buttonCloseDidClicked();

private:
    void build();

    std::weak_ptr<KQDatePopupDelegate> m_delegate;
    std::shared_ptr<ColumnDatePicker> m_picker;
};
