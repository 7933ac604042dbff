#pragma once

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
class View;
} // namespace ui

namespace gifts {

// The red card of an envelope row, shared by the received and the sent lists: the card
// fills the row but 12 points on either side; on it the red-bag icon, the volume (unit
// letter smaller), the carrier badge and name, the date, the source or receiver, and the
// stamp of a used envelope. The views are placed by constraints once, when made, but for
// the stamp, which goes where the texts leave room (placeStamp).
struct EnvelopeCard {
    std::shared_ptr<ui::ImageView> CellBgPic;
    std::shared_ptr<ui::ImageView> RedBag;
    std::shared_ptr<ui::Label> flowLabell;
    std::shared_ptr<ui::ImageView> IspTypeImg;
    std::shared_ptr<ui::Label> IspNameLabel;
    std::shared_ptr<ui::Label> LQtimeLabel;
    std::shared_ptr<ui::Label> FromWhereLabel;
    std::shared_ptr<ui::ImageView> OverTime;

    // Builds the card into the row's content view, in the colours of an unused envelope.
    static EnvelopeCard make(const std::shared_ptr<ui::View>& content);

    // The volume, the carrier's name and badge (the grey badges for a used or sent
    // envelope); any code but "1" and "2" is China Unicom.
    void showVolumeAndCarrier(const std::string& volume, const std::string& isp, bool grey);
    // The used look: grey card, icon, texts and the stamp; or the unused one.
    void showUsed(bool used);
    // Puts the stamp between the texts on the left and those on the right, beside the
    // latter, as large as the room between them allows up to its own size: over none of
    // them. Called again whenever the texts change.
    void placeStamp();
};

// The badge of a carrier code: "give_yidong", "give_dianxin", "give_liantong", or their
// grey forms "hongbao_yidong_gray", ... .
std::string carrierBadge(const std::string& isp, bool grey);

} // namespace gifts
