#pragma once

#include "platform/foundation/Object.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fnd {

class Array;
class MutableArray;

// Immutable UTF-8 text; the bytes live in the same allocation as the object.
class String final : public Object {
public:
    static Ref<String> create(std::string_view utf8);
    // The one shared empty string.
    static String* empty();

    std::string_view utf8() const { return { m_bytes, m_length }; }
    size_t length() const { return m_length; }
    // Orders by Unicode code point (byte order of UTF-8).
    int compare(const String& other) const;

    const char* className() const override { return "NSString"; }
    uint64_t hash() const override { return hashBytes(m_bytes, m_length); }
    bool isEqual(const Object& other) const override;
    std::string description() const override { return std::string(utf8()); }

    // The hash every String of these bytes has.
    static uint64_t hashBytes(const char* bytes, size_t length);

    static void operator delete(void* block) { ::operator delete(block); }

private:
    explicit String(size_t length) : m_length(length) {}

    size_t m_length;
    char m_bytes[1]; // m_length bytes and a terminating zero
};

// A number holding a signed or unsigned 64-bit integer, or a double, with the one-character
// type code of the C type it was made from ('q' long long, 'Q' unsigned long long, 'i' int,
// 'd' double, 'f' float, 'c' char and the booleans).
class Number final : public Object {
public:
    static Ref<Number> numberWithLongLong(long long value);
    static Ref<Number> numberWithUnsignedLongLong(unsigned long long value);
    static Ref<Number> numberWithInt(int value);
    static Ref<Number> numberWithChar(char value);
    static Ref<Number> numberWithDouble(double value);
    static Ref<Number> numberWithFloat(float value);
    // The two shared boolean objects.
    static Number* yes();
    static Number* no();
    static Ref<Number> numberWithBool(bool value) { return Ref<Number>::retain(value ? yes() : no()); }

    char objCType() const { return m_type; }
    // Fetches the value in the asked type; false when it cannot be represented exactly
    // (an unsigned value above the signed range, a fraction as an integer, ...). The integer
    // getters are inline: writers of long lists of numbers call them for every element.
    bool getSignedValue(int64_t* value) const {
        if (isFloatingPoint()) {
            return signedFromDouble(value);
        }
        if (isUnsigned() && m_unsigned > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        *value = m_signed;
        return true;
    }
    bool getUnsignedValue(uint64_t* value) const {
        if (isFloatingPoint()) {
            return unsignedFromDouble(value);
        }
        if (!isUnsigned() && m_signed < 0) {
            return false;
        }
        *value = m_unsigned;
        return true;
    }
    bool getDoubleValue(double* value) const;
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    double doubleValue() const;
    bool isUnsigned() const {
        return m_type == 'Q' || m_type == 'L' || m_type == 'I' || m_type == 'S' || m_type == 'C' || m_type == 'B';
    }
    bool isFloatingPoint() const { return m_type == 'd' || m_type == 'f'; }

    const char* className() const override { return "NSNumber"; }
    uint64_t hash() const override;
    bool isEqual(const Object& other) const override;
    std::string description() const override;

private:
    Number(char type) : m_type(type) {}
    bool signedFromDouble(int64_t* value) const;
    bool unsignedFromDouble(uint64_t* value) const;

    char m_type;
    union {
        int64_t m_signed;
        uint64_t m_unsigned;
        double m_double;
    };
};

// The one null object.
class Null final : public Object {
public:
    static Null* null();
    const char* className() const override { return "NSNull"; }
    std::string description() const override { return "<null>"; }

private:
    Null() = default;
};

struct Range {
    uint64_t location { 0 };
    uint64_t length { 0 };
};

// State of one fast enumeration: `state` is the enumerated collection's own counter,
// `itemsPtr` points at the delivered objects, `mutationsPtr` at a value that changes when
// the collection is mutated.
struct FastEnumerationState {
    uint64_t state { 0 };
    Object** itemsPtr { nullptr };
    const uint64_t* mutationsPtr { nullptr };
    uint64_t extra[5] {};
};

// Raises NSGenericException: the collection changed between two batches of an enumeration.
[[noreturn]] void enumerationMutation(const Object* collection);

// An ordered collection. Elements are never null. objectAtIndex returns a borrowed pointer,
// valid while the array holds the element.
class Array : public Object {
public:
    static Ref<Array> arrayWithObjects(std::vector<Ref<Object>> objects);

    virtual uint64_t count() const = 0;
    virtual Object* objectAtIndex(uint64_t index) const = 0;
    // Copies borrowed pointers of the range into the buffer.
    virtual void getObjects(Object** buffer, Range range) const;
    // Delivers up to `length` elements from the state's counter on; 0 at the end. A call with
    // length 0 only sets up the state's pointers.
    virtual uint64_t countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const;
    // An immutable array with the same elements (the array itself when it is immutable).
    virtual Ref<Array> copy() const;
    virtual Ref<MutableArray> mutableCopy() const;

    const char* className() const override { return "NSArray"; }
    uint64_t hash() const override { return count(); }
    bool isEqual(const Object& other) const override;
    std::string description() const override;
};

class MutableArray : public Array {
public:
    static Ref<MutableArray> array();

    virtual void insertObject(Object* object, uint64_t index) = 0;
    virtual void removeObjectAtIndex(uint64_t index) = 0;
    virtual void replaceObjectAtIndex(uint64_t index, Object* object) = 0;
    void addObject(Object* object) { insertObject(object, count()); }

    Ref<Array> copy() const override;
    const char* className() const override { return "NSMutableArray"; }
};

class Enumerator : public Object {
public:
    // The next object, or none once the enumeration is over.
    virtual Ref<Object> nextObject() = 0;
    // Every object that nextObject has not returned yet.
    virtual Ref<Array> allObjects();
    const char* className() const override { return "NSEnumerator"; }
};

class MutableDictionary;

// Key/value pairs; keys compare by isEqual and hash. Keys and values are never null.
class Dictionary : public Object {
public:
    static Ref<Dictionary> dictionaryWithPairs(std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs);

    virtual uint64_t count() const = 0;
    // A borrowed pointer to the value, or null.
    virtual Object* objectForKey(const Object* key) const = 0;
    virtual Ref<Enumerator> keyEnumerator() const = 0;
    // Fast enumeration over the keys.
    virtual uint64_t countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const = 0;
    // Writes borrowed pointers to every value and key; either buffer may be null.
    virtual void getObjectsAndKeys(Object** objects, Object** keys) const;
    virtual Ref<Dictionary> copy() const;
    virtual Ref<MutableDictionary> mutableCopy() const;

    Object* objectForKey(std::string_view key) const;
    Ref<Array> allKeys() const;

    const char* className() const override { return "NSDictionary"; }
    uint64_t hash() const override { return count(); }
    bool isEqual(const Object& other) const override;
    std::string description() const override;
};

class MutableDictionary : public Dictionary {
public:
    static Ref<MutableDictionary> dictionary();

    // Stores a copy of the key (see copyKey) with the retained value.
    virtual void setObject(Object* object, Object* key) = 0;
    virtual void removeObjectForKey(const Object* key) = 0;

    Ref<Dictionary> copy() const override;
    const char* className() const override { return "NSMutableDictionary"; }
};

// The copy a dictionary keeps of a key: immutable objects are their own copy; a mutable
// array or dictionary is copied to an immutable one.
Ref<Object> copyKey(Object* key);

// Convenience for building values in C++.
inline Ref<Object> str(std::string_view text) {
    return String::create(text);
}

} // namespace fnd
