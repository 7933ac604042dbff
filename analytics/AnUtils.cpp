/*
 * Collects the lower-level helpers of the analytics code: tolerant reading of JSON objects, query
 * strings and percent-encoding, number checks, logging, and small tasks around views, images and
 * links. The functions are independent of each other except for logging, whose switch and prefix
 * live in the shared instance behind one mutex. Bad input mostly shows up as an empty value, a
 * none or a marker number, so callers have to check results.
 */
#include "analytics/AnUtils.h"

#include "analytics/AnProtocolData.h"
#include "analytics/AnStringEncoding.h"
#include "analytics/SKStoreProductViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/BitmapContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unistd.h>
#include <sys/syscall.h>

AnUtils& AnUtils::sharedInstance() {
    // Created on first use and never destroyed, so code that logs while the process is shutting
    // down still finds a live instance and mutex.
    static AnUtils* instance = new AnUtils(); // lives for the process
    return *instance;
}

std::string AnUtils::md5Value(const std::string& text) {
    return AnProtocolData::md5Value(text);
}

// Gives an empty string for a non-object, an empty key, a missing entry or a JSON null, so callers
// cannot tell these from a stored empty string. Values that are not strings come back as their
// JSON text.
std::string AnUtils::getStringFromDictionary(const AnJsonValue& dictionary, const std::string& key) {
    const auto* object = dictionary.object();
    if (!object || key.empty()) {
        return {};
    }
    auto it = object->find(key);
    if (it == object->end() || it->second.isNull()) {
        return {};
    }
    if (const auto* text = it->second.text()) {
        return *text;
    }
    return AnJsonWriter().stringWithFragment(it->second).value_or("");
}

int64_t AnUtils::getIntergerFromDictionary(const AnJsonValue& dictionary, const std::string& key) {
    // The largest 64-bit value stands for "no number". Callers must compare with it before using
    // the result.
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    const auto* object = dictionary.object();
    if (!object || key.empty()) {
        return kNone;
    }
    auto it = object->find(key);
    if (it == object->end()) {
        return kNone;
    }
    const AnJsonValue& value = it->second;
    if (const auto* integer = value.integer()) {
        return *integer;
    }
    if (const auto* real = value.real()) {
        // The cast cuts toward zero: 3.9 gives 3.
        return static_cast<int64_t>(*real);
    }
    if (const auto* decimal = value.decimal()) {
        return std::strtoll(decimal->stringValue().c_str(), nullptr, 10);
    }
    // isPureInt accepts only the 32-bit range, so the text "3000000000" gives the marker, although
    // the same value stored as a JSON integer is returned.
    if (const auto* text = value.text(); text && isPureInt(*text)) {
        return std::strtoll(text->c_str(), nullptr, 10);
    }
    return kNone;
}

AnJsonValue::Object AnUtils::getDictionaryFromDictionary(const AnJsonValue& dictionary, const std::string& key) {
    const auto* object = dictionary.object();
    if (!object || key.empty()) {
        return {};
    }
    auto it = object->find(key);
    if (it == object->end() || !it->second.object()) {
        return {};
    }
    return *it->second.object();
}

// Keeps only parts with exactly one '=' whose two sides decode to valid UTF-8: "a=1&b&c=2=3"
// yields just a = 1. When a key repeats, the last value wins.
std::map<std::string, std::string> AnUtils::dictionaryWithQueryString(const std::string& query) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string part = query.substr(start, end - start);
        const size_t eq = part.find('=');
        if (eq != std::string::npos && part.find('=', eq + 1) == std::string::npos) {
            auto key = urlDecode(part.substr(0, eq));
            auto value = urlDecode(part.substr(eq + 1));
            if (key && value) {
                out[*key] = *value;
            }
        }
        // When no '&' is left, end equals the size, so start moves one past it and the loop ends.
        // This holds for an empty query too.
        start = end + 1;
    }
    return out;
}

// Only values are percent-encoded. Keys are written as they stand and must already be fit for a
// query; they come out in the sorted order of the map.
std::string AnUtils::queryStringWithDictionary(const std::map<std::string, std::string>& dictionary) {
    std::string out;
    for (const auto& [key, value] : dictionary) {
        if (!out.empty()) {
            out.push_back('&');
        }
        out += key + "=" + urlEncode(value);
    }
    return out;
}

// Cuts at a character boundary, with the limit counted in bytes of the chosen encoding while the
// text itself stays UTF-8. A missing or empty text gives none; a limit of 0 means no limit.
std::optional<std::string> AnUtils::subString(const std::optional<std::string>& text, Encoding encoding,
                                              uint32_t bytesLength) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    // In UTF-16 a character takes two bytes, or four for a pair: the cut is counted so.
    size_t length = 0;
    std::vector<size_t> ends; // byte offset in the UTF-8 text after each character
    std::vector<size_t> sizes;
    for (size_t i = 0; i < text->size();) {
        const auto lead = static_cast<unsigned char>((*text)[i]);
        size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Keeps a sequence cut off at the end from running past the text.
        n = std::min(n, text->size() - i);
        const size_t encoded = encoding == Encoding::Utf8 ? n : (n == 4 ? 4 : 2);
        i += n;
        length += encoded;
        ends.push_back(i);
        sizes.push_back(encoded);
    }
    if (bytesLength == 0 || length == 0 || length <= bytesLength) {
        return text;
    }
    size_t used = 0;
    size_t cut = 0;
    for (size_t k = 0; k < ends.size(); ++k) {
        // With a UTF-16 limit of 3, "ab" costs 2 + 2 bytes and is cut to "a".
        if (used + sizes[k] > bytesLength) {
            break;
        }
        used += sizes[k];
        cut = ends[k];
    }
    // If not even the first character fits, the whole text is returned, longer than the limit.
    return cut == 0 ? *text : text->substr(0, cut);
}

// Accepts a whole number in the 32-bit range with spaces around it, such as " 42 ". "42a" and an
// empty string fail.
bool AnUtils::isPureInt(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    return *end == '\0';
}

// Checks the form only, not the range: "1e99" passes although it overflows a float. strtof also
// takes words such as "inf" and "nan".
bool AnUtils::isPureFloat(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtof(begin, &end);
    if (end == begin) {
        return false;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    return *end == '\0';
}

std::string AnUtils::urlEncode(const std::string& text) {
    std::string out;
    // Bytes must be read as unsigned, or those above 0x7F would be sign-extended and print as more
    // than two digits. A two-byte character becomes two escapes, such as %C3%A9.
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out += fnd::stringFormat("%%%02X", c);
        }
    }
    return out;
}

std::optional<std::string> AnUtils::urlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hexadecimal digits after the sign. Anything else, such as "%4" at
        // the end or "%zz", is copied unchanged, and so is '+', which does not become a space.
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Checked only after all escapes are joined, since a single one may be just part of a
    // character. "%C3" alone gives none.
    if (!fnd::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::string AnUtils::base64Encode(const std::string& text) {
    // The result carries '=' padding: "Ma" becomes "TWE=".
    return AnStringEncoding::rfc4648Base64StringEncoding()->encodeString(text);
}

std::string AnUtils::base64EncodeData(const fnd::Data& data) {
    return AnStringEncoding::rfc4648Base64StringEncoding()->encode(data);
}

void AnUtils::setOpenLog(bool open) {
    std::lock_guard lock(sharedInstance().m_mutex);
    sharedInstance().m_openLog = open;
}

bool AnUtils::openLog() {
    std::lock_guard lock(sharedInstance().m_mutex);
    return sharedInstance().m_openLog;
}

void AnUtils::setPrefix(std::optional<std::string> prefix) {
    std::lock_guard lock(sharedInstance().m_mutex);
    sharedInstance().m_prefix = std::move(prefix);
}

void AnUtils::outLog(const char* format, ...) {
    std::optional<std::string> prefix;
    {
        // The lock covers only reading the switch and copying the prefix. It is released before
        // printing, so slow output does not hold up setPrefix or setOpenLog.
        std::lock_guard lock(sharedInstance().m_mutex);
        if (!sharedInstance().m_openLog) {
            return;
        }
        prefix = sharedInstance().m_prefix;
    }
    std::printf("[%s(%5d)] - ", AnProtocolData::timeMSString().c_str(), static_cast<int>(syscall(SYS_gettid)));
    if (!format) {
        std::printf("nil\n");
        return;
    }
    va_list args;
    va_start(args, format);
    char buffer[2048];
    // Formatted text beyond 2047 characters is cut off. The prefix is added afterwards and does
    // not count toward that.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string line = prefix && !prefix->empty() ? *prefix + " " + buffer : std::string(buffer);
    std::fputs(line.c_str(), stdout); // printed as it is: no further formatting
    std::fputs(" \n", stdout);
}

// Both ends are included, and min must not exceed max. For 1 to 6 the span is 6, so a raw value of
// 20 gives 1 + 20 % 6 = 3.
int32_t AnUtils::getRand(int32_t min, int32_t max) {
    uint32_t r = static_cast<uint32_t>(arc4random());
    // Unsigned arithmetic lets the full 32-bit range wrap to a span of 0 without signed overflow;
    // the raw value is then used, avoiding a division by zero.
    const uint32_t span = static_cast<uint32_t>(max) - static_cast<uint32_t>(min) + 1u;
    return static_cast<int32_t>(static_cast<uint32_t>(min) + (span == 0 ? r : r % span));
}

std::optional<std::string> AnUtils::JSONFragment(const AnJsonValue& value) {
    AnJsonWriter writer;
    auto text = writer.stringWithFragment(value);
    // Failure is logged with the last entry of the trace and still reported to the caller as none.
    if (!text && !writer.errorTrace().empty()) {
        fnd::log("-JSONFragment failed. Error trace is: " + writer.errorTrace().back().debugDescription());
    }
    return text;
}

std::optional<AnJsonValue> AnUtils::JSONValue(const std::string& text) {
    AnJsonParser parser;
    auto value = parser.objectWithString(&text);
    if (!value && !parser.errorTrace().empty()) {
        fnd::log("-JSONValue failed. Error trace is: " + parser.errorTrace().back().debugDescription());
    }
    return value;
}

// Lists the views below the given one, not the view itself. A null view gives an empty string.
std::string AnUtils::printViewHierarchy(const std::shared_ptr<ui::View>& view, uint32_t depth) {
    return view ? printViews(view->subviews(), depth) : std::string();
}

std::string AnUtils::printViews(const std::vector<std::shared_ptr<ui::View>>& views, uint32_t depth) {
    std::string indent;
    while (indent.size() < depth) {
        // Whole "|-" pairs are added until the depth is reached, then trimmed to it: depth 3
        // builds "|-|-" and keeps "|-|".
        indent += "|-";
    }
    indent.resize(depth);
    std::string text;
    for (const auto& view : views) {
        const std::string line = indent + view->debugLine() + "\n";
        std::fputs(line.c_str(), stdout);
        text += line;
        if (!view->subviews().empty()) {
            // The nested call has already printed its lines, so its text is only added to the
            // result. Each level ends with a blank line.
            text += printViewHierarchy(view, depth + 2);
        }
    }
    std::fputs("\n", stdout);
    return text + "\n";
}

// The lower image sets the canvas size, and the upper one is drawn at the origin in its own size,
// so whatever extends beyond the canvas is lost. Without an upper image the result shows the lower
// one alone.
std::shared_ptr<ui::Image> AnUtils::addImage(const std::shared_ptr<ui::Image>& over,
                                             const std::shared_ptr<ui::Image>& under) {
    if (!under) {
        return nullptr;
    }
    auto context = ui::BitmapContext::create(under->size(), ui::Screen::main().scale(), false);
    if (!context) {
        return nullptr;
    }
    context->drawImage(*under, { { 0, 0 }, under->size() });
    if (over) {
        context->drawImage(*over, { { 0, 0 }, over->size() });
    }
    return context->makeImage();
}

std::optional<std::string> AnUtils::getBundleRes(const std::optional<std::string>& name,
                                                 const std::string& bundleName) {
    const std::string bundle = fnd::Bundle::main().resourcesDirectory() + "/" + bundleName;
    // An empty bundle name must be refused here, because the path would then be the resources
    // directory itself and pass the check. The named file is not looked for, so a returned path
    // may lead to nothing.
    if (!name || bundleName.empty() || !fnd::FileManager::isDirectory(bundle)) {
        return std::nullopt;
    }
    return bundle + "/" + *name;
}

bool AnUtils::canOpenUrl(const std::string& url) {
    return ui::Application::shared().canOpenURL(url);
}

bool AnUtils::openUrl(const std::string& url) {
    return ui::Application::shared().openURL(url);
}

bool AnUtils::makingACall(const std::string& number) {
    // The number goes into the link as it stands, so it must already be valid there.
    return openUrl("tel://" + number);
}

void AnUtils::presentStoreProductForApp(const std::string& itemId, const std::shared_ptr<ui::ViewController>& presenter,
                                        std::function<void(bool, std::optional<fnd::Error>)> completion) {
    // The completion is not called on this path, so callers must not wait for it.
    if (!SKStoreProductViewController::isAvailable()) {
        return;
    }
    auto store = std::make_shared<SKStoreProductViewController>();
    // The cast gives null for a presenter that does not implement the delegate interface.
    store->setDelegate(std::dynamic_pointer_cast<SKStoreProductViewControllerDelegate>(presenter));
    // Weak references keep the pending callback from extending the life of the screen or the store
    // page.
    std::weak_ptr<ui::ViewController> weakPresenter = presenter;
    std::weak_ptr<SKStoreProductViewController> weakStore = store;
    store->loadProductWithParameters(
        { { "id", itemId } }, [weakPresenter, weakStore, completion](bool loaded, std::optional<fnd::Error> error) {
            auto page = weakStore.lock();
            auto screen = weakPresenter.lock();
            // The page is shown only if both objects still exist. The completion runs either way,
            // so a loaded value of true does not prove that the page appeared.
            if (loaded && page && screen) {
                screen->presentViewController(page, true);
            }
            if (completion) {
                completion(loaded, std::move(error));
            }
        });
}
