/*
 * Keeps posted notices in one function-local list that post() appends to, posted() exposes by
 * reference and clearPosted() empties.
 */
#include "platform/ui/Accessibility.h"

namespace ui {

namespace {

std::vector<Accessibility::Posted>& store() {
    static std::vector<Accessibility::Posted> s_posted;
    return s_posted;
}

} // namespace

void Accessibility::post(AccessibilityNotification kind, std::string argument) {
    // A long run keeps only the latest notices.
    constexpr size_t kKept = 1000;
    auto& s = store();
    if (s.size() >= kKept) {
        // Makes room before the push: at 1000 entries this erases 1000 - 1000 + 1 = 1, so the size
        // stays at 1000.
        s.erase(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() - kKept + 1));
    }
    s.push_back({ kind, std::move(argument) });
}

const std::vector<Accessibility::Posted>& Accessibility::posted() {
    return store();
}

void Accessibility::clearPosted() {
    store().clear();
}

} // namespace ui
