#pragma once

#include "jsoncodec/JsonCodecOptions.h"
#include "platform/foundation/Collections.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <string>

struct JcEncodeState;

// Converts an object of a class the serializer cannot write into one it can (or null).
using JcUnsupportedClassFormatter = std::function<fnd::Ref<fnd::Object>(fnd::Object* object)>;

// A delegate that converts unsupported objects with one of its methods, named by a selector.
class JcSerializerDelegate {
public:
    virtual ~JcSerializerDelegate() = default;
    // The method named `selector`, or an empty function when the delegate has none.
    virtual JcUnsupportedClassFormatter methodForSelector(const std::string& selector) = 0;
};

// Writes an array, a dictionary or a string, with everything in it, as UTF-8 JSON text:
// compact by default; with JcSerializePretty on indented lines with sorted keys. Strings,
// numbers, null and the shared booleans are written as JSON values; objects of other classes
// go through the block, else the delegate. Bad input is an error value (domain
// "JcErrorDomain", code -1); misuse (a delegate without a usable selector, a collection
// changed while it is written) raises fnd::Exception.
class JcSerializer {
public:
    // The text as bytes, for JcEncodeToData and JcEncodeToString alike; none on failure.
    static std::optional<std::string> serializeObject(const fnd::Object* object, JcSerializeOptionFlags options,
                                                      JcEncodeOptionType encodeOption,
                                                      const JcUnsupportedClassFormatter& block,
                                                      JcSerializerDelegate* delegate, const char* selector,
                                                      fnd::Error* error);

    JcSerializer() = default;
    ~JcSerializer();
    JcSerializer(const JcSerializer&) = delete;
    JcSerializer& operator=(const JcSerializer&) = delete;

    std::optional<std::string> serialize(const fnd::Object* object, JcSerializeOptionFlags options,
                                         JcEncodeOptionType encodeOption, const JcUnsupportedClassFormatter& block,
                                         JcSerializerDelegate* delegate, const char* selector, fnd::Error* error);
    void releaseState();

private:
    JcEncodeState* m_encodeState { nullptr };
};

// Strings: the quoted, escaped text (without quotes when includeQuotes is false).
std::optional<fnd::Data> JSONData(const fnd::String& string);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::String& string, JcSerializeOptionFlags options,
                                             bool includeQuotes, fnd::Error* error);
std::optional<std::string> JSONString(const fnd::String& string);
std::optional<std::string> JSONStringWithOptions(const fnd::String& string, JcSerializeOptionFlags options,
                                                 bool includeQuotes, fnd::Error* error);

// Arrays and dictionaries.
std::optional<fnd::Data> JSONData(const fnd::Array& array);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::Array& array, JcSerializeOptionFlags options,
                                             fnd::Error* error);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::Array& array, JcSerializeOptionFlags options,
                                             JcSerializerDelegate* delegate, const char* selector, fnd::Error* error);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::Array& array, JcSerializeOptionFlags options,
                                             const JcUnsupportedClassFormatter& block, fnd::Error* error);
std::optional<std::string> JSONString(const fnd::Array& array);
std::optional<std::string> JSONStringWithOptions(const fnd::Array& array, JcSerializeOptionFlags options,
                                                 fnd::Error* error);
std::optional<std::string> JSONStringWithOptions(const fnd::Array& array, JcSerializeOptionFlags options,
                                                 JcSerializerDelegate* delegate, const char* selector,
                                                 fnd::Error* error);
std::optional<std::string> JSONStringWithOptions(const fnd::Array& array, JcSerializeOptionFlags options,
                                                 const JcUnsupportedClassFormatter& block, fnd::Error* error);

std::optional<fnd::Data> JSONData(const fnd::Dictionary& dictionary);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::Dictionary& dictionary, JcSerializeOptionFlags options,
                                             fnd::Error* error);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::Dictionary& dictionary, JcSerializeOptionFlags options,
                                             JcSerializerDelegate* delegate, const char* selector, fnd::Error* error);
std::optional<fnd::Data> JSONDataWithOptions(const fnd::Dictionary& dictionary, JcSerializeOptionFlags options,
                                             const JcUnsupportedClassFormatter& block, fnd::Error* error);
std::optional<std::string> JSONString(const fnd::Dictionary& dictionary);
std::optional<std::string> JSONStringWithOptions(const fnd::Dictionary& dictionary, JcSerializeOptionFlags options,
                                                 fnd::Error* error);
std::optional<std::string> JSONStringWithOptions(const fnd::Dictionary& dictionary, JcSerializeOptionFlags options,
                                                 JcSerializerDelegate* delegate, const char* selector,
                                                 fnd::Error* error);
std::optional<std::string> JSONStringWithOptions(const fnd::Dictionary& dictionary, JcSerializeOptionFlags options,
                                                 const JcUnsupportedClassFormatter& block, fnd::Error* error);
