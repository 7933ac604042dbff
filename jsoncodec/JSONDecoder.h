#pragma once

#include "jsoncodec/JsonCodecOptions.h"
#include "platform/foundation/Collections.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <memory>
#include <string_view>

struct JcParseState;

// Parses UTF-8 JSON text into objects: arrays and objects become JcArray and JcDictionary,
// strings fnd::String, numbers fnd::Number (signed or unsigned 64-bit, or double), true and
// false the shared boolean numbers, null the shared fnd::Null. The top level must be an
// array or an object.
//
// A decoder keeps a cache of value objects across parses, so equal keys and values share
// one object. It serves one thread at a time. Bad input never raises: the parse returns
// null and, with an error slot, the first error (domain "JcErrorDomain", code -1, with the
// byte index and the line). Misuse raises fnd::Exception.
class JSONDecoder {
public:
    static std::unique_ptr<JSONDecoder> decoder() { return decoderWithParseOptions(JcParseOptionStrict); }
    static std::unique_ptr<JSONDecoder> decoderWithParseOptions(JcParseOptionFlags options);

    // Options of 16 or more raise NSInvalidArgumentException "Invalid parse options.".
    explicit JSONDecoder(JcParseOptionFlags options = JcParseOptionStrict);
    ~JSONDecoder();
    JSONDecoder(const JSONDecoder&) = delete;
    JSONDecoder& operator=(const JSONDecoder&) = delete;

    // The error slot receives the error only when the parse fails.
    fnd::Ref<fnd::Object> objectWithUTF8String(const char* string, size_t length, fnd::Error* error = nullptr);
    fnd::Ref<fnd::Object> mutableObjectWithUTF8String(const char* string, size_t length, fnd::Error* error = nullptr);
    fnd::Ref<fnd::Object> objectWithData(const fnd::Data* data, fnd::Error* error = nullptr);
    fnd::Ref<fnd::Object> mutableObjectWithData(const fnd::Data* data, fnd::Error* error = nullptr);
    fnd::Ref<fnd::Object> parseUTF8String(const char* string, size_t length, fnd::Error* error = nullptr) {
        return objectWithUTF8String(string, length, error);
    }
    fnd::Ref<fnd::Object> parseJSONData(const fnd::Data* data, fnd::Error* error = nullptr) {
        return objectWithData(data, error);
    }

    // Empties the value cache; objects handed out stay valid.
    void clearCache();
    // Frees the parse state at once; parsing afterwards raises "parseState is NULL.".
    void releaseState();

private:
    fnd::Ref<fnd::Object> parse(const char* string, size_t length, bool mutableCollections, fnd::Error* error);

    JcParseState* m_parseState { nullptr };
};

// One-call parsing of text and data with a fresh decoder (the categories on strings and data).
fnd::Ref<fnd::Object> objectFromJSONString(std::string_view text);
fnd::Ref<fnd::Object> objectFromJSONStringWithParseOptions(std::string_view text, JcParseOptionFlags options,
                                                           fnd::Error* error = nullptr);
fnd::Ref<fnd::Object> mutableObjectFromJSONString(std::string_view text);
fnd::Ref<fnd::Object> mutableObjectFromJSONStringWithParseOptions(std::string_view text, JcParseOptionFlags options,
                                                                  fnd::Error* error = nullptr);
fnd::Ref<fnd::Object> objectFromJSONData(const fnd::Data& data);
fnd::Ref<fnd::Object> objectFromJSONDataWithParseOptions(const fnd::Data& data, JcParseOptionFlags options,
                                                         fnd::Error* error = nullptr);
fnd::Ref<fnd::Object> mutableObjectFromJSONData(const fnd::Data& data);
fnd::Ref<fnd::Object> mutableObjectFromJSONDataWithParseOptions(const fnd::Data& data, JcParseOptionFlags options,
                                                                fnd::Error* error = nullptr);
