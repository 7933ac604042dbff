/*
 * Keeps HTTP responses on disk as pairs of files, one for the headers and one for the body, and
 * decides whether a stored pair may answer a request. Storing picks the folder from the request's
 * storage policy, while lookup goes by URL alone and tries the session folder before the permanent
 * one. Both sides build file names from the same MD5 key and extension rule, so they must change
 * together. The root path and settings sit behind one recursive lock, which lets a method holding
 * it call others that take it again. Nothing is stored or found until setStoragePath() has set a
 * root.
 */
#include "net/HcDownloadCache.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "net/HcHTTPRequest.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

namespace {

// The most of a cached response that is read: it is handed over whole, in memory.
constexpr size_t kMaxResponseBytes = 256 * 1024 * 1024;
// Storing and lookup both join these names to the root, so renaming one orphans the entries
// already on disk under it.
constexpr const char* kSessionFolder = "SessionStore";
constexpr const char* kPermanentFolder = "PermanentStore";
// These two entries are saved in the same property list as the server's headers and are read back
// along with them.
constexpr const char* kExpiresKey = "X-HcHTTPRequest-Expires";
constexpr const char* kStatusKey = "X-HcHTTPRequest-Response-Status-Code";

// The values count up from 1 in this order, so kFailedToRemove is 4; a code inserted in the middle
// renumbers those after it.
enum ErrorCode { kFileExistsAtCachePath = 1, kFailedToCreateCacheDirectory, kFailedToTraverse, kFailedToRemove };

// The path operator adds the separator where one is needed. An absolute name would replace the
// directory, so names must be relative.
std::string join(const std::string& directory, const std::string& name) {
    return (std::filesystem::path(directory) / name).string();
}

fnd::Error cacheError(ErrorCode code, const char* name, const std::string& reason) {
    return fnd::Error::make(HcDownloadCacheErrorDomain, code, reason).withInfo("name", name);
}

std::string lower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, which bytes above 0x7F
        // become where char is signed; hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The extension of the URL's path as the data file's extension.
std::string extensionForURL(const HcURL& url) {
    // Only the last path segment counts, so a dot in a folder name is not taken for an extension:
    // "/v1.2/list" gives "html", "/a/pic.PNG" gives "PNG" and "/index.php" gives "html".
    const std::string& path = url.path();
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    // A trailing dot, as in "name.", has nothing after it and counts as no extension.
    if (dot == std::string::npos || dot + 1 == last.size()) {
        return "html";
    }
    std::string extension = last.substr(dot + 1);
    const auto& html = HcDownloadCache::fileExtensionsToHandleAsHTML();
    // Case is folded for the comparison only; the extension returned below keeps the URL's
    // spelling.
    if (std::find(html.begin(), html.end(), lower(extension)) != html.end()) {
        return "html";
    }
    return extension;
}

// Writes in place: a reader may see a partial file, which it then treats as unusable.
bool writeFile(const std::string& path, const fnd::Data& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    // Empty bytes still leave an empty file, because opening with "wb" has already created or
    // truncated it.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose() stands first so that the file is closed even after a short write. It also flushes
    // the buffer, so a full disk may show up only here.
    return std::fclose(file) == 0 && ok;
}

// Headers that cannot be turned into a property list leave an existing file as it was.
void writeHeaders(const std::string& path, const fnd::DefaultsValue::Dictionary& headers) {
    if (auto bytes = fnd::propertyListData(fnd::DefaultsValue(headers))) {
        writeFile(path, *bytes);
    }
}

// A list that cannot be read, or whose root is not a dictionary, answers nothing, which callers
// treat as having no entry.
std::optional<fnd::DefaultsValue::Dictionary> readHeaders(const std::string& path) {
    auto root = fnd::readPropertyListFile(path);
    if (!root || !root->dictionary()) {
        return std::nullopt;
    }
    return *root->dictionary();
}

} // namespace

std::shared_ptr<HcDownloadCache> HcDownloadCache::make() {
    return std::shared_ptr<HcDownloadCache>(new HcDownloadCache());
}

// The lock lets one thread create the cache and set its root while others wait. An error from
// setting the root is logged and not retried, since `shared` is already filled by then.
std::shared_ptr<HcDownloadCache> HcDownloadCache::sharedCache() {
    static std::mutex classLock;
    static std::shared_ptr<HcDownloadCache> shared;
    std::lock_guard lock(classLock);
    if (!shared) {
        shared = make();
        if (auto error = shared->setStoragePath(join(fnd::Paths::cachesDirectory(), "HcHTTPRequestCache"))) {
            fnd::logf("download cache unavailable: %s", error->debugDescription().c_str());
        }
    }
    return shared;
}

int HcDownloadCache::defaultCachePolicy() const {
    std::lock_guard lock(m_accessLock);
    return m_defaultCachePolicy;
}

void HcDownloadCache::setDefaultCachePolicy(int policy) {
    std::lock_guard lock(m_accessLock);
    // kUseDefault as the default would refer back to itself, so a real policy takes its place.
    m_defaultCachePolicy = policy == hccache::kUseDefault ? hccache::kRevalidateWhenStale : policy;
}

std::optional<std::string> HcDownloadCache::storagePath() const {
    std::lock_guard lock(m_accessLock);
    return m_storagePath;
}

bool HcDownloadCache::shouldRespectCacheControlHeaders() const {
    std::lock_guard lock(m_accessLock);
    return m_shouldRespectCacheControlHeaders;
}

void HcDownloadCache::setShouldRespectCacheControlHeaders(bool value) {
    std::lock_guard lock(m_accessLock);
    m_shouldRespectCacheControlHeaders = value;
}

std::optional<fnd::Error> HcDownloadCache::setStoragePath(std::optional<std::string> path) {
    std::lock_guard lock(m_accessLock);
    // Must run before the path changes, because clearing works on m_storagePath. On the first call
    // there is no root yet and it does nothing.
    clearCachedResponsesForStoragePolicy(hccache::kSessionStorage);
    m_storagePath = std::move(path);
    if (!m_storagePath) {
        return std::nullopt;
    }
    // The order matters: mkdir() makes a single level, so the root has to exist before its two
    // subfolders. The root's own parent is not created here.
    for (const std::string& directory :
         { *m_storagePath, join(*m_storagePath, kSessionFolder), join(*m_storagePath, kPermanentFolder) }) {
        if (fnd::FileManager::isDirectory(directory)) {
            continue;
        }
        std::optional<fnd::Error> error;
        // Mode 0700 keeps the folder to the current user. If mkdir() fails because another process
        // has just made the folder, the second isDirectory() check accepts it.
        if (fnd::FileManager::fileExists(directory)) {
            error = cacheError(kFileExistsAtCachePath, "FileExistsAtCachePath",
                               "Cannot create a directory for the cache at '" + directory +
                                   "', because a file already exists");
        } else if (::mkdir(directory.c_str(), 0700) != 0 && !fnd::FileManager::isDirectory(directory)) {
            error = cacheError(kFailedToCreateCacheDirectory, "FailedToCreateCacheDirectory",
                               "Failed to create a directory for the cache at '" + directory + "'");
        }
        if (error) {
            // Without a root every later store or lookup answers nothing, instead of working in a
            // half-made layout. Folders already made stay on disk.
            m_storagePath.reset();
            return error;
        }
    }
    // Session entries that an earlier run left under the new root go now, so session storage lasts
    // from one setting of the root to the next.
    return clearCachedResponsesForStoragePolicy(hccache::kSessionStorage);
}

std::optional<std::string> HcDownloadCache::keyForURL(const HcURL& url) {
    std::string text = url.absoluteString();
    // Dropping one trailing slash gives addresses ending in "/a" and "/a/" the same key. Text that
    // is empty, or just "/", has no key.
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    if (text.empty()) {
        return std::nullopt;
    }
    auto digest = pcrypto::md5(pcrypto::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::string key;
    // Room for two hex digits and the terminating null: byte 0x0A becomes "0A", and the 16 bytes
    // of an MD5 digest give a key of 32 characters.
    char hex[3];
    for (uint8_t byte : digest) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        key += hex;
    }
    return key;
}

const std::vector<std::string>& HcDownloadCache::fileExtensionsToHandleAsHTML() {
    // Entries must be in lower case, since extensionForURL() lowers what it compares with them.
    // Adding one changes the data file name for such URLs, so bodies already stored under the old
    // name are no longer found.
    static const std::vector<std::string> extensions { "asp", "aspx", "jsp", "php", "rb", "py", "pl", "cgi" };
    return extensions;
}

std::optional<std::string> HcDownloadCache::pathToFile(const std::string& name) {
    std::lock_guard lock(m_accessLock);
    if (!m_storagePath) {
        return std::nullopt;
    }
    // The session folder comes first, so a session file hides a permanent one with the same name.
    for (const char* folder : { kSessionFolder, kPermanentFolder }) {
        std::string path = join(join(*m_storagePath, folder), name);
        if (fnd::FileManager::fileExists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> HcDownloadCache::pathToCachedResponseHeadersForURL(const HcURL& url) {
    auto key = keyForURL(url);
    return key ? pathToFile(*key + ".cachedheaders") : std::nullopt;
}

std::optional<std::string> HcDownloadCache::pathToCachedResponseDataForURL(const HcURL& url) {
    auto key = keyForURL(url);
    return key ? pathToFile(*key + "." + extensionForURL(url)) : std::nullopt;
}

// Names the place to write whether or not a file is there, unlike pathToFile(), which answers
// existing files only. A storage policy other than kSessionStorage means the permanent folder.
std::optional<std::string> HcDownloadCache::pathToStore(const HcHTTPRequest& request, bool headers) {
    std::lock_guard lock(m_accessLock);
    auto url = request.url();
    auto key = url ? keyForURL(*url) : std::nullopt;
    if (!m_storagePath || !key) {
        return std::nullopt;
    }
    const char* folder = request.cacheStoragePolicy() == hccache::kSessionStorage ? kSessionFolder : kPermanentFolder;
    return join(join(*m_storagePath, folder), *key + "." + (headers ? "cachedheaders" : extensionForURL(*url)));
}

std::optional<std::string> HcDownloadCache::pathToStoreCachedResponseHeadersForRequest(const HcHTTPRequest& request) {
    return pathToStore(request, true);
}

std::optional<std::string> HcDownloadCache::pathToStoreCachedResponseDataForRequest(const HcHTTPRequest& request) {
    return pathToStore(request, false);
}

std::optional<HcHeaders> HcDownloadCache::cachedResponseHeadersForURL(const HcURL& url) {
    auto path = pathToCachedResponseHeadersForURL(url);
    if (!path) {
        return std::nullopt;
    }
    auto stored = readHeaders(*path);
    if (!stored) {
        return std::nullopt;
    }
    HcHeaders headers;
    for (const auto& [name, value] : *stored) {
        // A value with no text form is left out rather than failing the whole set.
        if (auto text = value.textOrNumberText()) {
            headers[name] = *text;
        }
    }
    return headers;
}

std::optional<fnd::Data> HcDownloadCache::cachedResponseDataForURL(const HcURL& url) {
    auto path = pathToCachedResponseDataForURL(url);
    if (!path) {
        return std::nullopt;
    }
    auto bytes = fnd::FileManager::readRegularFile(*path, kMaxResponseBytes);
    return bytes ? std::optional<fnd::Data>(std::move(*bytes)) : std::nullopt;
}

bool HcDownloadCache::serverAllowsResponseCachingForRequest(const HcHTTPRequest& request) {
    auto headers = request.responseHeaders();
    // The server can object only through its headers, so a request without them is allowed;
    // storeResponseForRequest() has already made sure they exist before asking.
    if (!headers) {
        return true;
    }
    if (auto control = headers->find("Cache-Control"); control != headers->end()) {
        std::string value = lower(control->second);
        if (value == "no-cache" || value == "no-store") {
            return false;
        }
    }
    if (auto pragma = headers->find("Pragma"); pragma != headers->end() && lower(pragma->second) == "no-cache") {
        return false;
    }
    return true;
}

// Storing and renewing an entry both take their expiry from here, so the two follow the same rule.
std::optional<double> HcDownloadCache::expiryDateForRequest(const HcHTTPRequest& request, double maxAge) const {
    return HcHTTPRequest::expiryDateForRequest(request, maxAge);
}

void HcDownloadCache::storeResponseForRequest(HcHTTPRequest& request, double maxAge) {
    std::lock_guard lock(m_accessLock);
    auto responseHeaders = request.responseHeaders();
    // Returning here leaves an entry already on disk untouched. kNoWrite is tested as a bit
    // because a policy can combine several.
    if (request.error() || !responseHeaders || (request.cachePolicy() & hccache::kNoWrite)) {
        return;
    }
    int status = request.responseStatusCode();
    // Plain successes and these redirects are kept. A 206 body is just a part of the resource and
    // a 304 carries none, so storing either would damage a usable entry.
    if (status != 200 && status != 301 && status != 302 && status != 303 && status != 307) {
        return;
    }
    if (m_shouldRespectCacheControlHeaders && !serverAllowsResponseCachingForRequest(request)) {
        return;
    }
    auto headerPath = pathToStoreCachedResponseHeadersForRequest(request);
    auto dataPath = pathToStoreCachedResponseDataForRequest(request);
    // Both paths are settled before either file is written, so a missing root or key changes
    // nothing on disk.
    if (!headerPath || !dataPath) {
        return;
    }
    fnd::DefaultsValue::Dictionary headers;
    for (const auto& [name, value] : *responseHeaders) {
        headers.emplace(name, value);
    }
    // This dictionary keeps the server's spelling of names, so the header is found by comparing
    // lowered text, not by a direct lookup.
    if (request.isResponseCompressed()) {
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (lower(it->first) == "content-encoding") {
                // Erasing invalidates `it`, so the loop must stop here instead of advancing it.
                headers.erase(it);
                break;
            }
        }
    }
    // An entry without an expiry is still stored, but while cache control is respected
    // isCachedDataCurrentForRequest() accepts it only on a 304. insert_or_assign() makes the
    // cache's own value win over a server header of the same name.
    if (auto expires = expiryDateForRequest(request, maxAge)) {
        headers.insert_or_assign(kExpiresKey, fnd::DefaultsValue(*expires));
    }
    headers.insert_or_assign(kStatusKey, fnd::DefaultsValue(status));
    writeHeaders(*headerPath, headers);

    if (auto body = request.responseData()) {
        writeFile(*dataPath, *body);
    } else if (auto downloaded = request.downloadDestinationPath(); downloaded && *downloaded != *dataPath) {
        // The old file goes first because copy_file() without options fails when the target
        // exists. A download already at this path is kept out by the condition above, as the
        // removal would delete it. The error code keeps both steps from throwing.
        std::error_code ec;
        std::filesystem::remove(*dataPath, ec);
        std::filesystem::copy_file(*downloaded, *dataPath, ec);
    }
}

// Renews the expiry of an entry already stored in the folder the request's policy names; the body
// and the other headers stay as they are. Without a readable entry or a new expiry nothing is
// written.
void HcDownloadCache::updateExpiryForRequest(HcHTTPRequest& request, double maxAge) {
    auto headerPath = pathToStoreCachedResponseHeadersForRequest(request);
    if (!headerPath) {
        return;
    }
    auto headers = readHeaders(*headerPath);
    auto expires = expiryDateForRequest(request, maxAge);
    if (!headers || !expires) {
        return;
    }
    headers->insert_or_assign(kExpiresKey, fnd::DefaultsValue(*expires));
    writeHeaders(*headerPath, *headers);
}

bool HcDownloadCache::isCachedDataCurrentForRequest(HcHTTPRequest& request) {
    std::lock_guard lock(m_accessLock);
    auto url = request.url();
    if (!m_storagePath || !url) {
        return false;
    }
    auto headerPath = pathToCachedResponseHeadersForURL(*url);
    auto stored = headerPath ? readHeaders(*headerPath) : std::nullopt;
    // Both files must exist, since headers without a body cannot answer a request.
    if (!stored || !pathToCachedResponseDataForURL(*url)) {
        return false;
    }
    // 304 Not Modified is the server's word that the stored copy still holds, so neither the
    // validators nor an expiry that may have passed are consulted.
    if (request.responseStatusCode() == 304) {
        return true;
    }
    auto response = request.responseHeaders();
    if (response && request.complete()) {
        // Stored names keep the server's spelling; compare without regard to case.
        HcHeaders storedHeaders;
        for (const auto& [name, value] : *stored) {
            if (auto text = value.textOrNumberText()) {
                storedHeaders[name] = *text;
            }
        }
        for (const char* validator : { "Etag", "Last-Modified" }) {
            auto mine = storedHeaders.find(validator);
            auto theirs = response->find(validator);
            std::optional<std::string> storedValue;
            if (mine != storedHeaders.end()) {
                storedValue = mine->second;
            }
            // Both validators must be in the new response and equal the stored ones: a matching
            // Etag with no Last-Modified counts as changed. An absent stored value stays empty and
            // so differs from whatever text the server sent.
            if (theirs == response->end() || storedValue != theirs->second) {
                return false;
            }
        }
    }
    if (m_shouldRespectCacheControlHeaders) {
        auto expires = stored->find(kExpiresKey);
        std::optional<double> when = expires == stored->end() ? std::nullopt : expires->second.number();
        // A missing expiry counts as stale. With an expiry of 1000, the entry is current at 1000
        // and stale just after. When cache control is not respected, age plays no part.
        if (!when || *when < fnd::now()) {
            return false;
        }
    }
    return true;
}

// The policy bits are tested in a fixed order and the first that applies decides, so kNoRead
// outranks the rest and kPreferCache outranks revalidation. Reordering the tests changes what
// combined policies mean.
bool HcDownloadCache::canUseCachedDataForRequest(HcHTTPRequest& request) {
    int policy = request.cachePolicy();
    if (policy & hccache::kNoRead) {
        return false;
    }
    // This answers before an entry is looked for, so a caller must still be ready to find none.
    if (policy & hccache::kCacheOnly) {
        return true;
    }
    auto url = request.url();
    if (!url || !cachedResponseHeadersForURL(*url) || !pathToCachedResponseDataForURL(*url)) {
        return false;
    }
    if (policy & hccache::kPreferCache) {
        return true;
    }
    // The fallback bit counts only once the request has finished; until then the revalidation bits
    // below decide.
    if (request.complete() && (policy & hccache::kFallBackOnFailure)) {
        return true;
    }
    if (policy & hccache::kRevalidateWhenStale) {
        return isCachedDataCurrentForRequest(request);
    }
    if (policy & hccache::kRevalidateAlways) {
        // Revalidation needs the server's answer to compare with, so the result stays false until
        // response headers have arrived.
        return request.responseHeaders() ? isCachedDataCurrentForRequest(request) : false;
    }
    return false;
}

void HcDownloadCache::removeCachedDataForURL(const HcURL& url) {
    std::lock_guard lock(m_accessLock);
    if (!m_storagePath) {
        return;
    }
    std::error_code ec;
    for (const auto& path : { pathToCachedResponseHeadersForURL(url), pathToCachedResponseDataForURL(url) }) {
        if (path) {
            // The error code overload does not throw when a removal fails, and the loop still goes
            // on to the other file.
            std::filesystem::remove(*path, ec);
        }
    }
}

void HcDownloadCache::removeCachedDataForRequest(const HcHTTPRequest& request) {
    if (auto url = request.url()) {
        removeCachedDataForURL(*url);
    }
}

// Empties the folder but keeps the folder itself, because storing writes into it without creating
// it again. A missing folder counts as already empty.
std::optional<fnd::Error> HcDownloadCache::clearCachedResponsesForStoragePolicy(int storagePolicy) {
    std::lock_guard lock(m_accessLock);
    if (!m_storagePath) {
        return std::nullopt;
    }
    std::string folder =
        join(*m_storagePath, storagePolicy == hccache::kSessionStorage ? kSessionFolder : kPermanentFolder);
    if (!fnd::FileManager::isDirectory(folder)) {
        return std::nullopt;
    }
    auto entries = fnd::FileManager::contentsOfDirectory(folder);
    if (!entries) {
        return cacheError(kFailedToTraverse, "FailedToTraverseCacheDirectory",
                          "Listing cache directory failed at path '" + folder + "'");
    }
    for (const auto& name : *entries) {
        // removeItem() answers an error when it fails. The first failure ends the loop, so entries
        // after it stay on disk.
        if (fnd::FileManager::removeItem(join(folder, name))) {
            return cacheError(kFailedToRemove, "FailedToRemoveCacheFile",
                              "Failed to remove cached data at path '" + folder + "'");
        }
    }
    return std::nullopt;
}
