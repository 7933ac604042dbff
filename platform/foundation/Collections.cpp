// The platform's value classes and its plain collections.
//
// Design notes:
// 1. String keeps its bytes in its own allocation (one allocation per string).
// 2. Array, MutableArray, Dictionary and MutableDictionary are interfaces; the factories
//    hand out the plain implementations below, and other components (such as a codec with
//    collections of its own) may implement them too. Copies of a mutable collection are
//    plain immutable ones.
// 3. Every plain mutable collection counts its mutations, so fast enumeration can tell
//    that the collection changed under it.

#include "platform/foundation/Collections.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

namespace fnd {

// ---- String

Ref<String> String::create(std::string_view utf8) {
    // The one-byte m_bytes array in sizeof(String) already pays for the terminating zero, so only
    // the text length is added. For "abc" the block is sizeof(String) + 3 bytes and the zero goes
    // to m_bytes[3].
    void* block = ::operator new(sizeof(String) + utf8.size());
    auto* string = new (block) String(utf8.size());
    // An empty view may carry a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!utf8.empty()) {
        std::memcpy(string->m_bytes, utf8.data(), utf8.size());
    }
    string->m_bytes[utf8.size()] = 0;
    return Ref<String>::adopt(string);
}

String* String::empty() {
    // The reference is leaked on purpose of lifetime: the string is created on the first call and
    // stays valid until the process ends, so callers can hold the bare pointer.
    static String* s_empty = create("").leak();
    return s_empty;
}

int String::compare(const String& other) const {
    // memcmp compares bytes as unsigned, which gives UTF-8 its code point order. If the common
    // part is equal, the shorter string comes first: "ab" against "abc" ties over 2 bytes, then 2
    // < 3 answers -1.
    size_t common = std::min(m_length, other.m_length);
    int order = common ? std::memcmp(m_bytes, other.m_bytes, common) : 0;
    if (order != 0) {
        return order < 0 ? -1 : 1;
    }
    return m_length == other.m_length ? 0 : (m_length < other.m_length ? -1 : 1);
}

bool String::isEqual(const Object& other) const {
    if (this == &other) {
        return true;
    }
    auto* string = dynamic_cast<const String*>(&other);
    // The length test must come first, since memcmp reads m_length bytes from both strings. Zero
    // bytes inside the text are compared like others.
    return string && string->m_length == m_length && std::memcmp(string->m_bytes, m_bytes, m_length) == 0;
}

uint64_t String::hashBytes(const char* bytes, size_t length) {
    // FNV-1a: short keys dominate, and it needs no alignment.
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would disturb the upper bits. The multiplication wraps modulo 2^64. Empty input returns
        // the starting value unchanged.
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    }
    return hash;
}

// ---- Number

Ref<Number> Number::numberWithLongLong(long long value) {
    auto* number = new Number('q');
    number->m_signed = value;
    return Ref<Number>::adopt(number);
}

Ref<Number> Number::numberWithUnsignedLongLong(unsigned long long value) {
    auto* number = new Number('Q');
    number->m_unsigned = value;
    return Ref<Number>::adopt(number);
}

Ref<Number> Number::numberWithInt(int value) {
    auto number = numberWithLongLong(value);
    // The value stays in the 64-bit signed member; only the type code is narrowed, so the integer
    // getters work the same for every signed type.
    number->m_type = 'i';
    return number;
}

Ref<Number> Number::numberWithChar(char value) {
    auto number = numberWithLongLong(value);
    number->m_type = 'c';
    return number;
}

Ref<Number> Number::numberWithDouble(double value) {
    auto* number = new Number('d');
    number->m_double = value;
    return Ref<Number>::adopt(number);
}

Ref<Number> Number::numberWithFloat(float value) {
    auto number = numberWithDouble(value);
    number->m_type = 'f';
    return number;
}

Number* Number::yes() {
    // Booleans are numbers of type 'c' holding 1 or 0. The shared object is leaked so that the
    // bare pointer stays valid for the whole run.
    static Number* s_yes = numberWithChar(1).leak();
    return s_yes;
}

Number* Number::no() {
    static Number* s_no = numberWithChar(0).leak();
    return s_no;
}

bool Number::signedFromDouble(int64_t* value) const {
    // The range is tested before the cast because converting an out-of-range double is undefined.
    // Writing it as a negated "inside" test also rejects NaN. The upper bound 2^63 is excluded: it
    // is one above INT64_MAX, which a double cannot hold exactly. So 3.0 gives 3, while 3.5 fails
    // the trunc test and leaves *value untouched.
    if (!(m_double >= -9223372036854775808.0 && m_double < 9223372036854775808.0) || m_double != std::trunc(m_double)) {
        return false;
    }
    *value = static_cast<int64_t>(m_double);
    return true;
}

bool Number::unsignedFromDouble(uint64_t* value) const {
    // As in signedFromDouble, with 0 included and 2^64 excluded. Any value below zero fails here,
    // even -0.5.
    if (!(m_double >= 0 && m_double < 18446744073709551616.0) || m_double != std::trunc(m_double)) {
        return false;
    }
    *value = static_cast<uint64_t>(m_double);
    return true;
}

bool Number::getDoubleValue(double* value) const {
    if (isFloatingPoint()) {
        *value = m_double;
    } else if (isUnsigned()) {
        *value = static_cast<double>(m_unsigned);
    } else {
        *value = static_cast<double>(m_signed);
    }
    return true;
}

long long Number::longLongValue() const {
    if (isFloatingPoint()) {
        int64_t value = 0;
        // Whole doubles in range come from the exact getter; one with a fraction fails there and
        // is truncated towards zero by the cast, so 2.7 gives 2.
        return getSignedValue(&value) ? value : static_cast<long long>(m_double);
    }
    return m_signed;
}

unsigned long long Number::unsignedLongLongValue() const {
    // Integers are returned as their stored bits without a range check, so a number made from -1
    // reads as 2^64 - 1. Use getUnsignedValue to have negative values refused.
    return isFloatingPoint() ? static_cast<unsigned long long>(m_double) : m_unsigned;
}

double Number::doubleValue() const {
    double value = 0;
    getDoubleValue(&value);
    return value;
}

uint64_t Number::hash() const {
    int64_t whole = 0;
    // Whole values in the signed range hash by their integer value whatever their type: 1, 1.0 and
    // the shared yes() all hash to 1, as they must because isEqual calls them equal.
    if (getSignedValue(&whole)) {
        return static_cast<uint64_t>(whole);
    }
    if (!isFloatingPoint()) {
        return m_unsigned;
    }
    uint64_t bits = 0;
    // Doubles with no signed integer form, such as 0.5, hash by their bit pattern.
    std::memcpy(&bits, &m_double, sizeof bits);
    return bits;
}

bool Number::isEqual(const Object& other) const {
    auto* number = dynamic_cast<const Number*>(&other);
    if (!number) {
        return false;
    }
    // Once either side is floating point, both are compared as doubles, so the integer 2 equals
    // 2.0.
    if (isFloatingPoint() || number->isFloatingPoint()) {
        return doubleValue() == number->doubleValue();
    }
    // The signed and unsigned members share their bits, so -1 and 2^64 - 1 would look identical in
    // the final comparison. With mixed signedness, a set top bit on either side means the values
    // differ. Numbers of the same signedness skip this and compare by bits alone.
    if (isUnsigned() != number->isUnsigned() && (m_signed < 0 || number->m_signed < 0)) {
        return false;
    }
    return m_unsigned == number->m_unsigned;
}

std::string Number::description() const {
    if (isFloatingPoint()) {
        // Seventeen significant digits are enough to read the same double back, at the price of
        // text like 0.10000000000000001 for 0.1.
        return format("%.17g", m_double);
    }
    return isUnsigned() ? std::to_string(m_unsigned) : std::to_string(m_signed);
}

// ---- Null

Null* Null::null() {
    // isNull checks by pointer rely on there being a single instance; the private constructor
    // keeps others from being made, and this one is never released.
    static Null* s_null = new Null();
    return s_null;
}

void enumerationMutation(const Object* collection) {
    raise(kGenericException, format("*** Collection <%s: %p> was mutated while being enumerated.",
                                    collection->className(), static_cast<const void*>(collection)));
}

namespace {

// `self` serves only to name the class in the message, and `bound` is the element count. The casts
// match %lu, since uint64_t is not unsigned long on every platform.
[[noreturn]] void raiseBeyondBounds(const Object* self, const char* selector, uint64_t index, uint64_t bound) {
    raise(kRangeException, format("*** -[%s %s]: index (%lu) beyond bounds (%lu)", self->className(), selector,
                                  static_cast<unsigned long>(index), static_cast<unsigned long>(bound)));
}

// Storage and primitives shared by the two plain arrays.
struct ArrayStorage {
    std::vector<Ref<Object>> objects;
    // Enumerations get a pointer to this counter, not its value, so it must stay at a fixed
    // address and grow with each change made through the owning collection.
    uint64_t mutations { 1 };

    Object* at(const Object* self, uint64_t index) const {
        if (index >= objects.size()) {
            raiseBeyondBounds(self, "objectAtIndex:", index, objects.size());
        }
        return objects[index].get();
    }
    uint64_t enumerate(FastEnumerationState& state, Object** buffer, uint64_t length) const {
        // A caller notices a mutation by comparing the value behind mutationsPtr between batches.
        // The pointer refers into this storage, so the state must not be used after the collection
        // is gone.
        if (state.state == 0) {
            state.mutationsPtr = &mutations;
        }
        state.itemsPtr = buffer;
        uint64_t delivered = 0;
        // state.state is the index of the next element and carries over between calls. With 5
        // elements and a buffer of 2, successive calls deliver 2, 2, 1 and then 0. The buffer
        // receives borrowed pointers.
        while (delivered < length && state.state < objects.size()) {
            buffer[delivered++] = objects[state.state++].get();
        }
        return delivered;
    }
};

class PlainArray final : public Array {
public:
    explicit PlainArray(std::vector<Ref<Object>> objects) { m_storage.objects = std::move(objects); }
    uint64_t count() const override { return m_storage.objects.size(); }
    Object* objectAtIndex(uint64_t index) const override { return m_storage.at(this, index); }
    uint64_t countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const override {
        return m_storage.enumerate(state, buffer, length);
    }
    // Nothing can change this array after construction, so another reference serves as the copy.
    // The const_cast is needed only because Ref holds a non-const pointer.
    Ref<Array> copy() const override { return Ref<Array>::retain(const_cast<PlainArray*>(this)); }

private:
    ArrayStorage m_storage;
};

class PlainMutableArray final : public MutableArray {
public:
    explicit PlainMutableArray(std::vector<Ref<Object>> objects) { m_storage.objects = std::move(objects); }
    uint64_t count() const override { return m_storage.objects.size(); }
    Object* objectAtIndex(uint64_t index) const override { return m_storage.at(this, index); }
    uint64_t countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const override {
        return m_storage.enumerate(state, buffer, length);
    }
    void insertObject(Object* object, uint64_t index) override {
        if (!object) {
            raise(kInvalidArgumentException,
                  format("*** -[%s insertObject:atIndex:]: object cannot be nil", className()));
        }
        // An index equal to the count is allowed and appends; addObject depends on that.
        if (index > count()) {
            raiseBeyondBounds(this, "insertObject:atIndex:", index, count());
        }
        m_storage.objects.insert(m_storage.objects.begin() + static_cast<std::ptrdiff_t>(index),
                                 Ref<Object>::retain(object));
        // The count is raised only after the insertion, so a call that raised an exception above
        // leaves it alone.
        ++m_storage.mutations;
    }
    void removeObjectAtIndex(uint64_t index) override {
        if (index >= count()) {
            raiseBeyondBounds(this, "removeObjectAtIndex:", index, count());
        }
        m_storage.objects.erase(m_storage.objects.begin() + static_cast<std::ptrdiff_t>(index));
        ++m_storage.mutations;
    }
    void replaceObjectAtIndex(uint64_t index, Object* object) override {
        if (!object) {
            raise(kInvalidArgumentException,
                  format("*** -[%s replaceObjectAtIndex:withObject:]: object cannot be nil", className()));
        }
        if (index >= count()) {
            raiseBeyondBounds(this, "replaceObjectAtIndex:withObject:", index, count());
        }
        m_storage.objects[index] = Ref<Object>::retain(object);
        // Replacing counts as a mutation although the number of elements is unchanged, so an
        // enumeration in progress will notice it.
        ++m_storage.mutations;
    }

private:
    ArrayStorage m_storage;
};

// Hashing and equality go through the objects' virtual methods, so a lookup succeeds with any
// equal key, not just the stored object. This requires equal keys to have equal hashes.
struct KeyHash {
    size_t operator()(const Object* key) const { return static_cast<size_t>(key->hash()); }
};
struct KeyEqual {
    bool operator()(const Object* a, const Object* b) const { return a == b || a->isEqual(*b); }
};

// Pairs in a vector (the enumeration order) with an index from key to position.
struct DictionaryStorage {
    std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs;
    // The map's keys are borrowed from the Refs in `pairs`. Growing the vector moves the Refs but
    // not the objects, so the pointers hold; a key must leave the map before its pair is released.
    std::unordered_map<const Object*, size_t, KeyHash, KeyEqual> index;
    uint64_t mutations { 1 };

    void set(Ref<Object> key, Ref<Object> value) {
        auto found = index.find(key.get());
        if (found != index.end()) {
            // An existing key keeps its stored object and its position in the enumeration order;
            // only the value changes, and the key passed in is dropped.
            pairs[found->second].second = std::move(value);
            return;
        }
        pairs.emplace_back(std::move(key), std::move(value));
        // The index takes its pointer from the stored pair because `key` has been moved from by
        // now.
        index.emplace(pairs.back().first.get(), pairs.size() - 1);
    }
    void remove(const Object* key) {
        auto found = index.find(key);
        if (found == index.end()) {
            return;
        }
        size_t position = found->second;
        // The entry goes first, while the key it points at is still owned by its pair.
        index.erase(found);
        // The last pair fills the gap, which avoids shifting the rest but changes the order.
        // Removing B from A, B, C, D moves D to position 1, updates its index entry from 3 to 1
        // and leaves A, D, C. When the removed pair is the last one, there is nothing to move.
        if (position + 1 != pairs.size()) {
            pairs[position] = std::move(pairs.back());
            index[pairs[position].first.get()] = position;
        }
        pairs.pop_back();
    }
    Object* find(const Object* key) const {
        if (!key) {
            return nullptr;
        }
        auto found = index.find(key);
        return found == index.end() ? nullptr : pairs[found->second].second.get();
    }
    uint64_t enumerate(FastEnumerationState& state, Object** buffer, uint64_t length) const {
        if (state.state == 0) {
            state.mutationsPtr = &mutations;
        }
        state.itemsPtr = buffer;
        uint64_t delivered = 0;
        while (delivered < length && state.state < pairs.size()) {
            buffer[delivered++] = pairs[state.state++].first.get();
        }
        return delivered;
    }
};

// Walks an array of keys taken when the enumerator was made, so later changes to the dictionary
// neither show up nor disturb it. Past the end it keeps returning null.
class PlainKeyEnumerator final : public Enumerator {
public:
    explicit PlainKeyEnumerator(Ref<Array> keys) : m_keys(std::move(keys)) {}
    Ref<Object> nextObject() override {
        if (m_next >= m_keys->count()) {
            return nullptr;
        }
        return Ref<Object>::retain(m_keys->objectAtIndex(m_next++));
    }

private:
    Ref<Array> m_keys;
    uint64_t m_next { 0 };
};

// Keys come out in the order of `pairs`, the same order that fast enumeration uses.
Ref<Array> keysOf(const DictionaryStorage& storage) {
    std::vector<Ref<Object>> keys;
    keys.reserve(storage.pairs.size());
    for (const auto& pair : storage.pairs) {
        keys.push_back(pair.first);
    }
    return Array::arrayWithObjects(std::move(keys));
}

class PlainDictionary final : public Dictionary {
public:
    explicit PlainDictionary(std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs) {
        for (auto& [key, value] : pairs) {
            // Going through set makes duplicates collapse: for (a, 1), (b, 2), (a, 3) the result
            // is a = 3, b = 2, with a still first.
            m_storage.set(copyKey(key.get()), std::move(value));
        }
    }
    uint64_t count() const override { return m_storage.pairs.size(); }
    Object* objectForKey(const Object* key) const override { return m_storage.find(key); }
    Ref<Enumerator> keyEnumerator() const override {
        return Ref<Enumerator>::adopt(new PlainKeyEnumerator(keysOf(m_storage)));
    }
    uint64_t countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const override {
        return m_storage.enumerate(state, buffer, length);
    }
    Ref<Dictionary> copy() const override { return Ref<Dictionary>::retain(const_cast<PlainDictionary*>(this)); }

private:
    DictionaryStorage m_storage;
};

class PlainMutableDictionary final : public MutableDictionary {
public:
    explicit PlainMutableDictionary(std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs) {
        for (auto& [key, value] : pairs) {
            m_storage.set(copyKey(key.get()), std::move(value));
        }
    }
    uint64_t count() const override { return m_storage.pairs.size(); }
    Object* objectForKey(const Object* key) const override { return m_storage.find(key); }
    Ref<Enumerator> keyEnumerator() const override {
        return Ref<Enumerator>::adopt(new PlainKeyEnumerator(keysOf(m_storage)));
    }
    uint64_t countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const override {
        return m_storage.enumerate(state, buffer, length);
    }
    void setObject(Object* object, Object* key) override {
        if (!key) {
            raise(kInvalidArgumentException, format("*** -[%s setObject:forKey:]: key cannot be nil", className()));
        }
        if (!object) {
            raise(kInvalidArgumentException, format("*** -[%s setObject:forKey:]: object cannot be nil", className()));
        }
        // The key is copied before the lookup, so the dictionary never holds a mutable array or
        // dictionary that its caller could still change.
        m_storage.set(copyKey(key), Ref<Object>::retain(object));
        ++m_storage.mutations;
    }
    void removeObjectForKey(const Object* key) override {
        if (!key) {
            raise(kInvalidArgumentException, format("*** -[%s removeObjectForKey:]: key cannot be nil", className()));
        }
        m_storage.remove(key);
        // The counter moves even if the key was absent, so an enumeration in progress sees a
        // mutation either way.
        ++m_storage.mutations;
    }

private:
    DictionaryStorage m_storage;
};

// Reads through the virtual interface, so it works for any Array implementation. The elements are
// retained, not copied: the resulting copies are shallow.
std::vector<Ref<Object>> elementsOf(const Array& array) {
    std::vector<Ref<Object>> objects;
    objects.reserve(array.count());
    for (uint64_t i = 0; i < array.count(); ++i) {
        objects.push_back(Ref<Object>::retain(array.objectAtIndex(i)));
    }
    return objects;
}

std::vector<std::pair<Ref<Object>, Ref<Object>>> pairsOf(const Dictionary& dictionary) {
    std::vector<Object*> keys(dictionary.count());
    std::vector<Object*> objects(dictionary.count());
    dictionary.getObjectsAndKeys(objects.data(), keys.data());
    std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs;
    pairs.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // getObjectsAndKeys hands out borrowed pointers; they are retained here so the pairs can
        // outlive the source dictionary.
        pairs.emplace_back(Ref<Object>::retain(keys[i]), Ref<Object>::retain(objects[i]));
    }
    return pairs;
}

} // namespace

// ---- Array

Ref<Array> Array::arrayWithObjects(std::vector<Ref<Object>> objects) {
    return Ref<Array>::adopt(new PlainArray(std::move(objects)));
}

void Array::getObjects(Object** buffer, Range range) const {
    // Bounds are left to objectAtIndex. With a plain array, a range running past the end raises
    // only at the first bad index, after the earlier slots have been written.
    for (uint64_t i = 0; i < range.length; ++i) {
        buffer[i] = objectAtIndex(range.location + i);
    }
}

uint64_t Array::countByEnumerating(FastEnumerationState& state, Object** buffer, uint64_t length) const {
    // This default has no counter to offer, so it points at a constant and enumerations using it
    // see no mutation. An implementation that can change must override this method to have its
    // changes noticed.
    static const uint64_t s_neverMutated = 1;
    if (state.state == 0) {
        state.mutationsPtr = &s_neverMutated;
    }
    state.itemsPtr = buffer;
    uint64_t delivered = 0;
    while (delivered < length && state.state < count()) {
        buffer[delivered++] = objectAtIndex(state.state++);
    }
    return delivered;
}

Ref<Array> Array::copy() const {
    return arrayWithObjects(elementsOf(*this));
}

Ref<MutableArray> Array::mutableCopy() const {
    return Ref<MutableArray>::adopt(new PlainMutableArray(elementsOf(*this)));
}

bool Array::isEqual(const Object& other) const {
    // Only the Array interface matters, so a mutable and an immutable array with equal elements in
    // the same order are equal.
    auto* array = dynamic_cast<const Array*>(&other);
    if (!array || array->count() != count()) {
        return false;
    }
    for (uint64_t i = 0; i < count(); ++i) {
        if (!objectAtIndex(i)->isEqual(*array->objectAtIndex(i))) {
            return false;
        }
    }
    return true;
}

std::string Array::description() const {
    std::string text = "(";
    for (uint64_t i = 0; i < count(); ++i) {
        text += i ? ", " : "";
        text += objectAtIndex(i)->description();
    }
    return text + ")";
}

Ref<MutableArray> MutableArray::array() {
    return Ref<MutableArray>::adopt(new PlainMutableArray({}));
}

Ref<Array> MutableArray::copy() const {
    return arrayWithObjects(elementsOf(*this));
}

Ref<Array> Enumerator::allObjects() {
    std::vector<Ref<Object>> objects;
    // Uses up the enumerator: afterwards nextObject has nothing left. The null Ref ends the loop.
    while (auto object = nextObject()) {
        objects.push_back(std::move(object));
    }
    return Array::arrayWithObjects(std::move(objects));
}

// ---- Dictionary

Ref<Dictionary> Dictionary::dictionaryWithPairs(std::vector<std::pair<Ref<Object>, Ref<Object>>> pairs) {
    return Ref<Dictionary>::adopt(new PlainDictionary(std::move(pairs)));
}

void Dictionary::getObjectsAndKeys(Object** objects, Object** keys) const {
    auto enumerator = keyEnumerator();
    size_t i = 0;
    // The key's Ref is dropped on each turn, so the pointers written stay valid only because the
    // dictionary itself owns its keys. An implementation whose enumerator creates keys on the fly
    // must override this. Non-null buffers need room for count() entries; a key and its value
    // share the same index.
    while (auto key = enumerator->nextObject()) {
        if (keys) {
            keys[i] = key.get();
        }
        if (objects) {
            objects[i] = objectForKey(key.get());
        }
        ++i;
    }
}

Ref<Dictionary> Dictionary::copy() const {
    return dictionaryWithPairs(pairsOf(*this));
}

Ref<MutableDictionary> Dictionary::mutableCopy() const {
    return Ref<MutableDictionary>::adopt(new PlainMutableDictionary(pairsOf(*this)));
}

Object* Dictionary::objectForKey(std::string_view key) const {
    // A temporary String is enough, since lookup goes by hash and content; it is released when the
    // call returns.
    auto string = String::create(key);
    return objectForKey(string.get());
}

Ref<Array> Dictionary::allKeys() const {
    std::vector<Object*> keys(count());
    // Passing null for the objects skips the value lookups.
    getObjectsAndKeys(nullptr, keys.data());
    std::vector<Ref<Object>> refs;
    refs.reserve(keys.size());
    for (Object* key : keys) {
        refs.push_back(Ref<Object>::retain(key));
    }
    return Array::arrayWithObjects(std::move(refs));
}

bool Dictionary::isEqual(const Object& other) const {
    auto* dictionary = dynamic_cast<const Dictionary*>(&other);
    if (!dictionary || dictionary->count() != count()) {
        return false;
    }
    std::vector<Object*> keys(count());
    std::vector<Object*> objects(count());
    getObjectsAndKeys(objects.data(), keys.data());
    // Counts are already equal and keys are unique within a dictionary, so finding each of our
    // keys with an equal value on the other side proves equality. Order plays no part.
    for (size_t i = 0; i < keys.size(); ++i) {
        Object* theirs = dictionary->objectForKey(keys[i]);
        if (!theirs || !theirs->isEqual(*objects[i])) {
            return false;
        }
    }
    return true;
}

std::string Dictionary::description() const {
    std::vector<Object*> keys(count());
    std::vector<Object*> objects(count());
    getObjectsAndKeys(objects.data(), keys.data());
    std::string text = "{";
    // Pairs appear in enumeration order, as in {a = 1; b = 2}, so equal dictionaries may print
    // differently.
    for (size_t i = 0; i < keys.size(); ++i) {
        text += i ? "; " : "";
        text += keys[i]->description() + " = " + objects[i]->description();
    }
    return text + "}";
}

Ref<MutableDictionary> MutableDictionary::dictionary() {
    return Ref<MutableDictionary>::adopt(new PlainMutableDictionary({}));
}

Ref<Dictionary> MutableDictionary::copy() const {
    return dictionaryWithPairs(pairsOf(*this));
}

Ref<Object> copyKey(Object* key) {
    // A key that changed after being stored could no longer be found: an array's hash is its
    // count, so growing from 2 to 3 elements would change it. Immutable plain collections return
    // themselves from copy(), which costs only a retain.
    if (auto* array = dynamic_cast<Array*>(key)) {
        return array->copy();
    }
    if (auto* dictionary = dynamic_cast<Dictionary*>(key)) {
        return dictionary->copy();
    }
    return Ref<Object>::retain(key);
}

} // namespace fnd
