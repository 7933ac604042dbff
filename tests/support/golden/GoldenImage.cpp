/*
 * Turns pictures into premultiplied bytes and checks one against a stored PNG. Both the stored
 * picture and the drawn one go through the same conversion, so two storage forms of one picture
 * compare as equal. When the environment asks for an update, the check writes the golden and
 * compares nothing.
 */
#include "tests/support/golden/GoldenImage.h"

#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fwtest {

std::vector<uint8_t> premultipliedPixels(const ui::Image& image) {
    auto bitmap = image.bitmap();
    if (!bitmap) {
        return {};
    }
    std::vector<uint8_t> out = bitmap->pixels;
    bool straight = bitmap->alphaInfo == ui::AlphaInfo::Last || bitmap->alphaInfo == ui::AlphaInfo::First;
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        // Without alpha the fourth byte carries no meaning, so it is set to opaque and cannot
        // count as a difference.
        if (!bitmap->hasAlpha()) {
            out[i + 3] = 255;
        } else if (straight) {
            for (int c = 0; c < 3; ++c) {
                // Adding 127 rounds to the nearest value: 201 at alpha 128 gives (25728 + 127) /
                // 255 = 101, where plain division gives 100.
                out[i + size_t(c)] = uint8_t((unsigned(out[i + size_t(c)]) * out[i + 3] + 127) / 255);
            }
        }
    }
    return out;
}

void expectMatchesGolden(const ui::Image& image, const std::string& dir, const std::string& name, int tolerance) {
    const std::string golden = dir + "/" + name + ".png";
    const char* update = std::getenv("FW_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::string error;
        ASSERT_TRUE(ui::writePng(image, golden, &error)) << error;
        return;
    }
    auto expected = ui::Image::fromFile(golden);
    ASSERT_TRUE(expected) << "no golden picture " << golden << " (FW_UPDATE_GOLDEN=1 writes it)";
    const std::string actualPath = std::filesystem::absolute(name + ".actual.png").string();
    // Equal sizes are settled first, since the loop below reads both pictures at the same index.
    ASSERT_EQ(expected->bitmap()->width, image.bitmap()->width) << name;
    ASSERT_EQ(expected->bitmap()->height, image.bitmap()->height) << name;
    auto want = premultipliedPixels(*expected);
    auto got = premultipliedPixels(image);
    size_t differing = 0, first = want.size();
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        int d = std::abs(int(want[i]) - int(got[i]));
        if (d > tolerance) {
            ++differing;
            first = std::min(first, i);
        }
        worst = std::max(worst, d);
    }
    if (differing > 0) {
        ui::writePng(image, actualPath);
        int width = image.bitmap()->width;
        // Four bytes make a pixel: at width 10, byte 47 is pixel 11, shown as (1, 1).
        ADD_FAILURE() << name << ": " << differing << " channel values differ by more than " << tolerance << " (worst "
                      << worst << "), first at pixel (" << (first / 4) % size_t(width) << ", "
                      << (first / 4) / size_t(width) << "); the picture drawn is " << actualPath;
    }
}

} // namespace fwtest
