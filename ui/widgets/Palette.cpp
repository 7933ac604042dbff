/*
 * Builds colours from channel values, hexadecimal texts, lists and dictionaries, and reads them
 * back. Reading goes through colours_getRed() into rgbaArray(), on which the text, the dictionary
 * and the single components are built. In the other direction, dictionaries are put into list
 * order and handed to colorFromRGBAArray().
 */
#include "ui/widgets/Palette.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// One unsigned 32-bit hexadecimal number from the start of the text: blanks and line
// ends skipped, an optional "0x", then digits up to the first other character. 0 when no
// digit can be read (a sign is no digit), all bits set when the number does not fit.
uint32_t scanHex(const std::string& text) {
    const char* start = text.c_str();
    // The range from tab to carriage return also covers line feed, vertical tab and form feed.
    while (*start == ' ' || (*start >= '\t' && *start <= '\r')) {
        ++start;
    }
    // strtoull would accept a sign and negate the value, so "-1" would read as a huge number.
    if (*start == '+' || *start == '-') {
        return 0;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    unsigned long long value = std::strtoull(start, nullptr, 16);
    // Nine digits such as "1ffffffff" fit in 64 bits without ERANGE, hence the second test.
    if (errno == ERANGE || value > std::numeric_limits<uint32_t>::max()) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

// Same order as the entries of rgbaArray(); both dictionary functions rely on it.
constexpr const char* kKeys[4] = { "RGBA-r", "RGBA-g", "RGBA-b", "RGBA-a" };

} // namespace

ui::Color colorWithR(double red, double green, double blue, double alpha) {
    return ui::Color::rgb(red / 255.0, green / 255.0, blue / 255.0, alpha);
}

ui::Color colorFromHexString(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    // The copy also gives scanHex() the terminating null that a string_view does not promise.
    // "#ff673f" becomes "ff673f" and yields 255, 103 and 63.
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != '#'; });
    uint32_t value = scanHex(digits);
    return colorWithR((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff, 1.0);
}

std::string hexString(const ui::Color& color) {
    std::vector<double> rgba = rgbaArray(color);
    // Exactly "#", six digits and the terminating null.
    char text[8];
    int level[3];
    for (int i = 0; i < 3; ++i) {
        // Single precision, as the levels were always computed; the clamp only keeps a
        // colour made beyond 0-1 from writing more than two digits.
        float scaled = static_cast<float>(rgba[size_t(i)]) * 255.0f;
        // The cast truncates: 0.5 gives 127.5, then 127, written as "7f".
        level[i] = std::clamp(static_cast<int>(scaled), 0, 255);
    }
    std::snprintf(text, sizeof text, "#%02x%02x%02x", level[0], level[1], level[2]);
    return text;
}

std::vector<double> rgbaArray(const ui::Color& color) {
    // These zeros are the answer for a pattern colour, since colours_getRed() then writes nothing.
    std::vector<double> rgba(4, 0.0);
    colours_getRed(color, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    return rgba;
}

std::map<std::string, double> rgbaDictionary(const ui::Color& color) {
    std::vector<double> rgba = rgbaArray(color);
    std::map<std::string, double> out;
    for (size_t i = 0; i < 4; ++i) {
        out[kKeys[i]] = rgba[i];
    }
    return out;
}

ui::Color colorFromRGBAArray(const std::vector<double>& rgba) {
    if (rgba.size() < 4) {
        return ui::Color::clear();
    }
    return ui::Color::rgb(static_cast<float>(rgba[0]), static_cast<float>(rgba[1]), static_cast<float>(rgba[2]),
                          static_cast<float>(rgba[3]));
}

ui::Color colorFromRGBADictionary(const std::map<std::string, double>& rgba) {
    std::vector<double> list;
    // Walking the keys in their fixed order, not the map's sorted order, puts the values where
    // colorFromRGBAArray() expects them.
    for (const char* key : kKeys) {
        auto it = rgba.find(key);
        if (it == rgba.end()) {
            return ui::Color::clear();
        }
        list.push_back(it->second);
    }
    return colorFromRGBAArray(list);
}

double red(const ui::Color& color) {
    // Narrowed to single precision, so this can differ in the last digits from the entry in
    // rgbaArray().
    return static_cast<float>(rgbaArray(color)[0]);
}

double green(const ui::Color& color) {
    return static_cast<float>(rgbaArray(color)[1]);
}

double blue(const ui::Color& color) {
    return static_cast<float>(rgbaArray(color)[2]);
}

double alpha(const ui::Color& color) {
    return static_cast<float>(rgbaArray(color)[3]);
}

bool colours_getRed(const ui::Color& color, double* red, double* green, double* blue, double* alpha) {
    if (color.pattern) {
        return false;
    }
    *red = color.red;
    *green = color.green;
    *blue = color.blue;
    if (alpha) {
        *alpha = color.alpha;
    }
    return true;
}

bool colours_getHue(const ui::Color& color, double* hue, double* saturation, double* brightness, double* alpha) {
    // Read into locals first, so the caller's values stay untouched when getHsb() fails.
    double h = 0;
    double s = 0;
    double b = 0;
    double a = 0;
    if (!color.getHsb(h, s, b, a)) {
        return false;
    }
    *hue = h;
    *saturation = s;
    *brightness = b;
    if (alpha) {
        *alpha = a;
    }
    return true;
}
