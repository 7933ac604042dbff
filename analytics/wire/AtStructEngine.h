/*
 * Derives reading, writing, validation, text, keyed archiving and comparison of a structure from
 * the field table its atFields() returns. The AtStructEngine members walk that table with
 * std::apply, and the atengine templates pick the code for a field's AtFieldKind at compile time.
 * The members share m_atIsset, one mask per object: read and decode set a field's bit once its
 * value is handled, while write, encode, validate and equal go by those bits. Reading does not
 * check the outer structure's required fields, so validate is a separate call; elements of lists
 * and maps are validated as they arrive.
 */
#pragma once

// The generic members of the log-schema structures. Only the .cpp files that define
// structures (AT_DEFINE_STRUCT) include this.

#include "analytics/wire/AtStruct.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace atengine {

// The wire carries a count as a signed 32-bit number, so a container of 2147483648 elements would
// come out negative after the cast. Such a size is refused with the field's name instead.
template <typename T>
std::int32_t containerSize(const T& container, const char* field) {
    if (container.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw AtProtocolException(fnd::stringFormat("Field '%s' holds too many elements to write", field));
    }
    return static_cast<std::int32_t>(container.size());
}

// Refuses a count of elements that the bytes left cannot carry at `bytesEach` per element
// (whatever types the header declared), before any element is made. An element of a list
// or map must carry its required fields (it is validated as it is read), so it takes at
// least atMinimumWireSize bytes: an empty structure of one byte would otherwise cost a
// hundred or more in memory, and a count could not be checked against the bytes.
inline void requireRoom(AtProtocol& protocol, std::int32_t count, std::uint64_t bytesEach) {
    // A transport that does not know its length gives nullopt, and the check is then skipped.
    auto remaining = protocol.transport().bytesRemaining();
    // The count is widened to 64 bits before multiplying, so 2000000000 elements of 8 bytes do not
    // wrap. With 1000 elements of 8 bytes, 7999 bytes left are refused and 8000 pass. A negative
    // count passes here and is dealt with by the callers, whose loops then run zero times.
    if (count > 0 && remaining && static_cast<std::uint64_t>(count) * bytesEach > *remaining) {
        throw AtTransportException("Not enough bytes remain in buffer");
    }
}

// Reads one value of kind K, after the caller has matched the field's header. Structures, lists
// and maps are built in a local and moved into the slot at the end, so an exception halfway leaves
// the slot's earlier value in place.
template <AtFieldKind K, typename E>
void readValue(AtProtocol& protocol, AtFieldStorage_t<K, E>& slot) {
    if constexpr (K == AtFieldKind::String) {
        slot = protocol.readString();
    } else if constexpr (K == AtFieldKind::Binary) {
        slot = protocol.readBinary();
    } else if constexpr (K == AtFieldKind::I32 || K == AtFieldKind::Enum) {
        slot = protocol.readI32();
    } else if constexpr (K == AtFieldKind::I64) {
        slot = protocol.readI64();
    } else if constexpr (K == AtFieldKind::Double) {
        slot = protocol.readDouble();
    } else if constexpr (K == AtFieldKind::Bool) {
        slot = protocol.readBool();
    } else if constexpr (K == AtFieldKind::Struct) {
        E value;
        value.read(protocol);
        slot = std::move(value);
    } else if constexpr (K == AtFieldKind::List) {
        std::int32_t size = 0;
        protocol.readListBegin(nullptr, &size);
        // This has to come before reserve: the count is just what the header claims, and memory
        // for it would otherwise be taken before a single element is read.
        requireRoom(protocol, size, atMinimumWireSize<E>());
        std::vector<E> list;
        // A negative count cast straight to size_t would become an enormous reservation. Taken as
        // 0, it gives an empty list.
        list.reserve(static_cast<std::size_t>(std::max(size, 0)));
        for (std::int32_t i = 0; i < size; ++i) {
            // The element is read in place at the end of the list. Validating it at once upholds
            // the minimum size per element that requireRoom was given.
            list.emplace_back().read(protocol);
            list.back().validate();
        }
        protocol.readListEnd();
        slot = std::move(list);
    } else {
        std::int32_t size = 0;
        protocol.readMapBegin(nullptr, nullptr, &size);
        if constexpr (K == AtFieldKind::Map) {
            // An entry is counted as four bytes for its key plus the smallest form of its
            // structure.
            requireRoom(protocol, size, 4 + atMinimumWireSize<E>());
        } else {
            // Eight bytes per entry: 100 entries need at least 800 bytes to remain.
            requireRoom(protocol, size, 4 + 4);
        }
        typename AtFieldStorage_t<K, E>::value_type map;
        for (std::int32_t i = 0; i < size; ++i) {
            // The key comes before its value, in the order writeValue puts them.
            std::string key = protocol.readString();
            if constexpr (K == AtFieldKind::Map) {
                E value;
                value.read(protocol);
                value.validate();
                // When a key occurs twice on the wire, the later value replaces the earlier one.
                map.insert_or_assign(std::move(key), std::move(value));
            } else {
                // The numbers are 32 bits wide on the wire but 64 in memory; checkWritable guards
                // the way back.
                map.insert_or_assign(std::move(key), std::int64_t { protocol.readI32() });
            }
        }
        protocol.readMapEnd();
        slot = std::move(map);
    }
}

// Takes the value if the header belongs to this field, and tells whether it did. Both id and type
// must agree: a known id with another type returns false with nothing consumed, so that read can
// skip the value by the type actually sent.
template <typename C, AtFieldKind K, typename E>
bool readIfMatch(C& object, std::uint32_t& isset, AtProtocol& protocol, const AtField<C, K, E>& field, AtType type,
                 std::int16_t id) {
    if (id != field.id || type != atWireType(K)) {
        return false;
    }
    readValue<K, E>(protocol, object.*field.member);
    // The bit is set after the value has been read, so a read that throws does not mark the field
    // as set.
    isset |= field.bit;
    return true;
}
// The entry that ends the table matches no header, which lets the fold in read pass over it
// without a special case.
template <typename C>
bool readIfMatch(C&, std::uint32_t&, AtProtocol&, const AtFieldEnd&, AtType, std::int16_t) {
    return false;
}

// Writes the value alone, without a field header. For the optional kinds the slot must hold a
// value, since it is dereferenced unchecked; writeField makes sure of that. The name serves just
// for the message when a container is too large.
template <AtFieldKind K, typename E>
void writeValue(AtProtocol& protocol, const AtFieldStorage_t<K, E>& slot, const char* name) {
    if constexpr (K == AtFieldKind::String) {
        protocol.writeString(*slot);
    } else if constexpr (K == AtFieldKind::Binary) {
        protocol.writeBinary(*slot);
    } else if constexpr (K == AtFieldKind::I32 || K == AtFieldKind::Enum) {
        protocol.writeI32(slot);
    } else if constexpr (K == AtFieldKind::I64) {
        protocol.writeI64(slot);
    } else if constexpr (K == AtFieldKind::Double) {
        protocol.writeDouble(slot);
    } else if constexpr (K == AtFieldKind::Bool) {
        protocol.writeBool(slot);
    } else if constexpr (K == AtFieldKind::Struct) {
        slot->write(protocol);
    } else if constexpr (K == AtFieldKind::List) {
        protocol.writeListBegin(AtType::Struct, containerSize(*slot, name));
        for (const auto& element : *slot) {
            element.write(protocol);
        }
        protocol.writeListEnd();
    } else if constexpr (K == AtFieldKind::Map) {
        protocol.writeMapBegin(AtType::String, AtType::Struct, containerSize(*slot, name));
        for (const auto& [key, value] : *slot) {
            protocol.writeString(key);
            value.write(protocol);
        }
        protocol.writeMapEnd();
    } else {
        protocol.writeMapBegin(AtType::String, AtType::I32, containerSize(*slot, name));
        for (const auto& [key, value] : *slot) {
            protocol.writeString(key);
            // The cast loses nothing, because writeField ran checkWritable over the same map
            // first.
            protocol.writeI32(static_cast<std::int32_t>(value));
        }
        protocol.writeMapEnd();
    }
}

// A number of the map of numbers that does not fit 32 bits is refused before any byte of
// the field is written, rather than cut to its low bits.
template <AtFieldKind K, typename E>
void checkWritable(const AtFieldStorage_t<K, E>& slot, const char* name) {
    if constexpr (K == AtFieldKind::NumberMap) {
        for (const auto& [key, value] : *slot) {
            // The limits themselves pass: 2147483647 is written, 2147483648 is refused.
            if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
                // The cast to long long matches %lld on platforms where std::int64_t is a plain
                // long.
                throw AtProtocolException(fnd::stringFormat("Value %lld of '%s' key '%s' does not fit 32 bits",
                                                            static_cast<long long>(value), name, key.c_str()));
            }
        }
    }
}

// Tells at compile time whether a slot can be empty. Plain numbers and booleans cannot, so for
// them the isset bit alone decides whether writeField writes.
template <typename T>
constexpr bool isOptional = false;
template <typename T>
constexpr bool isOptional<std::optional<T>> = true;

// Writes a field's header, value and end, or nothing at all when the field is not set.
template <typename C, AtFieldKind K, typename E>
void writeField(const C& object, std::uint32_t isset, AtProtocol& protocol, const AtField<C, K, E>& field) {
    const auto& slot = object.*field.member;
    if ((isset & field.bit) == 0) {
        return;
    }
    if constexpr (isOptional<std::remove_cvref_t<decltype(slot)>>) {
        // A field can be marked as set and yet hold no value. It is left out here, before its
        // header is written, as writeValue would dereference the empty optional.
        if (!slot) {
            return;
        }
    }
    checkWritable<K, E>(slot, field.name);
    protocol.writeFieldBegin(field.name, atWireType(K), field.id);
    writeValue<K, E>(protocol, slot, field.name);
    protocol.writeFieldEnd();
}
template <typename C>
void writeField(const C&, std::uint32_t, AtProtocol&, const AtFieldEnd&) {}

// Gives one value as text for description. It looks at the slot and not at the isset bit, so a
// number that was never set shows whatever the slot holds.
template <AtFieldKind K, typename E>
std::string describeValue(const AtFieldStorage_t<K, E>& slot) {
    if constexpr (K == AtFieldKind::String) {
        return "\"" + (slot ? *slot : std::string("(null)")) + "\"";
    } else if constexpr (K == AtFieldKind::Binary) {
        return slot ? "<" + fnd::hexString(*slot) + ">" : std::string("(null)");
    } else if constexpr (K == AtFieldKind::I32 || K == AtFieldKind::Enum || K == AtFieldKind::Bool) {
        // The cast brings the three kinds to one type for to_string, so a boolean shows as 1 or 0.
        return std::to_string(static_cast<int>(slot));
    } else if constexpr (K == AtFieldKind::I64) {
        return std::to_string(slot);
    } else if constexpr (K == AtFieldKind::Double) {
        return fnd::stringFormat("%f", slot);
    } else if constexpr (K == AtFieldKind::Struct) {
        return slot ? slot->description() : std::string("(null)");
    } else if constexpr (K == AtFieldKind::List) {
        if (!slot) {
            return "(null)";
        }
        std::string text = "(";
        for (std::size_t i = 0; i < slot->size(); ++i) {
            // The separator goes before each element but the first, giving "(a, b)", and "()" for
            // an empty list.
            text += (i ? ", " : "") + (*slot)[i].description();
        }
        return text + ")";
    } else {
        if (!slot) {
            return "(null)";
        }
        std::string text = "{";
        for (const auto& [key, value] : *slot) {
            if constexpr (K == AtFieldKind::Map) {
                text += key + " = " + value.description() + "; ";
            } else {
                // Here the separator follows every entry, so two entries read "{a = 1; b = 2; }".
                text += key + " = " + std::to_string(value) + "; ";
            }
        }
        return text + "}";
    }
}

// Stores one value under its field name. The number kinds must be settled first by if constexpr:
// the plain test of !slot after them means "empty" for an optional, but would mean "zero" for a
// number.
template <AtFieldKind K, typename E>
void encodeValue(fnd::KeyedArchiver& archiver, const AtFieldStorage_t<K, E>& slot, const char* key) {
    if constexpr (K == AtFieldKind::I32) {
        archiver.encodeInt32(slot, key);
    } else if constexpr (K == AtFieldKind::Enum) {
        archiver.encodeInteger(slot, key);
    } else if constexpr (K == AtFieldKind::I64) {
        archiver.encodeInt64(slot, key);
    } else if constexpr (K == AtFieldKind::Double) {
        archiver.encodeDouble(slot, key);
    } else if constexpr (K == AtFieldKind::Bool) {
        archiver.encodeBool(slot, key);
    } else if (!slot) {
        // An empty slot of a set field is stored as nil rather than left out, and decodeValue
        // turns nil back into an empty slot. The branches below can therefore dereference the
        // slot.
        archiver.encodeObject(fnd::ArchiveValue(), key);
    } else if constexpr (K == AtFieldKind::String || K == AtFieldKind::Binary) {
        archiver.encodeObject(fnd::ArchiveValue(*slot), key);
    } else if constexpr (K == AtFieldKind::Struct) {
        archiver.encodeObject(fnd::archiveObject(*slot), key);
    } else if constexpr (K == AtFieldKind::List) {
        fnd::ArchiveValue::Array array;
        array.reserve(slot->size());
        for (const auto& element : *slot) {
            array.push_back(fnd::archiveObject(element));
        }
        archiver.encodeObject(fnd::ArchiveValue(std::move(array)), key);
    } else {
        fnd::ArchiveValue::Dictionary dictionary;
        for (const auto& [name, value] : *slot) {
            if constexpr (K == AtFieldKind::Map) {
                dictionary.emplace(name, fnd::archiveObject(value));
            } else {
                // The archive takes the number as the 64-bit value it is in memory, so the 32-bit
                // check made for the wire is not applied here.
                dictionary.emplace(name, fnd::ArchiveValue(value));
            }
        }
        archiver.encodeObject(fnd::ArchiveValue(std::move(dictionary)), key);
    }
}

// The reverse of encodeValue. A value of the wrong type is reported to the unarchiver under the
// field's key, and the slot is then left as it was.
template <AtFieldKind K, typename E>
void decodeValue(fnd::KeyedUnarchiver& unarchiver, AtFieldStorage_t<K, E>& slot, const char* key) {
    if constexpr (K == AtFieldKind::I32) {
        slot = unarchiver.decodeInt32ForKey(key);
    } else if constexpr (K == AtFieldKind::Enum) {
        // The native integer entry; a value beyond 32 bits cannot be an enumeration value.
        const std::int64_t value = unarchiver.decodeIntegerForKey(key);
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
            unarchiver.failForKey(key, "the value does not fit 32 bits");
        } else {
            slot = static_cast<std::int32_t>(value);
        }
    } else if constexpr (K == AtFieldKind::I64) {
        slot = unarchiver.decodeInt64ForKey(key);
    } else if constexpr (K == AtFieldKind::Double) {
        slot = unarchiver.decodeDoubleForKey(key);
    } else if constexpr (K == AtFieldKind::Bool) {
        slot = unarchiver.decodeBoolForKey(key);
    } else {
        const fnd::ArchiveValue& value = unarchiver.decodeObjectForKey(key);
        if (value.isNil()) {
            slot.reset();
            return;
        }
        if constexpr (K == AtFieldKind::String) {
            if (value.text()) {
                slot = *value.text();
                return;
            }
        } else if constexpr (K == AtFieldKind::Binary) {
            if (value.bytes()) {
                slot = *value.bytes();
                return;
            }
        } else if constexpr (K == AtFieldKind::Struct) {
            slot = fnd::unarchiveObject<E>(value, unarchiver, key);
            return;
        } else if constexpr (K == AtFieldKind::List) {
            if (const auto* array = value.array()) {
                std::vector<E> list;
                list.reserve(array->size());
                for (const auto& element : *array) {
                    auto decoded = fnd::unarchiveObject<E>(element, unarchiver, key);
                    // One element that cannot be decoded gives up the whole list, and the slot is
                    // not touched, so no shortened list is stored.
                    if (!decoded) {
                        return;
                    }
                    list.push_back(std::move(*decoded));
                }
                slot = std::move(list);
                return;
            }
        } else {
            if (const auto* dictionary = value.dictionary()) {
                typename AtFieldStorage_t<K, E>::value_type map;
                for (const auto& [name, element] : *dictionary) {
                    if constexpr (K == AtFieldKind::Map) {
                        auto decoded = fnd::unarchiveObject<E>(element, unarchiver, key);
                        if (!decoded) {
                            return;
                        }
                        map.emplace(name, std::move(*decoded));
                    } else {
                        if (!element.integer()) {
                            unarchiver.failForKey(key, "a value is not an integer");
                            return;
                        }
                        map.emplace(name, *element.integer());
                    }
                }
                slot = std::move(map);
                return;
            }
        }
        // Reached just when the stored value has another type, since each branch above returns
        // once it has recognised its own.
        unarchiver.failForKey(key, "the value is of another type");
    }
}

// Values compare by hand: optional structures are compared through their own operator==.
template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}
// Two empty values are equal, and an empty one differs from any held value. The order of the tests
// matters: *a and *b are reached when both are known to hold something.
template <typename T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

} // namespace atengine

// Reads fields in whatever order they arrive until the Stop marker. Bits are added to the object's
// mask and none are cleared, so reading into an object already in use keeps its earlier fields
// unless they are sent again.
template <typename C>
void AtStructEngine::read(C& object, AtProtocol& protocol) {
    protocol.readStructBegin(nullptr);
    for (;;) {
        AtType type = AtType::Stop;
        std::int16_t id = 0;
        protocol.readFieldBegin(nullptr, &type, &id);
        if (type == AtType::Stop) {
            break;
        }
        // The fold with || ends at the first field that takes the value, so its bytes are consumed
        // once.
        const bool taken = std::apply(
            [&](const auto&... field) {
                return (atengine::readIfMatch(object, object.m_atIsset, protocol, field, type, id) || ...);
            },
            C::atFields());
        // A field nobody took, by id or by type, must still be read past; otherwise the next
        // readFieldBegin would start inside its value.
        if (!taken) {
            AtProtocolUtil::skipType(type, protocol);
        }
        protocol.readFieldEnd();
    }
    protocol.readStructEnd();
}

// Writes the set fields in table order without checking required ones; a caller that needs the
// check runs validate first.
template <typename C>
void AtStructEngine::write(const C& object, AtProtocol& protocol) {
    protocol.writeStructBegin(C::kSchemaName);
    std::apply([&](const auto&... field) { (atengine::writeField(object, object.m_atIsset, protocol, field), ...); },
               C::atFields());
    // This is the marker that ends the loop in read.
    protocol.writeFieldStop();
    protocol.writeStructEnd();
}

// Throws for the first required field in table order whose bit is not set. It looks at this
// object's bits alone and does not descend into nested structures.
template <typename C>
void AtStructEngine::validate(const C& object) {
    std::apply(
        [&](const auto&... field) {
            auto check = [&](const auto& f) {
                // The end entry is left out at compile time, before any field property is asked of
                // it.
                if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f)>, AtFieldEnd>) {
                    if (f.required && (object.m_atIsset & f.bit) == 0) {
                        throw AtProtocolException::exceptionWithName(
                            kAtProtocolExceptionName, std::string("Required field '") + f.name + "' is not set.");
                    }
                }
            };
            (check(field), ...);
        },
        C::atFields());
}

template <typename C>
std::string AtStructEngine::description(const C& object) {
    std::string text = std::string(C::kSchemaName) + "(";
    bool first = true;
    std::apply(
        [&](const auto&... field) {
            auto describe = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (!std::is_same_v<F, AtFieldEnd>) {
                    // Fields follow one another with a bare comma: a structure S with a = 1 and
                    // text b = x gives S(a:1,b:"x").
                    text += (first ? "" : ",") + std::string(f.name) + ":" +
                            atengine::describeValue<F::kind, typename F::Element>(object.*f.member);
                    first = false;
                }
            };
            (describe(field), ...);
        },
        C::atFields());
    return text + ")";
}

template <typename C>
void AtStructEngine::encode(const C& object, fnd::KeyedArchiver& archiver) {
    std::apply(
        [&](const auto&... field) {
            auto encode = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (!std::is_same_v<F, AtFieldEnd>) {
                    // An unset field gets no key at all, and the missing key is how decode knows
                    // to leave its bit clear.
                    if (object.m_atIsset & f.bit) {
                        atengine::encodeValue<F::kind, typename F::Element>(archiver, object.*f.member, f.name);
                    }
                }
            };
            (encode(field), ...);
        },
        C::atFields());
}

// Builds an object from the keys present in the archive. Required fields are not checked here.
template <typename C>
C AtStructEngine::decode(fnd::KeyedUnarchiver& unarchiver) {
    C object;
    object.m_atIsset = 0; // decoding starts from nothing set, without the plain constructor's presets
    std::apply(
        [&](const auto&... field) {
            auto decode = [&](const auto& f) {
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (!std::is_same_v<F, AtFieldEnd>) {
                    if (unarchiver.containsValueForKey(f.name)) {
                        atengine::decodeValue<F::kind, typename F::Element>(unarchiver, object.*f.member, f.name);
                        // The bit follows the presence of the key, so a field archived as nil
                        // comes back set and empty, just as it was encoded.
                        object.m_atIsset |= f.bit;
                    }
                }
            };
            (decode(field), ...);
        },
        C::atFields());
    return object;
}

template <typename C>
bool AtStructEngine::equal(const C& a, const C& b) {
    // Being set counts as part of the value: a field explicitly set to 0 differs from one left
    // unset at 0.
    if (a.m_atIsset != b.m_atIsset) {
        return false;
    }
    return std::apply(
        [&](const auto&... field) {
            auto sameField = [&](const auto& f) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(f)>, AtFieldEnd>) {
                    // True is neutral in the && fold below, so the end entry does not affect the
                    // result.
                    return true;
                } else {
                    return atengine::same(a.*f.member, b.*f.member);
                }
            };
            return (sameField(field) && ...);
        },
        C::atFields());
}
