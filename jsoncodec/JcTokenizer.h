#pragma once

#include "jsoncodec/JsonCodecOptions.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Collections.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The tokenizer and the parse state it shares with the decoder. Internal to the codec;
// tests drive the tokenizer through these declarations.

enum JcTokenType : uint8_t {
    JcTokenTypeInvalid = 0,
    JcTokenTypeNumber = 1,
    JcTokenTypeString = 2,
    JcTokenTypeObjectBegin = 3,
    JcTokenTypeObjectEnd = 4,
    JcTokenTypeArrayBegin = 5,
    JcTokenTypeArrayEnd = 6,
    JcTokenTypeSeparator = 7,
    JcTokenTypeComma = 8,
    JcTokenTypeTrue = 9,
    JcTokenTypeFalse = 10,
    JcTokenTypeNull = 11,
};

enum JcValueType : uint8_t {
    JcValueTypeNone = 0,
    JcValueTypeString = 5,
    JcValueTypeLongLong = 7,
    JcValueTypeUnsignedLongLong = 11,
    JcValueTypeDouble = 13,
};

// True for the Unicode noncharacters (U+FDD0..U+FDEF and every U+xxFFFE, U+xxFFFF).
inline bool jcIsNonCharacter(uint32_t codePoint) {
    return (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFE) == 0xFFFE;
}

// A byte buffer that starts in storage the caller provides (usually its stack) and moves to
// the heap when it must grow. Sizes round up to the granule.
struct JcManagedBuffer {
    uint8_t* bytes { nullptr };
    size_t length { 0 };
    bool heapOwned { false };
    size_t granule { 4096 };
};

bool JcManagedBufferResize(JcManagedBuffer& buffer, size_t size);
void JcManagedBufferRelease(JcManagedBuffer& buffer);
void JcManagedBufferSetToStack(JcManagedBuffer& buffer, uint8_t* bytes, size_t length);

// One slot of the decoder's value cache. A value matches a slot by hash, length, kind and
// bytes; a string's bytes are those of the cached string itself, a number's are kept here.
struct JcTokenCacheItem {
    fnd::Object* object { nullptr }; // none when the slot is empty
    uint64_t hash { 0 };             // the value hash
    uint64_t keyHash { 0 };          // the object's platform hash once it served as a key; 0 until then
    size_t size { 0 };               // byte length of the value
    uint64_t number { 0 };           // a number's 8 value bytes
    JcValueType type { JcValueTypeNone };
    // Stored during the parse under way without a reference of its own: the tree being built
    // holds the object until the parse ends, when the slot takes a reference or is emptied.
    bool borrowed { false };
    uint8_t age { 0 }; // raised by hits, halved when a replacement passes over the slot
};

struct JcTokenValue {
    const uint8_t* bytes { nullptr };
    size_t length { 0 };
    JcValueType type { JcValueTypeNone };
    uint64_t hash { 0 };
    union {
        int64_t longLongValue;
        uint64_t unsignedLongLongValue;
        double doubleValue;
    } number {};
    JcTokenCacheItem* cacheItem { nullptr }; // the cache slot that last served this value
};

struct JcParseToken {
    const uint8_t* text { nullptr }; // for a string, quotes included
    size_t textLength { 0 };
    JcTokenType type { JcTokenTypeInvalid };
    // The input ended inside the token: its kind and its text up to the end are set, its value is not.
    bool cut { false };
    JcTokenValue value;
    JcManagedBuffer tokenBuffer;
};

// Pending values of the containers being parsed: three parallel arrays.
struct JcObjectStack {
    fnd::Object** objects { nullptr };
    fnd::Object** keys { nullptr };
    uint64_t* keyHashes { nullptr };
    size_t count { 0 }; // entries the arrays hold
    size_t index { 0 }; // first free entry
    size_t granule { 2048 };
    bool heapOwned { false };
};

// Grows the stack to at least `requested` entries, rounded up to the granule, keeping every
// entry; stack storage moves to the heap. False when memory runs out (the stack is as before).
bool JcObjectStackResize(JcObjectStack& stack, size_t requested);

struct JcTokenCache {
    JcTokenCacheItem* items { nullptr };
    size_t count { 0 };
    uint16_t* borrowed { nullptr }; // indexes of the borrowed slots, each listed once
    size_t borrowedCount { 0 };
};

struct JcObjCImpCache {
    fnd::Number* (*numberWithLongLong)(long long) { nullptr };
    fnd::Number* (*numberWithUnsignedLongLong)(unsigned long long) { nullptr };
    fnd::Number* (*numberWithDouble)(double) { nullptr };
};

struct JcParseState {
    uint64_t options { 0 };
    const uint8_t* input { nullptr };
    size_t inputLength { 0 };
    size_t position { 0 };
    size_t lineNumber { 1 };
    size_t lineStart { 0 };
    JcParseToken token;
    JcObjectStack objectStack;
    JcTokenCache cache;
    JcObjCImpCache objCImpCache;
    std::optional<fnd::Error> error;
    bool mutableCollections { false };
    size_t depth { 0 };                  // containers open right now
    std::vector<fnd::Object*> displaced; // owned: the earlier pairs of repeated keys, released when the parse ends
};

// Makes room for the next entries of a container (at least four free), growing the object
// stack to twice its size; false with the error recorded when memory runs out. `kind`
// ("array" or "dictionary") names the container in that error.
bool JcObjectStackMakeRoom(JcParseState& state, const char* kind);
// What a document cut short reports, wherever the cut falls.
inline constexpr const char* kJcEndOfBufferMessage = "Reached the end of the buffer.";

// Reads the next token; 0 on success, otherwise non-zero with the error recorded. When the
// input ends inside a token (a number, a string, a literal) it is non-zero with no error
// recorded and `token.cut` set, the position at the end of the input: the parser records
// its own error where that kind of token cannot stand, and the end of the buffer elsewhere.
int JcNextToken(JcParseState& state);
// Skips white space, line breaks and (with the option) comments at the position.
void JcSkipWhitespace(JcParseState& state);
// Records an error unless one is held already (the first error of a parse wins).
void JcParseError(JcParseState& state, const char* pattern, ...) __attribute__((format(printf, 2, 3)));
// A token's text as a message quotes it: whole when short, else its first bytes (never
// half a UTF-8 sequence) and its length, so that a message stays small whatever the input.
std::string JcQuotedText(const uint8_t* text, size_t length);

enum class JcUTF8Result { Valid, Invalid, CutOff };
// Decodes the sequence at `p` (lead byte 80h or above). `consumed` receives the bytes the
// sequence (or, when invalid, the lead byte and its continuation bytes) takes.
JcUTF8Result JcDecodeUTF8Sequence(const uint8_t* p, const uint8_t* end, uint32_t* codePoint, size_t* consumed);

inline constexpr uint64_t kJcHashSeed = 1402737925;

// The hash of a value's bytes as they end up (decoded, for a string written with escapes),
// eight bytes a step; `seed` tells the kinds apart.
inline uint64_t JcValueHash(const uint8_t* bytes, size_t length, uint64_t seed) {
    constexpr uint64_t kMultiplier = 0xbf58476d1ce4e5b9ull;
    uint64_t hash = seed ^ (length * 0x9e3779b97f4a7c15ull);
    auto mix = [&](uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 31;
    };
    for (; length >= 8; length -= 8, bytes += 8) {
        uint64_t word;
        __builtin_memcpy(&word, bytes, 8);
        mix(word);
    }
    if (length > 0) {
        uint64_t word = 0;
        unsigned shift = 0;
        if (length & 4) {
            uint32_t part;
            __builtin_memcpy(&part, bytes, 4);
            word = part;
            bytes += 4;
            shift = 32;
        }
        if (length & 2) {
            uint16_t part;
            __builtin_memcpy(&part, bytes, 2);
            word |= static_cast<uint64_t>(part) << shift;
            bytes += 2;
            shift += 16;
        }
        if (length & 1) {
            word |= static_cast<uint64_t>(*bytes) << shift;
        }
        mix(word);
    }
    hash *= kMultiplier;
    return hash ^ (hash >> 29);
}
