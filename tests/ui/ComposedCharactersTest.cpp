/*
 * Checks how text is walked in user-visible characters, each reported with its place in bytes and
 * in UTF-16 units. A helper turns the walk into strings so that a whole result compares at once,
 * and the last test covers the callback's power to end it.
 */
#include "platform/ui/ComposedCharacters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ui;

namespace {

// Each sequence as "text:utf16Offset+utf16Length".
std::vector<std::string> sequencesOf(const std::string& text) {
    std::vector<std::string> out;
    // Offsets into the text are bytes, while the printed numbers are UTF-16 units; returning true
    // asks for the next sequence.
    enumerateComposedCharacterSequences(text, [&](const ComposedCharacterSequence& s) {
        out.push_back(text.substr(s.byteOffset, s.byteLength) + ":" + std::to_string(s.utf16Offset) + "+" +
                      std::to_string(s.utf16Length));
        return true;
    });
    return out;
}

} // namespace

TEST(ComposedCharacters, WhatAttachesToACharacterStaysWithIt) {
    struct Case {
        std::string text;
        std::vector<std::string> sequences;
    };
    // The joined family counts 8 units: three emoji of two units each and two joiners of one. A
    // flag counts 4, being two surrogate pairs.
    const Case cases[] = {
        { "ab", { "a:0+1", "b:1+1" } },
        { "e\xCC\x81x", { "e\xCC\x81:0+2", "x:2+1" } },         // an accent
        { "😀!", { "😀:0+2", "!:2+1" } },                         // a surrogate pair
        { "👍🏽", { "👍🏽:0+4" } },                     // a skin tone
        { "👨‍👩‍👧", { "👨‍👩‍👧:0+8" } }, // joined emoji
        { "🇨🇳🇯🇵", { "🇨🇳:0+4", "🇯🇵:4+4" } },                     // flags pair up
        { "流量", { "流:0+1", "量:1+1" } },
        { "", {} },
        { std::string("a\xFF"
                      "b",
                      3),
          { "a:0+1", "\xFF:1+1", "b:2+1" } }, // a malformed byte is one unit
        { std::string("a\0b", 3), { "a:0+1", std::string("\0", 1) + ":1+1", "b:2+1" } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sequencesOf(c.text), c.sequences) << c.text;
    }
}

TEST(ComposedCharacters, TheWalkStopsWhenAsked) {
    int seen = 0;
    // The callback returns true for "a" and false for "b", so "c" is not visited.
    enumerateComposedCharacterSequences("abc", [&](const ComposedCharacterSequence&) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
}
