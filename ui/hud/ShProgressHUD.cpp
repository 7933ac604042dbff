/*
 * Runs one shared HUD: a box with a status text and a spinner, progress ring or image, shown over
 * the application's window. The static calls go to the shared instance, which sits inside a
 * touch-catching overlay and holds the box. A show attaches these views, sets the content, lays it
 * out, positions the box and fades it in; a dismissal fades it out and then drops box, overlay and
 * spinner, which their getters make again on demand. Mask type, progress, activity count and the
 * dismissing flag carry the state between calls.
 */
#include "ui/hud/ShProgressHUD.h"

#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextStyle.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// What every show of the status HUD looks like.
struct Appearance {
    ui::Color background;
    ui::Color foreground;
    ui::Font font;
    double ringThickness { 4 };
    // Either image can be null, since markImage() passes a failed lookup on.
    std::shared_ptr<const ui::Image> successImage;
    std::shared_ptr<const ui::Image> errorImage;
};

// One set for the whole process, made on the first call. Its real defaults come from
// writeAppearanceDefaults(), not from here.
Appearance& appearance() {
    static Appearance shared;
    return shared;
}

bool atLeastSystem7() {
    return dev::systemVersionAtLeast("7.0");
}

std::shared_ptr<const ui::Image> markImage(const char* name) {
    auto image = ui::Image::named(name);
    // Tested before the rendering mode is asked for, which would otherwise go through a null
    // pointer. From system 7 the image becomes a template, so that the image view's tint colours
    // it.
    if (!image) {
        return nullptr;
    }
    return atLeastSystem7() ? image->withRenderingMode(ui::RenderingMode::AlwaysTemplate) : image;
}

// Overwrites the whole set, and the HUD's constructor calls it. Anything customised before the HUD
// exists would therefore be lost.
void writeAppearanceDefaults() {
    Appearance& a = appearance();
    a.background = ui::Color::whiteColor();
    a.foreground = ui::Color::black();
    a.font =
        atLeastSystem7() ? ui::preferredFontForTextStyle(ui::TextStyle::Subheadline) : ui::Font::boldSystemFont(17);
    a.ringThickness = 4;
    a.successImage = markImage("ShProgressHUD.bundle/success");
    a.errorImage = markImage("ShProgressHUD.bundle/error");
}

constexpr double kRingRadius = 18;        // of the rings beside a text
constexpr double kLoneSpinnerRadius = 24; // of the spinning ring without a text
constexpr double kAppearSeconds = 0.15;
// The box starts at 1.3 times its size, and the appear animation multiplies by 1 / 1.3 to end at
// exactly 1.
constexpr double kAppearScale = 1.3;
constexpr double kDisappearScale = 0.8;

// The touch-catching layer under the HUD: it tells the HUD of every touch that goes down
// on it.
class ShOverlayView : public ui::Control {
public:
    // The HUD owns this view through a shared pointer, so the way back is weak; a strong one would
    // close a cycle.
    ShOverlayView(ui::Rect frame, std::weak_ptr<ShProgressHUD> hud) : ui::Control(frame), m_hud(std::move(hud)) {}

    void touchesBegan(const ui::Touches& touches, const ui::Event& event) override {
        ui::Control::touchesBegan(touches, event);
        if (auto hud = m_hud.lock()) {
            hud->overlayViewDidReceiveTouchEvent(*this, event);
        }
    }
    std::string typeName() const override { return "ShOverlayView"; }

private:
    std::weak_ptr<ShProgressHUD> m_hud;
};

} // namespace

// --- the shared HUD and the class operations -------------------------------------------

std::shared_ptr<ShProgressHUD> ShProgressHUD::sharedHUDView() {
    static fnd::OnceFlag once;
    static std::shared_ptr<ShProgressHUD> shared;
    // The constructor runs inside the once block, so nothing in it may call sharedHUDView().
    fnd::callOnce(once, [] { shared = std::make_shared<ShProgressHUD>(ui::Screen::main().bounds()); });
    return shared;
}

ShProgressHUD::ShProgressHUD(ui::Rect frame) : ui::View(frame) {
    // The HUD takes no touches itself, which leaves them to the overlay it lies in.
    setUserInteractionEnabled(false);
    // Qualified on purpose: the class's own static setBackgroundColor() hides the inherited one
    // and would ask for the shared HUD while it is still being constructed.
    ui::View::setBackgroundColor(ui::Color::clear());
    // Alpha doubles as the visibility state: isVisible() compares it with 1.
    setAlpha(0);
    setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    m_activityCount = 0;
    writeAppearanceDefaults();
}

ShProgressHUD::~ShProgressHUD() {
    for (auto token : m_observerTokens) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

void ShProgressHUD::show() {
    // A progress of -1 stands for unknown length and brings the spinner; values from 0 up bring
    // the progress ring.
    sharedHUDView()->showProgress_status_maskType(-1, {}, ShProgressHUDMaskTypeNone);
}

void ShProgressHUD::showWithStatus(const std::string& status) {
    sharedHUDView()->showProgress_status_maskType(-1, status, ShProgressHUDMaskTypeNone);
}

void ShProgressHUD::showWithMaskType(uint64_t maskType) {
    sharedHUDView()->showProgress_status_maskType(-1, {}, maskType);
}

void ShProgressHUD::showWithStatus(const std::string& status, uint64_t maskType) {
    sharedHUDView()->showProgress_status_maskType(-1, status, maskType);
}

void ShProgressHUD::showProgress(float progress) {
    sharedHUDView()->showProgress_status_maskType(progress, {}, ShProgressHUDMaskTypeNone);
}

void ShProgressHUD::showProgress(float progress, const std::string& status) {
    sharedHUDView()->showProgress_status_maskType(progress, status, ShProgressHUDMaskTypeNone);
}

void ShProgressHUD::showProgress(float progress, const std::string& status, uint64_t maskType) {
    sharedHUDView()->showProgress_status_maskType(progress, status, maskType);
}

void ShProgressHUD::showSuccessWithStatus(const std::string& status) {
    showImage(appearance().successImage, status);
}

void ShProgressHUD::showErrorWithStatus(const std::string& status) {
    showImage(appearance().errorImage, status);
}

void ShProgressHUD::showImage(std::shared_ptr<const ui::Image> image, const std::string& status) {
    auto hud = sharedHUDView();
    // The display time follows from the length of the text, so a longer message stays up longer.
    hud->showImage_status_duration(std::move(image), status, hud->displayDurationForString(status));
}

// Takes back one counted show. Shows with the spinner count, and so do those at progress 0: after
// show() and showProgress(0) the first pop leaves the HUD up and the second dismisses it.
void ShProgressHUD::popActivity() {
    auto hud = sharedHUDView();
    // NOTE: a pop with nothing counted is ignored; taking the count below zero would
    // wrap it, and no later pop would reach zero again.
    if (hud->m_activityCount == 0) {
        return;
    }
    if (--hud->m_activityCount == 0) {
        dismiss();
    }
}

void ShProgressHUD::dismiss() {
    // Without this test, dismissing a hidden HUD would build a box just to fade it and would post
    // notifications about a disappearance nobody saw.
    if (isVisible()) {
        sharedHUDView()->dismissHUD();
    }
}

bool ShProgressHUD::isVisible() {
    // With no mask or a clear one the box alone fades, so this stays true until the dismissal has
    // finished. With the other masks the alpha of the HUD itself is animated.
    return sharedHUDView()->alpha() == 1;
}

void ShProgressHUD::setStatus(const std::string& status) {
    sharedHUDView()->updateStatus(status);
}

void ShProgressHUD::setOffsetFromCenter(ShOffset offset) {
    // Stored only; the box moves when moveToPoint() next runs.
    sharedHUDView()->m_offsetFromCenter = offset;
}

void ShProgressHUD::resetOffsetFromCenter() {
    setOffsetFromCenter({});
}

void ShProgressHUD::setBackgroundColor(const ui::Color& color) {
    // Fetched before the write because creating the HUD resets the whole appearance. The setters
    // below call sharedHUDView() first for the same reason.
    auto hud = sharedHUDView();
    appearance().background = color;
    // Reads the member, not hudView(), so that setting a colour does not create a box.
    if (hud->m_hudView) {
        hud->m_hudView->setBackgroundColor(color);
    }
}

void ShProgressHUD::setForegroundColor(const ui::Color& color) {
    sharedHUDView();
    appearance().foreground = color;
}

void ShProgressHUD::setFont(const ui::Font& font) {
    sharedHUDView();
    appearance().font = font;
}

void ShProgressHUD::setRingThickness(double width) {
    sharedHUDView();
    appearance().ringThickness = width;
}

void ShProgressHUD::setSuccessImage(std::shared_ptr<const ui::Image> image) {
    sharedHUDView();
    appearance().successImage = std::move(image);
}

void ShProgressHUD::setErrorImage(std::shared_ptr<const ui::Image> image) {
    sharedHUDView();
    appearance().errorImage = std::move(image);
}

// --- the parts -------------------------------------------------------------------------

const std::shared_ptr<ui::Control>& ShProgressHUD::overlayView() {
    if (!m_overlayView) {
        std::weak_ptr<ShProgressHUD> weak = std::static_pointer_cast<ShProgressHUD>(sharedView());
        // Covers the whole screen and follows its parent's size through the resizing mask.
        m_overlayView = std::make_shared<ShOverlayView>(ui::Screen::main().bounds(), weak);
        m_overlayView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        m_overlayView->setBackgroundColor(ui::Color::clear());
    }
    return m_overlayView;
}

const std::shared_ptr<ui::View>& ShProgressHUD::hudView() {
    if (!m_hudView) {
        m_hudView = ui::View::make();
        m_hudView->setBackgroundColor(appearance().background);
        m_hudView->layer().setCornerRadius(14);
        m_hudView->setClipsToBounds(true);
        m_hudView->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin |
                                       ui::kAutoresizingFlexibleTopMargin | ui::kAutoresizingFlexibleBottomMargin);
        if (atLeastSystem7()) {
            // The two effects let the box drift by up to 10 points either way along each axis as
            // the device tilts.
            m_hudView->addMotionEffect({ { { "center.x", ui::MotionEffect::Axis::Horizontal, -10, 10 } } });
            m_hudView->addMotionEffect({ { { "center.y", ui::MotionEffect::Axis::Vertical, -10, 10 } } });
        }
        addSubview(m_hudView);
    }
    return m_hudView;
}

const std::shared_ptr<ui::Label>& ShProgressHUD::stringLabel() {
    if (!m_stringLabel) {
        m_stringLabel = ui::Label::make();
        m_stringLabel->setBackgroundColor(ui::Color::clear());
        m_stringLabel->setAdjustsFontSizeToFitWidth(true);
        m_stringLabel->setTextAlignment(ui::TextAlignment::Center);
        m_stringLabel->setTextColor(appearance().foreground);
        m_stringLabel->setFont(appearance().font);
        m_stringLabel->setNumberOfLines(0);
    }
    // The label outlives the box, which each completed dismissal drops. A label without a
    // superview is therefore put into the current box.
    if (!m_stringLabel->superview()) {
        hudView()->addSubview(m_stringLabel);
    }
    return m_stringLabel;
}

const std::shared_ptr<ui::ImageView>& ShProgressHUD::imageView() {
    if (!m_imageView) {
        m_imageView = ui::ImageView::make(ui::Rect { 0, 0, 28, 28 });
    }
    // Kept across dismissals like the label, and attached again in the same way.
    if (!m_imageView->superview()) {
        hudView()->addSubview(m_imageView);
    }
    return m_imageView;
}

const std::shared_ptr<ShIndefiniteAnimatedView>& ShProgressHUD::indefiniteAnimatedView() {
    if (!m_indefiniteAnimatedView) {
        m_indefiniteAnimatedView = ShIndefiniteAnimatedView::make();
        m_indefiniteAnimatedView->setStrokeThickness(appearance().ringThickness);
        m_indefiniteAnimatedView->setStrokeColor(appearance().foreground);
        // Depends on the label's text, so the status should be set before the spinner is first
        // made. updatePosition() chooses the radius again on each layout, since the text can
        // change later.
        m_indefiniteAnimatedView->setRadius(stringLabel()->text().empty() ? kLoneSpinnerRadius : kRingRadius);
        m_indefiniteAnimatedView->sizeToFit();
    }
    return m_indefiniteAnimatedView;
}

std::shared_ptr<ui::ShapeLayer> ShProgressHUD::createRingLayerWithCenter(ui::Point center, double radius,
                                                                         double lineWidth, const ui::Color& color) {
    constexpr double pi = std::numbers::pi;
    auto ring = ui::ShapeLayer::make();
    // The frame places the ring in its parent, while the path below is centred on radius, radius
    // in the ring's own coordinates.
    ring->setFrame({ center.x - radius, center.y - radius, 2 * radius, 2 * radius });
    ring->setFillColor(ui::Color::clear());
    ring->setStrokeColor(color);
    ring->setLineWidth(lineWidth);
    ring->setLineCap(ui::LineCap::Round);
    ring->setLineJoin(ui::LineJoin::Bevel);
    // One full turn from the top, so the stroke end equals the progress: 0.25 draws the first
    // quarter, from the top to the right side.
    ring->setPath(ui::Path::arc({ radius, radius }, radius, -pi / 2, pi * 3 / 2, true));
    return ring;
}

const std::shared_ptr<ui::ShapeLayer>& ShProgressHUD::ringLayer() {
    if (!m_ringLayer) {
        const ui::Rect box = hudView()->frame();
        // The centre given here is provisional; updatePosition() sets the final position straight
        // after asking for the ring.
        m_ringLayer =
            createRingLayerWithCenter(box.center(), kRingRadius, appearance().ringThickness, appearance().foreground);
        hudView()->layer().addSublayer(m_ringLayer);
    }
    return m_ringLayer;
}

const std::shared_ptr<ui::ShapeLayer>& ShProgressHUD::backgroundRingLayer() {
    if (!m_backgroundRingLayer) {
        const ui::Rect box = hudView()->frame();
        // The same circle at a tenth of the opacity, always drawn whole, as the track that the
        // progress ring fills.
        m_backgroundRingLayer = createRingLayerWithCenter(box.center(), kRingRadius, appearance().ringThickness,
                                                          appearance().foreground.withAlpha(0.1));
        m_backgroundRingLayer->setStrokeEnd(1);
        hudView()->layer().addSublayer(m_backgroundRingLayer);
    }
    return m_backgroundRingLayer;
}

void ShProgressHUD::cancelRingLayerAnimation() {
    ui::Transaction::begin();
    // Layer changes normally animate by themselves; with actions off the rings vanish at once
    // instead of shrinking or fading.
    ui::Transaction::setDisableActions(true);
    if (m_hudView) {
        m_hudView->layer().removeAllAnimations();
    }
    if (m_ringLayer) {
        m_ringLayer->setStrokeEnd(0);
        m_ringLayer->removeFromSuperlayer();
        m_ringLayer.reset();
    }
    if (m_backgroundRingLayer) {
        m_backgroundRingLayer->removeFromSuperlayer();
        m_backgroundRingLayer.reset();
    }
    ui::Transaction::commit();
}

// --- showing ---------------------------------------------------------------------------

bool ShProgressHUD::isClear() const {
    // Neither of these masks draws anything behind the box. The fades therefore act on the box
    // alone, while for the other masks the whole view fades, backdrop included.
    return m_maskType == ShProgressHUDMaskTypeNone || m_maskType == ShProgressHUDMaskTypeClear;
}

fnd::UserInfo ShProgressHUD::notificationUserInfo() {
    // Checks the member directly, so asking for the info never creates a label. Without a text the
    // info is empty, not a key with an empty string.
    if (!m_stringLabel || m_stringLabel->text().empty()) {
        return {};
    }
    return { { ShProgressHUDStatusUserInfoKey, std::any(m_stringLabel->text()) } };
}

void ShProgressHUD::setFadeOutTimer(std::shared_ptr<fnd::Timer> timer) {
    // The old timer is stopped before it is replaced, or it would later dismiss a HUD shown after
    // it was set. Passing null just cancels.
    if (m_fadeOutTimer) {
        m_fadeOutTimer->invalidate();
    }
    m_fadeOutTimer = std::move(timer);
}

void ShProgressHUD::setAccessibilityForStatus(const std::string& status) {
    // Without a mask the application stays usable, so only the box is made an accessibility
    // element; with one, the whole HUD view is.
    if (m_maskType == ShProgressHUDMaskTypeNone) {
        hudView()->setAccessibilityLabel(status);
        hudView()->setAccessibilityElement(true);
    } else {
        setAccessibilityLabel(status);
        setAccessibilityElement(true);
    }
}

// The single way in for spinner and progress shows, also used to update a HUD already on screen.
// Content is set before layout, layout before positioning, and the appear animation runs only if
// the HUD was not fully shown.
void ShProgressHUD::showProgress_status_maskType(float progress, const std::string& status, uint64_t maskType) {
    auto self = std::static_pointer_cast<ShProgressHUD>(sharedView());
    if (!overlayView()->superview()) {
        auto windows = ui::Application::shared().windows();
        // Goes backwards, so the last window at the normal level wins and windows at other levels
        // are skipped. If there is none, the overlay stays unattached.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if ((*it)->windowLevel() == ui::kWindowLevelNormal) {
                (*it)->addSubview(m_overlayView);
                break;
            }
        }
    }
    if (!superview()) {
        overlayView()->addSubview(self);
    }

    // Cancels the automatic dismissal left by an earlier showImage() call, which would cut this
    // show short.
    setFadeOutTimer(nullptr);
    // Hidden before the layout below, because updatePosition() takes a hidden image view as a sign
    // to leave room above the text.
    imageView()->setHidden(true);
    m_maskType = maskType;
    // Must be set before updatePosition(), which uses it to decide whether the progress rings are
    // needed.
    m_progress = progress;
    stringLabel()->setText(status);
    updatePosition();

    if (progress >= 0) {
        imageView()->setImage(nullptr);
        imageView()->setHidden(false);
        indefiniteAnimatedView()->removeFromSuperview();
        ringLayer()->setStrokeEnd(progress);
        // Only the start of a progress counts as an activity. The calls 0, 0.3 and 0.8 are one
        // activity, ended by one popActivity().
        if (progress == 0) {
            ++m_activityCount;
        }
    } else {
        ++m_activityCount;
        // Removes the rings of a previous progress show, so that they do not remain under the
        // spinner.
        cancelRingLayerAnimation();
        hudView()->addSubview(indefiniteAnimatedView());
        indefiniteAnimatedView()->layoutAnimatedLayer();
    }

    // Without a mask the overlay lets touches through to the application; with any other type, the
    // clear one included, it keeps them.
    m_overlayView->setUserInteractionEnabled(m_maskType != ShProgressHUDMaskTypeNone);
    setAccessibilityForStatus(status);
    m_overlayView->setHidden(false);
    m_overlayView->setBackgroundColor(ui::Color::clear());
    // Has to come before the scaling below: moveToPoint() sets the whole transform and would wipe
    // out the starting scale.
    positionHUD(nullptr);

    // NOTE: a HUD that is disappearing appears again; with a clear mask its alpha is
    // still 1 then, and treating it as visible would let the dismissal take it away
    // right after this show.
    if (alpha() != 1 || m_dismissing) {
        m_dismissing = false;
        fnd::UserInfo info = notificationUserInfo();
        fnd::NotificationCenter::defaultCenter().post(ShProgressHUDWillAppearNotification, {}, info);
        registerNotifications();
        auto box = hudView();
        box->setTransform(box->transform().scaled(kAppearScale, kAppearScale));
        if (isClear()) {
            // The HUD view has nothing of its own to fade in here, so it turns opaque at once and
            // the box starts from 0 in its place.
            setAlpha(1);
            box->setAlpha(0);
        }
        const bool clear = isClear();
        // The animation block captures locals by reference and so must run before animate()
        // returns. The completion runs later and holds its own copies of the info and the status.
        ui::ViewAnimation::animate(
            kAppearSeconds, 0, ui::kAnimationAllowUserInteraction | ui::kAnimationBeginFromCurrentState,
            [&] {
                box->setTransform(box->transform().scaled(1 / kAppearScale, 1 / kAppearScale));
                if (clear) {
                    box->setAlpha(1);
                } else {
                    setAlpha(1);
                }
            },
            [info, status](bool) {
                fnd::NotificationCenter::defaultCenter().post(ShProgressHUDDidAppearNotification, {}, info);
                ui::Accessibility::post(ui::AccessibilityNotification::ScreenChanged);
                ui::Accessibility::post(ui::AccessibilityNotification::Announcement, status);
            });
    }
    // The mask type may have changed, and draw() paints the backdrop from it.
    setNeedsDisplay();
}

void ShProgressHUD::showImage_status_duration(std::shared_ptr<const ui::Image> image, const std::string& status,
                                              double seconds) {
    auto self = sharedView();
    // Marks that no progress is shown, so updatePosition() does not bring back the rings removed
    // on the next line.
    m_progress = -1;
    cancelRingLayerAnimation();
    // A visible HUD keeps its mask and just swaps its content. A hidden one goes through show()
    // first, which attaches it without a mask and counts an activity.
    if (!isVisible()) {
        show();
    }
    // A template image takes its colour from the tint. Older systems have no tint, so the colour
    // is laid behind the image instead.
    if (atLeastSystem7()) {
        imageView()->setTintColor(appearance().foreground);
    } else {
        imageView()->setBackgroundColor(appearance().foreground);
    }
    // Set and unhidden before updatePosition(), which reserves the upper part of the box for it.
    imageView()->setImage(std::move(image));
    imageView()->setHidden(false);
    stringLabel()->setText(status);
    updatePosition();
    indefiniteAnimatedView()->removeFromSuperview();

    setAccessibilityForStatus(status);
    ui::Accessibility::post(ui::AccessibilityNotification::ScreenChanged);
    ui::Accessibility::post(ui::AccessibilityNotification::Announcement, status);

    std::weak_ptr<ShProgressHUD> weak = std::static_pointer_cast<ShProgressHUD>(self);
    // The HUD keeps this timer, so the callback holds it weakly to avoid a cycle.
    auto timer = fnd::Timer::make(seconds, false, [weak](fnd::Timer&) {
        if (auto hud = weak.lock()) {
            hud->dismissHUD();
        }
    });
    // In the common modes the timer also fires while the user is scrolling; in the default mode
    // alone it would wait.
    timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
    setFadeOutTimer(std::move(timer));
}

void ShProgressHUD::updateStatus(const std::string& status) {
    stringLabel()->setText(status);
    updatePosition();
}

double ShProgressHUD::displayDurationForString(const std::string& text) const {
    const float units = float(ui::utf16Length(text));
    // 0.3 seconds plus 0.06 for each UTF-16 unit: 10 units give 0.9 seconds. The limit of 5
    // seconds is reached at 79 units.
    return std::min(double(units) * 0.06 + 0.3, 5.0);
}

// --- dismissing ------------------------------------------------------------------------

void ShProgressHUD::dismissHUD() {
    auto self = std::static_pointer_cast<ShProgressHUD>(sharedView());
    // Taken once at the start, so both disappearance notifications report the same status even if
    // the text changes during the fade.
    fnd::UserInfo info = notificationUserInfo();
    fnd::NotificationCenter::defaultCenter().post(ShProgressHUDWillDisappearNotification, {}, info);
    // Dismissing ends all counted activities together; pops that arrive late find zero and are
    // ignored.
    m_activityCount = 0;
    m_dismissing = true;
    auto box = hudView();
    const bool clear = isClear();
    ui::ViewAnimation::animate(
        kAppearSeconds, 0, ui::kAnimationAllowUserInteraction,
        [&] {
            box->setTransform(box->transform().scaled(kDisappearScale, kDisappearScale));
            if (clear) {
                box->setAlpha(0);
            } else {
                setAlpha(0);
            }
        },
        [self, box, info](bool) {
            // After an undisturbed fade one of the two alphas is 0: the box's for no mask or a
            // clear one, the HUD's for the rest. Both are nonzero only if a new show raised them
            // again, and the teardown below would then remove a HUD in use.
            if (self->alpha() != 0 && box->alpha() != 0) {
                return; // shown again meanwhile
            }
            self->m_dismissing = false;
            self->setAlpha(0);
            box->setAlpha(0);
            // The observers are needed only while there is a box to position; the next appearance
            // registers them again.
            for (auto token : self->m_observerTokens) {
                fnd::NotificationCenter::defaultCenter().removeObserver(token);
            }
            self->m_observerTokens.clear();
            self->cancelRingLayerAnimation();
            // Dropped, not just hidden, so that the next show builds the box with the current
            // appearance and looks for a window afresh.
            if (self->m_hudView) {
                self->m_hudView->removeFromSuperview();
                self->m_hudView.reset();
            }
            if (self->m_overlayView) {
                self->m_overlayView->removeFromSuperview();
                self->m_overlayView.reset();
            }
            if (self->m_indefiniteAnimatedView) {
                self->m_indefiniteAnimatedView->removeFromSuperview();
                self->m_indefiniteAnimatedView.reset();
            }
            ui::Accessibility::post(ui::AccessibilityNotification::ScreenChanged);
            fnd::NotificationCenter::defaultCenter().post(ShProgressHUDDidDisappearNotification, {}, info);
        });
}

// --- layout ----------------------------------------------------------------------------

void ShProgressHUD::updatePosition() {
    double width = 100, height = 100;
    ui::Rect labelRect;
    const auto& label = stringLabel();
    const auto& image = imageView();
    const std::string text = label->text();
    // Room for an image above the text: also while a ring shows (the image view is then
    // hidden).
    const bool imageUsed = image->image() != nullptr || image->isHidden();
    if (!text.empty()) {
        const double labelY = imageUsed ? 68 : 9;
        if (atLeastSystem7()) {
            ui::TextMeasureOptions options;
            options.usesLineFragmentOrigin = true;
            options.usesFontLeading = true;
            options.truncatesLastVisibleLine = true;
            ui::Rect measured = ui::boundingRect(text, label->font(), { 200, 300 }, options);
            const double textHeight = std::ceil(measured.height());
            const double textWidth = measured.width();
            // With an image area the label starts at 68 and 12 points remain below it, together
            // 80. Without one it starts at 9 and 11 remain, together 20.
            height = (imageUsed ? 80 : 20) + textHeight;
            if (textWidth > 100) {
                // Rounded up to an even number so that half the width is whole: 131.2 becomes 132.
                // Texts up to 100 wide keep the default width.
                width = 2 * std::ceil(textWidth / 2);
            }
            // A tall box insets the label by 12 on each side; a lower one gives the label the full
            // width. With an image area, a text 132 wide and 36 high makes a box of 156 by 116 and
            // a label at 12, 68.
            if (height > 100) {
                labelRect = { 12, labelY, width, textHeight };
                width += 24;
            } else {
                width += 24;
                labelRect = { 0, labelY, width, textHeight };
            }
        } else {
            // Before system 7 nothing is measured: the box has a fixed size, and the label gets
            // one line of 20 points that shrinks its font to fit.
            width = 124;
            height = imageUsed ? 100 : 40;
            labelRect = { 0, labelY, 124, 20 };
        }
    }
    auto box = hudView();
    box->setBounds({ 0, 0, width, height });
    // Above a text the image is centred at 36, which keeps its 28 points clear of the label at 68.
    // The rings below use the same centre.
    image->setCenter({ width / 2, text.empty() ? height / 2 : 36 });
    label->setHidden(false);
    label->setFrame(labelRect);

    ui::Transaction::begin();
    // Keeps spinner and rings from gliding to their new places when the text changes.
    ui::Transaction::setDisableActions(true);
    const auto& spinner = indefiniteAnimatedView();
    spinner->setRadius(text.empty() ? kLoneSpinnerRadius : kRingRadius);
    spinner->sizeToFit();
    const ui::Point ringCentre = text.empty() ? ui::Point { width / 2, height / 2 } : ui::Point { width / 2, 36 };
    spinner->setCenter(ringCentre);
    if (spinner->superview()) {
        spinner->layoutAnimatedLayer();
    }
    if (m_progress != -1) {
        ringLayer()->setPosition(ringCentre);
        backgroundRingLayer()->setPosition(ringCentre);
    }
    ui::Transaction::commit();
}

void ShProgressHUD::registerNotifications() {
    // Old observers go first; otherwise repeated appearances would position the box several times
    // for one notification.
    for (auto token : m_observerTokens) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
    m_observerTokens.clear();
    // The notification centre keeps the callbacks, so they hold the HUD weakly and do nothing once
    // it is gone.
    std::weak_ptr<ShProgressHUD> weak = std::static_pointer_cast<ShProgressHUD>(sharedView());
    for (const char* name :
         { ui::kApplicationDidChangeStatusBarOrientationNotification, ui::kKeyboardWillHideNotification,
           ui::kKeyboardDidHideNotification, ui::kKeyboardWillShowNotification, ui::kKeyboardDidShowNotification }) {
        m_observerTokens.push_back(
            fnd::NotificationCenter::defaultCenter().addObserver(name, nullptr, [weak](const fnd::Notification& n) {
                if (auto hud = weak.lock()) {
                    hud->positionHUD(&n);
                }
            }));
    }
}

double ShProgressHUD::visibleKeyboardHeight() const {
    return ui::Keyboard::shared().visibleHeight();
}

// Centres the box in the space the keyboard leaves free, turned to match the status bar's
// orientation. A null notification means a direct call: the keyboard height is looked up and the
// box is placed without an animation of its own.
void ShProgressHUD::positionHUD(const fnd::Notification* notification) {
    using ui::InterfaceOrientation;
    const InterfaceOrientation orientation = ui::Application::shared().statusBarOrientation();
    const bool portrait =
        orientation == InterfaceOrientation::Portrait || orientation == InterfaceOrientation::PortraitUpsideDown;
    double keyboard = 0;
    double duration = 0;
    if (notification) {
        const ui::Rect* begin = notification->info<ui::Rect>(ui::kKeyboardFrameBeginKey);
        if (const double* seconds = notification->info<double>(ui::kKeyboardAnimationDurationKey)) {
            duration = *seconds;
        }
        const bool showing = notification->name == ui::kKeyboardWillShowNotification ||
                             notification->name == ui::kKeyboardDidShowNotification;
        if (showing && begin) {
            // In landscape the keyboard frame lies on its side, so its width is the height on
            // screen.
            keyboard = portrait ? begin->height() : begin->width();
        }
    } else {
        keyboard = visibleKeyboardHeight();
    }
    ui::Rect screen = ui::Screen::main().bounds();
    ui::Rect statusBar = ui::Application::shared().statusBarFrame();
    // Swaps the sides so that the height below is measured along the user's vertical.
    if (!portrait) {
        screen = { screen.x(), screen.y(), screen.height(), screen.width() };
        statusBar = { statusBar.x(), statusBar.y(), statusBar.height(), statusBar.width() };
    }
    const double S = screen.height(), Wd = screen.width(), b = statusBar.height();
    double active = keyboard > 0 ? S + 2 * b : S;
    active -= keyboard;
    // The centre sits at 45 percent, slightly above the middle. A screen 568 high without a
    // keyboard gives 255; with a status bar of 20 and a keyboard of 216, the active height is 392
    // and the centre 176.
    const double P = std::floor(active * 0.45);
    ui::Point target { Wd / 2, P };
    double angle = 0;
    // Turns the distance from the user's top into window coordinates that do not rotate. Upside
    // down it counts from the far end, 568 - 255 = 313; in landscape it runs along x instead of y.
    switch (orientation) {
    case InterfaceOrientation::PortraitUpsideDown:
        target = { Wd / 2, S - P };
        angle = std::numbers::pi;
        break;
    case InterfaceOrientation::LandscapeLeft:
        target = { P, Wd / 2 };
        angle = -std::numbers::pi / 2;
        break;
    case InterfaceOrientation::LandscapeRight:
        target = { S - P, Wd / 2 };
        angle = std::numbers::pi / 2;
        break;
    case InterfaceOrientation::Portrait:
        break;
    }
    if (notification) {
        auto self = std::static_pointer_cast<ShProgressHUD>(sharedView());
        // Uses the keyboard's own duration, so the box moves along with it; without one in the
        // notification the duration is 0. The block keeps the HUD alive and copies the target.
        ui::ViewAnimation::animate(duration, 0, ui::kAnimationAllowUserInteraction,
                                   [self, target, angle] { self->moveToPoint(target, angle); });
    } else {
        moveToPoint(target, angle);
    }
}

void ShProgressHUD::moveToPoint(ui::Point point, double angle) {
    auto box = hudView();
    // Replaces the transform instead of adding to it, which also clears any scale left by an
    // interrupted dismissal.
    box->setTransform(ui::AffineTransform::rotation(angle));
    // The offset is added in unrotated coordinates, so it does not turn with the box.
    box->setCenter({ point.x + m_offsetFromCenter.horizontal, point.y + m_offsetFromCenter.vertical });
}

// --- touches and drawing ---------------------------------------------------------------

void ShProgressHUD::overlayViewDidReceiveTouchEvent(ui::Control&, const ui::Event& event) {
    // Observers receive a pointer to the event, not a copy, and must not keep it beyond the
    // notification.
    fnd::NotificationCenter::defaultCenter().post(ShProgressHUDDidReceiveTouchEventNotification, std::any(&event));
}

void ShProgressHUD::draw(ui::DrawingContext& context) {
    const ui::Rect b = bounds();
    if (m_maskType == ShProgressHUDMaskTypeBlack) {
        context.setFillColor(ui::Color::black().withAlpha(0.5));
        context.fillRect(b);
    } else if (m_maskType == ShProgressHUDMaskTypeGradient) {
        // The clear centre lies midway in the area above the keyboard: on a 320 by 568 view with a
        // keyboard of 216 it is 160, 176. From there the black deepens to 0.75 at a radius equal
        // to the shorter side, 320.
        const ui::Point centre { b.width() / 2, (b.height() - visibleKeyboardHeight()) / 2 };
        context.drawRadialGradient(
            { { 0, ui::Color::black().withAlpha(0) }, { 1, ui::Color::black().withAlpha(0.75) } }, centre, 0, centre,
            std::min(b.width(), b.height()), false, true);
    }
}
