#pragma once

#include "platform/ui/View.h"
#include "ui/layout/LayConstraint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class LayCompositeConstraint;

// Attribute masks: bit (1 << attribute value) for each attribute.
constexpr uint64_t layAttributeMask(ui::LayoutAttribute attribute) {
    return uint64_t { 1 } << static_cast<int64_t>(attribute);
}
inline constexpr uint64_t kLayAttributesEdges = 30;    // left, right, top, bottom
inline constexpr uint64_t kLayAttributesSize = 384;    // width, height
inline constexpr uint64_t kLayAttributesCenter = 1536; // centerX, centerY

// What the block of lay_makeConstraints() receives: each attribute step starts a
// constraint on the maker's view; install() installs them all, in the order they were
// made.
class LayConstraintMaker : public LayConstraintDelegate, public std::enable_shared_from_this<LayConstraintMaker> {
public:
    static std::shared_ptr<LayConstraintMaker> make(const std::shared_ptr<ui::View>& view);

    std::shared_ptr<ui::View> view() const { return m_view.lock(); }
    // Made and not yet installed, in order (a group stands where the constraint it
    // replaced stood).
    const std::vector<std::shared_ptr<LayConstraint>>& constraints() const { return m_constraints; }
    bool updateExisting() const { return m_updateExisting; }
    void setUpdateExisting(bool updateExisting) { m_updateExisting = updateExisting; }
    // Uninstall the view's earlier DSL constraints before installing.
    bool removeExisting() const { return m_removeExisting; }
    void setRemoveExisting(bool removeExisting) { m_removeExisting = removeExisting; }

    LayConstraint& left();
    LayConstraint& top();
    LayConstraint& right();
    LayConstraint& bottom();
    LayConstraint& leading();
    LayConstraint& trailing();
    LayConstraint& width();
    LayConstraint& height();
    LayConstraint& centerX();
    LayConstraint& centerY();
    LayConstraint& baseline();
    LayConstraint& leftMargin();
    LayConstraint& rightMargin();
    LayConstraint& topMargin();
    LayConstraint& bottomMargin();
    LayConstraint& leadingMargin();
    LayConstraint& trailingMargin();
    LayConstraint& centerXWithinMargins();
    LayConstraint& centerYWithinMargins();
    LayConstraint& addConstraintWithLayoutAttribute(ui::LayoutAttribute attribute);

    // Groups of attributes: left, right, top, bottom; width, height; centerX, centerY.
    LayConstraint& edges();
    LayConstraint& size();
    LayConstraint& center();
    LayConstraint& attributes(uint64_t mask);
    LayConstraint& addConstraintWithAttributes(uint64_t mask);

    // Runs `block`; the constraints it makes stay in the maker's list, and the returned
    // group reaches all of them.
    LayConstraint& group(const std::function<void()>& block);

    // Installs the constraints (after uninstalling the view's earlier ones with
    // removeExisting) and returns them; the list is empty afterwards.
    std::vector<std::shared_ptr<LayConstraint>> install();

    // LayConstraintDelegate.
    void constraint(LayConstraint* constraint, std::shared_ptr<LayConstraint> replacement) override;
    std::shared_ptr<LayConstraint> constraint(LayConstraint* constraint, ui::LayoutAttribute attribute) override;

private:
    explicit LayConstraintMaker(const std::shared_ptr<ui::View>& view) : m_view(view) {}

    std::weak_ptr<ui::View> m_view;
    std::vector<std::shared_ptr<LayConstraint>> m_constraints;
    // What steps made beyond the list: replaced constraints and groups, kept for the
    // maker's life so that references handed out stay valid.
    std::vector<std::shared_ptr<LayConstraint>> m_kept;
    bool m_updateExisting { false };
    bool m_removeExisting { false };
};
