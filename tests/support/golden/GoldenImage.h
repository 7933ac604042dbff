#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ui {
class Image;
}

namespace fwtest {

// Pixels of an image as premultiplied R, G, B, A bytes, whatever its storage.
std::vector<uint8_t> premultipliedPixels(const ui::Image& image);

// Compares an image with the PNG <dir>/<name>.png: equal sizes and every channel of every
// pixel within `tolerance`. With FW_UPDATE_GOLDEN=1 in the environment the golden is
// written instead. On a difference the image is written to the current directory as
// <name>.actual.png and the test fails, naming it.
void expectMatchesGolden(const ui::Image& image, const std::string& dir, const std::string& name, int tolerance = 12);

} // namespace fwtest
