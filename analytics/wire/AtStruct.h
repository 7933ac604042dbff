#pragma once

#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtException.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/KeyedArchive.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

// Design notes.
//
// Every log-schema structure has one shape: numbered fields, each with a set flag, accessors,
// an all-fields initialiser, read and write over an AtProtocol, validate, description and
// keyed archiving. The shape is written once here; a structure is only its field table:
//
//     #define AT_FIELDS_Page(F) F(1, page_name, Page_name, String, void, Required, Plain)
//                               F(2, duration, Duration, I64, void, Required, Plain)
//     (one macro; its lines joined with backslashes)
//     AT_DECLARE_STRUCT(AtPage, "Page", Page_name, AT_FIELDS_Page)   // in a header
//     AT_DEFINE_STRUCT(AtPage)                                       // in one .cpp
//
// Columns: id, field name, the name with its first letter in upper case (for the accessors
// setPage_name, unsetPage_name and the initialiser initWithPage_name), kind (AtFieldKind),
// element class for Struct, List and Map (void otherwise), Required or Optional (validate),
// and Preset or Plain (Preset fields are set to their zero value by the plain constructor).
//
// Values: strings, binary, nested structures, lists and maps are std::optional (absent and
// empty differ: an absent value is not written even when its field is set); numbers are plain.
// Structures are values: copying one copies everything inside it.
//
// Rules shared by all structures:
//   1. read takes a field only when both id and wire type match its table row and skips
//      anything else; a later occurrence of a field replaces the earlier one; fields that do
//      not occur keep what the object held. Only the elements of lists and maps are
//      validated (a count is checked against the bytes at their required size); the
//      structure read and its structure fields are not.
//   2. write writes the set fields in id order (absent values left out), then STOP; it does
//      not validate.
//   3. validate raises "Required field '<name>' is not set." for the first required field in
//      id order whose flag is clear.

enum class AtFieldKind { String, Binary, I32, Enum, I64, Double, Bool, Struct, List, Map, NumberMap };

constexpr AtType atWireType(AtFieldKind kind) {
    switch (kind) {
    case AtFieldKind::String:
    case AtFieldKind::Binary:
        return AtType::String;
    case AtFieldKind::I32:
    case AtFieldKind::Enum:
        return AtType::I32;
    case AtFieldKind::I64:
        return AtType::I64;
    case AtFieldKind::Double:
        return AtType::Double;
    case AtFieldKind::Bool:
        return AtType::Bool;
    case AtFieldKind::Struct:
        return AtType::Struct;
    case AtFieldKind::List:
        return AtType::List;
    case AtFieldKind::Map:
    case AtFieldKind::NumberMap:
        return AtType::Map;
    }
    return AtType::Stop;
}

// Storage of one field by kind; Elem is the element class of structures, lists and maps.
template <AtFieldKind K, typename Elem>
struct AtFieldStorage;
template <typename E>
struct AtFieldStorage<AtFieldKind::String, E> {
    using type = std::optional<std::string>;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::Binary, E> {
    using type = std::optional<fnd::Data>;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::I32, E> {
    using type = std::int32_t;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::Enum, E> {
    using type = std::int32_t;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::I64, E> {
    using type = std::int64_t;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::Double, E> {
    using type = double;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::Bool, E> {
    using type = bool;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::Struct, E> {
    using type = std::optional<E>;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::List, E> {
    using type = std::optional<std::vector<E>>;
};
template <typename E>
struct AtFieldStorage<AtFieldKind::Map, E> {
    using type = std::optional<std::map<std::string, E>>;
};
// The one map of numbers: values are kept as written by the filler and must fit 32 bits to
// be written.
template <typename E>
struct AtFieldStorage<AtFieldKind::NumberMap, E> {
    using type = std::optional<std::map<std::string, std::int64_t>>;
};
template <AtFieldKind K, typename Elem>
using AtFieldStorage_t = typename AtFieldStorage<K, Elem>::type;

// One row of a structure's field table, as the generic code sees it.
template <typename C, AtFieldKind K, typename Elem>
struct AtField {
    static constexpr AtFieldKind kind = K;
    using Element = Elem;
    std::int16_t id;
    const char* name;
    bool required;
    AtFieldStorage_t<K, Elem> C::*member;
    std::uint32_t bit;
};
// Closes a generated field tuple; the generic code passes over it.
struct AtFieldEnd {};
// Closes a generated parameter list; never passed.
struct AtNoMoreArguments {};

inline constexpr bool kAtRequired_Required = true;
inline constexpr bool kAtRequired_Optional = false;
inline constexpr bool kAtInit_Preset = true;
inline constexpr bool kAtInit_Plain = false;

// The fewest bytes a valid value takes on the wire: a structure is its required fields
// (each with its 3-byte header) and its STOP byte; a list or map of any size is at least its
// header. A reader refuses a count whose elements, each this small, the remaining bytes could
// not carry.
template <AtFieldKind K, typename E>
std::uint64_t atMinimumValueSize();

template <typename C>
std::uint64_t atMinimumWireSize() {
    return std::apply(
        [](const auto&... field) {
            std::uint64_t size = 1;
            auto add = [&size](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (!std::is_same_v<F, AtFieldEnd>) {
                    if (f.required) {
                        size += 3 + atMinimumValueSize<F::kind, typename F::Element>();
                    }
                }
            };
            (add(field), ...);
            return size;
        },
        C::atFields());
}

template <AtFieldKind K, typename E>
std::uint64_t atMinimumValueSize() {
    if constexpr (K == AtFieldKind::Struct) {
        return atMinimumWireSize<E>();
    } else if constexpr (K == AtFieldKind::List) {
        return 5;
    } else if constexpr (K == AtFieldKind::Map || K == AtFieldKind::NumberMap) {
        return 6;
    } else {
        return AtBinaryProtocol::minimumWireSize(atWireType(K));
    }
}

// The generic read, write, validate, description and keyed coding over a field table.
struct AtStructEngine {
    template <typename C>
    static void read(C& object, AtProtocol& protocol);
    template <typename C>
    static void write(const C& object, AtProtocol& protocol);
    template <typename C>
    static void validate(const C& object);
    template <typename C>
    static std::string description(const C& object);
    template <typename C>
    static void encode(const C& object, fnd::KeyedArchiver& archiver);
    template <typename C>
    static C decode(fnd::KeyedUnarchiver& unarchiver);
    template <typename C>
    static bool equal(const C& a, const C& b);
};

// ---- Generators ----

#define AT_FIELD_BIT_(id, name, Cap, Kind, Elem, Req, Init) kAtBit_##name,
#define AT_FIELD_MEMBER_(id, name, Cap, Kind, Elem, Req, Init) AtFieldStorage_t<AtFieldKind::Kind, Elem> m_##name {};
#define AT_FIELD_PARAM_(id, name, Cap, Kind, Elem, Req, Init) AtFieldStorage_t<AtFieldKind::Kind, Elem> a_##name,
#define AT_FIELD_ASSIGN_(id, name, Cap, Kind, Elem, Req, Init) object.m_##name = std::move(a_##name);
#define AT_FIELD_PRESET_(id, name, Cap, Kind, Elem, Req, Init) (kAtInit_##Init ? (1u << kAtBit_##name) : 0u) |
#define AT_FIELD_DESC_(id, name, Cap, Kind, Elem, Req, Init)                                                           \
    AtField<AtSelf, AtFieldKind::Kind, Elem> { id, #name, kAtRequired_##Req, &AtSelf::m_##name, 1u << kAtBit_##name },
#define AT_FIELD_ACCESSORS_(id, name, Cap, Kind, Elem, Req, Init)                                                      \
    const AtFieldStorage_t<AtFieldKind::Kind, Elem>& name() const {                                                    \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    /* For changing a value in place; does not mark the field set. */                                                  \
    AtFieldStorage_t<AtFieldKind::Kind, Elem>& name() {                                                                \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Cap(AtFieldStorage_t<AtFieldKind::Kind, Elem> value) {                                                   \
        m_##name = std::move(value);                                                                                   \
        m_atIsset |= 1u << kAtBit_##name;                                                                              \
    }                                                                                                                  \
    bool name##IsSet() const {                                                                                         \
        return (m_atIsset & (1u << kAtBit_##name)) != 0;                                                               \
    }                                                                                                                  \
    /* Clears the flag; an object value becomes absent, a number keeps its value. */                                   \
    void unset##Cap() {                                                                                                \
        m_atIsset &= ~(1u << kAtBit_##name);                                                                           \
        atDropValue(m_##name);                                                                                         \
    }

template <typename T>
void atDropValue(std::optional<T>& value) {
    value.reset();
}
template <typename T>
void atDropValue(T&) {}

// Declares the structure class `Class` (schema name `Schema`) from its field table.
#define AT_DECLARE_STRUCT(Class, Schema, FirstCap, FIELDS)                                                             \
    class Class : public AtBase {                                                                                      \
        using AtSelf = Class;                                                                                          \
        enum : unsigned { FIELDS(AT_FIELD_BIT_) kAtFieldCount };                                                       \
        static_assert(kAtFieldCount <= 32, "a structure has at most 32 fields");                                       \
                                                                                                                       \
    public:                                                                                                            \
        static constexpr const char* kSchemaName = Schema;                                                             \
        static constexpr const char* kClassName = #Class;                                                              \
                                                                                                                       \
        Class() : m_atIsset(FIELDS(AT_FIELD_PRESET_) 0u) {}                                                            \
        /* Every field stored and marked set, absent values included. */                                               \
        static Class initWith##FirstCap(FIELDS(AT_FIELD_PARAM_) AtNoMoreArguments = {}) {                              \
            Class object;                                                                                              \
            FIELDS(AT_FIELD_ASSIGN_)                                                                                   \
            object.m_atIsset = kAtFieldCount == 32 ? ~0u : (1u << kAtFieldCount) - 1;                                  \
            return object;                                                                                             \
        }                                                                                                              \
                                                                                                                       \
        FIELDS(AT_FIELD_ACCESSORS_)                                                                                    \
                                                                                                                       \
        void read(AtProtocol& protocol) override;                                                                      \
        void write(AtProtocol& protocol) const override;                                                               \
        void validate() const;                                                                                         \
        std::string description() const;                                                                               \
        void encodeWithCoder(fnd::KeyedArchiver& archiver) const;                                                      \
        static Class initWithCoder(fnd::KeyedUnarchiver& unarchiver);                                                  \
        /* Same set flags and same values, absent and unset ones included. */                                          \
        bool operator==(const Class& other) const;                                                                     \
                                                                                                                       \
        static constexpr auto atFields() { return std::make_tuple(FIELDS(AT_FIELD_DESC_) AtFieldEnd {}); }             \
                                                                                                                       \
    private:                                                                                                           \
        friend struct AtStructEngine;                                                                                  \
        FIELDS(AT_FIELD_MEMBER_)                                                                                       \
        std::uint32_t m_atIsset { 0 };                                                                                 \
    };

// Defines the members of a declared structure; in one .cpp that includes AtStructEngine.h.
#define AT_DEFINE_STRUCT(Class)                                                                                        \
    void Class::read(AtProtocol& protocol) {                                                                           \
        AtStructEngine::read(*this, protocol);                                                                         \
    }                                                                                                                  \
    void Class::write(AtProtocol& protocol) const {                                                                    \
        AtStructEngine::write(*this, protocol);                                                                        \
    }                                                                                                                  \
    void Class::validate() const {                                                                                     \
        AtStructEngine::validate(*this);                                                                               \
    }                                                                                                                  \
    std::string Class::description() const {                                                                           \
        return AtStructEngine::description(*this);                                                                     \
    }                                                                                                                  \
    void Class::encodeWithCoder(fnd::KeyedArchiver& archiver) const {                                                  \
        AtStructEngine::encode(*this, archiver);                                                                       \
    }                                                                                                                  \
    Class Class::initWithCoder(fnd::KeyedUnarchiver& unarchiver) {                                                     \
        return AtStructEngine::decode<Class>(unarchiver);                                                              \
    }                                                                                                                  \
    bool Class::operator==(const Class& other) const {                                                                 \
        return AtStructEngine::equal(*this, other);                                                                    \
    }
