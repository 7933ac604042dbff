// The stand-in object store.
//
// Design notes:
//  1. Files: ObjectFiles keeps buckets, objects and multipart uploads in the data directory
//     so that a crash leaves every object old or new, never half (see ObjectFiles.cpp).
//  2. Every request but an HTTP-DNS query must be signed: "Authorization: CS id:sig"
//     (or the query of a presigned URL) over the string the client signs, rebuilt here
//     from what arrived, with the key as the service reads it from the path. It is checked
//     from the head, before a byte of the body is read: a stranger's upload never reaches
//     the memory or a file, and a long upload is judged by the time it began. The "x-cs-"
//     headers are signed and read alike, whatever the case of their names, and a repeated
//     one is refused: no store header outside the signature changes what a request does.
//     So is a query that repeats a parameter the store reads, and a target with blanks or
//     control characters (which the HTTP library would trim from the key): the resource
//     signed is the one acted on.
//     The entity headers an upload keeps (Content-Disposition, Content-Encoding,
//     Cache-Control, Expires) and a body sent without Content-MD5 are not in the client's
//     string to sign: they are taken unsigned, and a replay within the allowed skew can
//     change them. A date more than the allowed skew away from the store's clock is
//     refused with "RequestTimeTooSkewed" and the store's own "Date".
//  3. Bodies stream to a temporary file and count only when they arrived whole: an
//     upload cut short changes nothing. A body is kept as it was sent, with its
//     Content-Encoding, which a GET gives back. No lock is held while a body arrives or an
//     object is sent; a request that carries a body where none belongs is refused from its
//     head.
//  4. Failures of the disk are answered 507 (full), 503 "SlowDown" where the system is short
//     of descriptors or memory for now (the client comes back), or 500, with no path or
//     system text. A file that cannot be read for another reason than that it is not there
//     is such a failure, never a missing object: nothing is changed or acknowledged then.
//  5. Nothing secret is logged: the store writes no request lines at all.
//  6. An avatar key (AvatarKey) is limited from the head of its request, once its signature
//     holds: a GET or HEAD of an object in its folder, or a PUT there of a name that has
//     the form of an avatar's, of a stated length within AvatarLimits and without a
//     coding, and no sub-resource, copy or other bucket. The rest waits for the body: the
//     name must be the MD5 of the bytes, the bytes must begin as a PNG or a JPEG does (the
//     object is kept as that type, without the uploader's headers), the client address
//     must have a turn left in its window (taken before the commit, given back when
//     nothing new was stored), and the commit never takes the place of an object (whose
//     bytes are compared when there is one: the same bytes sent again are answered as
//     stored, other bytes are refused). The head check does not know the client's
//     address, so a turn is counted once the body has arrived: a client past its turns
//     still sends bodies, each within the size cap.
//  7. Keys and every header value the store keeps must be UTF-8 text (the metadata is
//     JSON), and keys hold only characters XML 1.0 can carry, and no control character
//     (listings carry them in XML); anything else is refused with 400 before a byte is
//     written.
//  8. A query is served only as one of servedQueries(), by target and method, its names in
//     their exact case (the security token, a credential, may go beside any); any other is
//     refused with 501 from its head, its body unread. A name the store does not serve is
//     never passed over: the request would run as the plain one, and a put of settings
//     would take the object's place, or a removal of them remove the bucket.
#include "tools/objectstore/ObjectStore.h"

#include "tools/common/Text.h"
#include "tools/common/WorkerPool.h"
#include "tools/objectstore/ObjectFiles.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TimeZone.h"

using nlohmann::json;
using objstore::FileError;
using objstore::fitsXml;
using objstore::ObjectRecord;

namespace {

constexpr size_t kSmallBodyBytes = 64 * 1024;    // bucket settings, and bodies where none is expected
constexpr size_t kCompletionBodyBytes = 4 << 20; // the part list of a completion
constexpr size_t kCopyChunk = 256 * 1024;
constexpr int kMaxListed = 1000;             // max-keys at most
constexpr size_t kPictureStartBytes = 8;     // of a body, kept for its type
constexpr size_t kMaxAvatarClients = 100000; // addresses whose avatar turns are counted at once
// Ends a tag chained from appends: no digest of a body (hexadecimal) nor a multipart
// upload's tag ("-" and its number of parts) ends so.
constexpr const char* kChainedTagMark = "-A";

// The type of a picture from its first bytes: a PNG's signature, or a JPEG's start of
// image and first marker; null for anything else.
const char* pictureTypeOf(std::string_view start) {
    if (start.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        return "image/png";
    }
    if (start.substr(0, 3) == "\xff\xd8\xff") {
        return "image/jpeg";
    }
    return nullptr;
}

const std::set<std::string>& signedSubResources() {
    static const std::set<std::string> keys { "acl",     "uploadId", "partNumber", "uploads",       "logging",
                                              "website", "location", "lifecycle",  "referer",       "cors",
                                              "delete",  "append",   "position",   "security-token" };
    return keys;
}

// What a request addresses.
enum class TargetKind { Service, Bucket, Object };

// A query the store serves on a kind of target with a method, its names in their exact
// case: the sub-resources it names without a value, the names it must carry (with the value
// its handler reads) and those it may add. A query that names nothing but the security
// token is the plain request, which its handler answers (405 where the target serves no
// such method).
struct ServedQuery {
    TargetKind target;
    std::string_view method;
    std::set<std::string> flags;
    std::set<std::string> required;
    std::set<std::string> optional;
};

const std::vector<ServedQuery>& servedQueries() {
    static const std::vector<ServedQuery> queries = {
        { TargetKind::Service, "GET", {}, {}, { "prefix", "marker", "max-keys" } },
        { TargetKind::Bucket, "GET", {}, {}, { "prefix", "marker", "delimiter", "max-keys" } },
        { TargetKind::Bucket, "GET", { "acl" }, {}, {} },
        { TargetKind::Object, "GET", {}, { "CsAccessKeyId", "Expires", "Signature" }, {} }, // a presigned URL
        { TargetKind::Object, "PUT", {}, { "partNumber", "uploadId" }, {} },
        { TargetKind::Object, "POST", { "uploads" }, {}, {} },
        { TargetKind::Object, "GET", {}, { "uploadId" }, { "max-parts", "part-number-marker" } },
        { TargetKind::Object, "DELETE", {}, { "uploadId" }, {} },
        { TargetKind::Object, "POST", {}, { "uploadId" }, {} }, // a completion
        { TargetKind::Object, "POST", { "append" }, { "position" }, {} },
    };
    return queries;
}

// Every query parameter the store signs or reads. One given twice would be signed by one
// value (the string to sign takes the last) and read by another (a handler takes the
// first), so a query that repeats one is refused.
const std::set<std::string>& readParameters() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all = signedSubResources();
        all.insert("host");
        for (const ServedQuery& query : servedQueries()) {
            for (const auto* group : { &query.flags, &query.required, &query.optional }) {
                all.insert(group->begin(), group->end());
            }
        }
        return all;
    }();
    return names;
}

bool isControl(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool isBlankOrControl(char c) {
    return c == ' ' || isControl(c);
}

std::string base64(const uint8_t* bytes, size_t length) {
    return tools::base64(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

std::string hexUpper(const pcrypto::Md5Digest& digest) {
    return fnd::hexString(digest.data(), digest.size(), true);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The headers an object keeps beside the "x-cs-meta-" ones, by lower-case name.
bool keptEntityHeader(const std::string& lower) {
    return lower == "content-disposition" || lower == "content-encoding" || lower == "cache-control" ||
           lower == "expires";
}

bool validBucketName(const std::string& name) {
    if (name.size() < 3 || name.size() > 63 || name.front() == '-' || name.back() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + tools::escapeXml(value) + "</" + name + ">";
}

// The text of every <tag>...</tag> in order (the completion body is flat and small).
std::vector<std::string> elements(const std::string& body, const std::string& tag) {
    std::vector<std::string> found;
    std::string open = "<" + tag + ">";
    std::string close = "</" + tag + ">";
    for (size_t at = body.find(open); at != std::string::npos; at = body.find(open, at)) {
        auto end = body.find(close, at);
        if (end == std::string::npos) {
            break;
        }
        found.push_back(body.substr(at + open.size(), end - at - open.size()));
        at = end + close.size();
    }
    return found;
}

// A whole decimal number in [minimum, maximum], or nothing (no sign, no spaces, no excess).
std::optional<int64_t> strictNumber(const std::string& text, int64_t minimum, int64_t maximum) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    int64_t value = std::stoll(text);
    if (value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

std::string errorDocument(const std::string& code, const std::string& message, const std::string& requestId,
                          const std::string& host) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n" + element("Code", code) + "\n" +
           element("Message", message) + "\n" + element("RequestId", requestId) + "\n" + element("HostId", host) +
           "\n</Error>\n";
}

} // namespace

tools::HttpLimits objectStoreHttpLimits() {
    tools::HttpLimits limits;
    limits.maxHeadBytes = 16 * 1024;
    limits.maxHeaderCount = 64;
    limits.bufferedBodyBytes = kSmallBodyBytes;
    limits.readTimeoutSeconds = 30;
    limits.writeTimeoutSeconds = 30;
    limits.workers = tools::WorkerPool::threadsForCores(4, 16, 128);
    return limits;
}

struct ObjectStore::Impl {
    ObjectStoreOptions options;
    std::unique_ptr<objstore::ObjectFiles> files;
    std::unique_ptr<tools::HttpFront> front;
    int port { 0 };
    std::atomic<int> requests { 0 };
    std::atomic<int> dnsQueries { 0 };
    std::atomic<int> failuresLeft { 0 };
    std::atomic<uint64_t> nextId { 1 };
    fnd::DateFormatter httpDate { "EEE, dd MMM yyyy HH:mm:ss z", fnd::TimeZone::utc() };
    fnd::DateFormatter isoDate { "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", fnd::TimeZone::utc() };
    std::mutex dateMutex;   // the formatters are not shared between threads
    std::mutex avatarMutex; // guards avatarTurns
    // When each client address's avatars of the window were stored, oldest first.
    std::unordered_map<std::string, std::deque<double>> avatarTurns;

    // ---- Time, replies

    double now() const {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count() + options.clockOffsetSeconds;
    }
    std::string httpNow() {
        std::lock_guard lock(dateMutex);
        return httpDate.string(now());
    }
    std::string isoNow() {
        std::lock_guard lock(dateMutex);
        return isoDate.string(now());
    }

    std::string requestId() { return "RQ" + std::to_string(nextId.fetch_add(1)); }

    void error(httplib::Response& response, int status, const std::string& code, const std::string& message) {
        response.status = status;
        response.set_content(errorDocument(code, message, response.get_header_value("x-cs-request-id"), options.domain),
                             "application/xml");
    }

    // The answer to a failure of the files; a full disk and a shortage of the system's are
    // told apart, nothing else is.
    void fileError(httplib::Response& response, FileError failure) {
        switch (failure) {
        case FileError::NotFound:
            error(response, 404, "NoSuchKey", "The specified key does not exist.");
            return;
        case FileError::Busy:
            error(response, 409, "OperationAborted",
                  "A conflicting operation is currently in progress against this resource.");
            return;
        case FileError::Collision:
            error(response, 409, "KeyCollision", "Another key occupies the storage of this key.");
            return;
        case FileError::NoSpace:
            error(response, 507, "InsufficientStorage", "The store has no room for the data.");
            return;
        case FileError::Overloaded:
            error(response, 503, "SlowDown", "Please reduce your request rate.");
            return;
        case FileError::Exists:
            error(response, 403, "AccessDenied", "An object is under the key and may not be replaced.");
            return;
        case FileError::Condition:
            error(response, 412, "PreconditionFailed", "At least one of the preconditions you specified did not hold.");
            return;
        case FileError::None:
        case FileError::Failed:
        case FileError::Damaged:
            error(response, 500, "InternalError", "The store could not read or write its data.");
            return;
        }
    }

    void xml(httplib::Response& response, const std::string& root, const std::string& inner) {
        response.status = 200;
        response.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + inner + "</" + root + ">",
                             "application/xml");
    }

    // ---- Addressing and signatures

    struct Target {
        std::string bucket; // empty: the service
        std::string key;    // empty: the bucket itself
    };

    Target targetOf(const httplib::Request& request) const {
        std::string host = lowerCase(request.get_header_value("Host"));
        auto colon = host.rfind(':');
        if (colon != std::string::npos && host.find(']') == std::string::npos) {
            host = host.substr(0, colon);
        }
        Target target;
        std::string suffix = "." + options.domain;
        if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
            target.bucket = host.substr(0, host.size() - suffix.size());
        } else if (host != options.domain) {
            target.bucket = options.boundBucket;
        }
        target.key = request.path.size() > 1 ? request.path.substr(1) : std::string();
        return target;
    }

    // The sub-resources each have one value here, the one their handler reads: a query
    // that repeats one is refused from its head.
    std::string canonicalResource(const httplib::Request& request, const Target& target, bool presigned) const {
        std::string resource = target.bucket.empty() ? "/" : "/" + target.bucket + "/";
        resource += target.key;
        std::map<std::string, std::string> sub;
        for (const auto& [key, value] : request.params) {
            if (signedSubResources().count(key)) {
                sub[key] = value;
            }
        }
        std::string query;
        for (const auto& [key, value] : sub) {
            if (presigned && key != "security-token") {
                continue;
            }
            query += query.empty() ? "?" : "&";
            query += value.empty() ? key : key + "=" + value;
        }
        return resource + query;
    }

    // The "x-cs-" headers by lower-case name; nothing when one is repeated.
    static std::optional<std::map<std::string, std::string>> signedHeaders(const httplib::Request& request) {
        std::map<std::string, std::string> headers;
        for (const auto& [name, value] : request.headers) {
            std::string lower = lowerCase(name);
            if (lower.rfind("x-cs-", 0) == 0 && !headers.emplace(lower, value).second) {
                return std::nullopt;
            }
        }
        return headers;
    }

    std::string stringToSign(const httplib::Request& request, const Target& target,
                             std::map<std::string, std::string> headers, bool emptyToken) const {
        if (emptyToken) {
            headers.emplace("x-cs-security-token", "");
        }
        std::string text = request.method + "\n" + request.get_header_value("Content-MD5") + "\n" +
                           request.get_header_value("Content-Type") + "\n" + request.get_header_value("Date") + "\n";
        for (const auto& [name, value] : headers) {
            text += name + ":" + value + "\n";
        }
        return text + canonicalResource(request, target, false);
    }

    // The secret of a key of either kind; nothing for an unknown id.
    const std::string* secretOf(const std::string& keyId) const {
        if (auto own = options.keys.find(keyId); own != options.keys.end()) {
            return &own->second;
        }
        auto avatar = options.avatarKeys.find(keyId);
        return avatar != options.avatarKeys.end() ? &avatar->second.secret : nullptr;
    }

    std::string signatureFor(const std::string& keyId, const std::string& text) const {
        const std::string* secret = secretOf(keyId);
        if (!secret) {
            return {};
        }
        auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(*secret), pcrypto::bytesOf(text));
        return base64(digest.data(), digest.size());
    }

    static bool isPresigned(const httplib::Request& request) {
        return request.has_param("Signature") && request.has_param("CsAccessKeyId") && request.has_param("Expires");
    }

    // Whether the query names a sub-resource the signature covers (the session token aside).
    static bool hasSubResource(const httplib::Request& request) {
        return std::any_of(request.params.begin(), request.params.end(), [](const auto& param) {
            return param.first != "security-token" && signedSubResources().count(param.first);
        });
    }

    // Whether the store serves the request's query on what it addresses with its method:
    // one that names nothing but the security token (a credential the signature covers, not
    // a sub-resource), or exactly one of servedQueries(). Any other (a name the store does
    // not serve there, a served one in another case, without the names it goes with or
    // beside a query it does not belong to, a value on a sub-resource that takes none) must
    // not be taken for the plain request (a listing, a read, a put that would replace the
    // object's bytes with the settings sent, a removal) nor for the served one.
    static bool servesQuery(const httplib::Request& request, const Target& target) {
        std::set<std::string> names;
        for (const auto& [name, value] : request.params) {
            if (name != "security-token") {
                names.insert(name);
            }
        }
        if (names.empty()) {
            return true;
        }
        const TargetKind kind = target.bucket.empty() ? TargetKind::Service
                                : target.key.empty()  ? TargetKind::Bucket
                                                      : TargetKind::Object;
        return std::any_of(servedQueries().begin(), servedQueries().end(), [&](const ServedQuery& query) {
            auto holds = [&](const std::set<std::string>& group) {
                return std::all_of(group.begin(), group.end(), [&](const auto& name) { return names.count(name); });
            };
            auto belongs = [&](const std::string& name) {
                return query.flags.count(name) || query.required.count(name) || query.optional.count(name);
            };
            return query.target == kind && query.method == request.method && holds(query.flags) &&
                   holds(query.required) && std::all_of(names.begin(), names.end(), belongs) &&
                   std::all_of(query.flags.begin(), query.flags.end(),
                               [&](const auto& flag) { return request.get_param_value(flag).empty(); });
        });
    }

    // The avatar key that signed the request (whose signature holds), or null for a key of
    // the store's own.
    const AvatarKey* avatarKeyOf(const httplib::Request& request) const {
        std::string keyId;
        if (isPresigned(request)) {
            keyId = request.get_param_value("CsAccessKeyId");
        } else {
            std::string authorization = request.get_header_value("Authorization");
            auto colon = authorization.find(':');
            if (authorization.rfind("CS ", 0) == 0 && colon != std::string::npos) {
                keyId = authorization.substr(3, colon - 3);
            }
        }
        auto found = options.avatarKeys.find(keyId);
        return found != options.avatarKeys.end() ? &found->second : nullptr;
    }

    // What an avatar key may do, as far as the head tells: read an object of its folder,
    // or put one there whose name has an avatar's form; nothing else.
    static bool avatarKeyMay(const httplib::Request& request, const Target& target, const AvatarKey& key) {
        const std::string folder = key.folder + "/";
        if (target.bucket != key.bucket || target.key.size() <= folder.size() || target.key.rfind(folder, 0) != 0 ||
            hasSubResource(request)) {
            return false;
        }
        if (request.method == "GET" || request.method == "HEAD") {
            return true;
        }
        return request.method == "PUT" && !request.has_header("x-cs-copy-source") &&
               avatarDigestOf(target.key.substr(folder.size())).has_value();
    }

    // The digest an avatar's name states, in the upper-case form of the store's ETags: the
    // name is "<digits>.png" with the MD5 of the bytes in 32 lower-case hexadecimal digits,
    // or its first half in 16 (the application's short file digest). Nothing for another name.
    static std::optional<std::string> avatarDigestOf(const std::string& name) {
        const size_t digits = name.find_first_not_of("0123456789abcdef");
        if ((digits != 16 && digits != 32) || name.compare(digits, std::string::npos, ".png") != 0) {
            return std::nullopt;
        }
        std::string upper = name.substr(0, digits);
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        return upper;
    }

    // Why a request is refused: its status, code and message.
    struct Denial {
        int status;
        std::string code;
        std::string message;
    };

    // Nothing when the request is properly signed, else why not.
    std::optional<Denial> authenticate(const httplib::Request& request, const Target& target) {
        auto headers = signedHeaders(request);
        if (!headers) {
            return Denial { 400, "InvalidArgument", "A header of the store is repeated." };
        }
        if (isPresigned(request)) {
            return authenticatePresigned(request, target, *headers);
        }
        std::string authorization = request.get_header_value("Authorization");
        auto colon = authorization.find(':');
        if (authorization.rfind("CS ", 0) != 0 || colon == std::string::npos) {
            return Denial { 403, "AccessDenied", "The request is not signed." };
        }
        std::string keyId = authorization.substr(3, colon - 3);
        if (!secretOf(keyId)) {
            return Denial { 403, "InvalidAccessKeyId", "The access key id does not exist." };
        }
        std::optional<double> date;
        {
            std::lock_guard lock(dateMutex);
            date = httpDate.date(request.get_header_value("Date"));
        }
        if (!date) {
            return Denial { 403, "AccessDenied", "The request has no valid Date." };
        }
        if (std::fabs(*date - now()) > options.maxSkewSeconds) {
            return Denial { 403, "RequestTimeTooSkewed",
                            "The difference between the request time and the current time is too large." };
        }
        std::string given = authorization.substr(colon + 1);
        // The HTTP library drops header fields with an empty value (and so does requestOf);
        // the one empty "x-cs-" field a client sends is the security token of a temporary
        // credential that has none, so a signature over it is accepted too.
        if (!tools::constantTimeEquals(signatureFor(keyId, stringToSign(request, target, *headers, false)), given) &&
            !tools::constantTimeEquals(signatureFor(keyId, stringToSign(request, target, *headers, true)), given)) {
            return Denial { 403, "SignatureDoesNotMatch", "The request signature we calculated does not match." };
        }
        return std::nullopt;
    }

    // A presigned URL signs a plain GET of one object: any other method, an expired time,
    // a store header, a sub-resource it does not sign, or a bucket or the service (a
    // listing) in the object's place is refused.
    std::optional<Denial> authenticatePresigned(const httplib::Request& request, const Target& target,
                                                const std::map<std::string, std::string>& headers) {
        std::string expires = request.get_param_value("Expires");
        auto expiry = strictNumber(expires, 0, int64_t(1) << 40);
        if (request.method != "GET" || !expiry || static_cast<double>(*expiry) < now()) {
            return Denial { 403, "AccessDenied", "Request has expired." };
        }
        if (target.bucket.empty() || target.key.empty() || hasSubResource(request) ||
            std::any_of(headers.begin(), headers.end(),
                        [](const auto& header) { return header.first != "x-cs-security-token"; })) {
            return Denial { 403, "AccessDenied", "A presigned URL reads its object and nothing else." };
        }
        std::string text = "GET\n\n\n" + expires + "\n" + canonicalResource(request, target, true);
        std::string expected = signatureFor(request.get_param_value("CsAccessKeyId"), text);
        if (expected.empty() || !tools::constantTimeEquals(expected, request.get_param_value("Signature"))) {
            return Denial { 403, "SignatureDoesNotMatch", "The request signature we calculated does not match." };
        }
        return std::nullopt;
    }

    // The request as the HTTP library will give it to the handler, read from its head: the
    // path decoded, the query's parameters, the header fields (but those with an empty
    // value, which the library drops).
    static httplib::Request requestOf(const tools::HttpHead& head) {
        httplib::Request request;
        request.method = head.method;
        request.target = head.target;
        request.path = httplib::detail::decode_url(std::string(head.path), false);
        if (!head.query.empty()) {
            httplib::detail::parse_query_text(std::string(head.query), request.params);
        }
        for (const auto& [name, value] : head.headers) {
            if (!value.empty()) {
                request.headers.emplace(name, value);
            }
        }
        return request;
    }

    static bool isDnsQuery(const httplib::Request& request) {
        return request.path == "/d" && request.has_param("host") && !request.has_header("Authorization");
    }

    // ---- Dispatch

    // Refuses from its head a request that is not properly signed, or whose body has no
    // place or is larger than its place: no stranger's body is read, and none waits in a
    // file. (The signature covers the head; the body only through Content-MD5, which is
    // checked once it has arrived.)
    std::optional<tools::HttpReply> checkHead(const tools::HttpHead& head) {
        httplib::Request request = requestOf(head);
        // The HTTP-DNS endpoint answers unsigned queries, whatever their method: a body
        // there would be a stranger's.
        bool dnsQuery = isDnsQuery(request);
        bool hasKey = head.path.size() > 1;
        bool noBody = dnsQuery || head.method == "GET" || head.method == "HEAD" ||
                      (head.method == "DELETE" && !head.hasQueryKey("delete")) ||
                      (head.method == "PUT" && head.header("x-cs-copy-source"));
        size_t cap = kSmallBodyBytes;
        if (head.method == "PUT" && hasKey) {
            cap = options.maxObjectBytes;
        } else if (head.method == "POST" && head.hasQueryKey("append")) {
            cap = options.maxObjectBytes;
        } else if (head.method == "POST" && head.hasQueryKey("uploadId")) {
            cap = kCompletionBodyBytes;
        }
        auto refusal = [&](int status, const std::string& code, const std::string& message) {
            std::string id = requestId();
            return tools::HttpReply { status,
                                      errorDocument(code, message, id, options.domain),
                                      "application/xml",
                                      { { "Date", httpNow() }, { "x-cs-request-id", id } } };
        };
        // The HTTP library trims blanks from the target that the signature would cover.
        if (std::any_of(head.target.begin(), head.target.end(), isBlankOrControl)) {
            return refusal(400, "InvalidURI", "The request's target holds blanks or control characters.");
        }
        if (std::any_of(readParameters().begin(), readParameters().end(),
                        [&](const std::string& name) { return request.params.count(name) > 1; })) {
            return refusal(400, "InvalidArgument", "A parameter of the query is repeated.");
        }
        // A key is written into every listing that reaches it, where a character XML
        // cannot carry would make the whole page unreadable.
        if (!fitsXml(request.path)) {
            return refusal(400, "InvalidArgument", "A key must not hold characters XML cannot carry.");
        }
        if (noBody && head.hasBody()) {
            return refusal(400, "InvalidRequest", "This request carries no body.");
        }
        if (head.contentLength && *head.contentLength > cap) {
            return refusal(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size.");
        }
        if (dnsQuery) {
            return std::nullopt;
        }
        requests.fetch_add(1);
        Target target = targetOf(request);
        if (auto denial = authenticate(request, target)) {
            return refusal(denial->status, denial->code, denial->message);
        }
        if (const AvatarKey* key = avatarKeyOf(request)) {
            if (!avatarKeyMay(request, target, *key)) {
                return refusal(403, "AccessDenied", "This key may only put avatars into its folder and read them.");
            }
            if (head.method == "PUT") {
                // An avatar's size is known before its body is read, and bounded.
                if (head.chunked || !head.contentLength) {
                    return refusal(411, "MissingContentLength", "An avatar's length must be stated.");
                }
                if (*head.contentLength > options.avatarLimits.maxBytes) {
                    return refusal(400, "EntityTooLarge",
                                   "An avatar holds " + std::to_string(options.avatarLimits.maxBytes) +
                                       " bytes at most.");
                }
                if (auto coding = head.header("Content-Encoding"); coding && !coding->empty()) {
                    return refusal(400, "InvalidArgument", "An avatar is a picture as it is, sent without a coding.");
                }
            }
        }
        if (!servesQuery(request, target)) {
            return refusal(501, "NotImplemented", "The store does not serve this query on what it addresses.");
        }
        return std::nullopt;
    }

    tools::HttpReply refusal(int status) {
        std::string code = "InvalidRequest";
        std::string message = "The request could not be read.";
        switch (status) {
        case 408:
            code = "RequestTimeout";
            message = "The request did not arrive within the time allowed.";
            break;
        case 413:
            code = "EntityTooLarge";
            message = "Your proposed upload exceeds the maximum allowed size.";
            break;
        case 431:
            code = "RequestHeaderSectionTooLarge";
            message = "The request's headers are too large.";
            break;
        case 503:
            code = "SlowDown";
            message = "Please reduce your request rate.";
            break;
        default:
            break;
        }
        return { status, errorDocument(code, message, requestId(), options.domain), "application/xml" };
    }

    // A request whose head passed checkHead: signed, or a query of the HTTP-DNS endpoint.
    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader) {
        response.set_header("Date", httpNow());
        if (isDnsQuery(request)) {
            answerDns(request, response);
            return;
        }
        response.set_header("x-cs-request-id", requestId());
        if (failuresLeft.load() > 0 && failuresLeft.fetch_sub(1) > 0) {
            // A connection that breaks mid-answer: a head promising a body that never comes.
            response.status = 500;
            response.set_content_provider(64, "application/octet-stream",
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        Target target = targetOf(request);
        if (target.bucket.empty()) {
            if (request.method == "GET" && target.key.empty()) {
                listBuckets(request, response);
            } else {
                error(response, 400, "InvalidRequest", "No bucket is addressed.");
            }
            return;
        }
        if (!validBucketName(target.bucket)) {
            error(response, 400, "InvalidBucketName", "The bucket name is not valid.");
            return;
        }
        if (target.key.size() > options.maxKeyBytes) {
            error(response, 400, "KeyTooLongError", "Your key is too long.");
            return;
        }
        if (!fnd::isValidUtf8(target.key) || !keptHeadersAreText(request)) {
            error(response, 400, "InvalidArgument", "Keys and the values of kept headers must be UTF-8 text.");
            return;
        }
        if (target.key.empty()) {
            handleBucket(request, response, target, reader);
        } else {
            handleObject(request, response, target, reader);
        }
    }

    // False when a header whose value the store may keep (a store header, the content type
    // or a kept entity header) is not UTF-8 text.
    static bool keptHeadersAreText(const httplib::Request& request) {
        return fnd::isValidUtf8(tools::sentContentEncoding(request)) &&
               fnd::isValidUtf8(tools::sentContentType(request)) &&
               std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
                   std::string lower = lowerCase(header.first);
                   bool kept = lower.rfind("x-cs-", 0) == 0 || lower == "content-type" || keptEntityHeader(lower);
                   return !kept || fnd::isValidUtf8(header.second);
               });
    }

    void answerDns(const httplib::Request& request, httplib::Response& response) {
        dnsQueries.fetch_add(1);
        std::string host = request.get_param_value("host");
        std::string suffix = "." + options.domain;
        bool own = host == options.domain || (host.size() > suffix.size() &&
                                              host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
        json answer = json::object();
        if (own) {
            answer = { { "host", host }, { "ips", json::array({ options.host }) }, { "ttl", options.dnsTtlSeconds } };
        }
        response.set_content(answer.dump(), "application/json");
    }

    // The whole body up to `limit` bytes; nothing when it is larger or did not arrive whole.
    std::optional<std::string> readBody(const httplib::Request& request, const httplib::ContentReader* reader,
                                        size_t limit) {
        std::string body = request.body;
        if (reader) {
            bool fits = true;
            bool whole = (*reader)([&](const char* data, size_t length) {
                fits = body.size() + length <= limit;
                if (fits) {
                    body.append(data, length);
                }
                return fits;
            });
            if (!fits || !whole) {
                return std::nullopt;
            }
        }
        return body.size() <= limit ? std::optional<std::string>(std::move(body)) : std::nullopt;
    }

    // The outcome of receiving a body.
    struct Received {
        std::unique_ptr<objstore::Incoming> file; // set when the body arrived whole and was written
        std::string md5Hex;                       // upper-case hexadecimal
        int64_t size { 0 };
        std::string start; // the body's first bytes (up to kPictureStartBytes), for its type
    };

    // Streams the body through `sink` (a file, or the data of an append); answers the
    // refusal itself and false when it could not be read whole or could not be kept.
    bool receive(const httplib::Request& request, const httplib::ContentReader* reader, httplib::Response& response,
                 const std::function<bool(const char*, size_t)>& sink, const std::function<FileError()>& sinkError,
                 std::string& md5Hex, int64_t& size) {
        pcrypto::Md5 md5;
        size = 0;
        bool tooLarge = false;
        auto take = [&](const char* data, size_t length) {
            if (static_cast<size_t>(size) + length > options.maxObjectBytes) {
                tooLarge = true;
                return false;
            }
            md5.update(pcrypto::Bytes(reinterpret_cast<const uint8_t*>(data), length));
            size += static_cast<int64_t>(length);
            return sink(data, length);
        };
        bool whole = reader ? (*reader)(take) : take(request.body.data(), request.body.size());
        if (request.has_header("Content-Length") &&
            std::to_string(size) != request.get_header_value("Content-Length")) {
            whole = false;
        }
        if (tooLarge) {
            error(response, 400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size.");
            return false;
        }
        if (sinkError() != FileError::None) {
            fileError(response, sinkError());
            return false;
        }
        if (!whole) {
            // The front hands a request over only once its body has arrived whole: what
            // is missing is the front's own copy that could not be read back (its log
            // says so), not anything of the client's.
            fileError(response, FileError::Failed);
            return false;
        }
        md5Hex = hexUpper(md5.finish());
        if (request.has_header("Content-MD5")) {
            std::string sent = request.get_header_value("Content-MD5");
            auto digest = pcrypto::Md5Digest();
            for (size_t i = 0; i < 16; ++i) {
                digest[i] = static_cast<uint8_t>(std::stoi(md5Hex.substr(i * 2, 2), nullptr, 16));
            }
            if (!sent.empty() && sent != base64(digest.data(), digest.size())) {
                error(response, 400, "InvalidDigest", "The Content-MD5 you specified did not match.");
                return false;
            }
        }
        return true;
    }

    // Receives the body into a new temporary file; nothing (the refusal written) when it
    // could not be read whole or could not be kept.
    std::optional<Received> receiveToFile(const httplib::Request& request, const httplib::ContentReader* reader,
                                          httplib::Response& response) {
        Received received;
        FileError failure = FileError::None;
        received.file = files->incoming(&failure);
        if (!received.file) {
            fileError(response, failure);
            return std::nullopt;
        }
        objstore::Incoming& file = *received.file;
        auto write = [&](const char* data, size_t length) {
            size_t more = std::min(length, kPictureStartBytes - std::min(kPictureStartBytes, received.start.size()));
            received.start.append(data, more);
            return file.write(data, length);
        };
        if (!receive(
                request, reader, response, write, [&] { return file.error(); }, received.md5Hex, received.size)) {
            return std::nullopt;
        }
        if (!file.finish(files->syncWrites())) {
            fileError(response, file.error());
            return std::nullopt;
        }
        return received;
    }

    // ---- Service and buckets

    static int maxKeysOf(const httplib::Request& request, const char* name) {
        if (!request.has_param(name)) {
            return 100;
        }
        auto value = strictNumber(request.get_param_value(name), 1, 1 << 30);
        return value ? static_cast<int>(std::min<int64_t>(*value, kMaxListed)) : 100;
    }

    void listBuckets(const httplib::Request& request, httplib::Response& response) {
        std::string prefix = request.get_param_value("prefix");
        std::string marker = request.get_param_value("marker");
        int maxKeys = maxKeysOf(request, "max-keys");
        std::vector<std::string> names;
        FileError failure = FileError::None;
        for (const auto& name : files->bucketNames(&failure)) {
            if (name.rfind(prefix, 0) == 0 && name > marker) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        bool truncated = names.size() > static_cast<size_t>(maxKeys);
        names.resize(std::min(names.size(), static_cast<size_t>(maxKeys)));
        std::string inner = element("Prefix", prefix) + element("Marker", marker) +
                            element("MaxKeys", std::to_string(maxKeys)) +
                            element("IsTruncated", truncated ? "true" : "false") + "<Owner>" + element("ID", "owner") +
                            element("DisplayName", "owner") + "</Owner><Buckets>";
        for (size_t i = 0; i < names.size() && failure == FileError::None; ++i) {
            auto info = files->bucketInfo(names[i], &failure);
            if (failure == FileError::NotFound) {
                failure = FileError::None; // removed meanwhile
                continue;
            }
            if (info) {
                inner += "<Bucket>" + element("Name", names[i]) + element("CreationDate", info->created) +
                         element("Location", info->location) + "</Bucket>";
            }
        }
        if (failure != FileError::None) {
            fileError(response, failure);
            return;
        }
        xml(response, "ListAllMyBucketsResult", inner + "</Buckets>");
    }

    void handleBucket(const httplib::Request& request, httplib::Response& response, const Target& target,
                      const httplib::ContentReader* reader) {
        const std::string& bucket = target.bucket;
        if (request.method == "PUT") {
            auto body = readBody(request, reader, kSmallBodyBytes);
            if (!body) {
                error(response, 400, "MalformedXML", "The body is too large or did not arrive whole.");
                return;
            }
            auto location = elements(*body, "LocationConstraint");
            if (!location.empty() && !fnd::isValidUtf8(location.front())) {
                error(response, 400, "InvalidArgument", "The location must be UTF-8 text.");
                return;
            }
            FileError failure = FileError::None;
            bool lost = false; // the settings of a bucket that holds objects are gone: written anew
            auto found = files->bucketInfo(bucket, &failure, &lost);
            if (failure != FileError::None && failure != FileError::NotFound && !lost) {
                fileError(response, failure);
                return;
            }
            objstore::BucketRecord info = found.value_or(objstore::BucketRecord {});
            if (!found) {
                info.created = isoNow();
            }
            info.acl = request.has_header("x-cs-acl") ? request.get_header_value("x-cs-acl") : "private";
            info.location = location.empty() ? "cs-local" : location.front();
            if (failure = files->writeBucket(bucket, info); failure != FileError::None) {
                fileError(response, failure);
                return;
            }
            response.set_header("Location", "/" + bucket);
            response.status = 200;
            return;
        }
        if (!bucketFound(response, bucket)) {
            return;
        }
        if (request.method == "DELETE") {
            FileError failure = files->deleteBucket(bucket);
            if (failure == FileError::Busy) {
                error(response, 409, "BucketNotEmpty", "The bucket you tried to delete is not empty.");
            } else if (failure == FileError::NotFound) {
                error(response, 404, "NoSuchBucket", "The specified bucket does not exist.");
            } else if (failure != FileError::None) {
                fileError(response, failure);
            } else {
                response.status = 204;
            }
            return;
        }
        if (request.method == "GET" && request.has_param("acl")) {
            FileError failure = FileError::None;
            auto info = files->bucketInfo(bucket, &failure);
            if (!info) {
                failure == FileError::NotFound
                    ? error(response, 404, "NoSuchBucket", "The specified bucket does not exist.")
                    : fileError(response, failure);
                return;
            }
            xml(response, "AccessControlPolicy",
                "<Owner>" + element("ID", "owner") + element("DisplayName", "owner") + "</Owner><AccessControlList>" +
                    element("Grant", info->acl.empty() ? "private" : info->acl) + "</AccessControlList>");
            return;
        }
        if (request.method == "GET") {
            listObjects(request, response, bucket);
            return;
        }
        error(response, 405, "MethodNotAllowed", "The method is not allowed on a bucket.");
    }

    // Whether the bucket exists; else the answer is written (404, or why it cannot be told).
    bool bucketFound(httplib::Response& response, const std::string& bucket) {
        FileError state = files->findBucket(bucket);
        if (state == FileError::NotFound) {
            error(response, 404, "NoSuchBucket", "The specified bucket does not exist.");
        } else if (state != FileError::None) {
            fileError(response, state);
        }
        return state == FileError::None;
    }

    void listObjects(const httplib::Request& request, httplib::Response& response, const std::string& bucket) {
        objstore::ListQuery query;
        query.prefix = request.get_param_value("prefix");
        query.marker = request.get_param_value("marker");
        query.delimiter = request.get_param_value("delimiter");
        int maxKeys = maxKeysOf(request, "max-keys");
        query.maxKeys = static_cast<size_t>(maxKeys);
        FileError failure = FileError::None;
        objstore::ObjectPage page = files->listObjects(bucket, query, &failure);
        if (failure != FileError::None) {
            fileError(response, failure);
            return;
        }
        std::string contents;
        for (const ObjectRecord& object : page.objects) {
            contents += "<Contents>" + element("Key", object.key) + element("LastModified", object.isoModified) +
                        element("ETag", object.etag) + element("Size", std::to_string(object.size)) +
                        element("StorageClass", "Standard") + "</Contents>";
        }
        std::string common;
        for (const auto& p : page.prefixes) {
            common += "<CommonPrefixes>" + element("Prefix", p) + "</CommonPrefixes>";
        }
        xml(response, "ListBucketResult",
            element("Name", bucket) + element("Prefix", query.prefix) + element("Marker", query.marker) +
                (page.truncated ? element("NextMarker", page.nextMarker) : std::string()) +
                element("MaxKeys", std::to_string(maxKeys)) + element("Delimiter", query.delimiter) +
                element("IsTruncated", page.truncated ? "true" : "false") + contents + common);
    }

    // ---- Objects

    // A new version's description from its request: its type and the headers it keeps.
    ObjectRecord recordFromRequest(const httplib::Request& request) const {
        ObjectRecord record;
        // Kept as they were sent; one value a name, whatever its case.
        std::map<std::string, std::pair<std::string, std::string>> kept;
        for (const auto& [name, value] : request.headers) {
            std::string lower = lowerCase(name);
            if (lower.rfind("x-cs-meta-", 0) == 0 || keptEntityHeader(lower)) {
                kept[lower] = { name, value };
            }
        }
        // The body is kept as it was sent, coded or not: a reader decodes it as this says.
        if (std::string coding = tools::sentContentEncoding(request); !coding.empty()) {
            kept["content-encoding"] = { "Content-Encoding", coding };
        }
        for (const auto& [lower, header] : kept) {
            record.headers[header.first] = header.second;
        }
        std::string type = tools::sentContentType(request);
        record.contentType = type.empty() ? "application/octet-stream" : type;
        return record;
    }

    // What a new version is; its times are set as it is written (stampTimes()).
    void stamp(ObjectRecord& record, const std::string& etag, int64_t size, const std::string& type) {
        record.etag = "\"" + etag + "\"";
        record.size = size;
        record.objectType = type;
    }

    // A version's times, of one moment: its Last-Modified and its listings' LastModified.
    void stampTimes(ObjectRecord& record) {
        double at = now();
        std::lock_guard lock(dateMutex);
        record.modified = httpDate.string(at);
        record.isoModified = isoDate.string(at);
    }

    // The conditions of a write on the object it would change (If-Match, If-None-Match: the
    // front weighs those of a read), weighed in the step that makes the write; none when the
    // request names none.
    static objstore::Condition writeCondition(const httplib::Request& request) {
        auto field = [&](const char* name) -> std::optional<std::string> {
            auto [from, to] = request.headers.equal_range(name);
            if (from == to) {
                return std::nullopt;
            }
            std::string list;
            for (auto it = from; it != to; ++it) {
                list.append(list.empty() ? "" : ", ").append(it->second);
            }
            return list;
        };
        std::optional<std::string> ifMatch = field("If-Match");
        std::optional<std::string> ifNoneMatch = field("If-None-Match");
        if (!ifMatch && !ifNoneMatch) {
            return nullptr;
        }
        return [ifMatch, ifNoneMatch](const ObjectRecord* current) {
            std::string etag = current ? current->etag : "";
            return (!ifMatch || tools::listNamesTag(*ifMatch, etag, false)) &&
                   (!ifNoneMatch || !tools::listNamesTag(*ifNoneMatch, etag, true));
        };
    }

    // Whether a copy's conditions on its source (store headers, so signed) hold on the version
    // it copies: its tag compared strongly for x-cs-copy-source-if-match, weakly for
    // x-cs-copy-source-if-none-match, as for If-Match and If-None-Match.
    static bool sourceConditionsHold(const httplib::Request& request, const ObjectRecord& source) {
        const std::string& etag = source.etag;
        const char* ifMatch = "x-cs-copy-source-if-match";
        const char* ifNoneMatch = "x-cs-copy-source-if-none-match";
        return (!request.has_header(ifMatch) || tools::listNamesTag(request.get_header_value(ifMatch), etag, false)) &&
               (!request.has_header(ifNoneMatch) ||
                !tools::listNamesTag(request.get_header_value(ifNoneMatch), etag, true));
    }

    void handleObject(const httplib::Request& request, httplib::Response& response, const Target& target,
                      const httplib::ContentReader* reader) {
        if (!bucketFound(response, target.bucket)) {
            return;
        }
        if (request.has_param("uploadId") || request.has_param("uploads")) {
            handleMultipart(request, response, target, reader);
            return;
        }
        if (request.method == "PUT" && request.has_header("x-cs-copy-source")) {
            copyObject(request, response, target);
            return;
        }
        if (request.method == "PUT") {
            putObject(request, response, target, reader);
            return;
        }
        if (request.method == "POST" && request.has_param("append")) {
            appendObject(request, response, target, reader);
            return;
        }
        if (request.method == "DELETE") {
            FileError failure = files->deleteObject(target.bucket, target.key, writeCondition(request));
            if (failure != FileError::None) {
                fileError(response, failure);
                return;
            }
            response.status = 204;
            return;
        }
        if (request.method == "GET" || request.method == "HEAD") {
            getObject(response, target);
            return;
        }
        error(response, 405, "MethodNotAllowed", "The method is not allowed on an object.");
    }

    void putObject(const httplib::Request& request, httplib::Response& response, const Target& target,
                   const httplib::ContentReader* reader) {
        auto received = receiveToFile(request, reader, response);
        if (!received) {
            return;
        }
        const AvatarKey* avatarKey = avatarKeyOf(request);
        const objstore::Condition condition = writeCondition(request);
        ObjectRecord record = recordFromRequest(request);
        std::optional<double> turn;
        const std::string client = tools::peerKey(request.remote_addr);
        if (avatarKey) {
            auto stated = avatarDigestOf(target.key.substr(avatarKey->folder.size() + 1));
            if (!stated || received->md5Hex.compare(0, stated->size(), *stated) != 0) {
                error(response, 403, "AccessDenied", "An avatar's name must be the MD5 of its bytes.");
                return;
            }
            const char* type = pictureTypeOf(received->start);
            if (!type) {
                error(response, 400, "InvalidArgument", "An avatar must be a PNG or JPEG picture.");
                return;
            }
            // Served as the picture it is, whatever type the uploader named, and with none
            // of the uploader's headers: a disposition or caching of his choosing is not
            // for everyone who shows the avatar.
            record.contentType = type;
            record.headers.clear();
            // One there already is answered as such, new bytes or not: it takes no turn.
            FileError missing = FileError::None;
            if (auto existing = files->openObject(target.bucket, target.key, &missing)) {
                if (condition && !condition(&existing->record)) {
                    fileError(response, FileError::Condition);
                    return;
                }
                answerStoredAgain(response, target, received->file->path());
                return;
            }
            if (missing != FileError::NotFound) {
                fileError(response, missing); // not known to be free: no turn is taken
                return;
            }
            turn = takeAvatarTurn(client);
            if (!turn) {
                error(response, 503, "SlowDown", "This address has put as many avatars as the store takes for now.");
                return;
            }
        }
        stamp(record, received->md5Hex, received->size, "Normal");
        FileError failure =
            files->commitObject(target.bucket, target.key, *received->file, record,
                                avatarKey ? objstore::Replace::Never : objstore::Replace::Always, nullptr, condition);
        if (turn && failure != FileError::None) {
            giveAvatarTurnBack(client, *turn); // nothing new was stored
        }
        if (failure == FileError::Exists) {
            // An avatar sent again (its answer lost, or the same picture chosen twice) is
            // there already; other bytes under its name are never replaced.
            answerStoredAgain(response, target, received->file->path());
            return;
        }
        if (failure != FileError::None) {
            fileError(response, failure);
            return;
        }
        response.set_header("ETag", record.etag);
        response.status = 200;
    }

    // Takes a turn for a new avatar from the client address when its window has one left:
    // checked and counted in one step, so that uploads at once see one another. Answers the
    // turn (its time), or nothing.
    std::optional<double> takeAvatarTurn(const std::string& client) {
        const double at = now();
        auto expired = [&](double time) { return at - time >= options.avatarLimits.windowSeconds; };
        std::lock_guard lock(avatarMutex);
        if (avatarTurns.size() >= kMaxAvatarClients && !avatarTurns.count(client)) {
            std::erase_if(avatarTurns,
                          [&](const auto& item) { return item.second.empty() || expired(item.second.back()); });
            if (avatarTurns.size() >= kMaxAvatarClients) {
                avatarTurns.clear(); // as many addresses within a window: forgetting them only lets more through
            }
        }
        std::deque<double>& turns = avatarTurns[client];
        while (!turns.empty() && expired(turns.front())) {
            turns.pop_front();
        }
        if (turns.size() >= options.avatarLimits.perAddress) {
            return std::nullopt;
        }
        turns.push_back(at);
        return at;
    }

    void giveAvatarTurnBack(const std::string& client, double turn) {
        std::lock_guard lock(avatarMutex);
        auto it = avatarTurns.find(client);
        if (it == avatarTurns.end()) {
            return;
        }
        auto found = std::find(it->second.rbegin(), it->second.rend(), turn);
        if (found != it->second.rend()) {
            it->second.erase(std::next(found).base());
        }
    }

    // The answer to a put of bytes that may not replace the object under their key: as
    // stored when the object holds exactly these bytes, else refused.
    void answerStoredAgain(httplib::Response& response, const Target& target, const std::filesystem::path& sent) {
        FileError failure = FileError::None;
        auto object = files->openObject(target.bucket, target.key, &failure);
        if (!object) {
            // Gone since the commit found it: the client may send it again.
            fileError(response, failure == FileError::NotFound ? FileError::Busy : failure);
            return;
        }
        std::optional<bool> same = objstore::sameBytes(object->data->fd(), sent, object->record.size, &failure);
        if (!same) {
            fileError(response, failure);
        } else if (!*same || object->record.objectType != "Normal") {
            error(response, 403, "AccessDenied", "An object is under the key and may not be replaced.");
        } else {
            response.set_header("ETag", object->record.etag);
            response.status = 200;
        }
    }

    void appendObject(const httplib::Request& request, httplib::Response& response, const Target& target,
                      const httplib::ContentReader* reader) {
        auto position = strictNumber(request.get_param_value("position"), 0, int64_t(1) << 50);
        FileError failure = FileError::None;
        bool notAppendable = false;
        bool wrongPosition = false;
        auto claim = files->beginAppend(
            target.bucket, target.key,
            [&](const ObjectRecord* current) {
                notAppendable = current && current->objectType != "Appendable";
                wrongPosition = !position || *position != (current ? current->size : 0);
                return notAppendable || wrongPosition ? FileError::Busy : FileError::None;
            },
            &failure);
        if (notAppendable) {
            error(response, 409, "ObjectNotAppendable", "The object is not appendable.");
            return;
        }
        if (wrongPosition) {
            error(response, 409, "PositionNotEqualToLength", "The position is not the object's length.");
            return;
        }
        if (!claim) {
            fileError(response, failure);
            return;
        }
        // The bytes go straight into the object's data, past its stated length: nobody
        // reads them before the new length is recorded.
        FileError writeFailure = FileError::None;
        int64_t written = 0;
        auto sink = [&](const char* data, size_t length) {
            while (length > 0) {
                ssize_t count = ::pwrite(claim->data->fd(), data, length, claim->offset + written);
                if (count < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    writeFailure = objstore::fileErrorOf(errno);
                    return false;
                }
                data += count;
                length -= static_cast<size_t>(count);
                written += count;
            }
            return true;
        };
        std::string md5Hex;
        int64_t size = 0;
        if (!receive(
                request, reader, response, sink, [&] { return writeFailure; }, md5Hex, size)) {
            files->endAppend(*claim, 0, std::nullopt);
            return;
        }
        // The ETag of an appendable object chains each append's digest to the one before,
        // so no append reads what came before it. A chained tag is marked: unmarked, it would
        // be the tag of a body of the very text it digests, and a download resumed by it
        // (If-Range) could go on with such a body put in the object's place.
        ObjectRecord record = claim->record ? *claim->record : recordFromRequest(request);
        std::string previous = claim->record ? claim->record->etag : "";
        std::string etag =
            previous.empty() ? md5Hex : hexUpper(pcrypto::md5(pcrypto::bytesOf(previous + md5Hex))) + kChainedTagMark;
        stamp(record, etag, claim->offset + written, "Appendable");
        if (FileError ended = files->endAppend(*claim, written, record); ended != FileError::None) {
            fileError(response, ended);
            return;
        }
        response.set_header("ETag", record.etag);
        response.set_header("x-cs-next-append-position", std::to_string(claim->offset + written));
        response.status = 200;
    }

    // Copies an open object into a new temporary file; nothing (the refusal written) when
    // it cannot.
    std::unique_ptr<objstore::Incoming> copyToFile(const objstore::OpenObject& source, httplib::Response& response) {
        FileError failure = FileError::None;
        auto file = files->incoming(&failure);
        if (!file) {
            fileError(response, failure);
            return nullptr;
        }
        int64_t left = source.record.size;
        std::vector<char> buffer(kCopyChunk);
        for (int64_t offset = 0; left > 0;) {
            ssize_t count = ::pread(source.data->fd(), buffer.data(), std::min<int64_t>(left, kCopyChunk), offset);
            if (count <= 0 || !file->write(buffer.data(), static_cast<size_t>(count))) {
                fileError(response, count < 0    ? objstore::fileErrorOf(errno)
                                    : count == 0 ? FileError::Failed
                                                 : file->error());
                return nullptr;
            }
            offset += count;
            left -= count;
        }
        if (!file->finish(files->syncWrites())) {
            fileError(response, file->error());
            return nullptr;
        }
        return file;
    }

    void copyObject(const httplib::Request& request, httplib::Response& response, const Target& target) {
        std::string source = request.get_header_value("x-cs-copy-source");
        if (!source.empty() && source.front() == '/') {
            source.erase(0, 1);
        }
        auto slash = source.find('/');
        if (slash == std::string::npos) {
            error(response, 400, "InvalidArgument", "The copy source must be /bucket/key.");
            return;
        }
        std::string fromBucket = source.substr(0, slash);
        std::string fromKey = httplib::detail::decode_url(source.substr(slash + 1), false);
        FileError failure = FileError::None;
        auto from = validBucketName(fromBucket) ? files->openObject(fromBucket, fromKey, &failure) : std::nullopt;
        if (!from && failure != FileError::None && failure != FileError::NotFound) {
            fileError(response, failure);
            return;
        }
        if (!from) {
            error(response, 404, "NoSuchKey", "The copy source does not exist.");
            return;
        }
        if (!sourceConditionsHold(request, from->record)) {
            fileError(response, FileError::Condition);
            return;
        }
        auto file = copyToFile(*from, response);
        if (!file) {
            return;
        }
        ObjectRecord record = from->record;
        if (FileError committed = files->commitObject(target.bucket, target.key, *file, record,
                                                      objstore::Replace::Always, &record, writeCondition(request));
            committed != FileError::None) {
            fileError(response, committed);
            return;
        }
        xml(response, "CopyObjectResult", element("LastModified", record.isoModified) + element("ETag", record.etag));
    }

    void getObject(httplib::Response& response, const Target& target) {
        FileError failure = FileError::None;
        auto object = files->openObject(target.bucket, target.key, &failure);
        if (!object) {
            if (failure == FileError::NotFound) {
                error(response, 404, "NoSuchKey", "The specified key does not exist.");
            } else {
                fileError(response, failure);
            }
            return;
        }
        const ObjectRecord& record = object->record;
        for (const auto& [name, value] : record.headers) {
            response.set_header(name, value);
        }
        response.set_header("ETag", record.etag);
        // Its date names this version alone only where no other version of the key had it.
        tools::setLastModified(response, record.modified, record.strongDate);
        response.set_header("x-cs-object-type", record.objectType);
        // The bytes are someone's upload: a browser takes them as the type stored, never
        // as what it guesses from them (a "picture" that reads as a page).
        response.set_header("X-Content-Type-Options", "nosniff");
        // The front answers a "Range" (206 or 416, and Content-Range) from the whole body,
        // which it sends from the file as the client takes it; the status stays 200.
        const std::string type = record.contentType.empty() ? "application/octet-stream" : record.contentType;
        tools::setFileContent(response, object->data->fd(), static_cast<size_t>(record.size), type, object->data);
    }

    // ---- Multipart

    static bool validUploadId(const std::string& id) {
        return !id.empty() && id.size() <= 64 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
    }

    void handleMultipart(const httplib::Request& request, httplib::Response& response, const Target& target,
                         const httplib::ContentReader* reader) {
        if (request.method == "POST" && request.has_param("uploads")) {
            std::string id = fnd::hexString(pcrypto::randomBytes(16).value_or(fnd::Data(16, 0)));
            const ObjectRecord described = recordFromRequest(request);
            const objstore::UploadRecord info { target.bucket, target.key, described.contentType, described.headers };
            if (FileError failure = files->createUpload(id, info); failure != FileError::None) {
                fileError(response, failure);
                return;
            }
            xml(response, "InitiateMultipartUploadResult",
                element("Bucket", target.bucket) + element("Key", target.key) + element("UploadId", id));
            return;
        }
        std::string id = request.get_param_value("uploadId");
        FileError unread = FileError::NotFound;
        auto info = validUploadId(id) ? files->uploadInfo(id, &unread) : std::nullopt;
        if (!info && unread != FileError::NotFound) {
            fileError(response, unread);
            return;
        }
        if (!info || info->bucket != target.bucket || info->key != target.key) {
            error(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        if (request.method == "PUT" && request.has_param("partNumber")) {
            uploadPart(request, response, id, reader);
            return;
        }
        if (request.method == "GET") {
            listParts(request, response, target, id);
            return;
        }
        if (request.method == "DELETE") {
            FileError failure = files->deleteUpload(id);
            if (failure == FileError::NotFound) {
                error(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            } else if (failure != FileError::None) {
                fileError(response, failure);
            } else {
                response.status = 204;
            }
            return;
        }
        if (request.method == "POST") {
            completeUpload(request, response, target, id, *info, reader);
            return;
        }
        error(response, 405, "MethodNotAllowed", "The method is not allowed on an upload.");
    }

    void uploadPart(const httplib::Request& request, httplib::Response& response, const std::string& id,
                    const httplib::ContentReader* reader) {
        auto number = strictNumber(request.get_param_value("partNumber"), 1, 10000);
        if (!number) {
            error(response, 400, "InvalidArgument", "The part number must be 1 to 10000.");
            return;
        }
        auto received = receiveToFile(request, reader, response);
        if (!received) {
            return;
        }
        std::string etag = "\"" + received->md5Hex + "\"";
        objstore::PartRecord part;
        part.etag = etag;
        part.modified = isoNow();
        FileError failure = files->commitPart(id, static_cast<int>(*number), *received->file, part);
        if (failure == FileError::NotFound) {
            error(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        if (failure != FileError::None) {
            fileError(response, failure);
            return;
        }
        response.set_header("ETag", etag);
        response.status = 200;
    }

    void listParts(const httplib::Request& request, httplib::Response& response, const Target& target,
                   const std::string& id) {
        int marker =
            static_cast<int>(strictNumber(request.get_param_value("part-number-marker"), 0, 10000).value_or(0));
        int maxParts = options.listPartsPage;
        if (request.has_param("max-parts")) {
            maxParts = static_cast<int>(
                strictNumber(request.get_param_value("max-parts"), 1, options.listPartsPage).value_or(maxParts));
        }
        std::string inner = element("Bucket", target.bucket) + element("Key", target.key) + element("UploadId", id) +
                            element("PartNumberMarker", std::to_string(marker));
        std::string parts;
        int count = 0;
        int next = marker;
        bool truncated = false;
        FileError failure = FileError::None;
        const auto stored = files->parts(id, &failure);
        if (failure != FileError::None) {
            fileError(response, failure);
            return;
        }
        for (const auto& [number, part] : stored) {
            if (number <= marker) {
                continue;
            }
            if (count == maxParts) {
                truncated = true;
                break;
            }
            parts += "<Part>" + element("PartNumber", std::to_string(number)) + element("LastModified", part.modified) +
                     element("ETag", part.etag) + element("Size", std::to_string(part.size)) + "</Part>";
            next = number;
            ++count;
        }
        xml(response, "ListPartsResult",
            inner + element("NextPartNumberMarker", std::to_string(next)) +
                element("MaxParts", std::to_string(maxParts)) + element("IsTruncated", truncated ? "true" : "false") +
                parts);
    }

    void completeUpload(const httplib::Request& request, httplib::Response& response, const Target& target,
                        const std::string& id, const objstore::UploadRecord& info,
                        const httplib::ContentReader* reader) {
        auto body = readBody(request, reader, kCompletionBodyBytes);
        if (!body) {
            error(response, 400, "MalformedXML", "The part list is too large or did not arrive whole.");
            return;
        }
        auto numberTexts = elements(*body, "PartNumber");
        auto etags = elements(*body, "ETag");
        if (numberTexts.size() != etags.size()) {
            error(response, 400, "MalformedXML", "The part list is malformed.");
            return;
        }
        std::vector<int> numbers;
        for (const auto& text : numberTexts) {
            auto number = strictNumber(text, 1, 10000);
            if (!number) {
                error(response, 400, "InvalidPart", "One or more of the specified parts could not be found.");
                return;
            }
            if (!numbers.empty() && *number <= numbers.back()) {
                error(response, 400, "InvalidPartOrder", "The list of parts was not in ascending order.");
                return;
            }
            numbers.push_back(static_cast<int>(*number));
        }
        if (FileError claimed = files->claimUpload(id); claimed != FileError::None) {
            if (claimed == FileError::NotFound) {
                error(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            } else {
                fileError(response, claimed);
            }
            return;
        }
        // The parts are assembled into a new file without the lock; only the rename that
        // makes it the object takes it.
        FileError failure = FileError::None;
        auto stored = files->parts(id, &failure);
        std::string etagSource;
        int64_t size = 0;
        auto file = failure == FileError::None ? files->incoming(&failure) : nullptr;
        bool found = true;
        std::vector<char> buffer(kCopyChunk);
        for (size_t i = 0; file && found && failure == FileError::None && i < numbers.size(); ++i) {
            auto part = stored.find(numbers[i]);
            found = part != stored.end() && part->second.etag == etags[i];
            FileError opened = FileError::NotFound;
            auto data = found ? files->openPart(id, part->second, &opened) : nullptr;
            if (opened != FileError::None && opened != FileError::NotFound) {
                failure = opened; // the part is there, but cannot be read now
                break;
            }
            int64_t left = found ? part->second.size : -1;
            found = data != nullptr && left >= 0;
            for (off_t offset = 0; found && left > 0;) {
                ssize_t count = ::pread(data->fd(), buffer.data(), std::min<int64_t>(left, kCopyChunk), offset);
                if (count < 0) {
                    failure = objstore::fileErrorOf(errno);
                    break;
                }
                found = count > 0; // a part shorter than its record is no part
                if (found && !file->write(buffer.data(), static_cast<size_t>(count))) {
                    failure = file->error();
                    break;
                }
                offset += count;
                left -= count;
            }
            if (found) {
                etagSource += part->second.etag;
                size += part->second.size;
            }
        }
        if (file && found && failure == FileError::None && !file->finish(files->syncWrites())) {
            failure = file->error();
        }
        if (!file || !found || failure != FileError::None) {
            files->releaseUpload(id);
            if (file && !found) {
                error(response, 400, "InvalidPart", "One or more of the specified parts could not be found.");
            } else {
                fileError(response, failure);
            }
            return;
        }
        ObjectRecord record;
        record.contentType = info.contentType;
        record.headers = info.headers;
        stamp(record, hexUpper(pcrypto::md5(pcrypto::bytesOf(etagSource))) + "-" + std::to_string(numbers.size()), size,
              "Multipart");
        if (FileError finished = files->finishUpload(id, target.bucket, target.key, *file, record);
            finished != FileError::None) {
            fileError(response, finished);
            return;
        }
        xml(response, "CompleteMultipartUploadResult",
            element("Location", "/" + target.bucket + "/" + target.key) + element("Bucket", target.bucket) +
                element("Key", target.key) + element("ETag", record.etag));
    }
};

namespace {

// The most files one request holds open at once: its connection, its body as the front
// keeps it (in a file beyond 64 KiB), the file it writes (a body, a copy, a completion's
// object) and one it reads (a record, an object's or a part's data, a folder it flushes).
constexpr size_t kFilesPerRequest = 4;

// The system's limit of open files, and how many of the files below it the process holds.
struct FileRoom {
    size_t limit;
    size_t held;
    bool enough() const { return held + kFilesPerRequest <= limit; }
};

// Nothing when the limit or what is held cannot be told (or there is no limit).
std::optional<FileRoom> fileRoom() {
    rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    FileRoom room { static_cast<size_t>(files.rlim_cur), 0 };
    // A descriptor at or above the limit (one inherited from a parent with a higher limit)
    // takes no room below it; the listing's own is counted, and taken off after.
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        room.held += std::strtoull(it->path().filename().c_str(), nullptr, 10) < room.limit;
    }
    if (ec && ec.value() != EMFILE && ec.value() != ENFILE) {
        return std::nullopt;
    }
    room.held = ec ? room.limit : room.held - 1; // none left to list them with: all are held
    return room;
}

} // namespace

ObjectStore::ObjectStore(ObjectStoreOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    m_impl->failuresLeft = m_impl->options.failFirstRequests;
}

ObjectStore::~ObjectStore() {
    stop();
}

bool ObjectStore::start(std::string* problem) {
    auto* impl = m_impl.get();
    if (impl->front) {
        return true;
    }
    auto report = [&](const std::string& text) {
        if (problem) {
            *problem = text;
        }
        return false;
    };
    // A start that fails for want of files names the limit that left too few.
    auto reportShort = [&](const std::string& text) {
        auto room = fileRoom();
        return report(text + (room && !room->enough()
                                  ? " (the limit of open files, ulimit -n, is " + std::to_string(room->limit) + ")"
                                  : ""));
    };
    for (const auto& [id, key] : impl->options.avatarKeys) {
        if (impl->options.keys.count(id) || key.secret.empty() || !validBucketName(key.bucket) || key.folder.empty() ||
            key.folder.front() == '/' || key.folder.back() == '/' || !fnd::isValidUtf8(key.folder) ||
            !fitsXml(key.folder)) {
            return report("the avatar key " + id +
                          " needs an id of its own, a secret, a bucket name and a folder (no \"/\" at either end)");
        }
    }
    impl->files = std::make_unique<objstore::ObjectFiles>(impl->options.dataDirectory, impl->options.syncWrites,
                                                          impl->options.fileStepHook,
                                                          [impl](ObjectRecord& record) { impl->stampTimes(record); });
    if (auto failed = impl->files->open()) {
        impl->files.reset();
        return reportShort(*failed);
    }
    // The bound bucket is there from the start: the host it answers for names no other.
    const std::string& bound = impl->options.boundBucket;
    const FileError boundState = validBucketName(bound) ? impl->files->findBucket(bound) : FileError::None;
    if (boundState != FileError::None && boundState != FileError::NotFound) {
        // Not known to be missing: made anew, it would lose its date and access.
        return reportShort("cannot read the bucket " + bound + " in " + impl->options.dataDirectory);
    }
    if (boundState == FileError::NotFound) {
        if (impl->files->writeBucket(bound, { impl->isoNow(), "private", "cs-local" }) != FileError::None) {
            return reportShort("cannot make the bucket " + bound + " in " + impl->options.dataDirectory);
        }
    }
    tools::HttpLimits limits = impl->options.http;
    limits.maxBodyBytes = std::max(impl->options.maxObjectBytes, kCompletionBodyBytes);
    auto front = std::make_unique<tools::HttpFront>(limits);
    front->setHeadCheck([impl](const tools::HttpHead& head) { return impl->checkHead(head); });
    front->setRefusal([impl](int status, const tools::HttpHead*) { return impl->refusal(status); });
    auto plain = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response, nullptr);
    };
    auto streamed = [impl](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { impl->handle(request, response, &reader); };
    httplib::Server& routes = front->routes();
    routes.Get(".*", plain);
    routes.Put(".*", streamed);
    routes.Post(".*", streamed);
    routes.Delete(".*", streamed);
    if (auto failed = front->start(impl->options.host, impl->options.port)) {
        return reportShort(*failed);
    }
    // Started with too few files, it would take connections it could never answer.
    if (auto room = fileRoom(); room && !room->enough()) {
        front->stop();
        return report("the limit of open files (ulimit -n) is " + std::to_string(room->limit) +
                      ", and the store holds " + std::to_string(room->held) +
                      " once listening, where a request takes up to " + std::to_string(kFilesPerRequest) +
                      " more: raise it to " + std::to_string(room->held + kFilesPerRequest) + " or more");
    }
    impl->port = front->port();
    impl->front = std::move(front);
    return true;
}

void ObjectStore::stop() {
    if (m_impl->front) {
        m_impl->front->stop();
        m_impl->front.reset();
    }
}

int ObjectStore::port() const {
    return m_impl->port;
}

int ObjectStore::requestCount() const {
    return m_impl->requests.load();
}

int ObjectStore::dnsQueryCount() const {
    return m_impl->dnsQueries.load();
}
