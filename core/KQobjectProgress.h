#pragma once

#include "core/LoadingOverlay.h"
#include "platform/foundation/Data.h"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class ImageView;
class Label;
class View;
} // namespace ui

// The one loading overlay of the application-wide waits (re-login, log-in, sign-up,
// leaving the guide and advert screens): a 110 x 110 box centred on the screen with an
// animated picture and a line of text, put on top of the key window and taken away
// again. It is not a view itself; server code and screens share the one instance.
// Touches outside the box reach the screen beneath. Main thread only.
class KQobjectProgress : public LoadingOverlay {
public:
    // The shared overlay, made once. Making it also registers it as the overlay that the
    // server road shows and hides.
    static std::shared_ptr<KQobjectProgress> shareManager();

    KQobjectProgress();

    // The picture: the animated GIF resource of that name; none when there is no such file.
    void userImage(const std::string& name) override;
    void userText(const std::string& text) override;
    // On top of the key window; showing twice keeps one copy.
    void showView() override;
    // Off the screen; nothing when not shown.
    void hideView() override;
    // The bundle's "<name>.gif", or nothing when there is none.
    std::optional<fnd::Data> getImageData(const std::string& name) const;

    const std::shared_ptr<ui::View>& backView() const { return m_backView; }
    const std::shared_ptr<ui::ImageView>& imageOfWait() const { return m_imageOfWait; }
    const std::shared_ptr<ui::Label>& DetailLabel() const { return m_DetailLabel; }

private:
    std::shared_ptr<ui::View> m_backView;         // the box shown
    std::shared_ptr<ui::ImageView> m_imageOfWait; // the animated picture, in the box
    std::shared_ptr<ui::Label> m_DetailLabel;     // the text under it, in the box
};
