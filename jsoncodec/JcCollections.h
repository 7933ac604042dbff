#pragma once

#include "platform/foundation/Collections.h"

#include <cstddef>
#include <cstdint>

// The codec's own array and dictionary. They answer every operation of the platform's
// mutable collections, but only the decoder creates them (JcArrayCreate and
// JcDictionaryCreate): the ordinary allocation path raises. Each one is immutable for life
// (mutations() is 0 and every mutating call raises) or mutable.

class JcArray final : public fnd::MutableArray {
public:
    // The public allocation path; it always raises NSInvalidArgumentException.
    static fnd::Ref<JcArray> alloc();
    static fnd::Ref<JcArray> allocWithZone();

    uint64_t count() const override { return m_count; }
    fnd::Object* objectAtIndex(uint64_t index) const override;
    void getObjects(fnd::Object** buffer, fnd::Range range) const override;
    uint64_t countByEnumerating(fnd::FastEnumerationState& state, fnd::Object** buffer, uint64_t length) const override;
    void insertObject(fnd::Object* object, uint64_t index) override;
    void removeObjectAtIndex(uint64_t index) override;
    void replaceObjectAtIndex(uint64_t index, fnd::Object* object) override;
    fnd::Ref<fnd::Array> copy() const override;
    fnd::Ref<fnd::MutableArray> mutableCopy() const override;

    const char* className() const override { return "JcArray"; }
    uint64_t capacity() const { return m_capacity; }
    uint64_t mutations() const { return m_mutations; }
    bool isMutable() const { return m_mutations != 0; }

    // The block of a created array holds its first elements too (see JcArrayCreate).
    static void operator delete(void* block) { ::operator delete(block); }

private:
    friend JcArray* JcArrayCreate(fnd::Object** objects, size_t count, bool mutableCollection);
    JcArray() = default;
    ~JcArray() override;
    // The slots that come in the same block as the array, right after it.
    fnd::Object** ownSlots() const { return reinterpret_cast<fnd::Object**>(const_cast<JcArray*>(this) + 1); }
    void checkMutable(const char* selector) const;
    void mutated();

    fnd::Object** m_objects { nullptr }; // m_capacity slots; the first m_count are owned elements
    uint64_t m_count { 0 };
    uint64_t m_capacity { 0 };
    uint64_t m_mutations { 0 }; // 0: immutable; otherwise counts mutations, wrapping to 1
};

// One slot of the dictionary's open-addressing table; a slot whose key is null is free.
struct JcHashTableEntry {
    uint64_t keyHash;
    fnd::Object* key;    // owned
    fnd::Object* object; // owned
};

// Takes over the references of a pair that a later pair with an equal key displaced.
using JcReleasePair = void (*)(void* context, fnd::Object* key, fnd::Object* object);

class JcDictionary final : public fnd::MutableDictionary {
public:
    static fnd::Ref<JcDictionary> alloc();
    static fnd::Ref<JcDictionary> allocWithZone();

    uint64_t count() const override { return m_count; }
    fnd::Object* objectForKey(const fnd::Object* key) const override;
    using fnd::Dictionary::objectForKey;
    void getObjectsAndKeys(fnd::Object** objects, fnd::Object** keys) const override;
    uint64_t countByEnumerating(fnd::FastEnumerationState& state, fnd::Object** buffer, uint64_t length) const override;
    fnd::Ref<fnd::Enumerator> keyEnumerator() const override;
    void setObject(fnd::Object* object, fnd::Object* key) override;
    void removeObjectForKey(const fnd::Object* key) override;
    fnd::Ref<fnd::Dictionary> copy() const override;
    fnd::Ref<fnd::MutableDictionary> mutableCopy() const override;

    const char* className() const override { return "JcDictionary"; }
    uint64_t capacity() const { return m_capacity; }
    uint64_t mutations() const { return m_mutations; }
    bool isMutable() const { return m_mutations != 0; }
    // The table slot by slot, for the enumerator.
    const JcHashTableEntry* entries() const { return m_entry; }

    // The block of a created dictionary holds its first table too (see JcDictionaryCreate).
    static void operator delete(void* block) { ::operator delete(block); }

private:
    friend JcDictionary* JcDictionaryCreate(fnd::Object** keys, fnd::Object** objects, const uint64_t* keyHashes,
                                            size_t count, bool mutableCollection, JcReleasePair releaseDisplaced,
                                            void* context);
    JcDictionary() = default;
    ~JcDictionary() override;
    void checkMutable(const char* selector) const;
    JcHashTableEntry* findEntry(const fnd::Object* key) const;
    // Stores the pair; an earlier pair with an equal key is taken out and, when `displaced` is
    // given, handed over there instead of being released.
    void insertEntry(uint64_t keyHash, fnd::Object* key, fnd::Object* object, JcHashTableEntry* displaced = nullptr);
    // Takes the pair out of the table and returns it with its references.
    JcHashTableEntry takeEntry(JcHashTableEntry* entry);
    void removeEntry(JcHashTableEntry* entry);
    void storeMoved(JcHashTableEntry moved);
    JcHashTableEntry* ownTable() const {
        return reinterpret_cast<JcHashTableEntry*>(const_cast<JcDictionary*>(this) + 1);
    }

    uint64_t m_count { 0 };
    uint64_t m_capacity { 0 };
    uint64_t m_mutations { 0 };
    JcHashTableEntry* m_entry { nullptr };
};

class JcDictionaryEnumerator final : public fnd::Enumerator {
public:
    // Null when there is no dictionary.
    static fnd::Ref<JcDictionaryEnumerator> initWithJKDictionary(const JcDictionary* dictionary);

    fnd::Ref<fnd::Object> nextObject() override;
    fnd::Ref<fnd::Array> allObjects() override;
    const char* className() const override { return "JcDictionaryEnumerator"; }

private:
    explicit JcDictionaryEnumerator(const JcDictionary* dictionary);

    fnd::Ref<JcDictionary> m_collection;
    uint64_t m_nextObject { 0 }; // the next table slot to examine
};

// Builds an array that takes over `count` references from `objects`.
JcArray* JcArrayCreate(fnd::Object** objects, size_t count, bool mutableCollection);
// Builds a dictionary that takes over the references of every key and object; a later
// pair replaces an earlier one with an equal key, and the earlier pair goes to
// `releaseDisplaced` (released when there is none).
JcDictionary* JcDictionaryCreate(fnd::Object** keys, fnd::Object** objects, const uint64_t* keyHashes, size_t count,
                                 bool mutableCollection, JcReleasePair releaseDisplaced = nullptr,
                                 void* context = nullptr);

// The table size for `count` pairs: the smallest entry of the capacity table not below
// count x 1.33; 0 when count is beyond what the table provides for.
uint64_t JcDictionaryCapacityForCount(uint64_t count);
inline constexpr uint64_t kJcDictionaryMaximumCapacity = 472907251;

// Process-wide values that the collections and the decoder read, written once by
// JcLoadTimeSetup when the program is loaded.
struct JcLoadTimeValues {
    size_t arrayInstanceSize { 0 };
    size_t dictionaryInstanceSize { 0 };
    fnd::Number* (*numberWithLongLong)(long long) { nullptr };
    fnd::Number* (*numberWithUnsignedLongLong)(unsigned long long) { nullptr };
    fnd::Number* (*numberWithDouble)(double) { nullptr };
    bool ready { false };
};

void JcLoadTimeSetup();
const JcLoadTimeValues& JcLoadTime();
