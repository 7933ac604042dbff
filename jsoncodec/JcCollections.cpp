// The codec's array and dictionary.
//
// Design notes:
// 1. JcArray keeps its elements in one block of m_capacity slots; the first m_count hold one
//    reference each and the rest are zero. A mutable array grows by 16 slots at a time.
// 2. JcDictionary is an open-addressing table with linear probing. Every stored pair keeps
//    the key's hash, compared before any equality test. A lookup stops at the first free
//    slot, so removal re-stores every pair of the run after the removed slot (invariant:
//    no pair sits behind a free slot of its own probe sequence). Re-storing a pair does not
//    change m_count.
// 3. Table sizes come from one fixed table at about 1.33 slots per pair; a parsed table
//    may be full (3 pairs in 3 slots), and setObject grows the table before storing.
// 4. m_mutations is 0 for an immutable collection for its whole life; a mutable one starts
//    at 1, counts every mutation and wraps to 1, never 0. Fast enumeration watches it.
// 5. Mutations update the structure first and release replaced objects last, so a
//    destructor that runs during a release never sees a half-updated collection.

#include "jsoncodec/JcCollections.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using fnd::format;
using fnd::Object;
using fnd::raise;
using fnd::Ref;

namespace {

// lower_bound searches this table, so the values must stay in ascending order. The leading 0 lets
// an empty dictionary go without slots.
constexpr uint64_t kCapacityTable[] = { 0,        3,         7,         13,        23,       41,       71,
                                        127,      191,       251,       383,       631,      1087,     1723,
                                        2803,     4523,      7351,      11959,     19447,    31231,    50683,
                                        81919,    132607,    214519,    346607,    561109,   907759,   1468927,
                                        2376191,  3845119,   6221311,   10066421,  16287743, 26354171, 42641881,
                                        68996069, 111638519, 180634607, 292272623, 472907251 };

// The messages use %lu, which takes an unsigned long, and uint64_t is a different type on some
// platforms.
unsigned long ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

// For the single-index calls the bound is exclusive: insertion passes m_count + 1, because an
// index equal to m_count appends, while the others pass m_count. getObjects reports the end of its
// range as the index.
[[noreturn]] void raiseBeyondBounds(const Object* self, const char* selector, uint64_t index, uint64_t bound) {
    raise(fnd::kRangeException,
          format("*** -[%s %s]: index (%lu) beyond bounds (%lu)", self->className(), selector, ul(index), ul(bound)));
}

// Being noreturn, this lets the allocWithZone functions that call it end without a return
// statement.
[[noreturn]] void raisePrivateClass(const char* className) {
    raise(fnd::kInvalidArgumentException,
          format("*** - [%s %s]: The %s class is private to JsonCodec and should not be used in this fashion.",
                 className, "allocWithZone:", className));
}

// Must not be used on an immutable collection: it would turn the 0 that marks it into 1 and so
// make it mutable.
uint64_t nextMutation(uint64_t mutations) {
    return mutations == UINT64_MAX ? 1 : mutations + 1;
}

// The tests run from cheap to costly: a free slot fails on its null key, most different keys fail
// on the hash, and a shared key object passes by identity. Only what is left pays for isEqual.
bool sameKey(const JcHashTableEntry& entry, uint64_t keyHash, const Object* key) {
    return entry.key && entry.keyHash == keyHash && (entry.key == key || entry.key->isEqual(*key));
}

// Defined before s_loadTimeRunner on purpose: statics of one source file are initialised in order
// of definition, and the runner's constructor fills this one.
JcLoadTimeValues s_loadTime;

// The three makers give up the Ref with leak, so the raw pointer they return carries one reference
// that passes to the caller.
fnd::Number* makeSigned(long long value) {
    return fnd::Number::numberWithLongLong(value).leak();
}
fnd::Number* makeUnsigned(unsigned long long value) {
    return fnd::Number::numberWithUnsignedLongLong(value).leak();
}
fnd::Number* makeDouble(double value) {
    return fnd::Number::numberWithDouble(value).leak();
}

// Runs the set-up when the program image is loaded, before main.
struct LoadTimeRunner {
    LoadTimeRunner() { JcLoadTimeSetup(); }
} s_loadTimeRunner;

} // namespace

// ---- Load-time set-up

void JcLoadTimeSetup() {
    // Both the load-time runner and JcLoadTime can call the set-up, so a second call must do
    // nothing.
    if (s_loadTime.ready) {
        return;
    }
    s_loadTime.arrayInstanceSize = std::max<size_t>(sizeof(JcArray), 16);
    s_loadTime.dictionaryInstanceSize = std::max<size_t>(sizeof(JcDictionary), 16);
    s_loadTime.numberWithLongLong = makeSigned;
    s_loadTime.numberWithUnsignedLongLong = makeUnsigned;
    s_loadTime.numberWithDouble = makeDouble;
    // The shared constants exist before the first parse, so no parse races to create them.
    (void)fnd::String::empty();
    (void)fnd::Number::yes();
    (void)fnd::Number::no();
    (void)fnd::Null::null();
    // Set last, so the flag is up only when the sizes, the makers and the shared constants are in
    // place.
    s_loadTime.ready = true;
}

const JcLoadTimeValues& JcLoadTime() {
    if (!s_loadTime.ready) {
        JcLoadTimeSetup(); // only when a static initialiser elsewhere parses before ours ran
    }
    return s_loadTime;
}

// Gives the smallest table size that holds count pairs. The result 0 has two meanings: no slots
// needed for a count of 0, or a count too large for the table, so callers have to tell them apart.
uint64_t JcDictionaryCapacityForCount(uint64_t count) {
    // The product is cut to a whole number: 3 pairs give 3.99, so 3 and a table of 3; 4 pairs give
    // 5.32, so 5 and a table of 7; 10 pairs give 13.3 and a table of 13. Even when cut it is not
    // below count, so there is a slot for each pair.
    auto wanted = static_cast<uint64_t>(static_cast<double>(count) * 1.33);
    const uint64_t* end = std::end(kCapacityTable);
    const uint64_t* found = std::lower_bound(std::begin(kCapacityTable), end, wanted);
    return found == end ? 0 : *found;
}

// ---- JcArray

Ref<JcArray> JcArray::alloc() {
    // Goes through allocWithZone, so both entry points raise the same message. Usable arrays come
    // from JcArrayCreate.
    return allocWithZone();
}

Ref<JcArray> JcArray::allocWithZone() {
    raisePrivateClass("JcArray");
}

// Takes over one reference to each object, without retaining, on success and on failure alike; the
// caller must not release them afterwards. The pointer list itself is copied and stays the
// caller's. Returns null when the block can't be allocated.
JcArray* JcArrayCreate(Object** objects, size_t count, bool mutableCollection) {
    // One block for the array and its elements: one allocation, and the elements next to it.
    void* block = ::operator new(sizeof(JcArray) + count * sizeof(Object*), std::nothrow);
    if (!block) {
        for (size_t i = 0; i < count; ++i) {
            objects[i]->release();
        }
        return nullptr;
    }
    auto* array = new (block) JcArray();
    array->m_objects = array->ownSlots();
    if (count > 0) {
        std::memcpy(array->m_objects, objects, count * sizeof(Object*));
    }
    array->m_count = count;
    // The block is sized exactly, with no spare slot, so an insertion straight after creation
    // moves the elements out to a larger block.
    array->m_capacity = count;
    array->m_mutations = mutableCollection ? 1 : 0;
    return array;
}

JcArray::~JcArray() {
    for (uint64_t i = 0; i < m_count; ++i) {
        m_objects[i]->release();
    }
    // Slots inside the array's own block go away with it and must not be freed separately. Only a
    // block that insertObject got from malloc or realloc is freed here.
    if (m_objects != ownSlots()) {
        std::free(m_objects);
    }
}

// The mutating methods call this before they look at their arguments, so an immutable array given
// a null object or a bad index reports its immutability first.
void JcArray::checkMutable(const char* selector) const {
    if (m_mutations == 0) {
        raise(fnd::kInternalInconsistencyException,
              format("*** -[%s %s]: mutating method sent to immutable object", className(), selector));
    }
}

void JcArray::mutated() {
    m_mutations = nextMutation(m_mutations);
}

// The pointer is borrowed: no reference is added, so a caller that keeps the object past a removal
// or the array's end must retain it.
Object* JcArray::objectAtIndex(uint64_t index) const {
    if (index >= m_count) {
        raiseBeyondBounds(this, "objectAtIndex:", index, m_count);
    }
    return m_objects[index];
}

void JcArray::getObjects(Object** buffer, fnd::Range range) const {
    // This sum can wrap for huge ranges, so it serves only the null-buffer test and the message.
    // The bounds test below compares length with what remains after location, which cannot wrap.
    uint64_t end = range.location + range.length;
    if (!buffer && end != 0) {
        raise(fnd::kRangeException, format("*** -[%s %s]: pointer to objects array is NULL but range length is %lu",
                                           className(), "getObjects:range:", ul(end)));
    }
    if (range.location > m_count || range.length > m_count - range.location) {
        raiseBeyondBounds(this, "getObjects:range:", end, m_count);
    }
    if (range.length > 0) {
        std::memcpy(buffer, m_objects + range.location, range.length * sizeof(Object*));
    }
}

// state.state counts the elements delivered so far, and the call returns 0 once they are used up.
// With 20 elements and a buffer of 16, successive calls deliver 16, 4 and 0. The objects are
// copied into the buffer without being retained.
uint64_t JcArray::countByEnumerating(fnd::FastEnumerationState& state, Object** buffer, uint64_t length) const {
    if (state.state == 0) {
        // The pointer leads into the array itself, so the array must outlive the enumeration.
        state.mutationsPtr = &m_mutations;
    }
    state.itemsPtr = buffer;
    // The comparison comes before the subtraction because the values are unsigned: if the array
    // has shrunk below the position, the difference would wrap to a huge count.
    uint64_t delivered = std::min<uint64_t>(length, m_count > state.state ? m_count - state.state : 0);
    if (delivered > 0) {
        std::memcpy(buffer, m_objects + state.state, delivered * sizeof(Object*));
        state.state += delivered;
    }
    return delivered;
}

void JcArray::insertObject(Object* object, uint64_t index) {
    checkMutable("insertObject:atIndex:");
    if (!object) {
        raise(fnd::kInvalidArgumentException,
              format("*** -[%s %s]: attempt to insert nil", className(), "insertObject:atIndex:"));
    }
    if (index > m_count) {
        raiseBeyondBounds(this, "insertObject:atIndex:", index, m_count + 1);
    }
    // Grows while one slot is still free, so a spare slot remains after each insertion. An array
    // created with 3 elements has 3 slots; its first insertion grows it to 19, and the next
    // growth, to 35, comes when it holds 18.
    if (m_count + 1 >= m_capacity) {
        uint64_t grown = m_capacity + 16;
        // The slots in the array's own block cannot grow: the first growth moves them out.
        const bool own = m_objects == ownSlots();
        auto* block = static_cast<Object**>(own ? std::malloc(grown * sizeof(Object*))
                                                : std::realloc(m_objects, grown * sizeof(Object*)));
        // A failed realloc leaves the old block valid, and neither m_objects nor the object's
        // reference count has been touched yet, so the array is unchanged when this raises.
        if (!block) {
            raise(fnd::kMallocException, "Unable to resize objects array.");
        }
        if (own && m_capacity > 0) {
            std::memcpy(block, m_objects, m_capacity * sizeof(Object*));
        }
        std::memset(block + m_capacity, 0, (grown - m_capacity) * sizeof(Object*));
        m_objects = block;
        m_capacity = grown;
    }
    // Retained only after the last point that can raise, so a failed insertion leaks no reference.
    object->retain();
    // Source and target overlap, which memmove allows and memcpy does not. When appending, index
    // equals m_count and nothing is moved.
    std::memmove(m_objects + index + 1, m_objects + index, (m_count - index) * sizeof(Object*));
    m_objects[index] = object;
    ++m_count;
    mutated();
}

void JcArray::removeObjectAtIndex(uint64_t index) {
    checkMutable("removeObjectAtIndex:");
    if (index >= m_count) {
        raiseBeyondBounds(this, "removeObjectAtIndex:", index, m_count);
    }
    // Kept aside because the move below overwrites the slot, and the array's reference still has
    // to be given up at the end.
    Object* removed = m_objects[index];
    std::memmove(m_objects + index, m_objects + index + 1, (m_count - index - 1) * sizeof(Object*));
    // The move leaves the last pointer in two slots; clearing the second keeps the slots past
    // m_count zero.
    m_objects[--m_count] = nullptr;
    mutated();
    removed->release();
}

void JcArray::replaceObjectAtIndex(uint64_t index, Object* object) {
    checkMutable("replaceObjectAtIndex:withObject:");
    if (!object) {
        raise(fnd::kInvalidArgumentException,
              format("*** -[%s %s]: attempt to insert nil", className(), "replaceObjectAtIndex:withObject:"));
    }
    if (index >= m_count) {
        raiseBeyondBounds(this, "replaceObjectAtIndex:withObject:", index, m_count);
    }
    // Retain before release matters when the new object is the one already stored: if the array
    // held its sole reference, releasing first would destroy it.
    object->retain();
    Object* old = m_objects[index];
    m_objects[index] = object;
    mutated();
    old->release();
}

Ref<fnd::Array> JcArray::copy() const {
    // An immutable array cannot change, so a further reference serves as its copy. The const_cast
    // is there because Ref holds a non-const pointer.
    if (m_mutations == 0) {
        return Ref<fnd::Array>::retain(const_cast<JcArray*>(this));
    }
    // The qualified name calls the base version directly; an unqualified copy() would call this
    // method again without end.
    return fnd::MutableArray::copy();
}

// Has no shortcut for an immutable array, unlike copy: handing back the same object would give the
// caller something that refuses changes.
Ref<fnd::MutableArray> JcArray::mutableCopy() const {
    return fnd::Array::mutableCopy();
}

// ---- JcDictionary

Ref<JcDictionary> JcDictionary::alloc() {
    return allocWithZone();
}

Ref<JcDictionary> JcDictionary::allocWithZone() {
    raisePrivateClass("JcDictionary");
}

// Takes over one reference to each key and object, on success and on failure. When a key occurs
// twice the later pair wins: "a" with 1 and then "a" with 2 leaves one pair holding 2. The
// displaced pair goes to releaseDisplaced with the context if that is given, otherwise both its
// objects are released here. A null result means that the count is too large for the size table or
// that allocation failed.
JcDictionary* JcDictionaryCreate(Object** keys, Object** objects, const uint64_t* keyHashes, size_t count,
                                 bool mutableCollection, JcReleasePair releaseDisplaced, void* context) {
    uint64_t capacity = JcDictionaryCapacityForCount(count);
    // One block for the dictionary and its table, as for an array.
    void* block = count > 0 && capacity == 0
                      ? nullptr
                      : ::operator new(sizeof(JcDictionary) + capacity * sizeof(JcHashTableEntry), std::nothrow);
    if (!block) {
        for (size_t i = 0; i < count; ++i) {
            keys[i]->release();
            objects[i]->release();
        }
        return nullptr;
    }
    auto* dictionary = new (block) JcDictionary();
    dictionary->m_entry = dictionary->ownTable();
    // Lookup and insertion recognise a free slot by its null key, so the table must be zeroed
    // before the first insertEntry.
    std::memset(dictionary->m_entry, 0, capacity * sizeof(JcHashTableEntry));
    dictionary->m_capacity = capacity;
    for (size_t i = 0; i < count; ++i) {
        JcHashTableEntry displaced {};
        dictionary->insertEntry(keyHashes[i], keys[i], objects[i], &displaced);
        if (!displaced.key) {
            continue;
        }
        if (releaseDisplaced) {
            releaseDisplaced(context, displaced.key, displaced.object);
        } else {
            displaced.key->release();
            displaced.object->release();
        }
    }
    // insertEntry leaves this counter alone, so filling the table does not count as mutation and a
    // mutable dictionary still starts at 1.
    dictionary->m_mutations = mutableCollection ? 1 : 0;
    return dictionary;
}

JcDictionary::~JcDictionary() {
    for (uint64_t i = 0; i < m_capacity; ++i) {
        if (m_entry[i].key) {
            m_entry[i].key->release();
            m_entry[i].object->release();
        }
    }
    // The first table is part of the dictionary's own block; only one that setObject allocated
    // with calloc is freed.
    if (m_entry != ownTable()) {
        std::free(m_entry);
    }
}

void JcDictionary::checkMutable(const char* selector) const {
    if (m_mutations == 0) {
        raise(fnd::kInternalInconsistencyException,
              format("*** -[%s %s]: mutating method sent to immutable object", className(), selector));
    }
}

// Returns null for a null key, an absent key or a table without slots; the last test also keeps
// the modulo below from dividing by zero. The entry is valid only until the next mutation, which
// may move pairs or replace the table.
JcHashTableEntry* JcDictionary::findEntry(const Object* key) const {
    if (!key || m_capacity == 0) {
        return nullptr;
    }
    uint64_t keyHash = key->hash();
    uint64_t start = keyHash % m_capacity;
    // The bound is needed because a parsed table may be full and then has no free slot to stop at.
    // With 7 slots, a hash of 12 probes slots 5, 6, 0, 1 and so on, at most 7 in all.
    for (uint64_t i = 0; i < m_capacity; ++i) {
        JcHashTableEntry& entry = m_entry[(start + i) % m_capacity];
        if (!entry.key) {
            return nullptr;
        }
        if (sameKey(entry, keyHash, key)) {
            return &entry;
        }
    }
    return nullptr;
}

// Takes over the caller's references to key and object, whatever the outcome. An equal key already
// stored is taken out first and handed back through displaced, or released when displaced is null.
// Leaves m_mutations to the caller.
void JcDictionary::insertEntry(uint64_t keyHash, Object* key, Object* object, JcHashTableEntry* displaced) {
    uint64_t start = m_capacity ? keyHash % m_capacity : 0;
    for (uint64_t i = 0; i < m_capacity; ++i) {
        JcHashTableEntry& entry = m_entry[(start + i) % m_capacity];
        if (sameKey(entry, keyHash, key)) {
            if (displaced) {
                *displaced = takeEntry(&entry);
            } else {
                removeEntry(&entry);
            }
        }
        // Tested again even after a removal, because takeEntry may have moved a later pair of the
        // run into this slot. The probe then goes on to the next free one.
        if (!entry.key) {
            entry = JcHashTableEntry { keyHash, key, object };
            ++m_count;
            return;
        }
    }
    // Reached only when the probe met no free slot. The references were handed over, so they are
    // given up here.
    key->release();
    object->release();
}

// Puts back a pair that takeEntry has just lifted out. It needs no key comparison, since the pair
// was already unique, and no retain or count, since both still stand. The slot just vacated
// guarantees a free place.
void JcDictionary::storeMoved(JcHashTableEntry moved) {
    uint64_t start = moved.keyHash % m_capacity;
    for (uint64_t i = 0; i < m_capacity; ++i) {
        JcHashTableEntry& entry = m_entry[(start + i) % m_capacity];
        if (!entry.key) {
            entry = moved;
            return;
        }
    }
}

void JcDictionary::removeEntry(JcHashTableEntry* entry) {
    // The pair is worked on as a copy, because the slot that entry points to may hold a different
    // pair once takeEntry returns.
    JcHashTableEntry taken = takeEntry(entry);
    taken.key->release();
    taken.object->release();
}

// Removes a pair without releasing it: its two references pass to the caller.
JcHashTableEntry JcDictionary::takeEntry(JcHashTableEntry* entry) {
    JcHashTableEntry taken = *entry;
    *entry = JcHashTableEntry {};
    --m_count;
    auto slot = static_cast<uint64_t>(entry - m_entry);
    // Example with 7 slots: hashes 2, 9 and 3 sit in slots 2, 3 and 4, as 9 also starts at slot 2.
    // Taking out hash 2 moves 9 to slot 2 and then 3 to slot 3; slot 5 is free and ends the run.
    // Without the moves, a lookup of 9 would stop at the empty slot 2 and miss it.
    for (uint64_t j = 1; j < m_capacity; ++j) {
        JcHashTableEntry& next = m_entry[(slot + j) % m_capacity];
        if (!next.key) {
            break;
        }
        JcHashTableEntry moved = next;
        // Freed before the pair is stored again, so a pair already in its best place can return to
        // the same slot.
        next = JcHashTableEntry {};
        storeMoved(moved);
    }
    return taken;
}

Object* JcDictionary::objectForKey(const Object* key) const {
    JcHashTableEntry* entry = findEntry(key);
    return entry ? entry->object : nullptr;
}

// Either buffer may be null; one that is given needs room for m_count pointers. Nothing is
// retained. Both paths go in slot order, so objects and keys at the same position belong together.
void JcDictionary::getObjectsAndKeys(Object** objects, Object** keys) const {
    if (objects && keys) {
        // Every slot is copied and the position moves on only past a pair: no branch on the
        // table's pattern of free slots. It stops with the last pair, so the position never
        // reaches the end of the caller's buffers.
        size_t written = 0;
        for (uint64_t i = 0; i < m_capacity && written < m_count; ++i) {
            objects[written] = m_entry[i].object;
            keys[written] = m_entry[i].key;
            written += m_entry[i].key != nullptr;
        }
        return;
    }
    size_t written = 0;
    for (uint64_t i = 0; i < m_capacity; ++i) {
        if (m_entry[i].key) {
            if (objects) {
                objects[written] = m_entry[i].object;
            }
            if (keys) {
                keys[written] = m_entry[i].key;
            }
            ++written;
        }
    }
}

uint64_t JcDictionary::countByEnumerating(fnd::FastEnumerationState& state, Object** buffer, uint64_t length) const {
    if (state.state == 0) {
        state.mutationsPtr = &m_mutations;
    }
    state.itemsPtr = buffer;
    uint64_t delivered = 0;
    // state.state is a slot position here, not a number of keys, as free slots are passed over on
    // the way. A batch ends when the buffer is full or the table is used up.
    while (delivered < length && state.state < m_capacity) {
        const JcHashTableEntry& entry = m_entry[state.state++];
        if (entry.key) {
            buffer[delivered++] = entry.key;
        }
    }
    return delivered;
}

Ref<fnd::Enumerator> JcDictionary::keyEnumerator() const {
    return JcDictionaryEnumerator::initWithJKDictionary(this);
}

void JcDictionary::setObject(Object* object, Object* key) {
    checkMutable("setObject:forKey:");
    if (!key) {
        raise(fnd::kInvalidArgumentException,
              format("*** -[%s %s]: attempt to insert nil key", className(), "setObject:forKey:"));
    }
    if (!object) {
        raise(fnd::kInvalidArgumentException, format("*** -[%s %s]: attempt to insert nil value (key: %s)", className(),
                                                     "setObject:forKey:", key->description().c_str()));
    }
    // Reckoned for one pair more even if the key is already present, so replacing a value in a
    // full table of 3 also grows it, to 7 slots. This leaves at least one free slot for
    // insertEntry.
    uint64_t needed = JcDictionaryCapacityForCount(m_count + 1);
    if (needed == 0) {
        raise(fnd::kMallocException, format("*** -[%s %s]: a dictionary holds at most %lu slots", className(),
                                            "setObject:forKey:", ul(kJcDictionaryMaximumCapacity)));
    }
    if (m_capacity < needed) {
        auto* table = static_cast<JcHashTableEntry*>(std::calloc(needed, sizeof(JcHashTableEntry)));
        // Checked before any member changes, so a failed allocation leaves the old table in use.
        if (!table) {
            raise(fnd::kMallocException, "Unable to allocate memory for hash table.");
        }
        JcHashTableEntry* old = m_entry;
        uint64_t oldCapacity = m_capacity;
        m_entry = table;
        m_capacity = needed;
        // insertEntry counts each pair again as it moves over. The stored hashes are reused and
        // the references move along, so no key is hashed or retained anew.
        m_count = 0;
        for (uint64_t i = 0; i < oldCapacity; ++i) {
            if (old[i].key) {
                insertEntry(old[i].keyHash, old[i].key, old[i].object);
            }
        }
        if (old != ownTable()) {
            std::free(old);
        }
    }
    // The table keeps the result of copyKey rather than the caller's key, and the hash is taken
    // from that stored object.
    Ref<Object> copied = fnd::copyKey(key);
    uint64_t keyHash = copied->hash();
    // Retained before insertEntry, which may release the old value: if that is the same object, it
    // must not lose its last reference there.
    object->retain();
    insertEntry(keyHash, copied.leak(), object);
    m_mutations = nextMutation(m_mutations);
}

void JcDictionary::removeObjectForKey(const Object* key) {
    checkMutable("removeObjectForKey:");
    if (!key) {
        raise(fnd::kInvalidArgumentException,
              format("*** -[%s %s]: attempt to remove nil key", className(), "removeObjectForKey:"));
    }
    // An absent key is no error and leaves the mutation count as it was, so a running enumeration
    // is not disturbed.
    if (JcHashTableEntry* entry = findEntry(key)) {
        removeEntry(entry);
        m_mutations = nextMutation(m_mutations);
    }
}

Ref<fnd::Dictionary> JcDictionary::copy() const {
    // As with arrays, the immutable dictionary returns itself with one more reference.
    if (m_mutations == 0) {
        return Ref<fnd::Dictionary>::retain(const_cast<JcDictionary*>(this));
    }
    return fnd::MutableDictionary::copy();
}

Ref<fnd::MutableDictionary> JcDictionary::mutableCopy() const {
    return fnd::Dictionary::mutableCopy();
}

// ---- JcDictionaryEnumerator

JcDictionaryEnumerator::JcDictionaryEnumerator(const JcDictionary* dictionary)
    : m_collection(Ref<JcDictionary>::retain(const_cast<JcDictionary*>(dictionary))) {}

// A null dictionary gives a null enumerator. Otherwise the enumerator holds a reference, so the
// dictionary lives at least as long as it does.
Ref<JcDictionaryEnumerator> JcDictionaryEnumerator::initWithJKDictionary(const JcDictionary* dictionary) {
    if (!dictionary) {
        return nullptr;
    }
    return Ref<JcDictionaryEnumerator>::adopt(new JcDictionaryEnumerator(dictionary));
}

Ref<Object> JcDictionaryEnumerator::nextObject() {
    // Table and capacity are read afresh at each call, so no pointer to a table freed by a growth
    // in between is kept.
    const JcHashTableEntry* entries = m_collection->entries();
    uint64_t capacity = m_collection->capacity();
    while (m_nextObject < capacity) {
        const JcHashTableEntry& entry = entries[m_nextObject++];
        if (entry.key) {
            return Ref<Object>::retain(entry.key);
        }
    }
    return nullptr;
}

// Collects the keys not yet handed out and uses up the enumerator: after two calls of nextObject
// on five keys it returns the other three, and a later nextObject gives null.
Ref<fnd::Array> JcDictionaryEnumerator::allObjects() {
    std::vector<Ref<Object>> keys;
    while (auto key = nextObject()) {
        keys.push_back(std::move(key));
    }
    return fnd::Array::arrayWithObjects(std::move(keys));
}
