// The decoder: a recursive descent over the tokens, with one stack of pending values and a
// cache of value objects.
//
// Design notes:
// 1. Containers being parsed push their values (and, for objects, keys with their hashes)
//    on the object stack; a closed container takes its entries over from the stack
//    without an extra reference and the stack index returns to the container's start. On
//    failure the entries pushed since the start are released, so nothing leaks.
// 2. The stack starts in the parse call's own stack storage and moves to the heap when a
//    document has more pending values than that holds, doubling whenever it fills, so a
//    long flat array costs linear time. After any nested parse the stack arrays may have
//    moved, so entries are always addressed through the state.
// 3. Nesting is bounded by kJcMaximumDepth: a deeper document is a parse error, never a
//    stack overflow.
// 4. The value cache (1,024 slots, 4 probes) maps the bytes of a string or number value to
//    the object made for it, so a key repeated in every element of a list is one object
//    whose platform hash is computed once. A hit needs equal hash, size, kind and bytes.
//    A hit raises the slot's age; a value to store takes the first slot probed that is
//    empty or of age 0, halving the age of each slot it passes over, and stays out of the
//    cache when there is none. So values met again and again (the keys of a list of
//    records) keep their slots while a stream of values met once passes by.
// 5. A slot filled during a parse is "borrowed": it holds no reference of its own, since
//    the tree under construction holds the object until the parse ends. So a miss does no
//    reference counting at all. At the end of a parse that built its tree every borrowed
//    slot takes a reference; after a failed one they are emptied untouched. The only
//    objects that leave a tree during its parse, the earlier key and value of a repeated
//    key, are released only after that.
// 6. Acceptance states of the container steps are bit sets: 1 a value (or a key), 2 a
//    comma, 4 the closing bracket; a container starts in 5, is in 6 after a value and in
//    1 after a comma.

#include "jsoncodec/JSONDecoder.h"

#include "jsoncodec/JcCollections.h"
#include "jsoncodec/JcTokenizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using fnd::Object;
using fnd::Ref;

namespace {

constexpr size_t kCacheCount = 1024;
constexpr size_t kStackStorageEntries = 1024;
constexpr size_t kTokenStackBytes = 2048;

bool isValueToken(JcTokenType type) {
    return type == JcTokenTypeNumber || type == JcTokenTypeString || type == JcTokenTypeObjectBegin ||
           type == JcTokenTypeArrayBegin || type == JcTokenTypeTrue || type == JcTokenTypeFalse ||
           type == JcTokenTypeNull;
}

void expectedError(JcParseState& state, int accept, const char* valuePhrase, const char* closePhrase) {
    const char* phrases[3];
    int count = 0;
    if (accept & 1) {
        phrases[count++] = valuePhrase;
    }
    if (accept & 2) {
        phrases[count++] = "a comma";
    }
    if (accept & 4) {
        phrases[count++] = closePhrase;
    }
    const std::string text = JcQuotedText(state.token.text, state.token.textLength);
    if (count == 2) {
        JcParseError(state, "Expected %s or %s, not %s", phrases[0], phrases[1], text.c_str());
    } else if (count == 1) {
        JcParseError(state, "Expected %s, not %s", phrases[0], text.c_str());
    }
}

} // namespace

bool JcObjectStackResize(JcObjectStack& stack, size_t requested) {
    size_t count = (requested + stack.granule - 1) / stack.granule * stack.granule;
    if (count <= stack.count) {
        return true;
    }
    // Only the entries below the index hold anything: the rest is written before it is read,
    // so nothing is cleared and untouched room costs no more than its address space.
    if (!stack.heapOwned) {
        auto* objects = static_cast<Object**>(std::malloc(count * sizeof(Object*)));
        auto* keys = static_cast<Object**>(std::malloc(count * sizeof(Object*)));
        auto* keyHashes = static_cast<uint64_t*>(std::malloc(count * sizeof(uint64_t)));
        if (!objects || !keys || !keyHashes) {
            std::free(objects);
            std::free(keys);
            std::free(keyHashes);
            return false;
        }
        std::memcpy(objects, stack.objects, stack.index * sizeof(Object*));
        std::memcpy(keys, stack.keys, stack.index * sizeof(Object*));
        std::memcpy(keyHashes, stack.keyHashes, stack.index * sizeof(uint64_t));
        stack.objects = objects;
        stack.keys = keys;
        stack.keyHashes = keyHashes;
        stack.count = count;
        stack.heapOwned = true;
        return true;
    }
    // Each array is kept as soon as it has moved, so a failure part way leaves every entry
    // reachable; the arrays are then of unequal length, but only the first stack.count
    // entries of each are ever used.
    auto grow = [&](auto*& array) {
        using Element = std::remove_reference_t<decltype(*array)>;
        auto* grown = static_cast<Element*>(std::realloc(array, count * sizeof(Element)));
        if (!grown) {
            return false;
        }
        array = grown;
        return true;
    };
    if (!grow(stack.objects) || !grow(stack.keys) || !grow(stack.keyHashes)) {
        return false;
    }
    stack.count = count;
    return true;
}

bool JcObjectStackMakeRoom(JcParseState& state, const char* kind) {
    JcObjectStack& stack = state.objectStack;
    if (stack.index + 4 <= stack.count) {
        return true;
    }
    // Doubling keeps the copying linear in the number of pending values: a flat array of a
    // million numbers moves its entries some ten times, not once per 2,048 of them.
    if (JcObjectStackResize(stack, std::max<size_t>(stack.count * 2, stack.count + 128))) {
        return true;
    }
    JcParseError(state, "Internal error: [%s] objectsIndex > %zu, resize failed? %s line #%ld", kind, stack.count - 4,
                 __FILE__, static_cast<long>(__LINE__));
    return false;
}

namespace {

// Releases the entries from `start` to the stack index and moves the index back. Only the
// entries of objects have keys: an array's entries leave the key slots as they were.
enum class Entries { Values, KeysAndValues };
void unwindStack(JcObjectStack& stack, size_t start, Entries entries) {
    for (size_t i = start; i < stack.index; ++i) {
        if (entries == Entries::KeysAndValues && stack.keys[i]) {
            stack.keys[i]->release();
            stack.keys[i] = nullptr;
        }
        if (stack.objects[i]) {
            stack.objects[i]->release();
            stack.objects[i] = nullptr;
        }
    }
    stack.index = start;
}

// At the end of a parse every container has returned its entries, so none are left.
void releaseObjectStack(JcObjectStack& stack) {
    if (stack.heapOwned) {
        std::free(stack.objects);
        std::free(stack.keys);
        std::free(stack.keyHashes);
    }
    stack = JcObjectStack {};
}

void clearCacheItems(JcTokenCache& cache) {
    for (size_t i = 0; i < cache.count; ++i) {
        JcTokenCacheItem& item = cache.items[i];
        if (item.object && !item.borrowed) {
            item.object->release();
        }
        item = JcTokenCacheItem {};
    }
    cache.borrowedCount = 0;
}

// At the end of a parse: a parse that built its tree lets every borrowed slot take a
// reference, so the cache outlives the tree; a failed parse has released what it built, so
// its borrowed slots are emptied without touching their objects.
enum class ParseOutcome { Built, Failed };
void settleBorrowedItems(JcTokenCache& cache, ParseOutcome outcome) {
    for (size_t i = 0; i < cache.borrowedCount; ++i) {
        JcTokenCacheItem& item = cache.items[cache.borrowed[i]];
        if (!item.borrowed) {
            continue;
        }
        if (outcome == ParseOutcome::Built) {
            item.object->retain();
            item.borrowed = false;
        } else {
            item = JcTokenCacheItem {};
        }
    }
    cache.borrowedCount = 0;
}

// The earlier pair of a repeated key leaves the tree during the parse. Released now, it (or,
// for a container, anything inside it) could take with it an object that a borrowed slot
// points at; so it is kept until the parse has settled its borrowed slots.
void keepDisplacedPair(void* context, Object* key, Object* object) {
    auto& displaced = static_cast<JcParseState*>(context)->displaced;
    displaced.push_back(key);
    displaced.push_back(object);
}

void releaseDisplaced(JcParseState& state) {
    for (Object* object : state.displaced) {
        object->release();
    }
    state.displaced.clear();
}

bool sameValue(const JcTokenCacheItem& item, const JcTokenValue& value) {
    if (item.hash != value.hash || item.size != value.length || item.type != value.type) {
        return false;
    }
    if (value.type != JcValueTypeString) {
        return item.number == value.number.unsignedLongLongValue;
    }
    return std::memcmp(static_cast<const fnd::String*>(item.object)->utf8().data(), value.bytes, value.length) == 0;
}

// The object for the current string or number value, with one reference for the caller.
// A miss costs the probes and the new object only: a slot filled during the parse borrows
// the tree's reference, and a borrowed object it replaces needs no release.
Object* cachedValue(JcParseState& state) {
    JcTokenValue& value = state.token.value;
    if (value.type == JcValueTypeString && value.length == 0) {
        Object* empty = fnd::String::empty();
        empty->retain();
        return empty;
    }
    JcTokenCache& cache = state.cache;
    const size_t mask = cache.count - 1;
    const uint64_t step = value.length + value.type + 3;
    JcTokenCacheItem* chosen = nullptr;
    for (uint64_t k = 0; k < 4; ++k) {
        JcTokenCacheItem& item = cache.items[(value.hash + k * step) & mask];
        if (!item.object) {
            chosen = &item;
            break;
        }
        if (sameValue(item, value)) {
            value.cacheItem = &item;
            item.age += item.age < UINT8_MAX;
            item.object->retain();
            return item.object;
        }
        if (!chosen) {
            if (item.age == 0) {
                chosen = &item;
            } else {
                item.age >>= 1;
            }
        }
    }

    const JcObjCImpCache& make = state.objCImpCache;
    Object* object = nullptr;
    switch (value.type) {
    case JcValueTypeString:
        object = fnd::String::create(std::string_view(reinterpret_cast<const char*>(value.bytes), value.length)).leak();
        break;
    case JcValueTypeLongLong:
        object = make.numberWithLongLong(value.number.longLongValue);
        break;
    case JcValueTypeUnsignedLongLong:
        if (value.number.unsignedLongLongValue <= static_cast<uint64_t>(INT64_MAX)) {
            object = make.numberWithLongLong(static_cast<long long>(value.number.unsignedLongLongValue));
        } else {
            object = make.numberWithUnsignedLongLong(value.number.unsignedLongLongValue);
        }
        break;
    case JcValueTypeDouble:
        object = make.numberWithDouble(value.number.doubleValue);
        break;
    default:
        JcParseError(state, "Internal error: Unknown token value type. %s line #%ld", __FILE__,
                     static_cast<long>(__LINE__));
        return nullptr;
    }

    if (!chosen) {
        return object; // every slot probed is in use by values met again: this one stays out
    }
    if (chosen->object && !chosen->borrowed) {
        chosen->object->release();
    }
    if (!chosen->borrowed) {
        cache.borrowed[cache.borrowedCount++] = static_cast<uint16_t>(chosen - cache.items);
    }
    *chosen = JcTokenCacheItem { object,     value.hash, 0, value.length, value.number.unsignedLongLongValue,
                                 value.type, true,       0 };
    value.cacheItem = chosen;
    return object;
}

Object* parseValue(JcParseState& state);

// A cut document reports the end of the buffer wherever it was cut, between two tokens or
// inside one, however deep: the driver records that message when a container fails without
// a message of its own at the end of the input. So a container says nothing when the input
// ends where its next token is due, nor when a value nested in it failed that way. A token
// the input cut short is judged by its kind like a whole one (a number where a key is due
// is that error, cut or not) and fails without a message where its kind may stand.

// The next token of a container, or one cut short (state.token.cut); false at a failure,
// with no message at the end of input.
bool nextTokenInContainer(JcParseState& state) {
    if (state.position < state.inputLength) {
        // The same test as the tokenizer's: only a byte that may start white space or a
        // comment goes to the full skip.
        const uint8_t c = state.input[state.position];
        if (c <= ' ' || c == '/' || c >= 0x80) {
            JcSkipWhitespace(state);
        }
    }
    return state.position < state.inputLength && (JcNextToken(state) == 0 || state.token.cut);
}

// A nested value came back null: a fault of the parser, unless the input ended inside it.
void objectMissing(JcParseState& state, const char* message) {
    if (state.position < state.inputLength) {
        JcParseError(state, "%s", message);
    }
}

bool enterContainer(JcParseState& state) {
    if (state.depth >= kJcMaximumDepth) {
        JcParseError(state, "JSON nested too deeply: more than %lu levels of arrays and objects.",
                     static_cast<unsigned long>(kJcMaximumDepth));
        return false;
    }
    ++state.depth;
    return true;
}

Object* parseArray(JcParseState& state) {
    if (!enterContainer(state)) {
        return nullptr;
    }
    JcObjectStack& stack = state.objectStack;
    const size_t start = stack.index;
    int accept = 5;
    while (state.position < state.inputLength) {
        if (!JcObjectStackMakeRoom(state, "array") || !nextTokenInContainer(state)) {
            break;
        }
        JcTokenType type = state.token.type;
        if (isValueToken(type)) {
            if (!(accept & 1)) {
                JcParseError(state, "Unexpected value.");
                break;
            }
            Object* object = parseValue(state);
            if (!object) {
                objectMissing(state, "Internal error: Object == NULL");
                break;
            }
            stack.objects[stack.index++] = object;
            accept = 6;
        } else if (type == JcTokenTypeComma) {
            if (!(accept & 2)) {
                JcParseError(state, "Unexpected ','.");
                break;
            }
            accept = 1;
        } else if (type == JcTokenTypeArrayEnd) {
            if (accept == 1) {
                JcParseError(state, "Unexpected ']'.");
                break;
            }
            JcArray* array = JcArrayCreate(stack.objects + start, stack.index - start, state.mutableCollections);
            std::memset(stack.objects + start, 0, (stack.index - start) * sizeof(Object*));
            stack.index = start;
            --state.depth;
            return array;
        } else {
            expectedError(state, accept, "a value", "a ']'");
            break;
        }
    }
    unwindStack(stack, start, Entries::Values);
    --state.depth;
    return nullptr;
}

Object* parseObject(JcParseState& state) {
    if (!enterContainer(state)) {
        return nullptr;
    }
    JcObjectStack& stack = state.objectStack;
    const size_t start = stack.index;
    int accept = 5;
    bool failed = false;
    bool pendingEntry = false;
    // Only a token read by this loop can close the object: when the input ends first, the
    // token at hand is one an inner container or value already used (a nested "}" above all).
    bool closingTokenRead = false;
    while (state.position < state.inputLength) {
        if (!JcObjectStackMakeRoom(state, "dictionary")) {
            failed = true;
            break;
        }
        const size_t entry = stack.index++;
        stack.objects[entry] = nullptr;
        stack.keys[entry] = nullptr;
        stack.keyHashes[entry] = 0;
        pendingEntry = true;
        if (!nextTokenInContainer(state)) {
            failed = true;
            break;
        }
        JcTokenType type = state.token.type;
        if (type == JcTokenTypeString) {
            if (!(accept & 1)) {
                JcParseError(state, "Unexpected string.");
                failed = true;
                break;
            }
            if (state.token.cut) {
                failed = true;
                break;
            }
            const int acceptBeforeKey = accept;
            Object* key = cachedValue(state);
            if (!key) {
                JcParseError(state, "Internal error: Key == NULL.");
                failed = true;
                break;
            }
            stack.keys[entry] = key;
            if (JcTokenCacheItem* item = state.token.value.cacheItem) {
                if (item->keyHash == 0) {
                    item->keyHash = key->hash();
                }
                stack.keyHashes[entry] = item->keyHash;
            } else {
                stack.keyHashes[entry] = key->hash();
            }
            if (!nextTokenInContainer(state)) {
                failed = true;
                break;
            }
            if (state.token.type != JcTokenTypeSeparator) {
                JcParseError(state, "Expected ':'.");
                failed = true;
                break;
            }
            if (!nextTokenInContainer(state)) {
                failed = true;
                break;
            }
            if (!isValueToken(state.token.type)) {
                expectedError(state, acceptBeforeKey, "a value", "a '}'");
                failed = true;
                break;
            }
            Object* object = parseValue(state);
            if (!object) {
                objectMissing(state, "Internal error: Object == NULL.");
                failed = true;
                break;
            }
            stack.objects[entry] = object;
            pendingEntry = false;
            accept = 6;
        } else if (type == JcTokenTypeComma) {
            if (!(accept & 2)) {
                JcParseError(state, "Unexpected ','.");
                failed = true;
                break;
            }
            --stack.index;
            pendingEntry = false;
            accept = 1;
        } else {
            closingTokenRead = true;
            break;
        }
    }
    if (!failed && !closingTokenRead) {
        // The input ended inside the object: no message of its own, as for an array; the
        // driver reports the end of the buffer.
        failed = true;
    }
    if (!failed) {
        if (state.token.type != JcTokenTypeObjectEnd) {
            expectedError(state, accept, "a \"STRING\"", "a '}'");
            failed = true;
        } else if (accept == 1) {
            JcParseError(state, "Unexpected '}'.");
            failed = true;
        }
    }
    if (failed) {
        unwindStack(stack, start, Entries::KeysAndValues);
        --state.depth;
        return nullptr;
    }
    if (pendingEntry) {
        --stack.index;
    }
    size_t count = stack.index - start;
    JcDictionary* dictionary = JcDictionaryCreate(stack.keys + start, stack.objects + start, stack.keyHashes + start,
                                                  count, state.mutableCollections, keepDisplacedPair, &state);
    std::memset(stack.keys + start, 0, count * sizeof(Object*));
    std::memset(stack.objects + start, 0, count * sizeof(Object*));
    stack.index = start;
    --state.depth;
    return dictionary;
}

Object* parseValue(JcParseState& state) {
    if (state.token.cut) {
        return nullptr; // a value of the right kind, cut short: the end of the buffer
    }
    state.token.value.cacheItem = nullptr;
    switch (state.token.type) {
    case JcTokenTypeNumber:
    case JcTokenTypeString:
        return cachedValue(state);
    case JcTokenTypeTrue:
        fnd::Number::yes()->retain();
        return fnd::Number::yes();
    case JcTokenTypeFalse:
        fnd::Number::no()->retain();
        return fnd::Number::no();
    case JcTokenTypeNull:
        fnd::Null::null()->retain();
        return fnd::Null::null();
    case JcTokenTypeArrayBegin:
        return parseArray(state);
    case JcTokenTypeObjectBegin:
        return parseObject(state);
    default:
        JcParseError(state, "Internal error: Unknown token type. %s line #%ld", __FILE__, static_cast<long>(__LINE__));
        return nullptr;
    }
}

void failToParse(JcParseState& state) {
    if (state.position >= state.inputLength) {
        JcParseError(state, "%s", kJcEndOfBufferMessage);
    }
    JcParseError(state, "Unable to parse JSON.");
}

Ref<Object> JcParseText(JcParseState& state, const uint8_t* bytes, size_t length, bool mutableCollections,
                        fnd::Error* error) {
    uint8_t tokenStorage[kTokenStackBytes];
    Object* stackObjects[kStackStorageEntries];
    Object* stackKeys[kStackStorageEntries];
    uint64_t stackKeyHashes[kStackStorageEntries];

    state.input = bytes;
    state.inputLength = length;
    state.position = 0;
    state.lineNumber = 1;
    state.lineStart = 0;
    state.error.reset();
    state.mutableCollections = mutableCollections;
    state.depth = 0;
    JcManagedBufferSetToStack(state.token.tokenBuffer, tokenStorage, sizeof tokenStorage);
    releaseObjectStack(state.objectStack);
    state.objectStack.objects = stackObjects;
    state.objectStack.keys = stackKeys;
    state.objectStack.keyHashes = stackKeyHashes;
    state.objectStack.count = kStackStorageEntries;

    // Should anything raise during the parse, no borrowed slot may outlive it.
    struct BorrowedItemsGuard {
        JcParseState& state;
        ~BorrowedItemsGuard() {
            settleBorrowedItems(state.cache, ParseOutcome::Failed);
            releaseDisplaced(state);
        }
    } borrowedItemsGuard { state };

    Ref<Object> result;
    if (length == 0 || (JcNextToken(state) != 0 && !state.token.cut)) {
        failToParse(state);
    } else if (state.token.type != JcTokenTypeArrayBegin && state.token.type != JcTokenTypeObjectBegin) {
        JcParseError(state, "Expected either '[' or '{'.");
    } else if (Object* value = parseValue(state)) {
        result = Ref<Object>::adopt(value);
        JcSkipWhitespace(state);
        if (state.position < state.inputLength && !(state.options & JcParseAllowTrailingText)) {
            JcParseError(state, "A valid JSON object was parsed but there were additional non-white-space "
                                "characters remaining.");
            result = nullptr;
        }
    } else {
        failToParse(state);
    }
    if (!result && error && state.error) {
        *error = *state.error;
    }
    settleBorrowedItems(state.cache, result ? ParseOutcome::Built : ParseOutcome::Failed);
    releaseDisplaced(state);

    JcManagedBufferRelease(state.token.tokenBuffer);
    releaseObjectStack(state.objectStack);
    state.token.text = nullptr;
    state.token.value = JcTokenValue {};
    state.input = nullptr;
    state.inputLength = 0;
    state.position = 0;
    state.lineNumber = 0;
    state.lineStart = 0;
    return result;
}

} // namespace

std::unique_ptr<JSONDecoder> JSONDecoder::decoderWithParseOptions(JcParseOptionFlags options) {
    return std::make_unique<JSONDecoder>(options);
}

JSONDecoder::JSONDecoder(JcParseOptionFlags options) {
    if (options & ~JcParseOptionValidFlags) {
        fnd::raise(fnd::kInvalidArgumentException, "Invalid parse options.");
    }
    auto state = std::make_unique<JcParseState>();
    state->options = options;
    state->token.tokenBuffer.granule = 4096;
    state->objectStack.granule = 2048;
    const JcLoadTimeValues& loadTime = JcLoadTime();
    state->objCImpCache =
        JcObjCImpCache { loadTime.numberWithLongLong, loadTime.numberWithUnsignedLongLong, loadTime.numberWithDouble };
    state->cache.items = static_cast<JcTokenCacheItem*>(std::calloc(kCacheCount, sizeof(JcTokenCacheItem)));
    if (!state->cache.items) {
        throw std::bad_alloc();
    }
    state->cache.count = kCacheCount;
    state->cache.borrowed = static_cast<uint16_t*>(std::malloc(kCacheCount * sizeof(uint16_t)));
    if (!state->cache.borrowed) {
        std::free(state->cache.items);
        throw std::bad_alloc();
    }
    m_parseState = state.release();
}

JSONDecoder::~JSONDecoder() {
    releaseState();
}

void JSONDecoder::releaseState() {
    if (!m_parseState) {
        return;
    }
    JcManagedBufferRelease(m_parseState->token.tokenBuffer);
    releaseObjectStack(m_parseState->objectStack);
    clearCacheItems(m_parseState->cache);
    std::free(m_parseState->cache.items);
    std::free(m_parseState->cache.borrowed);
    delete m_parseState;
    m_parseState = nullptr;
}

void JSONDecoder::clearCache() {
    if (m_parseState) {
        clearCacheItems(m_parseState->cache);
    }
}

Ref<Object> JSONDecoder::parse(const char* string, size_t length, bool mutableCollections, fnd::Error* error) {
    if (!m_parseState) {
        fnd::raise(fnd::kInternalInconsistencyException, "parseState is NULL.");
    }
    if (!string) {
        fnd::raise(fnd::kInvalidArgumentException, "The string argument is NULL.");
    }
    return JcParseText(*m_parseState, reinterpret_cast<const uint8_t*>(string), length, mutableCollections, error);
}

Ref<Object> JSONDecoder::objectWithUTF8String(const char* string, size_t length, fnd::Error* error) {
    return parse(string, length, false, error);
}

Ref<Object> JSONDecoder::mutableObjectWithUTF8String(const char* string, size_t length, fnd::Error* error) {
    return parse(string, length, true, error);
}

Ref<Object> JSONDecoder::objectWithData(const fnd::Data* data, fnd::Error* error) {
    if (!data) {
        fnd::raise(fnd::kInvalidArgumentException, "The jsonData argument is NULL.");
    }
    return parse(data->empty() ? "" : reinterpret_cast<const char*>(data->data()), data->size(), false, error);
}

Ref<Object> JSONDecoder::mutableObjectWithData(const fnd::Data* data, fnd::Error* error) {
    if (!data) {
        fnd::raise(fnd::kInvalidArgumentException, "The jsonData argument is NULL.");
    }
    return parse(data->empty() ? "" : reinterpret_cast<const char*>(data->data()), data->size(), true, error);
}

// ---- One-call parsing

namespace {

Ref<Object> parseOnce(const char* bytes, size_t length, JcParseOptionFlags options, bool mutableCollections,
                      fnd::Error* error) {
    JSONDecoder decoder(options);
    return mutableCollections ? decoder.mutableObjectWithUTF8String(bytes ? bytes : "", length, error)
                              : decoder.objectWithUTF8String(bytes ? bytes : "", length, error);
}

} // namespace

Ref<Object> objectFromJSONString(std::string_view text) {
    return parseOnce(text.data(), text.size(), JcParseOptionStrict, false, nullptr);
}

Ref<Object> objectFromJSONStringWithParseOptions(std::string_view text, JcParseOptionFlags options, fnd::Error* error) {
    return parseOnce(text.data(), text.size(), options, false, error);
}

Ref<Object> mutableObjectFromJSONString(std::string_view text) {
    return parseOnce(text.data(), text.size(), JcParseOptionStrict, true, nullptr);
}

Ref<Object> mutableObjectFromJSONStringWithParseOptions(std::string_view text, JcParseOptionFlags options,
                                                        fnd::Error* error) {
    return parseOnce(text.data(), text.size(), options, true, error);
}

Ref<Object> objectFromJSONData(const fnd::Data& data) {
    return objectFromJSONDataWithParseOptions(data, JcParseOptionStrict, nullptr);
}

Ref<Object> objectFromJSONDataWithParseOptions(const fnd::Data& data, JcParseOptionFlags options, fnd::Error* error) {
    return parseOnce(reinterpret_cast<const char*>(data.data()), data.size(), options, false, error);
}

Ref<Object> mutableObjectFromJSONData(const fnd::Data& data) {
    return mutableObjectFromJSONDataWithParseOptions(data, JcParseOptionStrict, nullptr);
}

Ref<Object> mutableObjectFromJSONDataWithParseOptions(const fnd::Data& data, JcParseOptionFlags options,
                                                      fnd::Error* error) {
    return parseOnce(reinterpret_cast<const char*>(data.data()), data.size(), options, true, error);
}
