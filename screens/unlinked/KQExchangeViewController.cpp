/*
 * Shows one package's price and discounted value on a single form and sends its exchange. initUI
 * builds the form once; each appearance then fills in the known texts and asks for the product
 * list. The answer arrives as a notification, and ProductlistDic finds the products of the shown
 * size and works out the price texts. Every section hangs directly or indirectly from m_viewTop,
 * so the keyboard handlers move the whole form by changing that view's top constraint alone.
 */
#include "screens/unlinked/KQExchangeViewController.h"

#include "screens/unlinked/UnlinkedViews.h"

#include "core/Categories.h"
#include "core/KQDataStorage.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/layout/LayControllerAdditions.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

// The list starts as an empty array rather than null, so productListArr() can dereference it
// before any answer has come.
KQExchangeViewController::KQExchangeViewController()
    : m_productListArr(std::make_unique<fnd::Json>(fnd::Json::array())) {}

// Defined here, where fnd::Json is a complete type, because the unique_ptr needs that to delete
// it.
KQExchangeViewController::~KQExchangeViewController() = default;

const fnd::Json& KQExchangeViewController::productListArr() const {
    return *m_productListArr;
}

// Like the other view getters here, this creates its view on first use and returns the same one
// afterwards. The frame is left empty because constraints in initUI place the label.
const std::shared_ptr<ui::Label>& KQExchangeViewController::labelFlowRemain() {
    if (!m_labelFlowRemain) {
        m_labelFlowRemain = makeLabel({}, "", 13, colorFromHexString("#5C646F"));
    }
    return m_labelFlowRemain;
}

const std::shared_ptr<ui::Label>& KQExchangeViewController::labelVeltharMoneyRemain() {
    if (!m_labelVeltharMoneyRemain) {
        m_labelVeltharMoneyRemain = makeLabel({}, "", 13, colorFromHexString("#5C646F"));
    }
    return m_labelVeltharMoneyRemain;
}

const std::shared_ptr<ui::Label>& KQExchangeViewController::labelExchangeRatio() {
    if (!m_labelExchangeRatio) {
        m_labelExchangeRatio = makeLabel({}, "", 14, colorFromHexString("#000000"));
    }
    return m_labelExchangeRatio;
}

const std::shared_ptr<ui::Label>& KQExchangeViewController::labeldiscountRate() {
    if (!m_labeldiscountRate) {
        m_labeldiscountRate = makeLabel({}, "", 14, colorFromHexString("#000000"));
    }
    return m_labeldiscountRate;
}

namespace {

std::shared_ptr<ui::TextField> makeDisplayField() {
    auto field = ui::TextField::make();
    field->setKeyboardType(ui::KeyboardType::NumberPad);
    // Disabled, so the user cannot type into it; its text comes from viewWillAppear or
    // ProductlistDic.
    field->setEnabled(false);
    return field;
}

} // namespace

const std::shared_ptr<ui::TextField>& KQExchangeViewController::fieldFlowPackage() {
    if (!m_fieldFlowPackage) {
        m_fieldFlowPackage = makeDisplayField();
    }
    return m_fieldFlowPackage;
}

const std::shared_ptr<ui::TextField>& KQExchangeViewController::fieldVeltharMoney() {
    if (!m_fieldVeltharMoney) {
        m_fieldVeltharMoney = makeDisplayField();
    }
    return m_fieldVeltharMoney;
}

const std::shared_ptr<ui::Button>& KQExchangeViewController::buttonExchange() {
    if (!m_buttonExchange) {
        m_buttonExchange = ui::Button::make(ui::ButtonType::Custom);
        m_buttonExchange->setBackgroundImage(cm_stretchableImageWithName("exchange_btn_nomal"),
                                             ui::kControlStateNormal);
        m_buttonExchange->setBackgroundImage(cm_stretchableImageWithName("exchange_btn_press"),
                                             ui::kControlStateHighlighted);
        m_buttonExchange->setBackgroundImage(cm_stretchableImageWithName("exchange_btn_unavailable"),
                                             ui::kControlStateDisabled);
        m_buttonExchange->setBackgroundColor(colorFromHexString("#ff673f"));
        m_buttonExchange->layer().setCornerRadius(3);
        m_buttonExchange->setTitle("兑换", ui::kControlStateNormal);
        // Needs the controller's shared pointer, so the first call must not happen in the
        // constructor, when no shared pointer owns the object yet.
        onTap<KQExchangeViewController>(
            m_buttonExchange, std::static_pointer_cast<KQExchangeViewController>(sharedController()),
            [](KQExchangeViewController& screen, ui::Control& sender) { screen.buttonExchangeDidClicked(sender); });
    }
    return m_buttonExchange;
}

void KQExchangeViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    initUI();
    fakeData();
}

void KQExchangeViewController::fakeData() {
    // Stands only until viewWillAppear writes m_flowRemain into the same label.
    labelFlowRemain()->setText("流量剩余：0M");
}

void KQExchangeViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // Asked for on each appearance, so the price texts are worked out again from a new answer.
    KQServerInterface::getFlowList();
    // Observed once for the screen's life, so one answer is handled once.
    m_observers.observeOnce(std::static_pointer_cast<KQExchangeViewController>(sharedController()),
                            "notification_login_success_300070",
                            [](KQExchangeViewController& screen, const fnd::Notification& notification) {
                                // A payload of another type gives null here; the notification is
                                // then ignored and the price texts stay as they were.
                                if (const auto* products = notification.objectAs<fnd::Json>()) {
                                    screen.ProductlistDic(*products);
                                }
                            });
    labelFlowRemain()->setText("流量余额：" + m_flowRemain);
    // Kept as a number because ProductlistDic multiplies by it. The label below rounds it to a
    // whole percentage, while the calculation uses the unrounded value.
    m_discount = storedDiscount();
    // An empty balance is shown as "0", whereas an empty m_flowRemain above leaves its caption
    // alone.
    labelVeltharMoneyRemain()->setText("岚币余额：" + (m_veltharRemain.empty() ? std::string("0") : m_veltharRemain));
    fieldFlowPackage()->setText(m_flowVolumn + "M");
    labeldiscountRate()->setText(format("折扣：%.f%%", m_discount));
}

// Keeps its own copy of the answer, since the notification only lends its payload. Anything but an
// array is stored as an empty one; the loop then does not run and the labels keep their earlier
// texts. The same happens when no product has the wanted size.
void KQExchangeViewController::ProductlistDic(const fnd::Json& products) {
    *m_productListArr = products.is_array() ? products : fnd::Json::array();
    // Every product of the size is looked at: with several, the last one's price shows.
    for (const auto& product : *m_productListArr) {
        // The size, like the price further down, is looked up under the lower-case key first and
        // under the upper-case one when that gives nothing, so either spelling of the answer
        // works.
        std::string volume = jsonText(product, "volume");
        if (volume.empty()) {
            volume = jsonText(product, "VOLUME");
        }
        // Sizes are compared as text, so "500" does not match "500.0". The separate test for empty
        // keeps a product without a size from matching when m_flowVolumn is empty too.
        if (volume.empty() || volume != m_flowVolumn) {
            continue;
        }
        std::string priceText = jsonText(product, "tmprice");
        if (priceText.empty()) {
            priceText = jsonText(product, "TMPRICE");
        }
        double price = floatValue(priceText);
        labelExchangeRatio()->setText(format("%sM流量包=%.f岚币", m_flowVolumn.c_str(), price));
        // m_discount is the percentage that remains: a price of 30 at 85 gives 30 * 85 / 100 =
        // 25.5, shown as "25.5个". The ratio line above shows the price before the discount,
        // rounded to a whole number.
        fieldVeltharMoney()->setText(format("%.1f个", price * m_discount / 100));
    }
}

void KQExchangeViewController::buttonExchangeDidClicked(ui::Control&) {
    // The request carries only m_flowId; the texts on the form play no part in it. With an empty
    // id the tap does nothing.
    if (!m_flowId.empty()) {
        KQServerInterface::flowToLBin(m_flowId);
    }
}

// Builds a bordered row with a fixed caption on the left and the field filling the rest. In a row
// 292 wide the caption takes 0 to 54 and the field 59 to 292. The row gets no position or height
// here, so the caller must constrain both.
std::shared_ptr<ui::View> KQExchangeViewController::makeInputRow(const char* caption,
                                                                 const std::shared_ptr<ui::TextField>& field) {
    auto row = ui::View::make();
    row->layer().setBorderWidth(0.5);
    row->layer().setBorderColor(ui::Color::gray());
    row->layer().setCornerRadius(2);
    // Trims the caption's square, filled corners to the rounded border of the row.
    row->setClipsToBounds(true);
    auto label = makeLabel({}, caption, 13, ui::Color::black(), ui::TextAlignment::Center);
    label->setBackgroundColor(colorFromHexString("#F6F6F6"));
    label->layer().setBorderWidth(0.5);
    label->layer().setBorderColor(ui::Color::gray());
    row->addSubview(label);
    row->addSubview(field);
    lay_makeConstraints(label, [&](LayConstraintMaker& make) {
        make.left().top().bottom().equalTo(row);
        make.width().equalTo(54);
    });
    lay_makeConstraints(field, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(label)).offset(5);
        make.top().bottom().right().equalTo(row);
    });
    return row;
}

// Called once, from viewDidLoad. Each view is put into its parent before it is constrained,
// because its position is given relative to that parent or to a sibling.
void KQExchangeViewController::initUI() {
    auto self = std::static_pointer_cast<KQExchangeViewController>(sharedController());
    auto root = view();
    root->setBackgroundColor(ui::Color::whiteColor());
    setTitle("量币兑换");

    m_viewTop = ui::View::make();
    root->addSubview(m_viewTop);
    // This top constraint is the only one that ties the form vertically to the screen.
    // keyboardWillShow and keyboardWillHide change it, so a new section has to hang from m_viewTop
    // or from something below it to move along.
    lay_makeConstraints(m_viewTop, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_topLayoutGuideBottom(self));
        make.left().right().equalTo(root);
        make.height().equalTo(50);
    });
    auto flowIcon = ui::ImageView::make(ui::Image::named("icon_flow"));
    auto moneyIcon = ui::ImageView::make(ui::Image::named("icon_money"));
    // The list type is spelled out because image views and labels have different pointer types,
    // from which no common element type could be deduced.
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>> { flowIcon, labelFlowRemain(), moneyIcon,
                                                                               labelVeltharMoneyRemain() }) {
        m_viewTop->addSubview(part);
    }
    lay_makeConstraints(flowIcon, [&](LayConstraintMaker& make) {
        make.left().equalTo(m_viewTop).offset(12);
        make.centerY().equalTo(m_viewTop);
        make.size().equalTo(ui::Size { 22, 22 });
    });
    // The member can be used directly because its getter ran in the loop above. On a bar 320 wide
    // the icon takes 12 to 34 and this label 39 to 158, stopping 2 points short of the middle.
    lay_makeConstraints(m_labelFlowRemain, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(flowIcon)).offset(5);
        make.right().equalTo(lay_centerX(m_viewTop)).offset(-2);
        make.top().bottom().equalTo(m_viewTop);
    });
    lay_makeConstraints(moneyIcon, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_centerX(m_viewTop)).offset(2);
        make.centerY().equalTo(m_viewTop);
        make.size().equalTo(ui::Size { 22, 22 });
    });
    lay_makeConstraints(m_labelVeltharMoneyRemain, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(moneyIcon)).offset(2);
        make.right().equalTo(m_viewTop).offset(10);
        make.top().bottom().equalTo(m_viewTop);
    });

    auto separator = ui::View::make();
    separator->setBackgroundColor(ui::Color::white(0.5, 0.3));
    root->addSubview(separator);
    lay_makeConstraints(separator, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_viewTop));
        make.left().right().equalTo(root);
        make.height().equalTo(0.5);
    });

    auto exchangeIcon = ui::ImageView::make(ui::Image::named("icon_exchange"));
    root->addSubview(exchangeIcon);
    lay_makeConstraints(exchangeIcon, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_viewTop)).offset(14);
        make.left().equalTo(root).offset(14);
        make.size().equalTo(ui::Size { 40, 40 });
    });
    auto block = ui::View::make();
    root->addSubview(block);
    // The block has the icon's top and bottom, so its centre line is the icon's. The two labels
    // sit 2 points above and below that line, and without a width of their own they grow with
    // their text.
    lay_makeConstraints(block, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(exchangeIcon)).offset(8);
        make.right().equalTo(root).offset(-14);
        make.top().bottom().equalTo(exchangeIcon);
    });
    block->addSubview(labelExchangeRatio());
    block->addSubview(labeldiscountRate());
    lay_makeConstraints(m_labelExchangeRatio, [&](LayConstraintMaker& make) {
        make.bottom().equalTo(lay_centerY(block)).offset(-2);
        make.left().equalTo(block);
    });
    lay_makeConstraints(m_labeldiscountRate, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_centerY(block)).offset(2);
        make.left().equalTo(block);
    });

    auto first = makeInputRow("流量包", fieldFlowPackage());
    auto second = makeInputRow("岚币", fieldVeltharMoney());
    root->addSubview(first);
    root->addSubview(second);
    // Measured from the top of m_viewTop, the icon ends at 104, this row covers 119 to 146, the
    // second 155 to 182 and the button 203 to 235.
    lay_makeConstraints(first, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(block)).offset(15);
        make.left().equalTo(root).offset(14);
        make.right().equalTo(root).offset(-14);
        make.height().equalTo(27);
    });
    lay_makeConstraints(second, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(first)).offset(9);
        make.left().equalTo(root).offset(14);
        make.right().equalTo(root).offset(-14);
        make.height().equalTo(27);
    });

    root->addSubview(buttonExchange());
    lay_makeConstraints(m_buttonExchange, [&](LayConstraintMaker& make) {
        // The field reaches to the bottom of the second row, so the button keeps 21 points from
        // the row as well.
        make.top().equalTo(lay_bottom(m_fieldVeltharMoney)).offset(21);
        make.left().equalTo(root).offset(15);
        make.right().equalTo(root).offset(-15);
        make.height().equalTo(32);
    });

    // Nothing is shifted yet, so a keyboard that hides without having moved the form is ignored.
    m_posAlreadyMove = false;
    m_observers.observe(self, ui::kKeyboardWillShowNotification,
                        [](KQExchangeViewController& screen, const fnd::Notification& notification) {
                            screen.keyboardWillShow(notification);
                        });
    m_observers.observe(self, ui::kKeyboardWillHideNotification,
                        [](KQExchangeViewController& screen, const fnd::Notification& notification) {
                            screen.keyboardWillHide(notification);
                        });
}

void KQExchangeViewController::animateLayout(const fnd::Notification& notification) {
    const double* duration = notification.info<double>(ui::kKeyboardAnimationDurationKey);
    // Held weakly, so the animation does not keep the view alive and does nothing once it is gone.
    std::weak_ptr<ui::View> weak = view();
    ui::ViewAnimation::animate(duration ? *duration : 0.25, [weak] {
        if (auto root = weak.lock()) {
            root->layoutIfNeeded();
        }
    });
}

void KQExchangeViewController::keyboardWillShow(const fnd::Notification& notification) {
    // Only the smallest screens move; on taller ones the keyboard leaves the form free.
    if (screenHeight() > 480) {
        return;
    }
    const ui::Rect* keyboard = notification.info<ui::Rect>(ui::kKeyboardFrameEndKey);
    if (!keyboard) {
        return;
    }
    // Brings the frames up to date first, because the overlap is computed from the button's
    // current frame.
    view()->layoutIfNeeded();
    ui::Rect button = buttonExchange()->frame();
    // How far the button reaches below the keyboard's upper edge. A button ending at 299 with the
    // keyboard at 264 gives 35, and the form moves up by exactly that much. At zero or less the
    // button is already clear and nothing moves.
    double overlap = button.y() + button.height() - keyboard->y();
    if (overlap <= 0) {
        return;
    }
    // Tells keyboardWillHide that there is a shift to undo.
    m_posAlreadyMove = true;
    auto self = std::static_pointer_cast<KQExchangeViewController>(sharedController());
    lay_updateConstraints(m_viewTop, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_topLayoutGuideBottom(self)).offset(-overlap);
    });
    animateLayout(notification);
}

void KQExchangeViewController::keyboardWillHide(const fnd::Notification& notification) {
    if (!m_posAlreadyMove) {
        return;
    }
    m_posAlreadyMove = false;
    auto self = std::static_pointer_cast<KQExchangeViewController>(sharedController());
    // Sets the same relation as initUI, without an offset, which brings the form back to its place
    // whatever the overlap was.
    lay_updateConstraints(m_viewTop,
                          [&](LayConstraintMaker& make) { make.top().equalTo(lay_topLayoutGuideBottom(self)); });
    animateLayout(notification);
}

void KQExchangeViewController::touchesBegan(const ui::Touches& touches, const ui::Event& event) {
    // A touch that reaches the controller closes the keyboard, and the hide notification that
    // follows moves the form back.
    view()->endEditing(true);
    ui::ViewController::touchesBegan(touches, event);
}
