/*
 * Drives an object store over raw HTTP for tests: it starts the store in process, writes signed
 * requests by hand and reads back the replies. A request passes from put or get to send, which has
 * build turn it into signed text and then opens a new connection for it. startStore has to run
 * first, since it creates the store that send asks for its port and keeps the options that build
 * takes the domain from. Presigned URLs take a separate path that puts the signature in the query
 * instead of a header.
 */
#include "tests/objectstore/StoreClient.h"

#include "platform/crypto/Crypto.h"
#include "tools/common/Text.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace storetest {

std::string httpDateNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// Returns an empty string when open is absent. When close is absent, the length wraps to a huge
// count that substr clamps, so everything after open is returned.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    size_t start = text.find(open);
    if (start == std::string::npos) {
        return {};
    }
    start += open.size();
    return text.substr(start, text.find(close, start) - start);
}

// The 20-byte HMAC-SHA1 digest is encoded raw, not as hex, which gives 28 base64 characters.
std::string signatureOf(const std::string& secret, const std::string& text) {
    auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(secret), pcrypto::bytesOf(text));
    return tools::base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

namespace {

std::string lowerCase(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string signature(const std::string& text) {
    return signatureOf("secret", text);
}

// Query names outside this set are still sent but stay out of the signed text. Matching is
// case-sensitive.
const std::set<std::string> kSubResources { "acl",     "uploadId", "partNumber", "uploads",       "logging",
                                            "website", "location", "lifecycle",  "referer",       "cors",
                                            "delete",  "append",   "position",   "security-token" };

} // namespace

void StoreTest::startStore(ObjectStoreOptions options) {
    options.dataDirectory = dataDirectory();
    options.keys["access"] = "secret";
    options.boundBucket = kBucket;
    // Saved after the directory, key and bucket are filled in, so a restart reopens the same data
    // with the same credentials.
    m_options = options;
    m_store = std::make_unique<ObjectStore>(options);
    std::string problem;
    ASSERT_TRUE(m_store->start(&problem)) << problem;
}

void StoreTest::restartStore() {
    // Destroys the old store before the new one is constructed; assigning directly would have both
    // alive on one data directory for a moment.
    m_store.reset();
    m_store = std::make_unique<ObjectStore>(m_options);
    std::string problem;
    ASSERT_TRUE(m_store->start(&problem)) << problem;
}

std::string StoreTest::build(const StoreRequest& request) const {
    // Taken once, because the signed date and the Date header must be identical even if the clock
    // ticks in between.
    std::string date = httpDateNow();
    std::string contentType;
    std::string contentMd5;
    std::map<std::string, std::string> signedHeaders;
    for (const auto& [name, value] : request.headers) {
        if (lowerCase(name) == "content-type") {
            contentType = value;
        } else if (lowerCase(name) == "content-md5") {
            contentMd5 = value;
        } else if (lowerCase(name).rfind("x-cs-", 0) == 0) {
            // The map sorts by lower-case name, so signing order doesn't depend on the order in
            // the request; a repeated name keeps its last value.
            signedHeaders[lowerCase(name)] = value;
        }
    }
    // The key as the store reads it from the path (escapes decoded), in the bucket the host
    // names.
    const std::string domain = m_options.domain;
    std::string bucket = kBucket;
    if (request.host == domain) {
        bucket.clear();
    } else if (request.host.size() > domain.size() + 1 && request.host.ends_with("." + domain)) {
        // With domain "example" and host "b.example", 9 - 7 - 1 leaves the one character "b". A
        // host unrelated to the domain keeps kBucket.
        bucket = request.host.substr(0, request.host.size() - domain.size() - 1);
    }
    std::string resource =
        (bucket.empty() ? "/" : "/" + bucket + "/") + httplib::detail::decode_url(request.key, false);
    // The sub-resources as the store reads the query; of one given twice, the last.
    httplib::Params params;
    if (!request.query.empty()) {
        httplib::detail::parse_query_text(request.query.substr(1), params);
    }
    std::map<std::string, std::string> sub;
    for (const auto& [name, value] : params) {
        if (kSubResources.count(name)) {
            sub[name] = value;
        }
    }
    std::string subText;
    for (const auto& [name, value] : sub) {
        // Sorted by name, with a bare name for an empty value: "?uploadId=7&partNumber=2&x=1"
        // signs as "?partNumber=2&uploadId=7".
        subText += (subText.empty() ? "?" : "&") + (value.empty() ? name : name + "=" + value);
    }
    std::string toSign = request.method + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n";
    for (const auto& [name, value] : signedHeaders) {
        toSign += name + ":" + value + "\n";
    }
    toSign += resource + subText;
    // The key and query go out exactly as given, escapes included; only the signed resource is
    // decoded.
    std::string text = request.method + " /" + request.key + request.query + " HTTP/1.1\r\nHost: " + request.host +
                       "\r\nDate: " + date + "\r\nAuthorization: CS " + request.keyId + ":" +
                       signatureOf(request.secret, toSign) + "\r\n";
    for (const auto& headers : { request.headers, request.unsignedHeaders }) {
        for (const auto& [name, value] : headers) {
            text += name + ": " + value + "\r\n";
        }
    }
    // A PUT or POST with an empty body still announces a length of 0, while a bodiless GET has no
    // such header. Clearing withLength drops the header but not the body.
    if (request.withLength && (!request.body.empty() || request.method == "PUT" || request.method == "POST")) {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    return text + "\r\n" + request.body;
}

fwtest::RawClient::Response StoreTest::send(const StoreRequest& request) {
    // Made before the connection: the store closes one that sends nothing for its idle
    // time-out, which a request of megabytes built on a busy machine could outlast.
    const std::string text = build(request);
    fwtest::RawClient client(m_store->port());
    client.send(text);
    return client.readResponse();
}

// The expiry stands where a header-signed request has its date. The bucket is only signed, never
// written into the result, so the caller must send it to a matching host. Whatever is in more is
// appended after signing and isn't covered by the signature.
std::string StoreTest::presigned(const std::string& key, const std::string& expires, const std::string& more,
                                 const std::string& securityToken, const std::string& bucket) const {
    std::string text = "GET\n\n\n" + expires + "\n" + (bucket.empty() ? "/" : "/" + bucket + "/") + key;
    if (!securityToken.empty()) {
        text += "?security-token=" + securityToken;
    }
    auto escape = [](const std::string& value) {
        const char* digits = "0123456789ABCDEF";
        std::string escaped;
        for (unsigned char c : value) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                escaped += static_cast<char>(c);
            } else {
                // Base64 signatures can contain "+", which a query parser may read as a space;
                // 0x2B splits into 2 and 11, giving "%2B".
                escaped += { '%', digits[c >> 4], digits[c & 15] };
            }
        }
        return escaped;
    };
    std::string query = "?CsAccessKeyId=access&Expires=" + expires + "&Signature=" + escape(signature(text));
    if (!securityToken.empty()) {
        query += "&security-token=" + escape(securityToken);
    }
    return "/" + key + query + more;
}

int StoreTest::put(const std::string& key, const std::string& body) {
    return send({ "PUT", key, "", {}, body }).status;
}

fwtest::RawClient::Response StoreTest::get(const std::string& key) {
    return send({ "GET", key, "", {}, "" });
}

// Polls until the directory is seen empty once, and gives up with false at the watchdog limit. The
// steady clock keeps that limit unaffected by changes to the system time.
bool StoreTest::temporariesGone() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(fwtest::kWatchdogSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::is_empty(std::filesystem::path(dataDirectory()) / "tmp")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace storetest
