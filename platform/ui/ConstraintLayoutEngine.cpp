#include "platform/ui/ConstraintLayoutEngine.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/LayoutGuide.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Design notes
//
// Every view that an installed constraint reads gets a view record with four solver
// variables: x and y, its origin in its superview's coordinates, and its width and
// height (the frame without the transform). An attribute of an item, seen from the view
// the constraint is installed on (the item itself or an ancestor), is the sum of the x (or
// y) variables along the chain from the item up to that view, plus a share of the size:
// `right` of a grandchild is grandchild.x + child.x + grandchild.width. So a constraint
// reads the same whatever else moves, and a subtree keeps the constraints inside it
// when it moves.
//
// Invariants:
//  1. A view record lives while some installed constraint reads it (`references`; a
//     constraint that reads a view twice holds two references), and `users` lists those
//     constraints once per reference.
//  2. A record of a view that translates its autoresizing mask (a frame-based view) holds
//     four required pins: its variables equal its frame. Every other record holds the
//     constraints of its intrinsic content size (hugging: size <= intrinsic at the hugging
//     priority; compression resistance: size >= intrinsic at its priority).
//  3. A layout guide lives in the record of its owning view (the controller's view): a
//     length variable pinned to the guide's length, so the top guide is the band from
//     the view's top down by that length, and the bottom guide the band up from its
//     bottom. The pins follow the lengths like frames.
//  4. Only the solver's values of views placed by constraints reach frames, and only
//     through the layoutSubviews() of their superview, so frames change top-down in the
//     update pass like any other layout.
//
// What happens when. Constraints enter and leave the solver, and constants change in it,
// at once (each is an incremental step of the solver). A view switches between pins and
// content constraints when a constraint first reads it, and otherwise when its superview
// lays out (switching the mode marks the superview). Pins following frames and intrinsic
// sizes are brought up to date at the next layoutSubviews() that has constrained subviews
// to place; then the solver's values are read once, and superviews of views whose frames
// must change are marked for layout.
//
// An unsatisfiable required constraint is left out of the solver and logged with the
// required constraints it conflicts with; the rest of the layout goes on. Left-out
// constraints are tried again, without logging, at the next pass after something left
// the solver (a view that switched to constraints drops its pins, a conflicting
// constraint was removed), so a layout that becomes consistent recovers.

namespace ui {

namespace {

// The frame a view has without its transform: constraints place that rectangle.
Rect alignmentFrame(const View& view) {
    if (view.transform().isIdentity()) {
        return view.frame();
    }
    Size size = view.bounds().size;
    Point anchor = view.layer().anchorPoint();
    Point position = view.center();
    return { position.x - anchor.x * size.width, position.y - anchor.y * size.height, size.width, size.height };
}

void setAlignmentFrame(View& view, const Rect& frame) {
    if (view.transform().isIdentity()) {
        view.setFrame(frame);
        return;
    }
    Rect bounds = view.bounds();
    Point anchor = view.layer().anchorPoint();
    view.setBounds({ bounds.origin, frame.size });
    view.setCenter({ frame.x() + anchor.x * frame.width(), frame.y() + anchor.y * frame.height() });
}

// Solved values carry rounding noise; a value that is whole but for noise is whole.
double clean(double value) {
    double whole = std::round(value);
    return std::fabs(value - whole) < 1e-7 ? whole : value;
}

// "Label:0x55d0c8a3b2f0". typeName() depends on the view's class only, and demangling costs
// more than the rest of naming a view's variables, so it is kept per class (in a map made
// once and never destroyed: views may be named while statics are torn down at exit).
std::string viewText(const View* view) {
    if (view == nullptr) {
        return "(null)";
    }
    static auto* s_typeNames = new std::unordered_map<std::type_index, std::string>();
    auto [it, inserted] = s_typeNames->try_emplace(std::type_index(typeid(*view)));
    if (inserted) {
        it->second = view->typeName();
    }
    char address[2 * sizeof(uintptr_t)];
    auto end = std::to_chars(address, address + sizeof(address), reinterpret_cast<uintptr_t>(view), 16).ptr;
    return it->second + ":0x" + std::string(address, end);
}

bool isLeadingEdge(LayoutAttribute attribute) {
    return attribute == LayoutAttribute::Left || attribute == LayoutAttribute::Leading ||
           attribute == LayoutAttribute::Top;
}

} // namespace

struct ConstraintLayoutEngine::Impl {
    struct ViewRecord {
        // The variables are named after the view ("Label:0x55d0c8a3b2f0.x").
        ViewRecord(View* v, const std::string& name)
            : view(v), x(name + ".x"), y(name + ".y"), width(name + ".width"), height(name + ".height") {}

        View* view { nullptr };
        SolverVariable x, y, width, height;
        size_t references { 0 };
        std::vector<LayoutConstraint*> users;
        bool modeKnown { false }; // pins or content constraints are in place
        bool pinned { false };
        bool contentDirty { true };
        bool queued { false };
        Rect pin;
        LinearConstraint pins[4]; // x, y, width, height
        // Hugging and compression resistance, horizontal then vertical.
        LinearConstraint hugging[2];
        LinearConstraint resistance[2];
        // The baseline's distance from the top, made when a constraint names it:
        // baseline == factor * height + offset.
        std::optional<SolverVariable> baseline;
        LinearConstraint baselineDefinition;
        // The view's layout guides, top then bottom, made when a constraint names one.
        struct Guide {
            std::weak_ptr<LayoutGuide> guide;
            SolverVariable length;
            LinearConstraint pin; // length == the guide's length
            double value { 0 };
        };
        std::optional<Guide> guides[2];
    };

    struct ConstraintRecord {
        LinearConstraint linear;
        double baseConstant { 0 }; // linear's constant is baseConstant - the constraint's constant
        std::vector<View*> views;  // the records it references, one entry per reference
    };

    ConstraintSolver solver;
    std::unordered_map<const View*, ViewRecord> views;
    std::unordered_map<const LayoutConstraint*, ConstraintRecord> constraints;
    // What each solver constraint is, for the log of an unsatisfiable one.
    std::unordered_map<uint64_t, std::function<std::string()>> describers;
    std::unordered_set<const View*> pinnedViews;
    std::unordered_set<const View*> guideOwners;
    std::vector<const View*> syncQueue; // records whose intrinsic size must be read again
    // Constraints left out as unsatisfiable; tried again (quietly) after something left
    // the solver, which may have made room for them.
    std::vector<LinearConstraint> broken;
    bool retryBroken { false };
    bool quiet { false };
    const View* dyingView { nullptr };
    bool dirty { false };
    Statistics stats;

    Impl() {
        solver.setUnsatisfiableHandler(
            [this](const LinearConstraint& rejected, const std::vector<LinearConstraint>& conflicting) {
                broken.push_back(rejected);
                if (quiet || !fnd::debugLogging()) {
                    return;
                }
                fnd::debugLog("Unable to simultaneously satisfy constraints.");
                for (const LinearConstraint& c : conflicting) {
                    fnd::debugLog("    " + describe(c));
                }
                fnd::debugLog("Will attempt to recover by breaking constraint");
                fnd::debugLog("    " + describe(rejected));
            });
    }

    std::string describe(const LinearConstraint& linear) const {
        auto it = describers.find(linear.id());
        return it != describers.end() ? it->second() : linear.description();
    }

    // --- solver constraints --------------------------------------------------------------

    void add(const LinearConstraint& linear, std::function<std::string()> describer) {
        describers[linear.id()] = std::move(describer);
        std::optional<fnd::Error> error = solver.addConstraint(linear);
        // The handler has logged an unsatisfiable one; anything else is logged here, but for
        // a constraint whose sides cancel out and that holds anyway (a view's left equal to
        // its own left).
        if (error && error->code != static_cast<int64_t>(ConstraintSolverError::UnsatisfiableConstraint) &&
            !holdsTrivially(linear)) {
            fnd::log("Layout constraint ignored: " + describe(linear) + ": " + error->localizedDescription);
        }
        dirty = true;
    }

    static bool holdsTrivially(const LinearConstraint& linear) {
        const LinearExpression& expression = linear.expression();
        if (!expression.terms().empty()) {
            return false;
        }
        const double value = expression.constant();
        switch (linear.relation()) {
        case LayoutRelation::Equal:
            return std::fabs(value) < kSolverEpsilon;
        case LayoutRelation::LessThanOrEqual:
            return value <= kSolverEpsilon;
        case LayoutRelation::GreaterThanOrEqual:
            return value >= -kSolverEpsilon;
        }
        return false;
    }

    void remove(LinearConstraint& linear) {
        if (linear.isNull()) {
            return;
        }
        if (solver.hasConstraint(linear)) {
            solver.removeConstraint(linear);
            dirty = true;
            retryBroken = true;
        } else {
            forgetBroken(linear);
        }
        describers.erase(linear.id());
        linear = LinearConstraint();
    }

    void forgetBroken(const LinearConstraint& linear) {
        auto it = std::find_if(broken.begin(), broken.end(), [&](const auto& b) { return b.isSame(linear); });
        if (it != broken.end()) {
            broken.erase(it);
        }
    }

    void retry() {
        if (!retryBroken || broken.empty()) {
            retryBroken = false;
            return;
        }
        retryBroken = false;
        quiet = true;
        std::vector<LinearConstraint> candidates;
        candidates.swap(broken);
        for (const LinearConstraint& candidate : candidates) {
            if (!solver.addConstraint(candidate)) {
                dirty = true;
            }
        }
        quiet = false;
    }

    // Gives `linear` a new constant for its expression (lhs - rhs). A constraint that the
    // solver broke earlier gets another chance with the new constant.
    void setConstant(LinearConstraint& linear, double constant) {
        if (linear.isNull()) {
            return;
        }
        if (solver.hasConstraint(linear)) {
            solver.setConstant(linear, constant);
        } else {
            forgetBroken(linear);
            LinearExpression expression = linear.expression();
            expression.setConstant(constant);
            LinearConstraint replacement(expression, linear.relation(), 0.0, linear.priority());
            std::function<std::string()> describer;
            if (auto it = describers.find(linear.id()); it != describers.end()) {
                describer = std::move(it->second);
                describers.erase(it);
            }
            linear = replacement;
            add(
                linear, describer ? std::move(describer) : [replacement] { return replacement.description(); });
        }
        dirty = true;
    }

    // --- view records --------------------------------------------------------------------

    ViewRecord& acquire(View* view, LayoutConstraint* user, std::vector<View*>& acquired) {
        auto it = views.find(view);
        if (it == views.end()) {
            it = views.try_emplace(view, view, viewText(view)).first;
            it->second.users.reserve(8);
        }
        ViewRecord& record = it->second;
        syncMode(record);
        ++record.references;
        record.users.push_back(user);
        acquired.push_back(view);
        return record;
    }

    void release(const std::vector<View*>& acquired, LayoutConstraint* user) {
        for (View* view : acquired) {
            auto it = views.find(view);
            if (it == views.end()) {
                continue;
            }
            ViewRecord& record = it->second;
            auto userIt = std::find(record.users.begin(), record.users.end(), user);
            if (userIt != record.users.end()) {
                record.users.erase(userIt);
            }
            if (--record.references == 0) {
                dropRecord(record);
                views.erase(it);
            }
        }
    }

    void dropRecord(ViewRecord& record) {
        for (LinearConstraint& pin : record.pins) {
            remove(pin);
        }
        for (int axis = 0; axis < 2; ++axis) {
            remove(record.hugging[axis]);
            remove(record.resistance[axis]);
        }
        remove(record.baselineDefinition);
        for (auto& guide : record.guides) {
            if (guide) {
                remove(guide->pin);
            }
        }
        pinnedViews.erase(record.view);
        guideOwners.erase(record.view);
    }

    void queue(ViewRecord& record) {
        if (!record.queued) {
            record.queued = true;
            syncQueue.push_back(record.view);
        }
    }

    // --- attributes as expressions -------------------------------------------------------

    // Adds factor x `attribute` of `item` in the coordinates of `ancestor` (the item's view,
    // or the guide's owning view, or one of their ancestors) to `out`, reading the records
    // it needs on behalf of `user`. Into one expression, not one of its own per attribute:
    // installing builds thousands of these, and each expression is an allocation.
    void addAttribute(LinearExpression& out, double factor, const LayoutItem& item, LayoutAttribute attribute,
                      View* ancestor, LayoutConstraint* user, std::vector<View*>& acquired) {
        if (attribute == LayoutAttribute::NotAnAttribute) {
            return;
        }
        if (auto guide = item.guidePtr()) {
            out += guideExpression(guide, attribute, ancestor, user, acquired) * factor;
            return;
        }
        addViewAttribute(out, factor, item.view(), attribute, ancestor, user, acquired);
    }

    // Adds factor x the sum of the origins along the chain from `view` up to `ancestor`
    // (excluded).
    void addChainOrigin(LinearExpression& out, double factor, View* view, bool vertical, View* ancestor,
                        LayoutConstraint* user, std::vector<View*>& acquired) {
        for (; view != nullptr && view != ancestor; view = view->superview()) {
            ViewRecord& record = acquire(view, user, acquired);
            out.addTerm(vertical ? record.y : record.x, factor);
        }
    }

    LinearExpression chainOrigin(View* view, bool vertical, View* ancestor, LayoutConstraint* user,
                                 std::vector<View*>& acquired) {
        LinearExpression origin;
        addChainOrigin(origin, 1.0, view, vertical, ancestor, user, acquired);
        return origin;
    }

    LinearExpression guideExpression(const std::shared_ptr<LayoutGuide>& guide, LayoutAttribute attribute,
                                     View* ancestor, LayoutConstraint* user, std::vector<View*>& acquired) {
        View* owner = guide->owningView();
        const bool vertical = isVerticalAttribute(attribute);
        LinearExpression origin;
        if (!isSizeAttribute(attribute)) {
            origin = chainOrigin(owner, vertical, ancestor, user, acquired);
        }
        ViewRecord& record = acquire(owner, user, acquired);
        if (!vertical) {
            // Across the whole width of the owning view; margins read as the edges.
            switch (attribute) {
            case LayoutAttribute::Right:
            case LayoutAttribute::Trailing:
            case LayoutAttribute::RightMargin:
            case LayoutAttribute::TrailingMargin:
                return std::move(origin) + record.width;
            case LayoutAttribute::Width:
                return LinearExpression(record.width);
            case LayoutAttribute::CenterX:
            case LayoutAttribute::CenterXWithinMargins:
                return std::move(origin) + record.width * 0.5;
            default:
                return origin;
            }
        }
        const LinearExpression length = guideLength(record, guide);
        const LinearExpression top =
            guide->edge() == LayoutGuide::Edge::Top ? LinearExpression() : LinearExpression(record.height) - length;
        switch (attribute) {
        case LayoutAttribute::Height:
            return length;
        case LayoutAttribute::CenterY:
        case LayoutAttribute::CenterYWithinMargins:
            return std::move(origin) + top + length * 0.5;
        case LayoutAttribute::Top:
        case LayoutAttribute::TopMargin:
            return std::move(origin) + top;
        default: // bottom, its margin and the baseline
            return std::move(origin) + top + length;
        }
    }

    // The guide's length variable, pinned to its length, made on first use.
    const SolverVariable& guideLength(ViewRecord& record, const std::shared_ptr<LayoutGuide>& guide) {
        const bool top = guide->edge() == LayoutGuide::Edge::Top;
        auto& slot = record.guides[top ? 0 : 1];
        if (!slot) {
            // Assigned, not emplaced: clang does not yet count the nested struct as default
            // constructible where the optional member is declared.
            slot = ViewRecord::Guide {};
            slot->guide = guide;
            slot->length = SolverVariable(viewText(record.view) + (top ? ".topLayoutGuide" : ".bottomLayoutGuide"));
            slot->value = guide->length();
            slot->pin = LinearConstraint(slot->length, LayoutRelation::Equal, slot->value);
            View* view = record.view;
            add(slot->pin, [view, top, pin = &slot->pin] {
                return fnd::stringFormat("<LayoutGuide %s of %s, length %g>", top ? "top" : "bottom",
                                         viewText(view).c_str(), 0.0 - pin->expression().constant());
            });
            guideOwners.insert(record.view);
        }
        return slot->length;
    }

    // Guide pins follow the guides' lengths (a guide whose controller is gone has none).
    void followGuides(ViewRecord& record) {
        for (auto& slot : record.guides) {
            if (!slot) {
                continue;
            }
            auto guide = slot->guide.lock();
            const double length = guide ? guide->length() : 0;
            if (length != slot->value) {
                slot->value = length;
                setConstant(slot->pin, -length);
            }
        }
    }

    void addViewAttribute(LinearExpression& out, double factor, View* item, LayoutAttribute attribute, View* ancestor,
                          LayoutConstraint* user, std::vector<View*>& acquired) {
        if (item == nullptr) {
            return;
        }
        const bool vertical = isVerticalAttribute(attribute);
        if (!isSizeAttribute(attribute)) {
            addChainOrigin(out, factor, item, vertical, ancestor, user, acquired);
        }
        if (isLeadingEdge(attribute)) {
            return;
        }
        ViewRecord& record = acquire(item, user, acquired);
        const SolverVariable& size = vertical ? record.height : record.width;
        const EdgeInsets m = kDefaultLayoutMargins;
        auto shift = [&](double amount) { out.setConstant(out.constant() + factor * amount); };
        switch (attribute) {
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing:
        case LayoutAttribute::Bottom:
        case LayoutAttribute::Width:
        case LayoutAttribute::Height:
            out.addTerm(size, factor);
            break;
        case LayoutAttribute::CenterX:
        case LayoutAttribute::CenterY:
            out.addTerm(size, factor * 0.5);
            break;
        case LayoutAttribute::Baseline:
            out.addTerm(baselineOf(record), factor);
            break;
        case LayoutAttribute::LeftMargin:
        case LayoutAttribute::LeadingMargin:
            shift(m.left);
            break;
        case LayoutAttribute::RightMargin:
        case LayoutAttribute::TrailingMargin:
            out.addTerm(size, factor);
            shift(-m.right);
            break;
        case LayoutAttribute::TopMargin:
            shift(m.top);
            break;
        case LayoutAttribute::BottomMargin:
            out.addTerm(size, factor);
            shift(-m.bottom);
            break;
        case LayoutAttribute::CenterXWithinMargins:
            out.addTerm(size, factor * 0.5);
            shift((m.left - m.right) / 2);
            break;
        case LayoutAttribute::CenterYWithinMargins:
            out.addTerm(size, factor * 0.5);
            shift((m.top - m.bottom) / 2);
            break;
        default:
            break; // validate() keeps other values out
        }
    }

    // Where a view's baseline lies below its top: a label's text is centred vertically,
    // so its last baseline is half the height plus half the text height, less the
    // descent; any other view's baseline is its bottom.
    static void baselineGeometry(const View& view, double& factor, double& offset) {
        if (auto* label = dynamic_cast<const Label*>(&view)) {
            factor = 0.5;
            offset = label->intrinsicContentSize().height / 2 + label->font().descender();
            return;
        }
        factor = 1;
        offset = 0;
    }

    const SolverVariable& baselineOf(ViewRecord& record) {
        if (!record.baseline) {
            record.baseline = SolverVariable(viewText(record.view) + ".baseline");
            defineBaseline(record);
        }
        return *record.baseline;
    }

    void defineBaseline(ViewRecord& record) {
        double factor = 1;
        double offset = 0;
        baselineGeometry(*record.view, factor, offset);
        remove(record.baselineDefinition);
        record.baselineDefinition =
            LinearConstraint(*record.baseline, LayoutRelation::Equal, record.height * factor + offset);
        View* view = record.view;
        add(record.baselineDefinition, [view] { return "<baseline of " + viewText(view) + ">"; });
    }

    // --- keeping records in step with their views ----------------------------------------

    // A frame-based view is held by pins; any other gets its content size constraints at
    // the next flush.
    void syncMode(ViewRecord& record) {
        const bool wantsPins = record.view->translatesAutoresizingMaskIntoConstraints();
        if (record.modeKnown && record.pinned == wantsPins) {
            return;
        }
        record.modeKnown = true;
        record.pinned = wantsPins;
        if (wantsPins) {
            for (int axis = 0; axis < 2; ++axis) {
                remove(record.hugging[axis]);
                remove(record.resistance[axis]);
            }
            addPins(record);
        } else {
            for (LinearConstraint& pin : record.pins) {
                remove(pin);
            }
            pinnedViews.erase(record.view);
            record.contentDirty = true;
            queue(record);
        }
    }

    void syncContent(ViewRecord& record) {
        if (record.contentDirty) {
            record.contentDirty = false;
            if (!record.pinned) {
                updateContentSize(record);
            }
            if (record.baseline) {
                defineBaseline(record);
            }
        }
    }

    void addPins(ViewRecord& record) {
        record.pin = alignmentFrame(*record.view);
        const SolverVariable* variables[4] = { &record.x, &record.y, &record.width, &record.height };
        const double values[4] = { record.pin.x(), record.pin.y(), record.pin.width(), record.pin.height() };
        static const char* const kNames[4] = { "x", "y", "width", "height" };
        View* view = record.view;
        for (int i = 0; i < 4; ++i) {
            record.pins[i] = LinearConstraint(*variables[i], LayoutRelation::Equal, values[i]);
            const char* name = kNames[i];
            add(record.pins[i], [view, name, pinSlot = &record.pins[i]] {
                return fnd::stringFormat("<AutoresizingMaskConstraint %s.%s == %g>", viewText(view).c_str(), name,
                                         0.0 - pinSlot->expression().constant());
            });
        }
        pinnedViews.insert(record.view);
    }

    // Pins follow a frame-based view's frame.
    void followFrame(ViewRecord& record) {
        Rect frame = alignmentFrame(*record.view);
        if (frame == record.pin) {
            return;
        }
        const double before[4] = { record.pin.x(), record.pin.y(), record.pin.width(), record.pin.height() };
        const double after[4] = { frame.x(), frame.y(), frame.width(), frame.height() };
        record.pin = frame;
        for (int i = 0; i < 4; ++i) {
            if (before[i] != after[i]) {
                setConstant(record.pins[i], -after[i]);
            }
        }
    }

    void updateContentSize(ViewRecord& record) {
        const View& view = *record.view;
        const Size intrinsic = view.intrinsicContentSize();
        for (int axis = 0; axis < 2; ++axis) {
            const LayoutAxis layoutAxis = axis == 0 ? LayoutAxis::Horizontal : LayoutAxis::Vertical;
            const double value = axis == 0 ? intrinsic.width : intrinsic.height;
            const SolverVariable& size = axis == 0 ? record.width : record.height;
            if (value == kNoIntrinsicMetric || !std::isfinite(value) || value < 0) {
                remove(record.hugging[axis]);
                remove(record.resistance[axis]);
                continue;
            }
            contentConstraint(record.hugging[axis], size, LayoutRelation::LessThanOrEqual, value,
                              view.contentHuggingPriority(layoutAxis), record.view, axis, "Hug");
            contentConstraint(record.resistance[axis], size, LayoutRelation::GreaterThanOrEqual, value,
                              view.contentCompressionResistancePriority(layoutAxis), record.view, axis,
                              "CompressionResistance");
        }
    }

    void contentConstraint(LinearConstraint& slot, const SolverVariable& size, LayoutRelation relation, double value,
                           double priority, View* view, int axis, const char* kind) {
        if (!slot.isNull() && slot.priority() == priority) {
            if (slot.expression().constant() != -value) {
                setConstant(slot, -value);
            }
            return;
        }
        remove(slot);
        slot = LinearConstraint(size, relation, value, priority);
        add(slot, [view, axis, kind, priority, slotAddress = &slot] {
            return fnd::stringFormat("<ContentSizeConstraint %s:[%s(%g)] %s:%g>", axis == 0 ? "H" : "V",
                                     viewText(view).c_str(), 0.0 - slotAddress->expression().constant(), kind,
                                     priority);
        });
    }

    // --- layout --------------------------------------------------------------------------

    // Brings the records up to date and reads the solver when something changed; marks
    // the superviews (other than `laidOut`, which is placing its subviews now) of views
    // whose frames must change.
    void flush(const View* laidOut) {
        for (const View* view : pinnedViews) {
            followFrame(views.at(view));
        }
        for (const View* view : guideOwners) {
            followGuides(views.at(view));
        }
        // Syncing may queue nothing new, but keep the loop safe against it.
        for (size_t i = 0; i < syncQueue.size(); ++i) {
            auto it = views.find(syncQueue[i]);
            if (it != views.end()) {
                it->second.queued = false;
                syncContent(it->second);
            }
        }
        syncQueue.clear();
        retry();
        if (!dirty) {
            return;
        }
        dirty = false;
        solver.updateVariables();
        ++stats.solves;
        for (auto& [view, record] : views) {
            if (record.pinned || view->superview() == nullptr || view->superview() == laidOut) {
                continue;
            }
            if (solvedFrame(record) != alignmentFrame(*view)) {
                view->superview()->setNeedsLayout();
            }
        }
    }

    static Rect solvedFrame(const ViewRecord& record) {
        return { clean(record.x.value()), clean(record.y.value()), clean(record.width.value()),
                 clean(record.height.value()) };
    }

    bool placesByConstraints(const View& view) const {
        return !view.translatesAutoresizingMaskIntoConstraints() && views.count(&view) != 0;
    }

    // Marks the views that must lay out again after a constraint changed.
    void markChanged(LayoutConstraint& constraint) {
        dirty = true;
        for (View* view : { constraint.installedView(), constraint.firstItem().hierarchyView(),
                            constraint.secondItem().hierarchyView() }) {
            if (view == nullptr || view == dyingView) {
                continue;
            }
            if (view != constraint.installedView()) {
                view = view->superview();
            }
            if (view != nullptr && view != dyingView) {
                view->setNeedsLayout();
            }
        }
    }

    // Removes the constraints that `users` names from the views they are installed on.
    static void uninstallAll(const std::vector<LayoutConstraint*>& users,
                             const std::function<bool(const LayoutConstraint&)>& filter) {
        std::vector<std::shared_ptr<LayoutConstraint>> doomed;
        for (LayoutConstraint* user : users) {
            if (user->installedView() != nullptr && filter(*user)) {
                auto keep = user->shared_from_this();
                if (std::find(doomed.begin(), doomed.end(), keep) == doomed.end()) {
                    doomed.push_back(std::move(keep));
                }
            }
        }
        for (const auto& constraint : doomed) {
            if (View* installed = constraint->installedView()) {
                removeConstraint(*installed, *constraint);
            }
        }
    }
};

// ---------------------------------------------------------------------------------------

namespace {

// Made once and never destroyed: views may outlive every other static at exit.
const std::shared_ptr<ConstraintLayoutEngine>& sharedEngine() {
    static auto* s_engine = new std::shared_ptr<ConstraintLayoutEngine>(std::make_shared<ConstraintLayoutEngine>());
    return *s_engine;
}

} // namespace

ConstraintLayoutEngine& ConstraintLayoutEngine::shared() {
    return *sharedEngine();
}

void ConstraintLayoutEngine::installIfNeeded() {
    if (View::layoutEngine() == nullptr) {
        View::setLayoutEngine(sharedEngine());
    }
}

ConstraintLayoutEngine::ConstraintLayoutEngine() : m_impl(std::make_unique<Impl>()) {}

ConstraintLayoutEngine::~ConstraintLayoutEngine() = default;

void ConstraintLayoutEngine::constraintInstalled(LayoutConstraint& constraint) {
    Impl& d = *m_impl;
    View* installed = constraint.installedView();
    Impl::ConstraintRecord record;
    record.views.reserve(4);
    // first - multiplier x second, then less the constant.
    LinearExpression expression;
    expression.reserve(4);
    d.addAttribute(expression, 1.0, constraint.firstItem(), constraint.firstAttribute(), installed, &constraint,
                   record.views);
    d.addAttribute(expression, -constraint.multiplier(), constraint.secondItem(), constraint.secondAttribute(),
                   installed, &constraint, record.views);
    record.baseConstant = expression.constant();
    expression.setConstant(record.baseConstant - constraint.constant());
    record.linear =
        LinearConstraint::fromExpression(std::move(expression), constraint.relation(), constraint.priority());
    LayoutConstraint* address = &constraint;
    auto& stored = d.constraints[&constraint];
    stored = std::move(record);
    d.add(stored.linear, [address] { return address->description(); });
    d.markChanged(constraint);
}

void ConstraintLayoutEngine::constraintRemoved(LayoutConstraint& constraint) {
    Impl& d = *m_impl;
    auto it = d.constraints.find(&constraint);
    if (it == d.constraints.end()) {
        return;
    }
    Impl::ConstraintRecord record = std::move(it->second);
    d.constraints.erase(it);
    d.remove(record.linear);
    d.markChanged(constraint);
    d.release(record.views, &constraint);
}

void ConstraintLayoutEngine::constantChanged(LayoutConstraint& constraint) {
    Impl& d = *m_impl;
    auto it = d.constraints.find(&constraint);
    if (it == d.constraints.end()) {
        return;
    }
    d.setConstant(it->second.linear, it->second.baseConstant - constraint.constant());
    d.markChanged(constraint);
}

void ConstraintLayoutEngine::priorityChanged(LayoutConstraint& constraint) {
    Impl& d = *m_impl;
    auto it = d.constraints.find(&constraint);
    if (it == d.constraints.end()) {
        return;
    }
    LinearConstraint& linear = it->second.linear;
    LinearConstraint replacement = linear.withPriority(constraint.priority());
    d.remove(linear);
    linear = replacement;
    LayoutConstraint* address = &constraint;
    d.add(linear, [address] { return address->description(); });
    d.markChanged(constraint);
}

bool ConstraintLayoutEngine::isInEffect(const LayoutConstraint& constraint) const {
    auto it = m_impl->constraints.find(&constraint);
    return it != m_impl->constraints.end() && m_impl->solver.hasConstraint(it->second.linear);
}

void ConstraintLayoutEngine::layoutSubviews(View& view) {
    Impl& d = *m_impl;
    if (d.views.empty() && !d.dirty) {
        return;
    }
    // A subview that switched between frames and constraints is marked through its
    // superview, so this is where the switch is seen.
    auto checkMode = [&](View& v) {
        auto it = d.views.find(&v);
        if (it != d.views.end()) {
            d.syncMode(it->second);
        }
    };
    checkMode(view);
    bool placesSubviews = false;
    for (const auto& subview : view.subviews()) {
        checkMode(*subview);
        placesSubviews = placesSubviews || d.views.count(subview.get()) != 0;
    }
    if (!placesSubviews && !d.dirty && d.syncQueue.empty() && d.views.count(&view) == 0) {
        return;
    }
    d.flush(&view);
    auto subviews = view.subviews();
    for (const auto& subview : subviews) {
        if (subview->superview() != &view || !d.placesByConstraints(*subview)) {
            continue;
        }
        Rect frame = Impl::solvedFrame(d.views.at(subview.get()));
        if (frame != alignmentFrame(*subview)) {
            setAlignmentFrame(*subview, frame);
            ++d.stats.framesSet;
        }
    }
}

void ConstraintLayoutEngine::contentSizeDidChange(View& view) {
    auto it = m_impl->views.find(&view);
    if (it != m_impl->views.end()) {
        it->second.contentDirty = true;
        m_impl->queue(it->second);
    }
}

void ConstraintLayoutEngine::viewDidMove(View& view) {
    Impl& d = *m_impl;
    if (d.views.empty()) {
        return;
    }
    // Constraints that reach into the moved subtree from outside it are removed (they
    // cannot hold across trees); the ones inside it move along.
    std::vector<LayoutConstraint*> users;
    std::function<void(View&)> collect = [&](View& v) {
        auto it = d.views.find(&v);
        if (it != d.views.end()) {
            users.insert(users.end(), it->second.users.begin(), it->second.users.end());
        }
        for (const auto& child : v.subviews()) {
            collect(*child);
        }
    };
    collect(view);
    Impl::uninstallAll(users, [&](const LayoutConstraint& c) { return !c.installedView()->isDescendantOf(&view); });
}

void ConstraintLayoutEngine::viewWillDestroy(View& view) {
    Impl& d = *m_impl;
    const View* previous = d.dyingView;
    d.dyingView = &view;
    removeConstraints(view, constraints(view));
    auto it = d.views.find(&view);
    if (it != d.views.end()) {
        std::vector<LayoutConstraint*> users = it->second.users;
        Impl::uninstallAll(users, [](const LayoutConstraint&) { return true; });
    }
    d.dyingView = previous;
}

// The view's pins (or, for a view placed by constraints, nothing) give way for the moment
// to its origin and the target size at the two priorities; constraints that its old size
// broke get another chance. The views inside are placed by the answer and the solver is
// asked again until the size holds still, so text that wraps at its width is measured at
// the width it gets. Then the pins go back; one that now conflicts with what is inside
// waits, quietly, for the size the caller gives the view. A dimension that nothing inside
// pushes away from a target at a low priority is not fixed by the constraints.
std::optional<Size> ConstraintLayoutEngine::fittingSize(View& view, Size target, double horizontalPriority,
                                                        double verticalPriority) {
    Impl& d = *m_impl;
    auto it = d.views.find(&view);
    if (it == d.views.end()) {
        return std::nullopt;
    }
    Impl::ViewRecord& record = it->second;
    const bool wasQuiet = d.quiet;
    d.quiet = true;
    const bool pinned = record.pinned;
    const Rect origin = alignmentFrame(view);
    if (pinned) {
        for (LinearConstraint& pin : record.pins) {
            d.remove(pin);
        }
        d.pinnedViews.erase(&view);
    }
    auto priority = [](double p) { return std::clamp(p, kLayoutPriorityLowest, kLayoutPriorityRequired); };
    LinearConstraint anchors[4] = {
        LinearConstraint(record.x, LayoutRelation::Equal, origin.x()),
        LinearConstraint(record.y, LayoutRelation::Equal, origin.y()),
        LinearConstraint(record.width, LayoutRelation::Equal, target.width, priority(horizontalPriority)),
        LinearConstraint(record.height, LayoutRelation::Equal, target.height, priority(verticalPriority)),
    };
    for (int i = pinned ? 0 : 2; i < 4; ++i) {
        d.add(anchors[i], [&view] { return "<fitting size of " + viewText(&view) + ">"; });
    }
    d.retryBroken = true;
    std::function<void(View&)> place = [&](View& parent) {
        for (const auto& subview : parent.subviews()) {
            if (d.placesByConstraints(*subview)) {
                Rect frame = Impl::solvedFrame(d.views.at(subview.get()));
                if (frame != alignmentFrame(*subview)) {
                    setAlignmentFrame(*subview, frame);
                }
            }
            place(*subview);
        }
    };
    Size size;
    for (int round = 0; round < 4; ++round) {
        d.flush(nullptr);
        d.solver.updateVariables();
        const Size solved { clean(record.width.value()), clean(record.height.value()) };
        if (round > 0 && solved == size) {
            break;
        }
        size = solved;
        place(view);
    }
    for (LinearConstraint& anchor : anchors) {
        d.remove(anchor);
    }
    if (pinned) {
        d.addPins(record);
    }
    d.quiet = wasQuiet;
    d.dirty = true;
    const bool widthFree = horizontalPriority < kLayoutPriorityRequired && size.width == target.width;
    const bool heightFree = verticalPriority < kLayoutPriorityRequired && size.height == target.height;
    if (widthFree || heightFree || !std::isfinite(size.width) || !std::isfinite(size.height)) {
        return std::nullopt;
    }
    return size;
}

ConstraintLayoutEngine::Statistics ConstraintLayoutEngine::statistics() const {
    Statistics s = m_impl->stats;
    s.views = m_impl->views.size();
    s.constraints = m_impl->constraints.size();
    s.solver = m_impl->solver.statistics();
    return s;
}

} // namespace ui
