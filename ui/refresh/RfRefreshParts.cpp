/*
 * Implements the building blocks that the refresh components share: a label with a title per
 * state, an arrow with an activity indicator, and an image view that plays frames per state. Each
 * block makes its views on first use and adds them to the owner passed in, so a component that
 * never asks for a view never gets one. The placing methods leave a view alone when constraints
 * position it. The arrow, label and frame view are held strongly, the indicator only weakly.
 */
#include "ui/refresh/RfRefreshParts.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/refresh/RfExtensions.h"

#include <algorithm>
#include <cmath>

// --- state titles -----------------------------------------------------------------------

const std::shared_ptr<ui::Label>& RfStateTitles::label(ui::View& owner) {
    if (!m_label) {
        m_label = rf_label();
        owner.addSubview(m_label);
    }
    return m_label;
}

std::optional<std::string> RfStateTitles::title(RfRefreshState state) const {
    auto it = m_titles.find(state);
    return it == m_titles.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void RfStateTitles::setTitle(std::optional<std::string> title, RfRefreshState state, RfRefreshState current,
                             ui::View& owner) {
    if (!title) {
        return;
    }
    m_titles[state] = std::move(*title);
    // Shows the current state's title, not the one just stored: a Pulling title set while Idle
    // leaves the Idle title on screen.
    show(current, owner);
}

void RfStateTitles::show(RfRefreshState state, ui::View& owner) {
    // A state without a title clears the label, so the previous state's title does not linger.
    label(owner)->setText(title(state).value_or(""));
}

void RfStateTitles::fill(ui::View& owner) {
    // Tests the label directly, because going through label() would create one just to place it.
    if (m_label && !rf_hasConstraints(*m_label)) {
        m_label->setFrame(owner.bounds());
    }
}

// --- arrow and indicator ----------------------------------------------------------------

std::shared_ptr<const ui::Image> RfArrowIndicator::arrowImage() {
    // The resource bundle is looked up in two places, first directly and then inside the embedded
    // framework; the second lookup may still return none.
    if (auto image = ui::Image::named("RfRefresh.bundle/arrow.png")) {
        return image;
    }
    return ui::Image::named("Frameworks/RfRefresh.framework/RfRefresh.bundle/arrow.png");
}

const std::shared_ptr<ui::ImageView>& RfArrowIndicator::arrowView(ui::View& owner) {
    if (!m_arrow) {
        m_arrow = ui::ImageView::make(arrowImage());
        owner.addSubview(m_arrow);
    }
    return m_arrow;
}

std::shared_ptr<ui::ActivityIndicatorView> RfArrowIndicator::loadingView(ui::View& owner) {
    // The lock fails once the view tree has let go of the indicator, and a new one is then made.
    auto loading = m_loading.lock();
    if (!loading) {
        loading = ui::ActivityIndicatorView::make(m_style);
        // With this set, callers need only start and stop the indicator and never hide it
        // themselves.
        loading->setHidesWhenStopped(true);
        owner.addSubview(loading);
        m_loading = loading;
    }
    return loading;
}

void RfArrowIndicator::setStyle(ui::ActivityIndicatorStyle style) {
    m_style = style;
    // The old indicator leaves the view tree too: kept there it would go on spinning
    // behind the new one.
    if (auto old = m_loading.lock()) {
        old->removeFromSuperview();
    }
    // The reset is needed even after the removal: if someone else still held the old indicator,
    // the lock in loadingView() would go on returning the detached view.
    m_loading.reset();
}

void RfArrowIndicator::place(ui::View& owner, ui::Point centre, bool withArrow) {
    if (withArrow) {
        auto& arrow = arrowView(owner);
        if (!rf_hasConstraints(*arrow)) {
            auto image = arrow->image();
            // Without an image the arrow gets a zero size, so it takes no room but still exists.
            setRf_size(*arrow, image ? image->size() : ui::Size {});
            arrow->setCenter(centre);
        }
    }
    auto loading = loadingView(owner);
    if (!rf_hasConstraints(*loading)) {
        loading->setCenter(centre);
    }
}

// --- frames -----------------------------------------------------------------------------

const std::shared_ptr<ui::ImageView>& RfStateFrames::gifView(ui::View& owner) {
    if (!m_view) {
        m_view = ui::ImageView::make(ui::Rect {});
        owner.addSubview(m_view);
    }
    return m_view;
}

void RfStateFrames::setImages(std::optional<Images> images, double duration, RfRefreshState state, ui::View& owner) {
    if (!images) {
        return;
    }
    m_durations[state] = duration;
    // Only the first frame is measured, and the owner grows but never shrinks. This has to come
    // before the move below, which empties the list.
    if (!images->empty() && images->front() && images->front()->size().height > rf_h(owner)) {
        setRf_h(owner, images->front()->size().height);
    }
    m_images[state] = std::move(*images);
}

void RfStateFrames::setImages(std::optional<Images> images, RfRefreshState state, ui::View& owner) {
    // Twelve frames give 1.2 s. The count is read before the list is moved into the other
    // overload.
    double duration = images ? static_cast<double>(images->size()) * 0.1 : 0;
    setImages(std::move(images), duration, state, owner);
}

void RfStateFrames::stepIdleFrames(double percent, ui::View& owner) {
    auto it = m_images.find(RfRefreshStateIdle);
    if (it == m_images.end() || it->second.empty()) {
        return;
    }
    const Images& images = it->second;
    auto& view = gifView(owner);
    // A running animation would cover the still frame set below.
    view->stopAnimating();
    // With 8 frames, 0.5 gives frame 4; 1.0 gives 8, which the next line limits to the last index,
    // 7. A negative percentage counts as 0.
    double index = std::floor(static_cast<double>(images.size()) * std::max(percent, 0.0));
    size_t at = std::min(images.size() - 1, static_cast<size_t>(index));
    view->setImage(images[at]);
}

bool RfStateFrames::play(RfRefreshState state, ui::View& owner) {
    auto it = m_images.find(state);
    // A state whose list is stored but empty counts as having no frames, so the caller can tell
    // that nothing changed.
    if (it == m_images.end() || it->second.empty()) {
        return false;
    }
    auto& view = gifView(owner);
    view->stopAnimating();
    if (it->second.size() == 1) {
        view->setImage(it->second.front());
    } else {
        view->setAnimationImages(it->second);
        view->setAnimationDuration(m_durations[state]);
        view->startAnimating();
    }
    return true;
}

void RfStateFrames::stop() {
    if (m_view) {
        m_view->stopAnimating();
    }
}

void RfStateFrames::place(ui::View& owner, bool centred) {
    auto& view = gifView(owner);
    if (rf_hasConstraints(*view)) {
        return;
    }
    view->setFrame(owner.bounds());
    if (centred) {
        view->setContentMode(ui::ContentMode::Center);
    } else {
        view->setContentMode(ui::ContentMode::Right);
        // An owner 320 points wide leaves 70 points for the frames, which end at the right edge of
        // that strip.
        setRf_w(*view, rf_w(owner) * 0.5 - 90);
    }
}
