/*
 * Turns a tree of ArchiveValue into bytes and back, and does the same for property lists by
 * converting DefaultsValue to and from that tree. Writing goes from the tree through Writer into a
 * Data buffer and then, for files, to an atomic write. Reading goes from a size check on the file
 * through Reader and back to a tree. Writer and Reader mirror each other byte for byte, so a
 * change to the layout in one needs the same change in the other. KeyedArchiver builds one coded
 * object entry by entry, and KeyedUnarchiver looks entries up by key and remembers the first
 * mismatch.
 */
#include "platform/foundation/KeyedArchive.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <bit>
#include <cstring>
#include <limits>

// Design notes.
//
// One codec serves keyed archives and property lists: a property list is an archive value
// tree without nil and coded objects, under its own magic. The byte format is described in
// the header.
//
// Invariants of the reader:
//   1. Nothing is reserved or copied for a length or count before it is checked against the
//      bytes that remain; the smallest encoding of an element bounds every count.
//   2. Nesting is counted on the way down; the limit is checked before recursing, so a file
//      cannot exhaust the stack.
//   3. The first fault ends the read; no partial value is ever handed out.

namespace fnd {

namespace {

// These letters are the bytes stored in front of each value, so changing one makes existing files
// unreadable. Bytes and bool differ only in case ('b' and 'B'). Entries of a coded object carry an
// ArchiveEntryKind byte instead and use a tag only when the entry is of kind Object.
enum Tag : std::uint8_t {
    kTagNil = 'z',
    kTagText = 's',
    kTagBytes = 'b',
    kTagInteger = 'i',
    kTagDouble = 'd',
    kTagBool = 'B',
    kTagDate = 'T',
    kTagArray = 'a',
    kTagDictionary = 'm',
    kTagObject = 'o',
};

// Four plain characters with no terminating zero, so code that uses a magic must count to four and
// not treat it as a C string.
constexpr char kArchiveMagic[4] = { 'F', 'W', 'K', 'A' };
constexpr char kPropertyListMagic[4] = { 'F', 'W', 'P', 'L' };
// Four bytes of magic and one byte of format version; the root value's tag follows at offset 5.
constexpr std::size_t kHeaderSize = 5;

// Gives every error made in this codec the same domain, with the enum value as its code.
Error archiveError(ArchiveErrorCode code, const std::string& description) {
    return Error::make(kArchiveErrorDomain, static_cast<int64_t>(code), description);
}

// ---- Writing ----

class Writer {
public:
    // Writes the header at once, so value() must be called exactly once afterwards for the root.
    // The integer 1 as a root then gives 5 header bytes, the tag 'i' and 8 bytes of number: 14 in
    // total.
    explicit Writer(const char* magic) {
        m_out.reserve(256);
        for (int i = 0; i < 4; ++i) {
            m_out.push_back(static_cast<std::uint8_t>(magic[i]));
        }
        m_out.push_back(kArchiveFormatVersion);
    }

    // Appends one value and, by recursion, what it contains. On an error the buffer keeps what was
    // written so far, such as a tag without its payload, so the caller must drop the writer and
    // not call take(). Scalars return from the switch before the depth check; only containers and
    // objects go on to it.
    std::optional<Error> value(const ArchiveValue& value, int depth) {
        switch (value.kind()) {
        case ArchiveValue::Kind::Nil:
            m_out.push_back(kTagNil);
            return std::nullopt;
        case ArchiveValue::Kind::Text:
            m_out.push_back(kTagText);
            // The text "ab" becomes 's', the length 00 00 00 02 and the two characters, 7 bytes in
            // all.
            return text(*value.text());
        case ArchiveValue::Kind::Bytes:
            m_out.push_back(kTagBytes);
            return bytes(value.bytes()->data(), value.bytes()->size());
        case ArchiveValue::Kind::Integer:
            m_out.push_back(kTagInteger);
            // The cast keeps the two's complement bits, so -1 is stored as eight bytes of 0xFF and
            // the reader's cast back restores it.
            u64(static_cast<std::uint64_t>(*value.integer()));
            return std::nullopt;
        case ArchiveValue::Kind::Double:
            m_out.push_back(kTagDouble);
            // The bit pattern is stored rather than a decimal form, so no rounding happens on the
            // way out or back.
            u64(std::bit_cast<std::uint64_t>(*value.number()));
            return std::nullopt;
        case ArchiveValue::Kind::Bool:
            m_out.push_back(kTagBool);
            m_out.push_back(*value.boolean() ? 1 : 0);
            return std::nullopt;
        case ArchiveValue::Kind::Date:
            m_out.push_back(kTagDate);
            u64(std::bit_cast<std::uint64_t>(*value.dateValue()));
            return std::nullopt;
        case ArchiveValue::Kind::Array:
        case ArchiveValue::Kind::Dictionary:
        case ArchiveValue::Kind::Object:
            break;
        }
        // Uses the default limit, while a reader uses the limits its caller passes; a reader given
        // a smaller maxDepth can refuse what was written here. A container at depth maxDepth is
        // refused, but a scalar at that depth is still written.
        if (depth >= ArchiveLimits {}.maxDepth) {
            return archiveError(ArchiveErrorCode::TooDeep, "The value is nested too deeply to be archived.");
        }
        if (const auto* array = value.array()) {
            m_out.push_back(kTagArray);
            if (auto error = count(array->size())) {
                return error;
            }
            for (const auto& element : *array) {
                if (auto error = this->value(element, depth + 1)) {
                    return error;
                }
            }
            return std::nullopt;
        }
        if (const auto* dictionary = value.dictionary()) {
            m_out.push_back(kTagDictionary);
            if (auto error = count(dictionary->size())) {
                return error;
            }
            for (const auto& [key, element] : *dictionary) {
                if (auto error = text(key)) {
                    return error;
                }
                if (auto error = this->value(element, depth + 1)) {
                    return error;
                }
            }
            return std::nullopt;
        }
        // The dereference relies on the ArchiveValue constructor that takes a shared pointer: it
        // leaves the value nil when given null, so null does not become a value of kind Object.
        const ArchivedObject& object = *value.object();
        // The reader refuses an empty class name too, so it is caught here before such an archive
        // can be produced.
        if (object.className.empty()) {
            return archiveError(ArchiveErrorCode::Malformed, "A coded object has no class name.");
        }
        // An object is its tag, class name, entry count, and then key, kind byte and payload for
        // each entry. Class "P" with the single bool "k" takes 1 + 5 + 4 + 5 + 1 + 1 = 17 bytes.
        m_out.push_back(kTagObject);
        if (auto error = text(object.className)) {
            return error;
        }
        if (auto error = count(object.entries.size())) {
            return error;
        }
        for (const auto& [key, entry] : object.entries) {
            if (auto error = text(key)) {
                return error;
            }
            m_out.push_back(static_cast<std::uint8_t>(entry.kind));
            // The object's own depth is passed on; entry() adds the one level for a nested value,
            // which matches what Reader::object() counts.
            if (auto error = this->entry(entry, depth)) {
                return error;
            }
        }
        return std::nullopt;
    }

    // Moves the buffer out, so the writer is finished after this call.
    Data take() { return std::move(m_out); }

private:
    // Writes the payload that follows the kind byte. Only an Object entry is a full tagged value;
    // the others are bare: 4 bytes for Int32, 8 for Int64, Integer and Double, 1 for Bool. An
    // entry whose value does not hold what its kind names is written as zero or false.
    std::optional<Error> entry(const ArchiveEntry& entry, int depth) {
        switch (entry.kind) {
        case ArchiveEntryKind::Object:
            return value(entry.value, depth + 1);
        case ArchiveEntryKind::Int32:
            // Narrowing to 32 bits first and then dropping the sign keeps the low four bytes: -2
            // is stored as FF FF FF FE, and the reader extends the sign again.
            u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(entry.value.integer().value_or(0))));
            return std::nullopt;
        case ArchiveEntryKind::Int64:
        case ArchiveEntryKind::Integer:
            u64(static_cast<std::uint64_t>(entry.value.integer().value_or(0)));
            return std::nullopt;
        case ArchiveEntryKind::Double:
            u64(std::bit_cast<std::uint64_t>(entry.value.number().value_or(0.0)));
            return std::nullopt;
        case ArchiveEntryKind::Bool:
            m_out.push_back(entry.value.boolean().value_or(false) ? 1 : 0);
            return std::nullopt;
        }
        return archiveError(ArchiveErrorCode::Malformed, "An entry has an unknown kind.");
    }

    // Used for text values, class names and keys alike. The check mirrors the one in
    // Reader::text(), which would refuse the whole file over one bad string.
    std::optional<Error> text(const std::string& text) {
        if (!isValidUtf8(text)) {
            return archiveError(ArchiveErrorCode::Malformed, "A text or key to archive is not UTF-8.");
        }
        return bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::optional<Error> bytes(const std::uint8_t* bytes, std::size_t length) {
        if (auto error = count(length)) {
            return error;
        }
        m_out.insert(m_out.end(), bytes, bytes + length);
        return std::nullopt;
    }
    // Lengths and counts share one 32-bit field. The range is checked before the cast, because a
    // silently shortened count would make the reader take the remaining elements for something
    // else.
    std::optional<Error> count(std::size_t count) {
        if (count > std::numeric_limits<std::uint32_t>::max()) {
            return archiveError(ArchiveErrorCode::TooLarge, "A value is too large to be archived.");
        }
        u32(static_cast<std::uint32_t>(count));
        return std::nullopt;
    }
    // Most significant byte first, whatever the byte order of the machine: 258 becomes 00 00 01
    // 02.
    void u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            m_out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    void u64(std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) {
            m_out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }

    Data m_out;
};

// ---- Reading ----

class Reader {
public:
    // Selects the expected magic and whether nil and coded objects are accepted; the rest of the
    // parsing is shared.
    enum class Flavour { Archive, PropertyList };

    // Keeps references to the bytes and the limits, so both must outlive the reader.
    Reader(const Data& bytes, const ArchiveLimits& limits, Flavour flavour)
        : m_bytes(bytes), m_limits(limits), m_flavour(flavour) {}

    // Checks run from cheap to deep: total size, magic, version, then the tree. Call it once per
    // reader, since the position and the error are not cleared at the start.
    Result<ArchiveValue> file() {
        if (m_bytes.size() > m_limits.maxBytes) {
            return archiveError(
                ArchiveErrorCode::TooLarge,
                stringFormat("The file holds %zu bytes; at most %zu are read.", m_bytes.size(), m_limits.maxBytes));
        }
        const char* magic = m_flavour == Flavour::Archive ? kArchiveMagic : kPropertyListMagic;
        // The size test comes first, so memcmp never looks at fewer than the four bytes it needs
        // and m_bytes[4] below is in range.
        if (m_bytes.size() < kHeaderSize || std::memcmp(m_bytes.data(), magic, 4) != 0) {
            return archiveError(ArchiveErrorCode::Malformed, m_flavour == Flavour::Archive
                                                                 ? "The data is not a keyed archive."
                                                                 : "The data is not a property list.");
        }
        // Versions start at 1. Older versions up to the current one are let through, so raising
        // kArchiveFormatVersion requires this reader to go on understanding the earlier layouts.
        if (m_bytes[4] == 0 || m_bytes[4] > kArchiveFormatVersion) {
            return archiveError(ArchiveErrorCode::UnsupportedVersion,
                                stringFormat("Format version %u is not supported; this reader knows version %u.",
                                             m_bytes[4], kArchiveFormatVersion));
        }
        m_pos = kHeaderSize;
        ArchiveValue root = value(0);
        // The root must use up the data exactly; leftover bytes are an error, not ignored. After
        // an earlier fault the position means nothing here, so that fault stands.
        if (!m_error && m_pos != m_bytes.size()) {
            fail(ArchiveErrorCode::Malformed, "bytes follow the archived value");
        }
        if (m_error) {
            return *m_error;
        }
        return root;
    }

private:
    // Reads one tag and its payload. After a fault it returns some placeholder, such as nil or 0;
    // callers need not inspect it, because m_error is set and file() then returns the error in
    // place of the tree.
    ArchiveValue value(int depth) {
        std::uint8_t tag = 0;
        if (!byte(tag)) {
            return {};
        }
        switch (tag) {
        case kTagNil:
            // Nil and coded objects break out of the switch in a property list and so end in the
            // same error as an unknown tag.
            if (m_flavour == Flavour::PropertyList) {
                break;
            }
            return {};
        case kTagText: {
            std::string result;
            // The result is not tested: a failed read sets m_error, which is enough to discard the
            // value. The number, bool and date cases below rely on the same rule.
            text(result);
            return ArchiveValue(std::move(result));
        }
        case kTagBytes: {
            std::uint32_t length = 0;
            // The length must be checked before the iterators are formed, or the end iterator
            // could point past the buffer.
            if (!u32(length) || !require(length)) {
                return {};
            }
            Data result(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos),
                        m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos + length));
            m_pos += length;
            return ArchiveValue(std::move(result));
        }
        case kTagInteger: {
            std::uint64_t v = 0;
            u64(v);
            return ArchiveValue(static_cast<std::int64_t>(v));
        }
        case kTagDouble: {
            std::uint64_t v = 0;
            u64(v);
            return ArchiveValue(std::bit_cast<double>(v));
        }
        case kTagBool: {
            bool flag = false;
            boolean(flag);
            return ArchiveValue(flag);
        }
        case kTagDate: {
            std::uint64_t v = 0;
            u64(v);
            return ArchiveValue::date(std::bit_cast<double>(v));
        }
        case kTagArray:
        case kTagDictionary:
            return container(tag, depth);
        case kTagObject:
            if (m_flavour == Flavour::PropertyList) {
                break;
            }
            return object(depth);
        default:
            break;
        }
        fail(ArchiveErrorCode::Malformed, stringFormat("unknown value tag 0x%02x", tag));
        return {};
    }

    // Reads arrays and dictionaries, which share the depth check and the count. The loops also
    // test m_error, so a fault in one element stops them instead of running through the rest of
    // the count.
    ArchiveValue container(std::uint8_t tag, int depth) {
        if (!enter(depth)) {
            return {};
        }
        // The product is taken in 64 bits, as a count near 2^32 times 5 would wrap in 32. An array
        // that claims 10 elements with 9 bytes left is refused before reserve() is reached.
        std::uint32_t count = 0;
        // Each element takes at least one byte; a dictionary entry at least five more (its key).
        if (!u32(count) || !require(static_cast<std::uint64_t>(count) * (tag == kTagArray ? 1 : 5))) {
            return {};
        }
        if (tag == kTagArray) {
            ArchiveValue::Array array;
            array.reserve(count);
            for (std::uint32_t i = 0; i < count && !m_error; ++i) {
                array.push_back(value(depth + 1));
            }
            return ArchiveValue(std::move(array));
        }
        ArchiveValue::Dictionary dictionary;
        for (std::uint32_t i = 0; i < count && !m_error; ++i) {
            std::string key;
            if (!text(key)) {
                break;
            }
            ArchiveValue element = value(depth + 1);
            // A repeated key is an error rather than first or last wins, so one file cannot mean
            // two things. If the element itself failed, fail() keeps that earlier error.
            if (!dictionary.emplace(std::move(key), std::move(element)).second) {
                fail(ArchiveErrorCode::Malformed, "a key occurs twice in one dictionary");
            }
        }
        return ArchiveValue(std::move(dictionary));
    }

    // Mirrors the object branch of Writer::value(). Only archives get here, so nil and further
    // objects are allowed inside the entries.
    ArchiveValue object(int depth) {
        if (!enter(depth)) {
            return {};
        }
        auto result = std::make_shared<ArchivedObject>();
        std::uint32_t count = 0;
        if (!text(result->className)) {
            return {};
        }
        if (result->className.empty()) {
            fail(ArchiveErrorCode::Malformed, "a coded object has no class name");
            return {};
        }
        // An entry takes at least six bytes: its key's length, its kind and one byte.
        if (!u32(count) || !require(static_cast<std::uint64_t>(count) * 6)) {
            return {};
        }
        // Each round takes key, kind byte and payload in the order the writer put them. The
        // payload's length follows from the kind, so a new ArchiveEntryKind needs a case both here
        // and in Writer::entry().
        for (std::uint32_t i = 0; i < count && !m_error; ++i) {
            std::string key;
            std::uint8_t kind = 0;
            if (!text(key) || !byte(kind)) {
                break;
            }
            ArchiveEntry entry;
            entry.kind = static_cast<ArchiveEntryKind>(kind);
            switch (entry.kind) {
            case ArchiveEntryKind::Object:
                entry.value = value(depth + 1);
                break;
            case ArchiveEntryKind::Int32: {
                std::uint32_t v = 0;
                u32(v);
                // Going through int32 extends the sign: FF FF FF FE becomes -2 and not 4294967294.
                entry.value = ArchiveValue(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
                break;
            }
            case ArchiveEntryKind::Int64:
            case ArchiveEntryKind::Integer: {
                std::uint64_t v = 0;
                u64(v);
                entry.value = ArchiveValue(static_cast<std::int64_t>(v));
                break;
            }
            case ArchiveEntryKind::Double: {
                std::uint64_t v = 0;
                u64(v);
                entry.value = ArchiveValue(std::bit_cast<double>(v));
                break;
            }
            case ArchiveEntryKind::Bool: {
                bool flag = false;
                boolean(flag);
                entry.value = ArchiveValue(flag);
                break;
            }
            default:
                // An unknown kind gives no way to tell how long its payload is, so reading cannot
                // skip it and has to stop.
                fail(ArchiveErrorCode::Malformed, stringFormat("unknown entry kind %u", kind));
                break;
            }
            if (!result->entries.emplace(std::move(key), std::move(entry)).second) {
                fail(ArchiveErrorCode::Malformed, "a key occurs twice in one object");
            }
        }
        return ArchiveValue(std::shared_ptr<const ArchivedObject>(std::move(result)));
    }

    // Called before a container or object is read, with the root at depth 0. With maxDepth 1 a
    // root array is accepted and may hold integers, but an array inside it is refused. It sets
    // m_error directly, which overwrites nothing, because its callers have just read a tag without
    // a fault.
    bool enter(int depth) {
        if (depth >= m_limits.maxDepth) {
            m_error = archiveError(ArchiveErrorCode::TooDeep,
                                   stringFormat("The archive nests deeper than %d levels.", m_limits.maxDepth));
            return false;
        }
        return true;
    }
    // On false the content of out must not be used; it may already hold the bytes that failed the
    // UTF-8 check.
    bool text(std::string& out) {
        std::uint32_t length = 0;
        if (!u32(length) || !require(length)) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
        m_pos += length;
        if (!isValidUtf8(out)) {
            fail(ArchiveErrorCode::Malformed, "a text or key is not UTF-8");
            return false;
        }
        return true;
    }
    bool boolean(bool& out) {
        std::uint8_t b = 0;
        if (!byte(b)) {
            return false;
        }
        // Other non-zero bytes are not taken as true, which leaves each bool exactly one encoding.
        if (b > 1) {
            fail(ArchiveErrorCode::Malformed, "a bool is neither 0 nor 1");
            return false;
        }
        out = b == 1;
        return true;
    }
    bool byte(std::uint8_t& out) {
        if (!require(1)) {
            return false;
        }
        out = m_bytes[m_pos++];
        return true;
    }
    // Inverse of Writer::u32(): each round shifts the earlier bytes up and adds the next, so 00 00
    // 01 02 gives 258. On failure out is left as it was, which is why callers start it at 0.
    bool u32(std::uint32_t& out) {
        if (!require(4)) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            out = (out << 8) | m_bytes[m_pos++];
        }
        return true;
    }
    bool u64(std::uint64_t& out) {
        if (!require(8)) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 8; ++i) {
            out = (out << 8) | m_bytes[m_pos++];
        }
        return true;
    }
    // The gate in front of every read past the header. It also fails once an error is set, which
    // is how a fault stops the reads that follow it. The subtraction cannot wrap, because m_pos
    // starts within the data and moves only over bytes already checked here.
    bool require(std::uint64_t length) {
        if (m_error) {
            return false;
        }
        if (length > m_bytes.size() - m_pos) {
            fail(ArchiveErrorCode::Malformed, "the data ends too soon");
            return false;
        }
        return true;
    }
    // Keeps the first fault and drops later ones, which are mere consequences. The reported offset
    // is where reading stood, not where the item began: an unknown root tag at offset 5 is
    // reported as byte 6, since the tag has been consumed.
    void fail(ArchiveErrorCode code, const std::string& what) {
        if (!m_error) {
            m_error = archiveError(code, stringFormat("The archive is damaged at byte %zu: %s.", m_pos, what.c_str()));
        }
    }

    const Data& m_bytes;
    const ArchiveLimits& m_limits;
    Flavour m_flavour;
    // Offset of the next unread byte; it never exceeds m_bytes.size().
    std::size_t m_pos { 0 };
    std::optional<Error> m_error;
};

// Property lists travel through the archive value tree; both are small.
ArchiveValue fromDefaults(const DefaultsValue& value) {
    // Copies a property list into an archive tree, kind by kind and recursively. It does not look
    // at depth or UTF-8 itself; Writer checks both when the result is written.
    switch (value.kind()) {
    case DefaultsValue::Kind::Text:
        return ArchiveValue(*value.text());
    case DefaultsValue::Kind::Integer:
        return ArchiveValue(*value.integer());
    case DefaultsValue::Kind::Double:
        return ArchiveValue(*value.number());
    case DefaultsValue::Kind::Bool:
        return ArchiveValue(*value.boolean());
    case DefaultsValue::Kind::Date:
        return ArchiveValue::date(*value.dateValue());
    case DefaultsValue::Kind::Bytes:
        return ArchiveValue(*value.data());
    case DefaultsValue::Kind::Array: {
        ArchiveValue::Array array;
        array.reserve(value.array()->size());
        for (const auto& element : *value.array()) {
            array.push_back(fromDefaults(element));
        }
        return ArchiveValue(std::move(array));
    }
    case DefaultsValue::Kind::Dictionary: {
        ArchiveValue::Dictionary dictionary;
        for (const auto& [key, element] : *value.dictionary()) {
            dictionary.emplace(key, fromDefaults(element));
        }
        return ArchiveValue(std::move(dictionary));
    }
    }
    return {};
}

// Only called on trees the property-list reader made: no nil, no objects.
DefaultsValue toDefaults(const ArchiveValue& value) {
    // Inverse of fromDefaults(). The recursion is bounded by the depth limit the reader applied
    // when it built the tree.
    switch (value.kind()) {
    case ArchiveValue::Kind::Integer:
        return DefaultsValue(*value.integer());
    case ArchiveValue::Kind::Double:
        return DefaultsValue(*value.number());
    case ArchiveValue::Kind::Bool:
        return DefaultsValue(*value.boolean());
    case ArchiveValue::Kind::Date:
        return DefaultsValue::date(*value.dateValue());
    case ArchiveValue::Kind::Bytes:
        return DefaultsValue(*value.bytes());
    case ArchiveValue::Kind::Array: {
        DefaultsValue::Array array;
        array.reserve(value.array()->size());
        for (const auto& element : *value.array()) {
            array.push_back(toDefaults(element));
        }
        return DefaultsValue(std::move(array));
    }
    case ArchiveValue::Kind::Dictionary: {
        DefaultsValue::Dictionary dictionary;
        for (const auto& [key, element] : *value.dictionary()) {
            dictionary.emplace(key, toDefaults(element));
        }
        return DefaultsValue(std::move(dictionary));
    }
    // Text is handled here rather than in a case of its own. The empty string stands in for kinds
    // the property-list reader refuses, so a tree from elsewhere would lose its nils and objects
    // without an error.
    default:
        return DefaultsValue(value.text() ? *value.text() : std::string());
    }
}

// Asks for the size first, so an oversized file is turned down before its content is loaded, with
// an error that carries the path.
Result<Data> readBounded(const std::string& path, const ArchiveLimits& limits) {
    auto size = FileManager::fileSize(path);
    if (!size) {
        return *size.error();
    }
    if (*size > limits.maxBytes) {
        return archiveError(ArchiveErrorCode::TooLarge,
                            stringFormat("%s holds %llu bytes; at most %zu are read.", path.c_str(),
                                         static_cast<unsigned long long>(*size), limits.maxBytes))
            .withInfo(kFilePathKey, path);
    }
    // The size came from a separate call and the file may have changed since, so the bound goes
    // along with the read as well; Reader::file() then checks the loaded size once more.
    return FileManager::readRegularFile(path, limits.maxBytes);
}

} // namespace

// ---- ArchiveValue ----

ArchiveValue::ArchiveValue(std::shared_ptr<const ArchivedObject> object) {
    // A null pointer leaves m_value in its default state, so code that sees kind Object can
    // dereference object().
    if (object) {
        m_value = std::move(object);
    }
}

// The typed getters match the stored type exactly and do not convert: integer() on a value holding
// the double 1.0 gives nullopt.
std::optional<std::int64_t> ArchiveValue::integer() const {
    if (const auto* v = std::get_if<std::int64_t>(&m_value)) {
        return *v;
    }
    return std::nullopt;
}
std::optional<double> ArchiveValue::number() const {
    if (const auto* v = std::get_if<double>(&m_value)) {
        return *v;
    }
    return std::nullopt;
}
std::optional<bool> ArchiveValue::boolean() const {
    if (const auto* v = std::get_if<bool>(&m_value)) {
        return *v;
    }
    return std::nullopt;
}
// Dates are wrapped in a type of their own, so number() gives nothing for a date and dateValue()
// nothing for a plain double.
std::optional<double> ArchiveValue::dateValue() const {
    if (const auto* v = std::get_if<DateValue>(&m_value)) {
        return v->seconds;
    }
    return std::nullopt;
}
// The pointer is borrowed from the shared owner inside the value; it must not be kept beyond the
// life of that object.
const ArchivedObject* ArchiveValue::object() const {
    if (const auto* v = std::get_if<std::shared_ptr<const ArchivedObject>>(&m_value)) {
        return v->get();
    }
    return nullptr;
}

// Objects are compared by content. The variant's own comparison would compare the shared pointers,
// so two equal objects read from two files would count as different.
bool ArchiveValue::operator==(const ArchiveValue& other) const {
    if (kind() == Kind::Object && other.kind() == Kind::Object) {
        return *object() == *other.object();
    }
    return m_value == other.m_value;
}

// ---- KeyedArchiver ----

KeyedArchiver::KeyedArchiver(std::string className) : m_object(std::make_shared<ArchivedObject>()) {
    m_object->className = std::move(className);
}

// The encode methods replace an existing entry along with its kind: encodeInt32(5, "n") followed
// by encodeDouble(2.5, "n") leaves just the double. The kind stored here decides both the
// payload's size in the file and which decode calls accept it.
void KeyedArchiver::encodeObject(ArchiveValue value, std::string_view key) {
    m_object->entries.insert_or_assign(std::string(key), ArchiveEntry { ArchiveEntryKind::Object, std::move(value) });
}
void KeyedArchiver::encodeInt32(std::int32_t value, std::string_view key) {
    m_object->entries.insert_or_assign(std::string(key),
                                       ArchiveEntry { ArchiveEntryKind::Int32, ArchiveValue(std::int64_t { value }) });
}
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) {
    m_object->entries.insert_or_assign(std::string(key), ArchiveEntry { ArchiveEntryKind::Int64, ArchiveValue(value) });
}
void KeyedArchiver::encodeInteger(std::int64_t value, std::string_view key) {
    m_object->entries.insert_or_assign(std::string(key),
                                       ArchiveEntry { ArchiveEntryKind::Integer, ArchiveValue(value) });
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    m_object->entries.insert_or_assign(std::string(key),
                                       ArchiveEntry { ArchiveEntryKind::Double, ArchiveValue(value) });
}
void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    m_object->entries.insert_or_assign(std::string(key), ArchiveEntry { ArchiveEntryKind::Bool, ArchiveValue(value) });
}

// Hands out a copy of the object, so encoding more keys afterwards does not change a value already
// returned, and finish() can be called again.
ArchiveValue KeyedArchiver::finish() const {
    return ArchiveValue(std::shared_ptr<const ArchivedObject>(std::make_shared<ArchivedObject>(*m_object)));
}

// ---- KeyedUnarchiver ----

KeyedUnarchiver::KeyedUnarchiver(const ArchivedObject& object) : m_object(object) {}

// Tells a missing key from a stored zero, false or nil, which the decode methods return alike. An
// entry that holds nil counts as present.
bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    return m_object.entries.find(key) != m_object.entries.end();
}

// Common lookup of the decode methods. A missing key gives null without an error; an entry of the
// wrong kind gives null and records one. With wantInteger set, the three integer kinds are
// interchangeable and the kind argument is ignored, so an Int32 entry can be read as an Int64, but
// a Double entry cannot.
const ArchiveEntry* KeyedUnarchiver::entry(std::string_view key, bool wantInteger, ArchiveEntryKind kind) {
    auto it = m_object.entries.find(key);
    if (it == m_object.entries.end()) {
        return nullptr;
    }
    const ArchiveEntryKind have = it->second.kind;
    const bool haveInteger =
        have == ArchiveEntryKind::Int32 || have == ArchiveEntryKind::Int64 || have == ArchiveEntryKind::Integer;
    if (wantInteger ? !haveInteger : have != kind) {
        failForKey(key, "the entry is of another kind");
        return nullptr;
    }
    return &it->second;
}

std::optional<std::int64_t> KeyedUnarchiver::integerEntry(std::string_view key) {
    const ArchiveEntry* e = entry(key, true, ArchiveEntryKind::Integer);
    return e ? e->value.integer() : std::nullopt;
}

const ArchiveValue& KeyedUnarchiver::decodeObjectForKey(std::string_view key) {
    // The method returns a reference, so the nil for a missing key needs storage that outlives the
    // call; a local value would leave it dangling.
    static const ArchiveValue nil;
    const ArchiveEntry* e = entry(key, false, ArchiveEntryKind::Object);
    return e ? e->value : nil;
}

std::int32_t KeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
    auto value = integerEntry(key).value_or(0);
    // Needed because the entry may have been encoded as a 64-bit kind: 2147483647 passes, while
    // 2147483648 records an error and gives 0. A missing key arrives here as 0 and passes.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        failForKey(key, "the value does not fit 32 bits");
        return 0;
    }
    return static_cast<std::int32_t>(value);
}
std::int64_t KeyedUnarchiver::decodeInt64ForKey(std::string_view key) {
    return integerEntry(key).value_or(0);
}
std::int64_t KeyedUnarchiver::decodeIntegerForKey(std::string_view key) {
    return integerEntry(key).value_or(0);
}
double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    const ArchiveEntry* e = entry(key, false, ArchiveEntryKind::Double);
    return e ? e->value.number().value_or(0.0) : 0.0;
}
bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    const ArchiveEntry* e = entry(key, false, ArchiveEntryKind::Bool);
    return e ? e->value.boolean().value_or(false) : false;
}

// Only the first failure is kept. Decoding goes on after it, and later calls still return what
// they find, so a decoder has to check for the error before it relies on the results.
void KeyedUnarchiver::failForKey(std::string_view key, const std::string& why) {
    if (!m_error) {
        m_error = archiveError(ArchiveErrorCode::WrongType,
                               stringFormat("%s: key \"%.*s\": %s.", m_object.className.c_str(),
                                            static_cast<int>(key.size()), key.data(), why.c_str()));
    }
}

// ---- Bytes and files ----

Result<Data> archivedData(const ArchiveValue& root) {
    // A fresh writer per call, so a failed write leaves nothing behind: the error is returned and
    // the partial buffer goes away with the writer.
    Writer writer(kArchiveMagic);
    if (auto error = writer.value(root, 0)) {
        return *error;
    }
    return writer.take();
}

Result<ArchiveValue> unarchiveValue(const Data& bytes, const ArchiveLimits& limits) {
    return Reader(bytes, limits, Reader::Flavour::Archive).file();
}

Result<Data> propertyListData(const DefaultsValue& root) {
    Writer writer(kPropertyListMagic);
    // The tree from fromDefaults() is a temporary that lives until value() returns; the writer
    // copies the bytes it needs and keeps no reference to it.
    if (auto error = writer.value(fromDefaults(root), 0)) {
        return *error;
    }
    return writer.take();
}

Result<DefaultsValue> propertyListFromData(const Data& bytes, const ArchiveLimits& limits) {
    auto value = Reader(bytes, limits, Reader::Flavour::PropertyList).file();
    // The error must be handled before toDefaults(), which expects a complete tree and has no way
    // to report a fault.
    if (!value) {
        return *value.error();
    }
    return toDefaults(*value);
}

std::optional<Error> writeArchiveFile(const ArchiveValue& root, const std::string& path, unsigned mode) {
    // The whole archive is encoded in memory before the path is touched, so a value that cannot be
    // archived leaves an existing file as it was.
    auto bytes = archivedData(root);
    if (!bytes) {
        return bytes.error();
    }
    return FileManager::writeAtomically(path, *bytes, mode);
}

Result<ArchiveValue> readArchiveFile(const std::string& path, const ArchiveLimits& limits) {
    // The same limits apply twice: maxBytes to the file before it is loaded, then maxBytes and
    // maxDepth while the bytes are parsed.
    auto bytes = readBounded(path, limits);
    if (!bytes) {
        return *bytes.error();
    }
    return unarchiveValue(*bytes, limits);
}

std::optional<Error> writePropertyListFile(const DefaultsValue& root, const std::string& path, unsigned mode) {
    auto bytes = propertyListData(root);
    if (!bytes) {
        return bytes.error();
    }
    return FileManager::writeAtomically(path, *bytes, mode);
}

Result<DefaultsValue> readPropertyListFile(const std::string& path, const ArchiveLimits& limits) {
    auto bytes = readBounded(path, limits);
    if (!bytes) {
        return *bytes.error();
    }
    // An archive file given here passes the size check but is refused by its magic, and the
    // reverse holds for readArchiveFile().
    return propertyListFromData(*bytes, limits);
}

} // namespace fnd
