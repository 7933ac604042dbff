#pragma once

#include "platform/ui/Color.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Colours from 0-255 channel values and hexadecimal texts, and a colour's components
// back as a text, a list or a dictionary. The screens take nearly every colour from a
// hexadecimal text. Every function is pure and may be called on any thread.

// Red, green and blue on the scale 0-255 (fractions allowed), alpha on 0-1; nothing is
// clamped.
ui::Color colorWithR(double red, double green, double blue, double alpha);

// An opaque colour from a text such as "#ff673f" or "323232". Every "#" is dropped
// wherever it stands; then one hexadecimal number is read from the start (leading blanks
// and line ends skipped, an optional "0x" prefix, up to the first other character). Its
// bits 16-23, 8-15 and 0-7 are red, green and blue; higher bits are ignored, so "#fff" is
// (0, 15, 255) and eight digits lose their first two. No digits read black, and a number
// beyond 32 bits reads as all bits set (white).
ui::Color colorFromHexString(std::string_view text);

// "#" and six lower-case hexadecimal digits, each channel's level truncated; alpha is
// not written. "#000000" for a colour without components (a pattern).
std::string hexString(const ui::Color& color);

// Red, green, blue and alpha on 0-1 (zeros for a colour without components).
std::vector<double> rgbaArray(const ui::Color& color);
// The same under "RGBA-r", "RGBA-g", "RGBA-b" and "RGBA-a".
std::map<std::string, double> rgbaDictionary(const ui::Color& color);
// A colour from the first four entries; the clear colour when there are fewer.
ui::Color colorFromRGBAArray(const std::vector<double>& rgba);
// A colour from the four "RGBA-" keys; the clear colour when one is missing.
ui::Color colorFromRGBADictionary(const std::map<std::string, double>& rgba);

// Single components of rgbaArray().
double red(const ui::Color& color);
double green(const ui::Color& color);
double blue(const ui::Color& color);
double alpha(const ui::Color& color);

// Component reading: every colour with components answers true and writes them (a grey
// colour reads as equal red, green and blue, and as hue 0, saturation 0); a pattern
// colour answers false and writes nothing. The alpha place may be null.
bool colours_getRed(const ui::Color& color, double* red, double* green, double* blue, double* alpha);
bool colours_getHue(const ui::Color& color, double* hue, double* saturation, double* brightness, double* alpha);
