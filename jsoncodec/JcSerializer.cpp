// The serializer: writes a tree of strings, numbers, null, arrays and dictionaries as JSON.
//
// Design notes:
// 1. One call, one JcEncodeState: the output buffer, the output cache, the classes last
//    recognised, the options and the first error. Writing stops at the first error.
// 2. The output cache remembers where the text of a string or double object was written
//    (1,024 slots keyed by the object's address); the same object met again is written by
//    copying those bytes. Integers and literals skip it: they are written faster than their
//    text could be looked up. Addresses are only unique among live objects, so
//    when a formatter runs (and may free or create objects during the call) every cached
//    object and every replacement is held until the call ends.
// 3. Classes are recognised by exact class first (the class last seen for each kind), then
//    by kind, in the order string, number, dictionary, array, null.
// 4. A collection walked while a formatter changes it raises the platform's mutation
//    exception before any element pointer taken from it is used again.
// 5. In compact arrays, runs of numbers skip the general dispatch, and integers of type q
//    are written by a loop that keeps the output position in a register: an array of
//    numbers is otherwise mostly dispatch.
// 6. Nesting is bounded by kJcMaximumDepth, so a collection that contains itself is an
//    error instead of a stack overflow.

#include "jsoncodec/JcSerializer.h"

#include "jsoncodec/JcNumberText.h"
#include "jsoncodec/JcTokenizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>
#include <vector>

using fnd::Object;
using fnd::Ref;

namespace {

// The slot calculation in encodeThroughCache masks with 0x3FF, which is this value minus one, so
// the two must change together. A power of two is needed for such a mask to reach every slot.
constexpr size_t kCacheSlots = 1024;
constexpr uint64_t kSnapshotLimit = 1020; // pairs fetched at once; larger dictionaries are enumerated
// Objects requested per enumeration step. Each open collection keeps an array of this size in its
// own stack frame, so raising it costs stack at every level of nesting.
constexpr uint64_t kBatch = 16;

// One remembered piece of output. The position is an offset into the buffer, not a pointer,
// because reserve may move the buffer while the entry is still in use. A null object marks an
// empty slot and cannot match, since the objects looked up are never null.
struct JcEncodeCache {
    const Object* object; // retained only while a formatter is set
    size_t offset;
    size_t length;
};

enum class Kind { None, String, Number, Dictionary, Array, Null };

} // namespace

// Everything one call to serialize shares between its steps. The buffer holds `index` written
// bytes out of `capacity`, with no terminating zero. Pointers into `bytes` go stale at the next
// reserve, so code that keeps one must finish with it, or store its progress in `index`, before
// asking for more room.
struct JcEncodeState {
    char* bytes { nullptr };
    size_t capacity { 0 };
    size_t index { 0 };
    JcEncodeCache cache[kCacheSlots] {};
    // The position in this array is the kind: the `kinds` tables in classify and classifyByKind
    // use the same order, and index 1 is read directly as the number class. An entry is null until
    // the first object of that kind has been classified.
    const std::type_info* lookup[5] {}; // string, number, dictionary, array, null
    // Booleans are told apart by identity: encodeNumber compares addresses with these two objects,
    // so a number equal to 1 that is a different object is written as a number.
    const fnd::Number* yes { fnd::Number::yes() };
    const fnd::Number* no { fnd::Number::no() };
    JcSerializeOptionFlags options { 0 };
    JcEncodeOptionType encodeOption { 0 };
    uint64_t depth { 0 };
    std::optional<fnd::Error> error;
    JcUnsupportedClassFormatter formatter; // the block, else the delegate's method
    // Must be settled before the first cache entry is made and stay unchanged after that. The
    // destructor releases every filled slot when it is set, so an entry stored without a retain
    // would be released once too often.
    bool holdObjects { false };
    std::vector<Ref<Object>> held;             // replacements, alive until the call ends
    // Kept across dictionaries so that siblings at the same depth reuse one allocation. Two
    // dictionaries open at the same time have different depths and so never share a list.
    std::vector<std::vector<Object*>> scratch; // one per depth: the pairs of a dictionary

    ~JcEncodeState() {
        if (holdObjects) {
            for (auto& slot : cache) {
                if (slot.object) {
                    slot.object->release();
                }
            }
        }
        std::free(bytes);
    }

    // Records the first error only; later calls return at once, so the message describes the
    // original cause and not what followed from it. Text beyond 1,023 characters is cut off by
    // vsnprintf.
    void fail(const char* pattern, ...) __attribute__((format(printf, 2, 3))) {
        if (error) {
            return;
        }
        char message[1024];
        va_list args;
        va_start(args, pattern);
        std::vsnprintf(message, sizeof message, pattern, args);
        va_end(args);
        error = fnd::Error::make(kJcErrorDomain, kJcErrorCode, message);
    }

    // Makes sure that `more` bytes can be written at `index`. Growth at least doubles the buffer,
    // which keeps the total copying proportional to the output, and leaves 32,768 spare bytes. A
    // first request for 1 byte allocates 32,769; at index 32,760 a request for 20 then gives the
    // larger of 65,538 and 65,548.
    bool reserve(size_t more) {
        if (index + more <= capacity) {
            return true;
        }
        size_t wanted = std::max(capacity * 2, index + more + 32768);
        // The result goes into a separate variable because a failed realloc leaves the old block
        // allocated; `bytes` still points to it and the destructor frees it. On the first call
        // `bytes` is null and realloc acts as malloc.
        auto* grown = static_cast<char*>(std::realloc(bytes, wanted));
        if (!grown) {
            fail("Unable to resize temporary buffer.");
            return false;
        }
        bytes = grown;
        capacity = wanted;
        return true;
    }
    bool append(const char* text, size_t length) {
        if (!reserve(length)) {
            return false;
        }
        std::memcpy(bytes + index, text, length);
        index += length;
        return true;
    }
    bool appendChar(char c) {
        if (!reserve(1)) {
            return false;
        }
        bytes[index++] = c;
        return true;
    }
    // A line break and two spaces for each open level. The indentation follows `depth` at the time
    // of the call, so open and close must adjust it first.
    bool newline() {
        if (!reserve(1 + 2 * depth)) {
            return false;
        }
        bytes[index++] = '\n';
        std::memset(bytes + index, ' ', 2 * depth);
        index += 2 * depth;
        return true;
    }
    bool pretty() const { return options & JcSerializePretty; }

    // "[" or "{": one level deeper, then a line break in the pretty form.
    bool open(char c) {
        // Tested before the increment, so exactly kJcMaximumDepth levels can be open and the next
        // one fails with nothing written for it.
        if (depth >= kJcMaximumDepth) {
            fail("JSON nested too deeply: more than %lu levels of arrays and objects.",
                 static_cast<unsigned long>(kJcMaximumDepth));
            return false;
        }
        // Raised before the line break so that the first element is indented one level deeper than
        // its bracket. An error further in returns without lowering it again, which is harmless
        // because the state is dropped after the call.
        ++depth;
        return appendChar(c) && (!pretty() || newline());
    }
    bool close(char c) {
        // Lowered before the line break so that the closing bracket lines up with the line that
        // opened the collection: [1] becomes "[", then "  1", then "]". An empty collection in the
        // pretty form also gets both line breaks.
        --depth;
        return (!pretty() || newline()) && appendChar(c);
    }
    bool comma() { return appendChar(',') && (!pretty() || newline()); }
    bool colon() { return pretty() ? append(": ", 2) : appendChar(':'); }
};

namespace {

// The length of the well-formed UTF-8 sequence at `p`, or 0.
size_t sequenceLength(const uint8_t* p, const uint8_t* end) {
    uint8_t lead = *p;
    // A continuation byte (0x80 to 0xBF) cannot start a sequence and gives 0 here, as does an
    // ASCII byte; callers only ask about bytes of 0x80 and above.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 lie beyond
    // U+10FFFF. The remaining length is compared here, before the loop below reads any further
    // byte.
    if (length == 0 || lead > 0xF4 || lead < 0xC2 || static_cast<size_t>(end - p) < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    // Four leads restrict their second byte further: after 0xE0 and 0xF0 a low one would be an
    // overlong form, after 0xED a high one a surrogate, and after 0xF4 a high one a value above
    // U+10FFFF. For example ED A0 80 would be U+D800 and is refused, while ED 9F BF is U+D7FF and
    // passes.
    uint8_t second = p[1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// True for a byte that a string cannot be written with as it is: a control character, a
// double quote, a backslash, a byte of a multi-byte sequence (escaped or checked) and, when
// asked, a slash.
bool mustEscapeOrCheck(uint8_t c, bool escapeSlash) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80 || (c == '/' && escapeSlash);
}

// The same test on eight bytes at once: the top bit of every such byte is set in the result.
// The lowest set bit is exact; bits above it may be set for bytes that are not special.
uint64_t bytesToEscapeOrCheck(uint64_t word, bool escapeSlash) {
    constexpr uint64_t everyByte = 0x0101010101010101ull;
    // A byte equal to `c` becomes zero in `difference`, and subtracting one from it sets its top
    // bit. The borrow can then mark the byte above: in a quote followed by '#', the differences
    // are 0x00 and 0x01, and both end up with the top bit set although '#' is ordinary. Borrows
    // start only at a matching byte, so the lowest mark is right.
    auto equalBytes = [&](uint8_t c) {
        const uint64_t difference = word ^ (everyByte * c);
        return (difference - everyByte) & ~difference;
    };
    // Subtracting 0x20 from each byte borrows exactly for control characters, and `& ~word`
    // discards bytes that already had their top bit set. The final `| word` brings those back,
    // since bytes of 0x80 and above have to be stopped at as well.
    uint64_t special = equalBytes('"') | equalBytes('\\') | ((word - everyByte * 0x20) & ~word) | word;
    if (escapeSlash) {
        special |= equalBytes('/');
    }
    return special & (everyByte * 0x80);
}

// Walks the object tree recursively and writes into the shared state. The methods that return bool
// give false once writing has to stop, with the reason already in the state's error; callers
// return at once and leave the partial output as it is.
class Encoder {
public:
    explicit Encoder(JcEncodeState& state) : m_state(state) {}

    // Writes one value inside a collection, or a top-level one that is not a string. The object
    // must not be null, because typeid applied to a dereferenced null pointer throws.
    bool encodeValue(Object* object) {
        // Compares the address of the type information, not its contents. A mismatch costs only
        // speed, since classify then decides; before the first number of a call the entry is null
        // and the test cannot succeed.
        if (&typeid(*object) == m_state.lookup[1]) {
            return encodeNumberObject(object); // numbers first: in long arrays of them, every step counts
        }
        Kind kind = classify(object);
        switch (kind) {
        case Kind::None:
            return encodeUnsupported(object);
        case Kind::String:
            return encodeThroughCache(object, kind);
        case Kind::Number:
            return encodeNumberObject(object);
        default:
            return encodeKnown(object, kind, false);
        }
    }

    bool encodeTopLevel(Object* object) {
        // A top-level string goes straight to encodeKnown because this is the only route that
        // passes topLevel as true, and with it the option to leave out the quotes. Going around
        // the cache also keeps text without quotes from being stored as the text of that string.
        Kind kind = classify(object);
        if (kind == Kind::String) {
            return encodeKnown(object, kind, true);
        }
        return encodeValue(object);
    }

    // Returns the kind, or None for an unsupported object. It has a side effect: an object whose
    // class was not the one last seen updates `lookup`, which is what turns on the number
    // shortcuts in encodeValue and encodeArray.
    Kind classify(const Object* object) {
        const std::type_info* type = &typeid(*object);
        static constexpr Kind kinds[] = { Kind::String, Kind::Number, Kind::Dictionary, Kind::Array, Kind::Null };
        for (int i = 0; i < 5; ++i) {
            if (m_state.lookup[i] == type) {
                return kinds[i];
            }
        }
        return classifyByKind(object, type);
    }

private:
    // The kind tests, for a class not met before; its exact class is remembered for the kind.
    Kind classifyByKind(const Object* object, const std::type_info* type) {
        static constexpr Kind kinds[] = { Kind::String, Kind::Number, Kind::Dictionary, Kind::Array, Kind::Null };
        // The casts accept subclasses, which the exact comparison in classify does not. If two
        // classes of one kind alternate, each replaces the other in `lookup` and the casts run
        // every time; the answer is the same, only slower.
        int found = dynamic_cast<const fnd::String*>(object)       ? 0
                    : dynamic_cast<const fnd::Number*>(object)     ? 1
                    : dynamic_cast<const fnd::Dictionary*>(object) ? 2
                    : dynamic_cast<const fnd::Array*>(object)      ? 3
                    : dynamic_cast<const fnd::Null*>(object)       ? 4
                                                                   : -1;
        if (found < 0) {
            return Kind::None;
        }
        m_state.lookup[found] = type;
        return kinds[found];
    }

    bool encodeNumberObject(Object* object) {
        // Only floating-point numbers go through the cache, as producing their decimal text is the
        // costly case.
        const auto& number = static_cast<const fnd::Number&>(*object);
        return number.isFloatingPoint() ? encodeThroughCache(object, Kind::Number) : encodeNumber(number);
    }

    // A string or a double: the text written for this very object earlier is copied, and
    // the text written now is remembered for it.
    bool encodeThroughCache(Object* object, Kind kind) {
        // Only the low 32 bits of the address choose the slot; the full pointer is compared
        // afterwards, so objects that share a slot are never confused. Address 0x1000 gives (0 ^
        // 8) + 256 = slot 264, and 0x1010 gives 265, so objects 16 bytes apart land in
        // neighbouring slots.
        auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object));
        size_t slot = ((((address >> 21) & 0x7FF) ^ (address >> 9)) + (address >> 4)) & 0x3FF;
        JcEncodeCache& cached = m_state.cache[slot];
        if (cached.object == object) {
            // Room is made before the source address is computed, because the text is copied from
            // the same buffer and reserve may move it. The source lies entirely below `index`, so
            // the two ranges do not overlap.
            if (!m_state.reserve(cached.length)) {
                return false;
            }
            std::memcpy(m_state.bytes + m_state.index, m_state.bytes + cached.offset, cached.length);
            m_state.index += cached.length;
            return true;
        }
        // Saved as an offset, since the text may be written across one or more moves of the
        // buffer. A failed write returns before the slot is touched, so the cache holds complete
        // texts only.
        size_t start = m_state.index;
        if (!encodeKnown(object, kind, false)) {
            return false;
        }
        // The slot takes a reference of its own and gives up that of the object it displaces.
        // Without this a freed object's address could be reused by a new one, which would then be
        // written with the old one's text.
        if (m_state.holdObjects) {
            object->retain();
            if (cached.object) {
                cached.object->release();
            }
        }
        // On a collision the newer object simply replaces the older, which will be written afresh
        // if it is met again.
        cached = JcEncodeCache { object, start, m_state.index - start };
        return true;
    }

    // Gives the formatter one chance to replace the object. The replacement itself must be of a
    // supported kind and is not offered to the formatter again, but elements inside a replacement
    // collection are, since they pass through encodeValue.
    bool encodeUnsupported(Object* object) {
        // The formatter may remove the object from its collection and so drop its last reference;
        // the object is still needed afterwards for its class name in the error messages.
        Ref<Object> original = Ref<Object>::retain(object);
        Ref<Object> replacement = m_state.formatter ? m_state.formatter(object) : nullptr;
        if (!replacement) {
            m_state.fail("Unable to serialize object class %s.", object->className());
            return false;
        }
        m_state.held.push_back(replacement);
        Kind kind = classify(replacement.get());
        if (kind == Kind::None) {
            m_state.fail("Unable to serialize object class %s that was returned by the unsupported class formatter.  "
                         "Original object class was %s.",
                         replacement->className(), object->className());
            return false;
        }
        // A replacement is written with topLevel false, so a string that stands in for the
        // top-level object keeps its quotes whatever the encode option says.
        return encodeKnown(replacement.get(), kind, false);
    }

    bool encodeKnown(Object* object, Kind kind, bool topLevel) {
        switch (kind) {
        case Kind::String:
            return encodeString(static_cast<const fnd::String&>(*object), topLevel);
        case Kind::Number:
            return encodeNumber(static_cast<const fnd::Number&>(*object));
        case Kind::Dictionary:
            return encodeDictionary(static_cast<const fnd::Dictionary&>(*object));
        case Kind::Array:
            return encodeArray(static_cast<const fnd::Array&>(*object));
        case Kind::Null:
            return m_state.append("null", 4);
        // Callers deal with None before they come here; this branch records no error, so reaching
        // it would stop the writing without a reason being set.
        case Kind::None:
            break;
        }
        return false;
    }

    // Copies stretches of ordinary bytes whole and interrupts them only for escapes. `run` marks
    // the start of the bytes not yet copied and `p` the reading position. At the top of the loop
    // the buffer has room for everything from `run` to `end` plus the closing quote, which is why
    // flush and the quotes do not check.
    bool encodeString(const fnd::String& string, bool topLevel) {
        const bool quotes = !(topLevel && (m_state.encodeOption & JcEncodeNoQuotes));
        const bool escapeSlash = m_state.options & JcSerializeEscapeSlash;
        const bool escapeNonASCII = m_state.options & JcSerializeEscapeNonASCII;
        std::string_view text = string.utf8();
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        const auto* end = p + text.size();
        // Room for the text as it is and its quotes; each escape makes room for the rest.
        if (!m_state.reserve(text.size() + 2)) {
            return false;
        }
        if (quotes) {
            m_state.bytes[m_state.index++] = '"';
        }
        const uint8_t* run = p;
        auto flush = [&](const uint8_t* upTo) {
            const auto length = static_cast<size_t>(upTo - run);
            std::memcpy(m_state.bytes + m_state.index, run, length);
            m_state.index += length;
        };
        while (p < end) {
            // Bytes written as they are go eight at a time.
            while (end - p >= 8) {
                uint64_t word;
                std::memcpy(&word, p, 8);
                // The first special byte in memory is the lowest in the word on a little-endian
                // machine, so the trailing zero count divided by 8 is its distance from `p`: a
                // mark at bit 23 gives 23 / 8 = 2, the third byte. Only this lowest mark is used,
                // as higher ones may be false.
                if (uint64_t special = bytesToEscapeOrCheck(word, escapeSlash)) {
                    p += __builtin_ctzll(special) / 8;
                    break;
                }
                p += 8;
            }
            // Handles the last seven or fewer bytes. After the loop above has found a special
            // byte, this one stops immediately.
            while (p < end && !mustEscapeOrCheck(*p, escapeSlash)) {
                ++p;
            }
            if (p == end) {
                break;
            }
            uint8_t c = *p;
            // When non-ASCII text is kept, it is only validated. `run` is left where it was, so
            // the checked sequences are copied later together with the plain bytes around them.
            if (c >= 0x80 && !escapeNonASCII) {
                do {
                    size_t length = sequenceLength(p, end);
                    if (length == 0) {
                        m_state.fail("An error occurred converting the contents of a NSString to UTF8.");
                        return false;
                    }
                    p += length;
                } while (p < end && *p >= 0x80);
                continue;
            }
            // From here on the byte is replaced, so the text before it has to be written first.
            flush(p);
            // The longest escape is a surrogate pair of 12 characters, plus the zero that snprintf
            // adds. That zero is not counted in `length` and does not reach the output.
            char escaped[16];
            int length = 0;
            size_t consumed = 1;
            switch (c) {
            case '\b':
                length = std::snprintf(escaped, sizeof escaped, "\\b");
                break;
            case '\t':
                length = std::snprintf(escaped, sizeof escaped, "\\t");
                break;
            case '\n':
                length = std::snprintf(escaped, sizeof escaped, "\\n");
                break;
            case '\f':
                length = std::snprintf(escaped, sizeof escaped, "\\f");
                break;
            case '\r':
                length = std::snprintf(escaped, sizeof escaped, "\\r");
                break;
            case '"':
            case '\\':
            // A slash arrives here only when escapeSlash is set, because otherwise both scans pass
            // over it as an ordinary byte.
            case '/':
                escaped[0] = '\\';
                escaped[1] = static_cast<char>(c);
                length = 2;
                break;
            default:
                if (c < 0x20) {
                    length = std::snprintf(escaped, sizeof escaped, "\\u%4.4x", c);
                } else {
                    uint32_t codePoint = 0;
                    // Decoding also sets `consumed`, so that `p` moves past the whole sequence and
                    // not just its first byte.
                    if (JcDecodeUTF8Sequence(p, end, &codePoint, &consumed) != JcUTF8Result::Valid ||
                        jcIsNonCharacter(codePoint)) {
                        m_state.fail("Error converting UTF8.");
                        return false;
                    }
                    if (codePoint <= 0xFFFF) {
                        length = std::snprintf(escaped, sizeof escaped, "\\u%4.4x", codePoint);
                    } else {
                        length = std::snprintf(escaped, sizeof escaped, "\\u%4.4x\\u%4.4x", (codePoint >> 10) + 0xD7C0,
                                               (codePoint & 0x3FF) | 0xDC00);
                    }
                }
                break;
            }
            p += consumed;
            run = p;
            // An escape is longer than the bytes it replaces or at best equal to them, so the room
            // reserved at the start may no longer do. This restores it for the escape, all
            // remaining text and the closing quote.
            if (!m_state.reserve(static_cast<size_t>(length) + static_cast<size_t>(end - p) + 1)) {
                return false;
            }
            std::memcpy(m_state.bytes + m_state.index, escaped, static_cast<size_t>(length));
            m_state.index += static_cast<size_t>(length);
        }
        flush(p);
        if (quotes) {
            m_state.bytes[m_state.index++] = '"';
        }
        return true;
    }

    bool encodeNumber(const fnd::Number& number) {
        // The boolean test comes before the type switch, which would otherwise write these objects
        // according to their stored type.
        if (&number == m_state.yes) {
            return m_state.append("true", 4);
        }
        if (&number == m_state.no) {
            return m_state.append("false", 5);
        }
        // One reservation covers whatever the writers need, including their scratch bytes. `out`
        // stays valid because nothing between here and the update of `index` makes more room.
        if (!m_state.reserve(kJcNumberTextMaximum)) {
            return false;
        }
        char* out = m_state.bytes + m_state.index;
        char* written = nullptr;
        // The type code chooses how the value is fetched: capital letters as unsigned, small ones
        // as signed, d and f as double. A fetch that reports failure becomes an error instead of a
        // wrong number.
        char type = number.objCType();
        switch (type) {
        case 'B':
        case 'C':
        case 'I':
        case 'L':
        case 'Q':
        case 'S': {
            // Fetched as unsigned: a value of 2^63 or more has no signed form.
            uint64_t value = 0;
            if (!number.getUnsignedValue(&value)) {
                m_state.fail("Unable to get scalar value from number object.");
                return false;
            }
            written = JcWriteUnsigned(out, value);
            break;
        }
        case 'c':
        case 'i':
        case 'l':
        case 'q':
        case 's': {
            int64_t value = 0;
            if (!number.getSignedValue(&value)) {
                m_state.fail("Unable to get scalar value from number object.");
                return false;
            }
            written = JcWriteSigned(out, value);
            break;
        }
        case 'd':
        case 'f': {
            double value = 0;
            if (!number.getDoubleValue(&value)) {
                m_state.fail("Unable to get floating point value from number object.");
                return false;
            }
            if (!std::isfinite(value)) {
                m_state.fail("Floating point values must be finite.  JSON does not support NaN or Infinity.");
                return false;
            }
            written = JcWriteDouble(out, value);
            break;
        }
        default:
            m_state.fail("NSNumber conversion error, unknown type.  Type: '%c' / 0x%2.2x", type,
                         static_cast<unsigned char>(type));
            return false;
        }
        // Only the returned end counts; scratch bytes beyond it are overwritten by whatever is
        // written next.
        m_state.index += static_cast<size_t>(written - out);
        return true;
    }

    // Writes the elements in the order in which the array enumerates them. `first` has two uses:
    // it suppresses the comma before the first element and marks the first batch, when the
    // mutation counter is read.
    bool encodeArray(const fnd::Array& array) {
        if (!m_state.open('[')) {
            return false;
        }
        fnd::FastEnumerationState enumeration;
        Object* batch[kBatch];
        bool first = true;
        uint64_t mutations = 0;
        const bool compact = !m_state.pretty();
        while (uint64_t delivered = array.countByEnumerating(enumeration, batch, kBatch)) {
            // `first` is still true only while nothing has been written, so the counter is sampled
            // once, before any element is handled. Later batches are compared with that same
            // value.
            if (first) {
                mutations = *enumeration.mutationsPtr;
            }
            for (uint64_t i = 0; i < delivered; ++i) {
                // Limited to the compact form because the run writes bare commas without line
                // breaks. Until a number has been classified in this call, the array's elements
                // take the general path.
                if (compact && &typeid(*enumeration.itemsPtr[i]) == m_state.lookup[1]) {
                    // Numbers run no code that could change the array.
                    i += encodeNumberRun(enumeration.itemsPtr + i, delivered - i, first);
                    // The count returned by a failed run looks like that of a run ended by another
                    // kind of element, so the error has to be checked here before going on to
                    // element `i`.
                    if (m_state.error) {
                        return false;
                    }
                    // If the run ended early, `i` is now the first element that is not of the
                    // number class, and it is written below in the ordinary way.
                    if (i == delivered) {
                        break;
                    }
                }
                if (!first && !m_state.comma()) {
                    return false;
                }
                first = false;
                if (!encodeValue(enumeration.itemsPtr[i])) {
                    return false;
                }
                // Checked after each element, since a formatter called for it may have changed the
                // array; the next pointer from the batch is not read until this has passed.
                if (*enumeration.mutationsPtr != mutations) {
                    fnd::enumerationMutation(&array);
                }
            }
        }
        return m_state.close(']');
    }

    // Writes the leading elements of `items` that are numbers, each after a comma unless it
    // is the array's first, and returns how many (fewer after an error). In long arrays of
    // numbers this is nearly all of the work: numbers of type q (what the decoder makes of
    // every integer in the signed range) are written with the output position kept in a
    // register and the room checked once; the others as anywhere else.
    uint64_t encodeNumberRun(Object* const* items, uint64_t count, bool& first) {
        const std::type_info* numberType = m_state.lookup[1];
        uint64_t i = 0;
        while (i < count) {
            // Room for every remaining number at its largest plus one comma each: 16 numbers need
            // 16 * 49 = 784 bytes. This is repeated on each pass of the outer loop because the
            // general path below may have used up part of it.
            if (!m_state.reserve((count - i) * (kJcNumberTextMaximum + 1))) {
                return i;
            }
            char* out = m_state.bytes + m_state.index;
            for (; i < count && &typeid(*items[i]) == numberType; ++i) {
                const auto& number = static_cast<const fnd::Number&>(*items[i]);
                int64_t value = 0;
                if (number.objCType() != 'q' || !number.getSignedValue(&value)) {
                    break;
                }
                *out = ',';
                // The comma is always stored, but the position advances past it only when this is
                // not the first element; otherwise the number overwrites it. This avoids a branch
                // in the tight loop.
                out += !first;
                first = false;
                out = JcWriteSigned(out, value);
            }
            // The position has to go back into the state before anything else writes, because
            // comma and encodeNumberObject continue from `index`.
            m_state.index = static_cast<size_t>(out - m_state.bytes);
            // The inner loop stops for one of three reasons. At the end of the items, or at
            // another class, the run is over; what remains is a number that the fast path could
            // not take, and it is written below before the loop resumes.
            if (i == count || &typeid(*items[i]) != numberType) {
                break;
            }
            if ((!first && !m_state.comma()) || !encodeNumberObject(items[i])) {
                return i;
            }
            first = false;
            ++i;
        }
        return i;
    }

    // Writes a comma if needed, then the key, the colon and the value. Keys use the cache, which
    // pays off when many dictionaries share the same key objects. A key must already be a string:
    // unsupported keys are not offered to the formatter.
    bool encodePair(Object* key, Object* value, bool first) {
        if (!first && !m_state.comma()) {
            return false;
        }
        if (classify(key) != Kind::String) {
            m_state.fail("Key must be a string object.");
            return false;
        }
        return encodeThroughCache(key, Kind::String) && m_state.colon() && encodeValue(value);
    }

    // Takes one of three routes. The pretty form sorts the keys, so its output does not depend on
    // the dictionary's own order; a compact dictionary up to the limit fetches all pairs at once;
    // a larger one is enumerated and each value looked up. The compact routes keep the order in
    // which the dictionary delivers its pairs.
    bool encodeDictionary(const fnd::Dictionary& dictionary) {
        if (!m_state.open('{')) {
            return false;
        }
        fnd::FastEnumerationState enumeration;
        Object* batch[kBatch];
        const uint64_t count = dictionary.count();
        if (m_state.pretty()) {
            std::vector<Object*> keys;
            keys.reserve(count);
            while (uint64_t delivered = dictionary.countByEnumerating(enumeration, batch, kBatch)) {
                keys.insert(keys.end(), enumeration.itemsPtr, enumeration.itemsPtr + delivered);
            }
            // Every key is checked before sorting: only strings can be ordered.
            for (Object* key : keys) {
                if (classify(key) != Kind::String) {
                    m_state.fail("Key must be a string object.");
                    return false;
                }
            }
            std::sort(keys.begin(), keys.end(), [](const Object* a, const Object* b) {
                return static_cast<const fnd::String*>(a)->compare(*static_cast<const fnd::String*>(b)) < 0;
            });
            // An empty dictionary may leave this pointer unset. The counter is then taken as 0,
            // and the loop below, which dereferences the pointer, does not run.
            const uint64_t* mutationsPtr = enumeration.mutationsPtr;
            uint64_t mutations = mutationsPtr ? *mutationsPtr : 0;
            for (size_t i = 0; i < keys.size(); ++i) {
                // Values are looked up one by one as they are needed, after the mutation check for
                // the previous pair has passed.
                if (!encodePair(keys[i], dictionary.objectForKey(keys[i]), i == 0)) {
                    return false;
                }
                if (*mutationsPtr != mutations) {
                    fnd::enumerationMutation(&dictionary);
                }
            }
        } else if (count <= kSnapshotLimit) {
            // A request for no elements is made only to fill in the mutation pointer, since the
            // pairs themselves are fetched in a different way below. The counter is read before
            // the fetch so that later changes show up against it.
            dictionary.countByEnumerating(enumeration, batch, 0);
            const uint64_t* mutationsPtr = enumeration.mutationsPtr;
            const uint64_t mutations = *mutationsPtr;
            // The depth was already raised by open, so it is at least 1 here and the list needs
            // one entry more than the depth.
            if (m_state.scratch.size() < m_state.depth + 1) {
                m_state.scratch.resize(m_state.depth + 1);
            }
            std::vector<Object*>& pairs = m_state.scratch[m_state.depth];
            // Keys occupy the first half and values the second: with 3 pairs, key 0 is at position
            // 0 and its value at position 3. The fetch takes the values' destination first and the
            // keys' second.
            pairs.resize(2 * count);
            dictionary.getObjectsAndKeys(pairs.data() + count, pairs.data());
            for (uint64_t i = 0; i < count; ++i) {
                // Indexed afresh each time: a nested dictionary may grow the scratch list.
                std::vector<Object*>& mine = m_state.scratch[m_state.depth];
                if (!encodePair(mine[i], mine[count + i], i == 0)) {
                    return false;
                }
                if (*mutationsPtr != mutations) {
                    fnd::enumerationMutation(&dictionary);
                }
            }
        } else {
            bool first = true;
            uint64_t mutations = 0;
            while (uint64_t delivered = dictionary.countByEnumerating(enumeration, batch, kBatch)) {
                if (first) {
                    mutations = *enumeration.mutationsPtr;
                }
                for (uint64_t i = 0; i < delivered; ++i) {
                    Object* key = enumeration.itemsPtr[i];
                    // Only keys come from the enumeration, so this route pays for a lookup per
                    // pair but needs no list that grows with the dictionary.
                    if (!encodePair(key, dictionary.objectForKey(key), first)) {
                        return false;
                    }
                    first = false;
                    if (*enumeration.mutationsPtr != mutations) {
                        fnd::enumerationMutation(&dictionary);
                    }
                }
            }
        }
        return m_state.close('}');
    }

    JcEncodeState& m_state;
};

} // namespace

JcSerializer::~JcSerializer() {
    releaseState();
}

// Frees the buffer and drops the references held by the state. Clearing the pointer makes repeated
// calls harmless, as serialize, its next call and the destructor may all come here.
void JcSerializer::releaseState() {
    delete m_encodeState;
    m_encodeState = nullptr;
}

std::optional<std::string> JcSerializer::serializeObject(const Object* object, JcSerializeOptionFlags options,
                                                         JcEncodeOptionType encodeOption,
                                                         const JcUnsupportedClassFormatter& block,
                                                         JcSerializerDelegate* delegate, const char* selector,
                                                         fnd::Error* error) {
    // The serializer lives only for this call. If an exception unwinds through it, its destructor
    // still frees the state.
    JcSerializer serializer;
    return serializer.serialize(object, options, encodeOption, block, delegate, selector, error);
}

// Checks the arguments, writes the tree and converts the outcome. Misuse of the delegate raises an
// exception, while a failure to serialize gives an empty result and fills `error` if the caller
// passed one.
std::optional<std::string> JcSerializer::serialize(const Object* object, JcSerializeOptionFlags options,
                                                   JcEncodeOptionType encodeOption,
                                                   const JcUnsupportedClassFormatter& block,
                                                   JcSerializerDelegate* delegate, const char* selector,
                                                   fnd::Error* error) {
    // A state can remain from an earlier call that was left by an exception, so it is freed before
    // a new one is made.
    releaseState();
    m_encodeState = new JcEncodeState();
    JcEncodeState& state = *m_encodeState;
    // Cleared at the start so that a caller who reuses the same error object does not see an old
    // failure after a success.
    if (error) {
        *error = fnd::Error {};
    }
    JcUnsupportedClassFormatter delegateMethod;
    // The delegate is checked even when a block is given as well, although the block then takes
    // precedence.
    if (delegate) {
        if (!selector) {
            fnd::raise(fnd::kInvalidArgumentException,
                       "The delegate argument is not NULL, but the selector argument is NULL.");
        }
        delegateMethod = delegate->methodForSelector(selector);
        if (!delegateMethod) {
            fnd::raise(fnd::kInvalidArgumentException,
                       "The serializeUnsupportedClassesUsingDelegate: delegate does not respond to the selector "
                       "argument.");
        }
    }
    // Both kinds of formatter end up in one field, so the encoder does not need to know which was
    // supplied. Objects are held only when there is one.
    state.formatter = block ? block : delegateMethod;
    state.holdObjects = static_cast<bool>(state.formatter);
    state.options = options;
    state.encodeOption = encodeOption;

    Encoder encoder(state);
    // The constness is removed because the formatter and the reference counting take a non-const
    // object.
    auto* target = const_cast<Object*>(object);
    if (!target) {
        // The required type is tested on the original object, before any formatter has run. An
        // unsupported object is therefore refused here even if the formatter could have turned it
        // into a collection or string.
        state.fail("Unable to serialize object class (null).");
    } else if ((encodeOption & JcEncodeRequireCollection) && !dynamic_cast<const fnd::Array*>(object) &&
               !dynamic_cast<const fnd::Dictionary*>(object)) {
        state.fail("Unable to serialize object class %s, expected a NSArray or NSDictionary.", object->className());
    } else if ((encodeOption & JcEncodeRequireString) && !dynamic_cast<const fnd::String*>(object)) {
        state.fail("Unable to serialize object class %s, expected a NSString.", object->className());
    } else {
        // The return value is not needed: success is judged below by whether an error was
        // recorded.
        encoder.encodeTopLevel(target);
    }

    std::optional<std::string> result;
    if (!state.error) {
        // Data and string requests give the same bytes here; the difference is made by the callers
        // through asData. An unknown type is noticed only after the tree has been written and
        // becomes an error like any other.
        JcEncodeOptionType kind = encodeOption & JcEncodeAsTypeMask;
        if (kind == JcEncodeToData || kind == JcEncodeToString) {
            // Copies the bytes with an explicit length, as the buffer is not zero-terminated. The
            // copy must be made before releaseState frees the buffer.
            result.emplace(state.bytes ? state.bytes : "", state.index);
        } else {
            state.fail("Unknown encode as type.");
        }
    }
    if (state.error && error) {
        *error = *state.error;
    }
    releaseState();
    return result;
}

// ---- Categories

namespace {

// Copies the text byte by byte into data and passes a failure on as an empty result.
std::optional<fnd::Data> asData(std::optional<std::string> text) {
    if (!text) {
        return std::nullopt;
    }
    return fnd::Data(text->begin(), text->end());
}

// An empty formatter that tests as false, so serialize falls back to the delegate or to none. It
// is passed by reference, so callers without a block share this one object.
const JcUnsupportedClassFormatter kNoFormatter;

// Each combination joins the form of the result with the type demanded at the top level, so a
// string entry point refuses collections and the other way round.
constexpr JcEncodeOptionType kStringToData = JcEncodeToData | JcEncodeRequireString;
constexpr JcEncodeOptionType kStringToString = JcEncodeToString | JcEncodeRequireString;
constexpr JcEncodeOptionType kCollectionToData = JcEncodeToData | JcEncodeRequireCollection;
constexpr JcEncodeOptionType kCollectionToString = JcEncodeToString | JcEncodeRequireCollection;

std::optional<std::string> serialize(const Object& object, JcSerializeOptionFlags options, JcEncodeOptionType encode,
                                     const JcUnsupportedClassFormatter& block, JcSerializerDelegate* delegate,
                                     const char* selector, fnd::Error* error) {
    return JcSerializer::serializeObject(&object, options, encode, block, delegate, selector, error);
}

} // namespace

// Writes the string with quotes and default options. The error is not reported, so a failure shows
// only as an empty result.
std::optional<fnd::Data> JSONData(const fnd::String& string) {
    return asData(serialize(string, 0, kStringToData, kNoFormatter, nullptr, nullptr, nullptr));
}

std::optional<fnd::Data> JSONDataWithOptions(const fnd::String& string, JcSerializeOptionFlags options,
                                             bool includeQuotes, fnd::Error* error) {
    // Leaving out the quotes affects nothing but the quotes; the characters inside are still
    // escaped.
    JcEncodeOptionType encode = kStringToData | (includeQuotes ? 0 : JcEncodeNoQuotes);
    return asData(serialize(string, options, encode, kNoFormatter, nullptr, nullptr, error));
}

std::optional<std::string> JSONString(const fnd::String& string) {
    return serialize(string, 0, kStringToString, kNoFormatter, nullptr, nullptr, nullptr);
}

std::optional<std::string> JSONStringWithOptions(const fnd::String& string, JcSerializeOptionFlags options,
                                                 bool includeQuotes, fnd::Error* error) {
    JcEncodeOptionType encode = kStringToString | (includeQuotes ? 0 : JcEncodeNoQuotes);
    return serialize(string, options, encode, kNoFormatter, nullptr, nullptr, error);
}

// Defines the same eight functions for a collection class: data and string results, each with
// default options, with options only, with a delegate and selector, and with a block. Each passes
// either a delegate or a block, never both. The two short forms have no error parameter and report
// failure only by an empty result.
#define JC_COLLECTION_CATEGORY(Receiver)                                                                               \
    std::optional<fnd::Data> JSONData(const Receiver& receiver) {                                                      \
        return asData(serialize(receiver, 0, kCollectionToData, kNoFormatter, nullptr, nullptr, nullptr));             \
    }                                                                                                                  \
    std::optional<fnd::Data> JSONDataWithOptions(const Receiver& receiver, JcSerializeOptionFlags options,             \
                                                 fnd::Error* error) {                                                  \
        return asData(serialize(receiver, options, kCollectionToData, kNoFormatter, nullptr, nullptr, error));         \
    }                                                                                                                  \
    std::optional<fnd::Data> JSONDataWithOptions(const Receiver& receiver, JcSerializeOptionFlags options,             \
                                                 JcSerializerDelegate* delegate, const char* selector,                 \
                                                 fnd::Error* error) {                                                  \
        return asData(serialize(receiver, options, kCollectionToData, kNoFormatter, delegate, selector, error));       \
    }                                                                                                                  \
    std::optional<fnd::Data> JSONDataWithOptions(const Receiver& receiver, JcSerializeOptionFlags options,             \
                                                 const JcUnsupportedClassFormatter& block, fnd::Error* error) {        \
        return asData(serialize(receiver, options, kCollectionToData, block, nullptr, nullptr, error));                \
    }                                                                                                                  \
    std::optional<std::string> JSONString(const Receiver& receiver) {                                                  \
        return serialize(receiver, 0, kCollectionToString, kNoFormatter, nullptr, nullptr, nullptr);                   \
    }                                                                                                                  \
    std::optional<std::string> JSONStringWithOptions(const Receiver& receiver, JcSerializeOptionFlags options,         \
                                                     fnd::Error* error) {                                              \
        return serialize(receiver, options, kCollectionToString, kNoFormatter, nullptr, nullptr, error);               \
    }                                                                                                                  \
    std::optional<std::string> JSONStringWithOptions(const Receiver& receiver, JcSerializeOptionFlags options,         \
                                                     JcSerializerDelegate* delegate, const char* selector,             \
                                                     fnd::Error* error) {                                              \
        return serialize(receiver, options, kCollectionToString, kNoFormatter, delegate, selector, error);             \
    }                                                                                                                  \
    std::optional<std::string> JSONStringWithOptions(const Receiver& receiver, JcSerializeOptionFlags options,         \
                                                     const JcUnsupportedClassFormatter& block, fnd::Error* error) {    \
        return serialize(receiver, options, kCollectionToString, block, nullptr, nullptr, error);                      \
    }

// The two expansions differ only in the parameter type, so they form overloads of the same names,
// next to those for strings above.
JC_COLLECTION_CATEGORY(fnd::Array)
JC_COLLECTION_CATEGORY(fnd::Dictionary)
