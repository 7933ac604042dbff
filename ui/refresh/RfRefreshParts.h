#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Geometry.h"
#include "ui/refresh/RfRefreshConst.h"

namespace ui {
class Image;
class ImageView;
class Label;
class View;
} // namespace ui

// The pieces that several classes of the family show, each kept by the component that
// shows it: a state title, an arrow with an activity indicator, and frame animations.

// Titles per state and the label that shows them.
class RfStateTitles {
public:
    // The label, made with rf_label() and added to `owner` on first use.
    const std::shared_ptr<ui::Label>& label(ui::View& owner);
    bool hasLabel() const { return m_label != nullptr; }
    const std::map<RfRefreshState, std::string>& titles() const { return m_titles; }
    std::optional<std::string> title(RfRefreshState state) const;
    // Stores a title (a missing one is ignored) and shows the title of `current` at once.
    void setTitle(std::optional<std::string> title, RfRefreshState state, RfRefreshState current, ui::View& owner);
    // The label shows the title of the state, or nothing.
    void show(RfRefreshState state, ui::View& owner);
    // The label fills the owner's bounds unless constraints place it.
    void fill(ui::View& owner);

private:
    std::map<RfRefreshState, std::string> m_titles;
    std::shared_ptr<ui::Label> m_label;
};

// The arrow and the activity indicator of the normal header and footers.
class RfArrowIndicator {
public:
    // "arrow.png" of the family's resource bundle; none when it cannot be found.
    static std::shared_ptr<const ui::Image> arrowImage();

    // The arrow view, made with the arrow image on first use.
    const std::shared_ptr<ui::ImageView>& arrowView(ui::View& owner);
    bool hasArrow() const { return m_arrow != nullptr; }
    // The indicator, made with the style on first use; the view tree owns it.
    std::shared_ptr<ui::ActivityIndicatorView> loadingView(ui::View& owner);
    ui::ActivityIndicatorStyle style() const { return m_style; }
    // A new style: the indicator made with the old one goes, the next use makes one.
    void setStyle(ui::ActivityIndicatorStyle style);
    // Centres the arrow (at its image's size) and the indicator on `centre`, except a
    // view that constraints place.
    void place(ui::View& owner, ui::Point centre, bool withArrow);

private:
    std::shared_ptr<ui::ImageView> m_arrow;
    std::weak_ptr<ui::ActivityIndicatorView> m_loading;
    ui::ActivityIndicatorStyle m_style { ui::ActivityIndicatorStyle::Gray };
};

// Frame animations per state, shown in an image view.
class RfStateFrames {
public:
    using Images = std::vector<std::shared_ptr<const ui::Image>>;

    const std::shared_ptr<ui::ImageView>& gifView(ui::View& owner);
    const std::map<RfRefreshState, Images>& stateImages() const { return m_images; }
    const std::map<RfRefreshState, double>& stateDurations() const { return m_durations; }
    // Stores the frames of a state and the seconds of one pass (missing frames are
    // ignored); a first frame taller than the owner makes the owner that tall.
    void setImages(std::optional<Images> images, double duration, RfRefreshState state, ui::View& owner);
    // The same at 0.1 s a frame.
    void setImages(std::optional<Images> images, RfRefreshState state, ui::View& owner);
    // Shows the idle frame that the pull percentage reaches.
    void stepIdleFrames(double percent, ui::View& owner);
    // Plays the frames of a state (one frame is simply shown); false when it has none.
    bool play(RfRefreshState state, ui::View& owner);
    void stop();
    // The view takes the owner's bounds: its frames centred, or right-aligned in a width
    // of half the owner's less 90 points so that they stand left of a centred title.
    void place(ui::View& owner, bool centred);

private:
    std::map<RfRefreshState, Images> m_images;
    std::map<RfRefreshState, double> m_durations;
    std::shared_ptr<ui::ImageView> m_view;
};

// The same pieces as members of a component class: each of these goes between a class
// and its base (class RfRefreshNormalHeader : public RfWithArrow<...RfRefreshStateHeader>).

// An activity indicator that spins while refreshing.
template <class Base>
class RfWithIndicator : public Base {
public:
    std::shared_ptr<ui::ActivityIndicatorView> loadingView() { return m_indicator.loadingView(*this); }
    ui::ActivityIndicatorStyle activityIndicatorViewStyle() const { return m_indicator.style(); }
    // The indicator made with the old style goes; the next use makes one.
    void setActivityIndicatorViewStyle(ui::ActivityIndicatorStyle style) {
        m_indicator.setStyle(style);
        this->setNeedsLayout();
    }

protected:
    // In the middle, or 100 points to the left of it beside a title.
    void placeIndicator(bool besideTitle, bool withArrow) {
        const ui::Rect bounds = this->bounds();
        const double centreX = bounds.width() * 0.5 - (besideTitle ? 100 : 0);
        m_indicator.place(*this, { centreX, bounds.height() * 0.5 }, withArrow);
    }

    RfArrowIndicator m_indicator;
};

// The indicator with an arrow that turns with the pull.
template <class Base>
class RfWithArrow : public RfWithIndicator<Base> {
public:
    const std::shared_ptr<ui::ImageView>& arrowView() { return this->m_indicator.arrowView(*this); }
};

// Frame animations per state.
template <class Base>
class RfWithFrames : public Base {
public:
    using Images = RfStateFrames::Images;

    const std::shared_ptr<ui::ImageView>& gifView() { return m_frames.gifView(*this); }
    const std::map<RfRefreshState, Images>& stateImages() const { return m_frames.stateImages(); }
    const std::map<RfRefreshState, double>& stateDurations() const { return m_frames.stateDurations(); }
    // Frames of a state played over `duration` seconds (0.1 s a frame when not given); a
    // first frame taller than the component makes it that tall.
    void setImages(std::optional<Images> images, double duration, RfRefreshState state) {
        m_frames.setImages(std::move(images), duration, state, *this);
    }
    void setImages(std::optional<Images> images, RfRefreshState state) {
        m_frames.setImages(std::move(images), state, *this);
    }

protected:
    RfStateFrames m_frames;
};
