#pragma once

#include "analytics/AnJson.h"
#include "platform/foundation/Data.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// A toolbox of text, dictionary, coding and debug-print helpers, with one shared instance
// holding the debug print's switch and prefix.
class AnUtils {
public:
    enum class Encoding { Utf8, Utf16 };

    static AnUtils& sharedInstance();

    static std::string utilsVersion() { return "1.2.4"; }
    static std::string md5Value(const std::string& text);
    static std::string getStringFromDictionary(const AnJsonValue& dictionary, const std::string& key);
    static int64_t getIntergerFromDictionary(const AnJsonValue& dictionary, const std::string& key);
    static AnJsonValue::Object getDictionaryFromDictionary(const AnJsonValue& dictionary, const std::string& key);
    // Pairs whose key or value does not decode are skipped.
    static std::map<std::string, std::string> dictionaryWithQueryString(const std::string& query);
    static std::string queryStringWithDictionary(const std::map<std::string, std::string>& dictionary);
    static std::optional<std::string> subString(const std::optional<std::string>& text, Encoding encoding,
                                                uint32_t bytesLength);
    static bool isPureInt(const std::string& text);
    static bool isPureFloat(const std::string& text);
    static std::string urlEncode(const std::string& text);
    static std::optional<std::string> urlDecode(const std::string& text);
    static std::string base64Encode(const std::string& text);
    static std::string base64EncodeData(const fnd::Data& data);
    static void setOpenLog(bool open);
    static bool openLog();
    static void setPrefix(std::optional<std::string> prefix);
    static void outLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int32_t getRand(int32_t min, int32_t max);
    static std::optional<std::string> JSONFragment(const AnJsonValue& value);
    static std::optional<AnJsonValue> JSONValue(const std::string& text);

private:
    AnUtils() = default;

    mutable std::mutex m_mutex;
    bool m_openLog { false };
    std::optional<std::string> m_prefix;
};
