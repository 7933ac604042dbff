#pragma once

#include "analytics/AnJson.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class Image;
class View;
class ViewController;
} // namespace ui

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

    // The view tree below a view, printed to standard output one subview a line: "|-"
    // repeated up to `depth` characters, the subview's description, and below a subview
    // with subviews of its own those at depth + 2; an empty line ends each level. The
    // printed text is returned too.
    static std::string printViewHierarchy(const std::shared_ptr<ui::View>& view, uint32_t depth);
    // The same lines for the views of the list.
    static std::string printViews(const std::vector<std::shared_ptr<ui::View>>& views, uint32_t depth);
    // A new image of `under`'s size at the main screen's scale, not opaque: `under` drawn
    // at the origin, then `over` on top of it in its own size. None without `under`.
    static std::shared_ptr<ui::Image> addImage(const std::shared_ptr<ui::Image>& over,
                                               const std::shared_ptr<ui::Image>& under);
    // The path of a resource inside the named bundle of the application's resources; none
    // when that bundle does not exist or no resource is named.
    static std::optional<std::string> getBundleRes(const std::optional<std::string>& name,
                                                   const std::string& bundleName);
    // The application's can-open and open of the URL.
    static bool canOpenUrl(const std::string& url);
    static bool openUrl(const std::string& url);
    // Opens "tel://<number>".
    static bool makingACall(const std::string& number);
    // When the device has a store, asks it for the product and, once it came, has
    // `presenter` present the store's page of it, animated (the presenter is the page's
    // delegate when it is one); the completion, when given, then hears whether the product
    // came and the error. Without a store nothing happens.
    static void presentStoreProductForApp(const std::string& itemId,
                                          const std::shared_ptr<ui::ViewController>& presenter,
                                          std::function<void(bool loaded, std::optional<fnd::Error> error)> completion);

private:
    AnUtils() = default;

    mutable std::mutex m_mutex;
    bool m_openLog { false };
    std::optional<std::string> m_prefix;
};
