#pragma once

#include <memory>

#include "platform/ui/View.h"

// A thin bar that shows a load progress: its inner bar grows in width with the progress
// and fades out once the load is complete, coming back with the next progress below 1.
class WpWebViewProgressView : public ui::View {
public:
    static std::shared_ptr<WpWebViewProgressView> initWithFrame(ui::Rect frame);
    explicit WpWebViewProgressView(ui::Rect frame);

    float progress() const { return m_progress; }
    void setProgress(float progress) { setProgress(progress, false); }
    // Not clamped: a progress above 1 makes the bar wider than the view.
    void setProgress(float progress, bool animated);

    const std::shared_ptr<ui::View>& progressBarView() const { return m_progressBarView; }
    void setProgressBarView(std::shared_ptr<ui::View> view) { m_progressBarView = std::move(view); }
    double barAnimationDuration() const { return m_barAnimationDuration; }
    void setBarAnimationDuration(double seconds) { m_barAnimationDuration = seconds; }
    double fadeAnimationDuration() const { return m_fadeAnimationDuration; }
    void setFadeAnimationDuration(double seconds) { m_fadeAnimationDuration = seconds; }
    double fadeOutDelay() const { return m_fadeOutDelay; }
    void setFadeOutDelay(double seconds) { m_fadeOutDelay = seconds; }

private:
    void configureViews();

    std::shared_ptr<ui::View> m_progressBarView;
    float m_progress { 0 };
    double m_barAnimationDuration { 0.27f };
    double m_fadeAnimationDuration { 0.27f };
    double m_fadeOutDelay { 0.1f };
};
