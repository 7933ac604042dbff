// The progress HUD's constraint layout: the bezel centred in the HUD (moved by the
// offset, kept `margin` from its edges), and inside it a vertical stack of hidden top
// spacer, indicator, title, details, button and hidden bottom spacer, each centred and
// kept `margin` from the bezel's sides; the two equal spacers centre the stack.
//
// Priorities: centring 998, edge distance 999, minimum size and squareness 997,
// everything else required. The contents resist compression at 998 and the bezel has a
// zero intrinsic size, so the bezel wraps its contents.

#include "ui/hud/PvProgressHUD.h"

#include <map>

namespace {

using ui::LayoutAttribute;
using ui::LayoutConstraint;
using ui::LayoutRelation;

constexpr double kPadding = 4; // between two stacked views that both show something

std::shared_ptr<LayoutConstraint> relate(const std::shared_ptr<ui::View>& view, LayoutAttribute attribute,
                                         LayoutRelation relation, const std::shared_ptr<ui::View>& other,
                                         LayoutAttribute otherAttribute, double multiplier, double constant) {
    return LayoutConstraint::make(view, attribute, relation, other, otherAttribute, multiplier, constant);
}

std::shared_ptr<LayoutConstraint> constantSize(const std::shared_ptr<ui::View>& view, LayoutAttribute attribute,
                                               LayoutRelation relation, double constant) {
    return LayoutConstraint::make(view, attribute, relation, nullptr, LayoutAttribute::NotAnAttribute, 1, constant);
}

std::vector<std::shared_ptr<LayoutConstraint>> visualFormat(const char* format, double margin, const char* name,
                                                            const std::shared_ptr<ui::View>& view) {
    return LayoutConstraint::constraintsWithVisualFormat(format, { { "margin", margin } }, { { name, view } })
        .constraints;
}

// Shows something: not hidden and not of zero size.
bool showsSomething(const ui::View* view) {
    if (!view || view->isHidden()) {
        return false;
    }
    ui::Size size = view->intrinsicContentSize();
    return !(size.width == 0 && size.height == 0);
}

} // namespace

void PvProgressHUD::applyPriority(float priority, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) {
        constraint->setPriority(priority);
    }
}

void PvProgressHUD::updateConstraints() {
    auto self = sharedView();
    auto bezel = std::static_pointer_cast<ui::View>(m_bezelView);
    const double margin = m_margin;
    std::vector<std::shared_ptr<LayoutConstraint>> bezelConstraints;

    std::vector<std::shared_ptr<ui::View>> subviews { m_topSpacer, m_label, m_detailsLabel, m_button, m_bottomSpacer };
    if (m_indicator) {
        subviews.insert(subviews.begin() + 1, m_indicator);
    }

    // NOTE: only what the last rebuild installed goes; constraints that callers put on
    // the HUD or the spacers stay.
    for (const auto& constraint : m_ownConstraints) {
        if (ui::View* holder = constraint->installedView()) {
            ui::removeConstraint(*holder, *constraint);
        }
    }
    m_ownConstraints.clear();
    if (!m_bezelConstraints.empty()) {
        ui::removeConstraints(*bezel, m_bezelConstraints);
        m_bezelConstraints.clear();
    }
    auto installOn = [&](ui::View& holder, const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
        ui::addConstraints(holder, constraints);
        m_ownConstraints.insert(m_ownConstraints.end(), constraints.begin(), constraints.end());
    };

    std::vector<std::shared_ptr<LayoutConstraint>> centring {
        relate(bezel, LayoutAttribute::CenterX, LayoutRelation::Equal, self, LayoutAttribute::CenterX, 1, m_offset.x),
        relate(bezel, LayoutAttribute::CenterY, LayoutRelation::Equal, self, LayoutAttribute::CenterY, 1, m_offset.y),
    };
    applyPriority(998, centring);
    installOn(*this, centring);

    std::vector<std::shared_ptr<LayoutConstraint>> edges =
        visualFormat("|-(>=margin)-[bezel]-(>=margin)-|", margin, "bezel", bezel);
    auto vertical = visualFormat("V:|-(>=margin)-[bezel]-(>=margin)-|", margin, "bezel", bezel);
    edges.insert(edges.end(), vertical.begin(), vertical.end());
    applyPriority(999, edges);
    installOn(*this, edges);

    if (m_minSize.width != 0 || m_minSize.height != 0) {
        std::vector<std::shared_ptr<LayoutConstraint>> minimum {
            constantSize(bezel, LayoutAttribute::Width, LayoutRelation::GreaterThanOrEqual, m_minSize.width),
            constantSize(bezel, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, m_minSize.height),
        };
        applyPriority(997, minimum);
        bezelConstraints.insert(bezelConstraints.end(), minimum.begin(), minimum.end());
    }
    if (m_square) {
        auto square =
            relate(bezel, LayoutAttribute::Height, LayoutRelation::Equal, bezel, LayoutAttribute::Width, 1, 0);
        square->setPriority(997);
        bezelConstraints.push_back(square);
    }

    installOn(*m_topSpacer,
              { constantSize(m_topSpacer, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, margin) });
    installOn(*m_bottomSpacer,
              { constantSize(m_bottomSpacer, LayoutAttribute::Height, LayoutRelation::GreaterThanOrEqual, margin) });
    bezelConstraints.push_back(relate(m_topSpacer, LayoutAttribute::Height, LayoutRelation::Equal, m_bottomSpacer,
                                      LayoutAttribute::Height, 1, 0));

    // NOTE: the details wrap at the widest the bezel can be, as a multi-line label that
    // the layout has sized once would.
    m_detailsLabel->setPreferredMaxLayoutWidth(std::max(0.0, bounds().width() - 4 * margin));

    std::vector<std::shared_ptr<LayoutConstraint>> padding;
    for (size_t i = 0; i < subviews.size(); ++i) {
        const auto& view = subviews[i];
        bezelConstraints.push_back(
            relate(view, LayoutAttribute::CenterX, LayoutRelation::Equal, bezel, LayoutAttribute::CenterX, 1, 0));
        auto sides = visualFormat("|-(>=margin)-[view]-(>=margin)-|", margin, "view", view);
        bezelConstraints.insert(bezelConstraints.end(), sides.begin(), sides.end());
        if (i == 0) {
            bezelConstraints.push_back(
                relate(view, LayoutAttribute::Top, LayoutRelation::Equal, bezel, LayoutAttribute::Top, 1, 0));
            continue;
        }
        if (i + 1 == subviews.size()) {
            bezelConstraints.push_back(
                relate(view, LayoutAttribute::Bottom, LayoutRelation::Equal, bezel, LayoutAttribute::Bottom, 1, 0));
        }
        auto below =
            relate(view, LayoutAttribute::Top, LayoutRelation::Equal, subviews[i - 1], LayoutAttribute::Bottom, 1, 0);
        bezelConstraints.push_back(below);
        padding.push_back(below);
    }

    ui::addConstraints(*bezel, bezelConstraints);
    m_bezelConstraints = std::move(bezelConstraints);
    m_paddingConstraints = std::move(padding);
    updatePaddingConstraints();
    ui::View::updateConstraints();
}

void PvProgressHUD::updatePaddingConstraints() {
    bool anythingAboveShows = false;
    for (const auto& constraint : m_paddingConstraints) {
        const bool lowerShows = showsSomething(constraint->firstItem().view());
        const bool upperShows = showsSomething(constraint->secondItem().view());
        const double constant = lowerShows && (upperShows || anythingAboveShows) ? kPadding : 0;
        if (constraint->constant() != constant) {
            constraint->setConstant(constant);
        }
        anythingAboveShows = anythingAboveShows || upperShows;
    }
}

void PvProgressHUD::layoutSubviews() {
    updatePaddingConstraints();
    ui::View::layoutSubviews();
}
