// Text the screens measure and lay out (names, messages, amounts from the server): four
// bytes choose the font size, the line breaking and the width, the rest is the text,
// well-formed or not. Measuring gives finite, non-negative sizes.

#include "fuzz/FuzzCheck.h"
#include "platform/ui/TextLayout.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool sane(ui::Size size) {
    return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 0 && size.height >= 0;
}

} // namespace

// The font stack keeps caches for the life of the process (and fills them from threads
// of its own); they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libpangoft2\nleak:libpango-1.0\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef FW_FUZZ_RESOURCES
    setenv("FLOWWALLET_RESOURCES", FW_FUZZ_RESOURCES, 0);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    double pointSize = 6 + data[0] % 40;
    auto lineBreak = static_cast<ui::LineBreakMode>(data[1] % 6);
    int maxLines = data[1] / 6 % 4;
    double width = (data[2] | (data[3] << 8)) % 1024; // 0: unbounded
    std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

    ui::Font font = ui::Font::systemFont(pointSize);
    FUZZ_CHECK(sane(ui::sizeOfText(text, font)));
    ui::TextMeasureOptions options;
    options.usesLineFragmentOrigin = (data[1] & 0x80) != 0;
    options.truncatesLastVisibleLine = (data[1] & 0x40) != 0;
    FUZZ_CHECK(sane(ui::boundingRect(text, font, { width, 10000 }, options).size));

    ui::TextAttributes attributes;
    attributes.font = font;
    ui::AttributedString attributed(text, attributes);
    auto layout = ui::layoutText(attributed, { width, 0 }, maxLines, lineBreak, ui::TextAlignment::Natural);
    FUZZ_CHECK(sane(layout.size));
    FUZZ_CHECK(maxLines == 0 || layout.lines.size() <= size_t(maxLines));
    return 0;
}
