#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/View.h"
#include "ui/hud/ShIndefiniteAnimatedView.h"

namespace fnd {
class Timer;
}

// What the screen behind the HUD does while it shows.
enum ShProgressHUDMaskType : uint64_t {
    ShProgressHUDMaskTypeNone = 1,    // touches reach the screens below
    ShProgressHUDMaskTypeClear = 2,   // touches are caught
    ShProgressHUDMaskTypeBlack = 3,   // caught, and the screen is darkened
    ShProgressHUDMaskTypeGradient = 4 // caught, and the screen darkens towards its edges
};

inline constexpr const char* ShProgressHUDWillAppearNotification = "ShProgressHUDWillAppearNotification";
inline constexpr const char* ShProgressHUDDidAppearNotification = "ShProgressHUDDidAppearNotification";
inline constexpr const char* ShProgressHUDWillDisappearNotification = "ShProgressHUDWillDisappearNotification";
inline constexpr const char* ShProgressHUDDidDisappearNotification = "ShProgressHUDDidDisappearNotification";
// The object is the touch event (const ui::Event*), valid while it is delivered.
inline constexpr const char* ShProgressHUDDidReceiveTouchEventNotification =
    "ShProgressHUDDidReceiveTouchEventNotification";
// The status text in the user info of the four appear and disappear notifications.
inline constexpr const char* ShProgressHUDStatusUserInfoKey = "ShProgressHUDStatusUserInfoKey";

// An offset from the centre of the screen.
struct ShOffset {
    double horizontal { 0 };
    double vertical { 0 };
};

// One status HUD for the whole process, driven by class operations: a rounded box in the
// middle of the screen with a spinning ring, a progress ring or an image, and an optional
// status text, over an optional mask. It keeps clear of the keyboard, follows the
// interface orientation, fades in and out with a small zoom, dismisses itself after a
// time that grows with the text when it shows an image, and posts notifications as it
// comes and goes.
//
//   ShProgressHUD::showWithStatus("正在保存");
//   ...
//   ShProgressHUD::showSuccessWithStatus("已保存");  // gone after 0.48 s
//
// Design notes:
//  1. The HUD is a full-screen view in a full-screen overlay control added to the front
//     window of normal level; the box, the overlay, the spinning ring and the ring layers
//     are made for each appearance and dropped by the dismissal, the label and the image
//     view live on and move into the next box.
//  2. States: hidden (alpha 0) -> appearing (0.15 s) -> visible (alpha 1) ->
//     disappearing (0.15 s) -> hidden. A show while visible only updates the contents.
//  3. Ring shows (indefinite, or progress exactly 0) count activities; popActivity
//     counts down (never below 0) and dismisses at 0; every dismissal resets the count.
class ShProgressHUD : public ui::View {
public:
    // The one HUD (the platform's name for it, sharedView, is the views' own accessor
    // here), made on first use with the main screen's bounds.
    static std::shared_ptr<ShProgressHUD> sharedHUDView();

    static void show();
    static void showWithStatus(const std::string& status);
    static void showWithMaskType(uint64_t maskType);
    static void showWithStatus(const std::string& status, uint64_t maskType);
    static void showProgress(float progress);
    static void showProgress(float progress, const std::string& status);
    static void showProgress(float progress, const std::string& status, uint64_t maskType);
    static void showSuccessWithStatus(const std::string& status);
    static void showErrorWithStatus(const std::string& status);
    // Shows the image with the status and dismisses after displayDurationForString().
    static void showImage(std::shared_ptr<const ui::Image> image, const std::string& status);
    static void popActivity();
    // Dismisses, when the HUD is fully visible.
    static void dismiss();
    static bool isVisible();
    static void setStatus(const std::string& status);
    static void setOffsetFromCenter(ShOffset offset);
    static void resetOffsetFromCenter();

    // Appearance, shared by every show after the call (the background colour also
    // reaches the box on screen at once).
    static void setBackgroundColor(const ui::Color& color);
    static void setForegroundColor(const ui::Color& color);
    static void setFont(const ui::Font& font);
    static void setRingThickness(double width);
    static void setSuccessImage(std::shared_ptr<const ui::Image> image);
    static void setErrorImage(std::shared_ptr<const ui::Image> image);

    explicit ShProgressHUD(ui::Rect frame);
    ~ShProgressHUD() override;

    // Seconds an image stays for a status text: 0.3 + 0.06 per UTF-16 unit, at most 5.
    double displayDurationForString(const std::string& text) const;

    uint64_t maskType() const { return m_maskType; }
    double progress() const { return m_progress; }
    uint64_t activityCount() const { return m_activityCount; }
    ShOffset offsetFromCenter() const { return m_offsetFromCenter; }
    // The parts, made on first use.
    const std::shared_ptr<ui::Control>& overlayView();
    const std::shared_ptr<ui::View>& hudView();
    const std::shared_ptr<ui::Label>& stringLabel();
    const std::shared_ptr<ui::ImageView>& imageView();
    const std::shared_ptr<ShIndefiniteAnimatedView>& indefiniteAnimatedView();
    const std::shared_ptr<ui::ShapeLayer>& ringLayer();
    const std::shared_ptr<ui::ShapeLayer>& backgroundRingLayer();
    // The pending automatic dismissal, if any.
    const std::shared_ptr<fnd::Timer>& fadeOutTimer() const { return m_fadeOutTimer; }

    void draw(ui::DrawingContext& context) override;
    std::string typeName() const override { return "ShProgressHUD"; }

    // A touch went down on the overlay (masks 2 to 4).
    void overlayViewDidReceiveTouchEvent(ui::Control& overlay, const ui::Event& event);
    // Places the box for the keyboard and orientation; the notification, when there is
    // one, is a keyboard or orientation notification.
    void positionHUD(const fnd::Notification* notification);

private:
    // The instance operations behind the class ones.
    void showProgress_status_maskType(float progress, const std::string& status, uint64_t maskType);
    void showImage_status_duration(std::shared_ptr<const ui::Image> image, const std::string& status, double seconds);
    void dismissHUD();
    void updateStatus(const std::string& status);

    void updatePosition();
    void setFadeOutTimer(std::shared_ptr<fnd::Timer> timer);
    void registerNotifications();
    fnd::UserInfo notificationUserInfo();
    void moveToPoint(ui::Point point, double angle);
    bool isClear() const;
    double visibleKeyboardHeight() const;
    void cancelRingLayerAnimation();
    std::shared_ptr<ui::ShapeLayer> createRingLayerWithCenter(ui::Point center, double radius, double lineWidth,
                                                              const ui::Color& color);
    void setAccessibilityForStatus(const std::string& status);

    uint64_t m_maskType { ShProgressHUDMaskTypeNone };
    std::shared_ptr<fnd::Timer> m_fadeOutTimer;
    std::shared_ptr<ui::Control> m_overlayView;
    std::shared_ptr<ui::View> m_hudView;
    std::shared_ptr<ui::Label> m_stringLabel;
    std::shared_ptr<ui::ImageView> m_imageView;
    std::shared_ptr<ShIndefiniteAnimatedView> m_indefiniteAnimatedView;
    double m_progress { -1 }; // -1: no progress ring
    uint64_t m_activityCount { 0 };
    std::shared_ptr<ui::ShapeLayer> m_backgroundRingLayer;
    std::shared_ptr<ui::ShapeLayer> m_ringLayer;
    ShOffset m_offsetFromCenter;
    std::vector<fnd::NotificationCenter::Token> m_observerTokens;
    bool m_dismissing { false }; // the disappear animation runs
};
