/*
 * Exercises the decoder's private array and dictionary classes through parsed JSON, because
 * allocating them directly raises. Two helpers parse a text as mutable or immutable and return a
 * typed reference; the tests then check contents, table capacities, mutation counters and the
 * exact exception messages. Capacities are pinned as plain numbers, so a change to the growth
 * policy fails here even if behaviour stays right. A seeded random run against a standard map and
 * the enumeration tests then check the hash table as a whole.
 */
#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcCollections.h"
#include "tests/jsoncodec/JsonCodecTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <unordered_map>

using fnd::Object;
using fnd::Ref;

namespace {

Ref<JcArray> parseArray(const char* text, bool mutableCollections) {
    auto object = mutableCollections ? mutableObjectFromJSONString(text) : objectFromJSONString(text);
    auto* array = dynamic_cast<JcArray*>(object.get());
    EXPECT_NE(array, nullptr) << text;
    // Takes a reference of its own before `object` gives up its hold at the end of the function,
    // so the collection outlives the parse result.
    return Ref<JcArray>::retain(array);
}

Ref<JcDictionary> parseDictionary(const char* text, bool mutableCollections) {
    auto object = mutableCollections ? mutableObjectFromJSONString(text) : objectFromJSONString(text);
    auto* dictionary = dynamic_cast<JcDictionary*>(object.get());
    EXPECT_NE(dictionary, nullptr) << text;
    return Ref<JcDictionary>::retain(dictionary);
}

// Gives a visible marker instead of failing for a non-string, so a wrong key type shows up in the
// comparison that uses the text.
std::string stringOf(const Object* object) {
    auto* string = dynamic_cast<const fnd::String*>(object);
    return string ? std::string(string->utf8()) : std::string("<not a string>");
}

TEST(JcCollections, capacityTableGivesTheSmallestEntryAboveOnePointThreeThreeSlotsPerPair) {
    // The cases fit 1.33 slots per pair with the fraction dropped: 6 pairs need 7.98 and get 7, 10
    // need 13.3 and get 13, while 11 need 14.63 and move on to 23. Three pairs therefore fill a
    // three-slot table completely, which lookups have to cope with.
    const std::pair<uint64_t, uint64_t> cases[] = { { 0, 0 }, { 1, 3 },   { 2, 3 },   { 3, 3 },    { 4, 7 },
                                                    { 6, 7 }, { 10, 13 }, { 11, 23 }, { 100, 191 } };
    for (auto [count, capacity] : cases) {
        EXPECT_EQ(JcDictionaryCapacityForCount(count), capacity) << count;
    }
    EXPECT_EQ(JcDictionaryCapacityForCount(355000000), kJcDictionaryMaximumCapacity);
    EXPECT_EQ(JcDictionaryCapacityForCount(400000000), 0u); // beyond the table: refused by the callers
}

TEST(JcCollections, theOrdinaryAllocationPathIsRefused) {
    // The expected message names allocWithZone: even though alloc() was called, so both entry
    // points must report the same refusal.
    expectRaises([] { JcArray::alloc(); }, fnd::kInvalidArgumentException,
                 "*** - [JcArray allocWithZone:]: The JcArray class is private to JsonCodec and should not be used "
                 "in this fashion.");
    expectRaises([] { JcDictionary::allocWithZone(); }, fnd::kInvalidArgumentException,
                 "*** - [JcDictionary allocWithZone:]: The JcDictionary class is private to JsonCodec and should "
                 "not be used in this fashion.");
}

TEST(JcCollections, immutableResultsRefuseEveryMutationAndStayUnchanged) {
    auto array = parseArray("[1,2]", false);
    auto dictionary = parseDictionary("{\"a\":1}", false);
    auto one = fnd::Number::numberWithInt(1);
    auto key = fnd::String::create("b");
    // Index 0 exists and no argument is null, so immutability is the only ground for refusing
    // these calls. The lambdas capture by reference and run in the loop below, while the
    // collections are still alive.
    const std::pair<std::function<void()>, std::string> cases[] = {
        { [&] { array->insertObject(one.get(), 0); }, "*** -[JcArray insertObject:atIndex:]" },
        { [&] { array->removeObjectAtIndex(0); }, "*** -[JcArray removeObjectAtIndex:]" },
        { [&] { array->replaceObjectAtIndex(0, one.get()); }, "*** -[JcArray replaceObjectAtIndex:withObject:]" },
        { [&] { dictionary->setObject(one.get(), key.get()); }, "*** -[JcDictionary setObject:forKey:]" },
        { [&] { dictionary->removeObjectForKey(key.get()); }, "*** -[JcDictionary removeObjectForKey:]" },
    };
    for (const auto& [action, prefix] : cases) {
        expectRaises(action, fnd::kInternalInconsistencyException,
                     prefix + ": mutating method sent to immutable object");
    }
    // The refusal must come before any change: counts stay at the parsed size and the array's
    // counter has not moved from zero.
    EXPECT_EQ(array->count(), 2u);
    EXPECT_EQ(dictionary->count(), 1u);
    EXPECT_EQ(array->mutations(), 0u);
}

TEST(JcCollections, mutableArrayInsertsRemovesAndReplacesWithBoundsChecks) {
    auto array = parseArray("[1,2]", true);
    // A parsed array has no spare slots, so the first insert below is forced to grow it: 2 + 16 =
    // 18.
    EXPECT_EQ(array->capacity(), 2u);
    auto three = fnd::Number::numberWithInt(3);
    uint64_t before = array->mutations();
    array->insertObject(three.get(), 2); // at count: appends
    EXPECT_EQ(array->count(), 3u);
    EXPECT_EQ(array->capacity(), 18u); // grew by 16 slots
    EXPECT_EQ(array->objectAtIndex(2), three.get());
    EXPECT_EQ(array->mutations(), before + 1);

    // Insertion also accepts an index equal to the count, so with three elements the reported
    // bound is 4. The read, remove and replace checks further down report 3.
    expectRaises([&] { array->insertObject(three.get(), 4); }, fnd::kRangeException,
                 "*** -[JcArray insertObject:atIndex:]: index (4) beyond bounds (4)");
    expectRaises([&] { array->insertObject(nullptr, 0); }, fnd::kInvalidArgumentException,
                 "*** -[JcArray insertObject:atIndex:]: attempt to insert nil");
    expectRaises([&] { array->objectAtIndex(3); }, fnd::kRangeException,
                 "*** -[JcArray objectAtIndex:]: index (3) beyond bounds (3)");
    expectRaises([&] { array->removeObjectAtIndex(3); }, fnd::kRangeException,
                 "*** -[JcArray removeObjectAtIndex:]: index (3) beyond bounds (3)");
    expectRaises([&] { array->replaceObjectAtIndex(5, three.get()); }, fnd::kRangeException,
                 "*** -[JcArray replaceObjectAtIndex:withObject:]: index (5) beyond bounds (3)");
    expectRaises(
        [&] {
            array->getObjects(nullptr, fnd::Range { 1, 1 });
        },
        fnd::kRangeException,
        "*** -[JcArray getObjects:range:]: pointer to objects array is NULL but range length is 2");
    Object* buffer[4];
    // The end of the range is what gets checked: 2 + 2 = 4 passes the count of 3, so the message
    // names 4 and not the start index 2.
    expectRaises(
        [&] {
            array->getObjects(buffer, fnd::Range { 2, 2 });
        },
        fnd::kRangeException, "*** -[JcArray getObjects:range:]: index (4) beyond bounds (3)");

    // From (1, 2, 3), removal leaves (2, 3), replacement gives (3, 3), and the appended empty
    // string prints as nothing after the last comma.
    array->removeObjectAtIndex(0);
    array->replaceObjectAtIndex(0, three.get());
    array->addObject(fnd::String::empty());
    EXPECT_EQ(array->description(), "(3, 3, )");
    // An exact count also shows that the refused insert and replace calls above left no extra
    // reference behind.
    EXPECT_EQ(three->retainCount(), 3u); // ours, and two slots of the array
}

TEST(JcCollections, copiesOfImmutableResultsAreTheSameObjectAndOfMutableOnesPlatformCollections) {
    auto immutableArray = parseArray("[1]", false);
    auto mutableArray = parseArray("[1]", true);
    EXPECT_EQ(immutableArray->copy().get(), immutableArray.get());
    auto copied = mutableArray->copy();
    // A null cast result passes too, so the copy may belong to another class; what matters is that
    // it is not the original object.
    EXPECT_NE(dynamic_cast<JcArray*>(copied.get()), mutableArray.get());
    EXPECT_EQ(dynamic_cast<fnd::MutableArray*>(copied.get()), nullptr);
    EXPECT_TRUE(copied->isEqual(*mutableArray));
    // Unlike copy(), this must give an array that accepts changes even though its source refuses
    // them: one parsed element plus the added null makes 2.
    auto mutableCopy = immutableArray->mutableCopy();
    mutableCopy->addObject(fnd::Null::null());
    EXPECT_EQ(mutableCopy->count(), 2u);

    auto immutableDictionary = parseDictionary("{\"a\":1}", false);
    auto mutableDictionary = parseDictionary("{\"a\":1}", true);
    EXPECT_EQ(immutableDictionary->copy().get(), immutableDictionary.get());
    auto dictionaryCopy = mutableDictionary->copy();
    EXPECT_EQ(dynamic_cast<fnd::MutableDictionary*>(dictionaryCopy.get()), nullptr);
    EXPECT_TRUE(dictionaryCopy->isEqual(*mutableDictionary));
    EXPECT_NE(dynamic_cast<fnd::MutableDictionary*>(immutableDictionary->mutableCopy().get()), nullptr);
}

TEST(JcCollections, dictionaryMisuseIsRefusedWithTheKeyNamed) {
    auto dictionary = parseDictionary("{}", true);
    auto key = fnd::String::create("k");
    auto one = fnd::Number::numberWithInt(1);
    // Each call breaks a single rule, so the test does not fix which argument is checked first
    // when both are null.
    expectRaises([&] { dictionary->setObject(one.get(), nullptr); }, fnd::kInvalidArgumentException,
                 "*** -[JcDictionary setObject:forKey:]: attempt to insert nil key");
    expectRaises([&] { dictionary->setObject(nullptr, key.get()); }, fnd::kInvalidArgumentException,
                 "*** -[JcDictionary setObject:forKey:]: attempt to insert nil value (key: k)");
    expectRaises([&] { dictionary->removeObjectForKey(nullptr); }, fnd::kInvalidArgumentException,
                 "*** -[JcDictionary removeObjectForKey:]: attempt to remove nil key");
}

TEST(JcCollections, dictionaryTablesAreSizedFromTheTableAndGrowBeforeStoring) {
    EXPECT_EQ(parseDictionary("{}", false)->capacity(), 0u);
    EXPECT_EQ(parseDictionary("{\"a\":1}", false)->capacity(), 3u);
    EXPECT_EQ(parseDictionary("{\"a\":1,\"b\":2,\"c\":3,\"d\":4}", false)->capacity(), 7u);

    // Three pairs in three slots leave no free slot to end a probe. A search for a missing key has
    // to stop by counting slots, otherwise it would go round for ever.
    auto full = parseDictionary("{\"a\":1,\"b\":2,\"c\":3}", false);
    EXPECT_EQ(full->capacity(), 3u);
    EXPECT_EQ(full->objectForKey("zz"), nullptr); // examines all three slots and stops
    EXPECT_EQ(full->objectForKey("c")->description(), "3");

    // An empty dictionary starts with capacity 0, and no slot can be chosen modulo zero, so the
    // table must grow to 3 before the pair is placed.
    auto empty = parseDictionary("{}", true);
    empty->setObject(fnd::Null::null(), fnd::String::create("x").get());
    EXPECT_EQ(empty->capacity(), 3u);
    EXPECT_EQ(empty->count(), 1u);
}

TEST(JcCollections, settingAnExistingKeyReplacesTheValueAndStoresTheNewKey) {
    auto dictionary = parseDictionary("{\"a\":1,\"b\":2}", true);
    // Equal to the parsed key but a separate object, so the pointer comparisons below can tell
    // which of the two the table holds.
    auto newKey = fnd::String::create("a");
    auto value = fnd::String::create("new");
    dictionary->setObject(value.get(), newKey.get());
    EXPECT_EQ(dictionary->count(), 2u);
    EXPECT_EQ(dictionary->objectForKey("a"), value.get());
    // Passing null for the objects asks for the keys alone. Either position is accepted because
    // slot order depends on the hashes.
    Object* keys[2];
    dictionary->getObjectsAndKeys(nullptr, keys);
    EXPECT_TRUE(keys[0] == newKey.get() || keys[1] == newKey.get());
}

TEST(JcCollections, removingAnAbsentKeyChangesNothing) {
    auto dictionary = parseDictionary("{\"a\":1}", true);
    // Compared with a value read beforehand, so the test does not depend on how far parsing itself
    // moved the counter. An unchanged counter means a running enumeration would not see a false
    // mutation.
    uint64_t before = dictionary->mutations();
    dictionary->removeObjectForKey(fnd::String::create("zz").get());
    EXPECT_EQ(dictionary->mutations(), before);
    EXPECT_EQ(dictionary->count(), 1u);
}

// Keys whose hashes collide modulo the capacity exercise the probe runs of removal: the
// count must stay exact and every remaining key findable.
TEST(JcCollections, randomInsertAndRemoveAgreesWithAStandardMap) {
    auto dictionary = parseDictionary("{}", true);
    std::unordered_map<std::string, int> reference;
    // A fixed seed repeats the same sequence in each run, so a step number in a failure message
    // can be reproduced.
    std::mt19937 random(23);
    for (int step = 0; step < 4000; ++step) {
        // With 150 possible keys over 4000 steps, keys come back often, so insertion, replacement,
        // removal and removal of absent keys are all mixed.
        std::string key = "k" + std::to_string(random() % 150);
        auto keyObject = fnd::String::create(key);
        if (random() % 3 == 0) {
            dictionary->removeObjectForKey(keyObject.get());
            reference.erase(key);
        } else {
            int value = static_cast<int>(random() % 1000);
            dictionary->setObject(fnd::Number::numberWithInt(value).get(), keyObject.get());
            reference[key] = value;
        }
        ASSERT_EQ(dictionary->count(), reference.size()) << "step " << step;
        // Looking up the whole reference is done on every 50th step, 80 times in all; the count is
        // compared at each step.
        if (step % 50 == 0) {
            for (const auto& [expectedKey, expectedValue] : reference) {
                Object* found = dictionary->objectForKey(expectedKey);
                ASSERT_NE(found, nullptr) << expectedKey << " at step " << step;
                ASSERT_EQ(found->description(), std::to_string(expectedValue));
            }
        }
    }
    uint64_t enumerated = 0;
    // The state carries the position from one call to the next, so the same object must be passed
    // until a call delivers 0.
    fnd::FastEnumerationState state;
    Object* buffer[16];
    while (uint64_t delivered = dictionary->countByEnumerating(state, buffer, 16)) {
        enumerated += delivered;
        EXPECT_EQ(*state.mutationsPtr, dictionary->mutations());
    }
    EXPECT_EQ(enumerated, reference.size());
}

TEST(JcCollections, keyEnumeratorHandsOutEachKeyOnceAndThenNothing) {
    auto dictionary = parseDictionary("{\"a\":1,\"b\":2,\"c\":3}", false);
    EXPECT_EQ(dictionary->keyEnumerator()->allObjects()->count(), 3u);

    // A fresh enumerator is needed because allObjects() returns what is still left, as the 0 after
    // the loop shows.
    auto enumerator = dictionary->keyEnumerator();
    std::vector<std::string> keys;
    while (auto key = enumerator->nextObject()) {
        keys.push_back(stringOf(key.get()));
    }
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("a", "b", "c"));
    // Asking again after the end must keep giving null instead of starting over.
    EXPECT_EQ(enumerator->nextObject(), nullptr);
    EXPECT_EQ(enumerator->allObjects()->count(), 0u);
    EXPECT_EQ(JcDictionaryEnumerator::initWithJKDictionary(nullptr), nullptr);
}

TEST(JcCollections, fastEnumerationOfAnArrayWatchesItsMutations) {
    auto array = parseArray("[1,2,3]", true);
    fnd::FastEnumerationState state;
    // Two slots for three elements force the enumeration to take several calls, which leaves room
    // to change the array in between.
    Object* buffer[2];
    EXPECT_EQ(array->countByEnumerating(state, buffer, 2), 2u);
    // The elements are delivered through the caller's buffer, not by exposing the array's own
    // storage.
    EXPECT_EQ(state.itemsPtr, buffer);
    uint64_t seen = *state.mutationsPtr;
    array->addObject(fnd::Null::null());
    // The pointer leads to the live counter, so a caller notices the change by comparing with the
    // value it saved.
    EXPECT_NE(*state.mutationsPtr, seen);
    // The array itself does not stop the enumeration. It now holds four elements, so this call
    // delivers 3 and the added null, and the next delivers nothing.
    EXPECT_EQ(array->countByEnumerating(state, buffer, 2), 2u);
    EXPECT_EQ(array->countByEnumerating(state, buffer, 2), 0u);
}

} // namespace
