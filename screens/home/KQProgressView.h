#pragma once

#include "platform/foundation/Data.h"
#include "platform/ui/View.h"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// The loading box a list screen makes for itself while its request runs: a clear
// 110 x 110 view that the caller positions, filled with an animated picture and a line of
// text, shown on the key window and removed when the answer comes or the screen gives up.
// Main thread only.
class KQProgressView : public ui::View {
public:
    static std::shared_ptr<KQProgressView> make();
    KQProgressView();

    // Adds a picture (the animated GIF resource of that name; none when there is no such
    // file) and a label with the text. Each call adds another pair; callers call it once.
    void userImage(const std::string& name, const std::string& text);
    void show();
    void hideView();
    // The bundle's "<name>.gif", or nothing when there is none.
    std::optional<fnd::Data> getImageData(const std::string& name) const;

    // The pair added last.
    const std::shared_ptr<ui::ImageView>& imageOfwait() const { return m_imageOfwait; }
    const std::shared_ptr<ui::Label>& DetailLabel() const { return m_DetailLabel; }

    std::string typeName() const override { return "KQProgressView"; }

private:
    std::shared_ptr<ui::ImageView> m_imageOfwait;
    std::shared_ptr<ui::Label> m_DetailLabel;
};
