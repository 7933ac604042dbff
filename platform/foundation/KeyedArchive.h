#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/DefaultsValue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fnd {

// Keyed archives and property-list files: how objects and plain value trees are kept in
// files, caches and other places that outlive the process.
//
// An archive holds one root value (ArchiveValue): nil, text, bytes, integer, double, bool,
// date, array, dictionary (text keys), or a coded object. A coded object is a class name with
// keyed entries; each entry has a kind (an object value, a 32-bit, 64-bit or native integer,
// a double or a bool), and a key is either present with one entry or absent. A class codes
// itself with a KeyedArchiver and is rebuilt from a KeyedUnarchiver; no class is ever made
// from the name in a file: the reader names the class it expects, and an object of another
// class is refused.
//
// A property list is the same without nil and without coded objects: a DefaultsValue tree
// (the defaults store's value type), such as a dictionary of response headers.
//
// Byte format, version 1 (all integers big-endian):
//   file      := magic(4) version(1) value            nothing may follow the value
//   magic     := "FWKA" for a keyed archive, "FWPL" for a property list
//   value     := tag(1) payload
//     'z' nil                       no payload (keyed archives only)
//     's' text                      u32 length, UTF-8 bytes
//     'b' bytes                     u32 length, the bytes
//     'i' integer                   i64
//     'd' double                    the 64-bit IEEE 754 pattern
//     'B' bool                      one byte, 0 or 1
//     'T' date                      seconds since 1970 as a double pattern
//     'a' array                     u32 count, count values
//     'm' dictionary                u32 count, count times (key, value); key := u32 length, UTF-8
//     'o' coded object              class name (u32 length, UTF-8, not empty), u32 count,
//                                   count times (key, kind(1), entry) (keyed archives only)
//   entry by kind: 1 object: value; 2 int32: i32; 3 int64: i64; 4 native integer: i64;
//                  5 double: 8 bytes; 6 bool: one byte, 0 or 1
// Keys of one dictionary or object are unique; the writer puts them in byte order.
//
// Reading trusts nothing: the version must be one this code knows; every length and count is
// checked against the bytes that remain before anything is reserved; text and keys must be
// UTF-8; nesting is bounded; a duplicate key, an unknown tag or kind, a bool other than 0 or
// 1, or bytes after the value make the whole file refused with kArchiveErrorDomain.
inline constexpr const char* kArchiveErrorDomain = "ArchiveErrorDomain";
inline constexpr std::uint8_t kArchiveFormatVersion = 1;

enum class ArchiveErrorCode {
    Malformed = 1,          // not this format, cut short, or not well-formed
    UnsupportedVersion = 2, // written by a newer format version
    TooLarge = 3,           // larger than the reader's byte limit
    TooDeep = 4,            // nested deeper than the reader's depth limit
    WrongType = 5,          // well-formed, but not the kind or class the reader asked for
};

struct ArchiveLimits {
    std::size_t maxBytes { 64u * 1024 * 1024 };
    int maxDepth { 64 }; // arrays, dictionaries and objects inside one another
};

enum class ArchiveEntryKind : std::uint8_t { Object = 1, Int32 = 2, Int64 = 3, Integer = 4, Double = 5, Bool = 6 };

class ArchivedObject;

// One value of an archive. Copies share coded objects, which are immutable once made.
class ArchiveValue {
public:
    enum class Kind { Nil, Text, Bytes, Integer, Double, Bool, Date, Array, Dictionary, Object };
    using Array = std::vector<ArchiveValue>;
    using Dictionary = std::map<std::string, ArchiveValue, std::less<>>;

    ArchiveValue() = default; // nil
    ArchiveValue(std::string text) : m_value(std::move(text)) {}
    ArchiveValue(const char* text) : m_value(std::string(text)) {}
    ArchiveValue(Data bytes) : m_value(std::move(bytes)) {}
    ArchiveValue(std::int64_t integer) : m_value(integer) {}
    ArchiveValue(int integer) : m_value(static_cast<std::int64_t>(integer)) {}
    ArchiveValue(double number) : m_value(number) {}
    ArchiveValue(bool flag) : m_value(flag) {}
    ArchiveValue(Array array) : m_value(std::move(array)) {}
    ArchiveValue(Dictionary dictionary) : m_value(std::move(dictionary)) {}
    ArchiveValue(std::shared_ptr<const ArchivedObject> object);
    static ArchiveValue date(double secondsSince1970) { return ArchiveValue(DateValue { secondsSince1970 }); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool isNil() const { return kind() == Kind::Nil; }

    // Each accessor answers for its own kind only.
    const std::string* text() const { return std::get_if<std::string>(&m_value); }
    const Data* bytes() const { return std::get_if<Data>(&m_value); }
    std::optional<std::int64_t> integer() const;
    std::optional<double> number() const; // a double only
    std::optional<bool> boolean() const;
    std::optional<double> dateValue() const;
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&m_value); }
    const ArchivedObject* object() const;

    bool operator==(const ArchiveValue& other) const;

private:
    struct DateValue {
        double seconds;
        bool operator==(const DateValue&) const = default;
    };
    explicit ArchiveValue(DateValue date) : m_value(date) {}

    // Alternatives in the order of Kind.
    std::variant<std::monostate, std::string, Data, std::int64_t, double, bool, DateValue, Array, Dictionary,
                 std::shared_ptr<const ArchivedObject>>
        m_value;
};

struct ArchiveEntry {
    ArchiveEntryKind kind { ArchiveEntryKind::Object };
    ArchiveValue value; // integers as Integer, doubles as Double, bools as Bool
    bool operator==(const ArchiveEntry&) const = default;
};

// A coded object: its class name and keyed entries.
class ArchivedObject {
public:
    std::string className;
    std::map<std::string, ArchiveEntry, std::less<>> entries;
    bool operator==(const ArchivedObject&) const = default;
};

// Collects the entries of one object as its class encodes them; a later entry under the same
// key replaces the earlier one.
class KeyedArchiver {
public:
    explicit KeyedArchiver(std::string className);

    void encodeObject(ArchiveValue value, std::string_view key);
    void encodeInt32(std::int32_t value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeInteger(std::int64_t value, std::string_view key); // the platform's native integer
    void encodeDouble(double value, std::string_view key);
    void encodeBool(bool value, std::string_view key);

    // The object made so far, as a value to encode under a key or to archive as the root.
    ArchiveValue finish() const;

private:
    std::shared_ptr<ArchivedObject> m_object;
};

// Gives one object's entries back to its class. A key that is absent decodes as nil, 0 or
// false. An entry of another kind (a double asked for as an integer, an integer that does not
// fit 32 bits, an object of an unexpected class) decodes the same way and fails the
// unarchiver; the first failure is kept, and the caller that started the decoding reports it.
// Integer entries of the three integer kinds may be decoded as any of them when the value fits.
class KeyedUnarchiver {
public:
    explicit KeyedUnarchiver(const ArchivedObject& object);

    const std::string& className() const { return m_object.className; }
    bool containsValueForKey(std::string_view key) const;

    const ArchiveValue& decodeObjectForKey(std::string_view key);
    std::int32_t decodeInt32ForKey(std::string_view key);
    std::int64_t decodeInt64ForKey(std::string_view key);
    std::int64_t decodeIntegerForKey(std::string_view key);
    double decodeDoubleForKey(std::string_view key);
    bool decodeBoolForKey(std::string_view key);

    // Marks the decoding failed (WrongType) with a sentence naming the key; first failure wins.
    void failForKey(std::string_view key, const std::string& why);
    const std::optional<Error>& error() const { return m_error; }

private:
    const ArchiveEntry* entry(std::string_view key, bool wantInteger, ArchiveEntryKind kind);
    std::optional<std::int64_t> integerEntry(std::string_view key);

    const ArchivedObject& m_object;
    std::optional<Error> m_error;
};

// A class that codes itself: `kClassName`, `encodeWithCoder(KeyedArchiver&) const` and
// `static T initWithCoder(KeyedUnarchiver&)`.
template <typename T>
concept KeyedCoding = requires(const T& object, KeyedArchiver& archiver, KeyedUnarchiver& unarchiver) {
    { T::kClassName } -> std::convertible_to<std::string_view>;
    object.encodeWithCoder(archiver);
    { T::initWithCoder(unarchiver) } -> std::same_as<T>;
};

// The coded-object value of `object`, to encode under a key or to archive as the root.
template <KeyedCoding T>
ArchiveValue archiveObject(const T& object) {
    KeyedArchiver archiver { std::string(T::kClassName) };
    object.encodeWithCoder(archiver);
    return archiver.finish();
}

// Rebuilds a T from a coded-object value. Anything else, or an object of another class, fails
// `unarchiver` (the one decoding the surrounding object) and gives nothing.
template <KeyedCoding T>
std::optional<T> unarchiveObject(const ArchiveValue& value, KeyedUnarchiver& unarchiver, std::string_view key) {
    const ArchivedObject* object = value.object();
    if (!object || object->className != T::kClassName) {
        unarchiver.failForKey(key, "expected an object of class " + std::string(T::kClassName));
        return std::nullopt;
    }
    KeyedUnarchiver inner(*object);
    T result = T::initWithCoder(inner);
    if (inner.error()) {
        unarchiver.failForKey(key, inner.error()->localizedDescription);
        return std::nullopt;
    }
    return result;
}

// The archive's bytes and back. Archiving fails only for text or keys that are not UTF-8 and
// for nesting deeper than the default depth limit, which no reader would take back.
Result<Data> archivedData(const ArchiveValue& root);
Result<ArchiveValue> unarchiveValue(const Data& bytes, const ArchiveLimits& limits = {});

// A T from a coded-object value standing on its own (the root, or an element of a root array);
// anything else, or an object of another class, is an error (WrongType).
template <KeyedCoding T>
Result<T> objectFromValue(const ArchiveValue& value) {
    const ArchivedObject* object = value.object();
    if (!object || object->className != T::kClassName) {
        return Error::make(kArchiveErrorDomain, static_cast<int64_t>(ArchiveErrorCode::WrongType),
                           "The value is not an object of class " + std::string(T::kClassName) + ".");
    }
    KeyedUnarchiver unarchiver(*object);
    T result = T::initWithCoder(unarchiver);
    if (unarchiver.error()) {
        return *unarchiver.error();
    }
    return result;
}

// The root object of an archive as a T.
template <KeyedCoding T>
Result<T> unarchiveRootObject(const Data& bytes, const ArchiveLimits& limits = {}) {
    auto root = unarchiveValue(bytes, limits);
    if (!root) {
        return *root.error();
    }
    return objectFromValue<T>(*root);
}

// Property lists: the same format under its own magic, for DefaultsValue trees.
Result<Data> propertyListData(const DefaultsValue& root);
Result<DefaultsValue> propertyListFromData(const Data& bytes, const ArchiveLimits& limits = {});

// Files: written atomically (FileManager::writeAtomically); a file larger than the limit is
// refused before it is read.
std::optional<Error> writeArchiveFile(const ArchiveValue& root, const std::string& path, unsigned mode = 0600);
Result<ArchiveValue> readArchiveFile(const std::string& path, const ArchiveLimits& limits = {});
std::optional<Error> writePropertyListFile(const DefaultsValue& root, const std::string& path, unsigned mode = 0600);
Result<DefaultsValue> readPropertyListFile(const std::string& path, const ArchiveLimits& limits = {});

} // namespace fnd
