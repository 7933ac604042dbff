// The stand-in object store.
//
// Design notes:
//  1. Files: <data>/buckets/<bucket>/bucket.json, objects under <bucket>/objects/ named by
//     the hexadecimal form of their key (so no key can name a path outside), each with a
//     "<hex>.meta" JSON beside it; multipart uploads under <data>/uploads/<id>/ with one
//     file per part. Directories are owner-only.
//  2. Every request but an HTTP-DNS query must be signed: "Authorization: CS id:sig"
//     (or the query of a presigned URL) over the string the client signs, rebuilt here
//     from what arrived, with the key as the service reads it from the path. A date more
//     than the allowed skew away from the store's clock is refused with
//     "RequestTimeTooSkewed" and the store's own "Date".
//  3. One mutex guards the metadata; bodies stream to and from files, so a large object
//     never sits in memory.
//  4. Nothing secret is logged: the store writes no request lines at all.
#include "tools/objectstore/ObjectStore.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/TimeZone.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::set<std::string>& signedSubResources() {
    static const std::set<std::string> keys { "acl",     "uploadId", "partNumber", "uploads",       "logging",
                                              "website", "location", "lifecycle",  "referer",       "cors",
                                              "delete",  "append",   "position",   "security-token" };
    return keys;
}

std::string base64(const uint8_t* bytes, size_t length) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t chunk = uint32_t(bytes[i]) << 16;
        if (i + 1 < length) {
            chunk |= uint32_t(bytes[i + 1]) << 8;
        }
        if (i + 2 < length) {
            chunk |= bytes[i + 2];
        }
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < length ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < length ? alphabet[chunk & 63] : '=';
    }
    return out;
}

std::string hexOf(const std::string& text) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

bool validBucketName(const std::string& name) {
    if (name.size() < 3 || name.size() > 63 || name.front() == '-' || name.back() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + xmlEscape(value) + "</" + name + ">";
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

std::string md5Hex(const std::string& data) {
    auto digest = pcrypto::md5(pcrypto::bytesOf(data));
    std::string out;
    static const char* const digits = "0123456789ABCDEF";
    for (auto byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

json readJson(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return json::object();
    }
    auto value = json::parse(in, nullptr, false);
    return value.is_discarded() ? json::object() : value;
}

void writeJson(const fs::path& path, const json& value) {
    auto temp = path;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << value.dump();
    }
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(temp, path);
}

void makePrivateDirectory(const fs::path& path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
}

} // namespace

struct ObjectStore::Impl {
    ObjectStoreOptions options;
    httplib::Server server;
    std::thread thread;
    int port { 0 };
    std::atomic<int> requests { 0 };
    std::atomic<int> dnsQueries { 0 };
    std::atomic<int> failuresLeft { 0 };
    std::atomic<uint64_t> nextId { 1 };
    std::mutex mutex; // guards the metadata files
    fnd::DateFormatter httpDate { "EEE, dd MMM yyyy HH:mm:ss z", fnd::TimeZone::utc() };
    fnd::DateFormatter isoDate { "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", fnd::TimeZone::utc() };

    // ---- Time, paths, replies

    double now() const {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count() + options.clockOffsetSeconds;
    }
    fs::path root() const { return fs::path(options.dataDirectory); }
    fs::path bucketDir(const std::string& bucket) const { return root() / "buckets" / bucket; }
    fs::path objectPath(const std::string& bucket, const std::string& key) const {
        return bucketDir(bucket) / "objects" / hexOf(key);
    }
    fs::path metaPath(const std::string& bucket, const std::string& key) const {
        auto path = objectPath(bucket, key);
        path += ".meta";
        return path;
    }
    fs::path uploadDir(const std::string& id) const { return root() / "uploads" / id; }

    std::string requestId() { return "RQ" + std::to_string(nextId.fetch_add(1)); }

    void error(httplib::Response& response, int status, const std::string& code, const std::string& message) {
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n" + element("Code", code) + "\n" +
                           element("Message", message) + "\n" +
                           element("RequestId", response.get_header_value("x-cs-request-id")) + "\n" +
                           element("HostId", options.domain) + "\n</Error>\n";
        response.status = status;
        response.set_content(body, "application/xml");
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
        std::string host = request.get_header_value("Host");
        auto colon = host.rfind(':');
        if (colon != std::string::npos && host.find(']') == std::string::npos) {
            host = host.substr(0, colon);
        }
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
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

    std::string stringToSign(const httplib::Request& request, const Target& target, bool emptyToken = false) const {
        std::map<std::string, std::string> headers;
        for (const auto& [name, value] : request.headers) {
            if (name.rfind("x-cs-", 0) == 0) {
                headers[name] = value;
            }
        }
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

    std::string signatureFor(const std::string& keyId, const std::string& text) const {
        auto secret = options.keys.find(keyId);
        if (secret == options.keys.end()) {
            return {};
        }
        auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(secret->second), pcrypto::bytesOf(text));
        return base64(digest.data(), digest.size());
    }

    // False (and the refusal written) when the request is not properly signed.
    bool authenticate(const httplib::Request& request, httplib::Response& response, const Target& target) {
        if (request.has_param("Signature") && request.has_param("CsAccessKeyId") && request.has_param("Expires")) {
            std::string expires = request.get_param_value("Expires");
            double expiry = std::strtod(expires.c_str(), nullptr);
            if (request.method != "GET" || expiry < now()) {
                error(response, 403, "AccessDenied", "Request has expired.");
                return false;
            }
            std::string text = "GET\n\n\n" + expires + "\n" + canonicalResource(request, target, true);
            std::string expected = signatureFor(request.get_param_value("CsAccessKeyId"), text);
            if (expected.empty() || !constantTimeEquals(expected, request.get_param_value("Signature"))) {
                error(response, 403, "SignatureDoesNotMatch", "The request signature we calculated does not match.");
                return false;
            }
            return true;
        }
        std::string authorization = request.get_header_value("Authorization");
        auto colon = authorization.find(':');
        if (authorization.rfind("CS ", 0) != 0 || colon == std::string::npos) {
            error(response, 403, "AccessDenied", "The request is not signed.");
            return false;
        }
        std::string keyId = authorization.substr(3, colon - 3);
        if (!options.keys.count(keyId)) {
            error(response, 403, "InvalidAccessKeyId", "The access key id does not exist.");
            return false;
        }
        auto date = httpDate.date(request.get_header_value("Date"));
        if (!date) {
            error(response, 403, "AccessDenied", "The request has no valid Date.");
            return false;
        }
        if (std::fabs(*date - now()) > options.maxSkewSeconds) {
            error(response, 403, "RequestTimeTooSkewed",
                  "The difference between the request time and the current time is too large.");
            return false;
        }
        std::string given = authorization.substr(colon + 1);
        // The HTTP server drops header fields with an empty value; the one empty "x-cs-"
        // field a client sends is the security token of a temporary credential that has
        // none, so a signature over it is accepted too.
        if (!constantTimeEquals(signatureFor(keyId, stringToSign(request, target)), given) &&
            !constantTimeEquals(signatureFor(keyId, stringToSign(request, target, true)), given)) {
            error(response, 403, "SignatureDoesNotMatch", "The request signature we calculated does not match.");
            return false;
        }
        return true;
    }

    // ---- Dispatch

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader) {
        response.set_header("Date", httpDate.string(now()));
        if (request.path == "/d" && request.has_param("host") && !request.has_header("Authorization")) {
            answerDns(request, response);
            return;
        }
        response.set_header("x-cs-request-id", requestId());
        requests.fetch_add(1);
        if (failuresLeft.load() > 0 && failuresLeft.fetch_sub(1) > 0) {
            // A connection that breaks mid-answer: a head promising a body that never comes.
            response.status = 500;
            response.set_content_provider(64, "application/octet-stream",
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        Target target = targetOf(request);
        if (!authenticate(request, response, target)) {
            return;
        }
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
        if (target.key.empty()) {
            handleBucket(request, response, target, reader);
        } else {
            handleObject(request, response, target, reader);
        }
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

    std::string readBody(const httplib::Request& request, const httplib::ContentReader* reader, size_t limit,
                         bool& tooLarge) {
        std::string body = request.body;
        tooLarge = false;
        if (reader) {
            (*reader)([&](const char* data, size_t length) {
                if (body.size() + length > limit) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
        }
        return body;
    }

    // Streams the body to `path`; the MD5 of what was written, or none when it failed.
    std::optional<std::string> receiveToFile(const httplib::Request& request, const httplib::ContentReader* reader,
                                             const fs::path& path, bool append, size_t& written) {
        std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        if (!out) {
            return std::nullopt;
        }
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        pcrypto::Md5 md5;
        written = 0;
        bool ok = true;
        auto sink = [&](const char* data, size_t length) {
            if (written + length > options.maxObjectBytes) {
                ok = false;
                return false;
            }
            out.write(data, static_cast<std::streamsize>(length));
            md5.update(pcrypto::Bytes(reinterpret_cast<const uint8_t*>(data), length));
            written += length;
            return static_cast<bool>(out);
        };
        if (reader) {
            (*reader)(sink);
        } else {
            sink(request.body.data(), request.body.size());
        }
        out.close();
        if (!ok || !out) {
            return std::nullopt;
        }
        auto digest = md5.finish();
        std::string hex;
        static const char* const digits = "0123456789ABCDEF";
        for (auto byte : digest) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        return hex;
    }

    // ---- Service and buckets

    void listBuckets(const httplib::Request& request, httplib::Response& response) {
        std::string prefix = request.get_param_value("prefix");
        std::string marker = request.get_param_value("marker");
        int maxKeys =
            request.has_param("max-keys") ? std::max(1, std::atoi(request.get_param_value("max-keys").c_str())) : 100;
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root() / "buckets", ec)) {
            std::string name = entry.path().filename().string();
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
        for (const auto& name : names) {
            json info = readJson(bucketDir(name) / "bucket.json");
            inner += "<Bucket>" + element("Name", name) + element("CreationDate", info.value("created", "")) +
                     element("Location", info.value("location", "")) + "</Bucket>";
        }
        xml(response, "ListAllMyBucketsResult", inner + "</Buckets>");
    }

    bool bucketExists(const std::string& bucket) const { return fs::exists(bucketDir(bucket) / "bucket.json"); }

    void handleBucket(const httplib::Request& request, httplib::Response& response, const Target& target,
                      const httplib::ContentReader* reader) {
        std::lock_guard lock(mutex);
        const std::string& bucket = target.bucket;
        if (request.method == "PUT") {
            bool tooLarge = false;
            std::string body = readBody(request, reader, 64 * 1024, tooLarge);
            if (tooLarge) {
                error(response, 400, "MalformedXML", "The body is too large.");
                return;
            }
            auto location = elements(body, "LocationConstraint");
            makePrivateDirectory(bucketDir(bucket) / "objects");
            json info = readJson(bucketDir(bucket) / "bucket.json");
            if (info.empty()) {
                info["created"] = isoDate.string(now());
            }
            info["acl"] = request.has_header("x-cs-acl") ? request.get_header_value("x-cs-acl") : "private";
            info["location"] = location.empty() ? "cs-local" : location.front();
            writeJson(bucketDir(bucket) / "bucket.json", info);
            response.set_header("Location", "/" + bucket);
            response.status = 200;
            return;
        }
        if (!bucketExists(bucket)) {
            error(response, 404, "NoSuchBucket", "The specified bucket does not exist.");
            return;
        }
        if (request.method == "DELETE") {
            std::error_code ec;
            if (!fs::is_empty(bucketDir(bucket) / "objects", ec)) {
                error(response, 409, "BucketNotEmpty", "The bucket you tried to delete is not empty.");
                return;
            }
            fs::remove_all(bucketDir(bucket), ec);
            response.status = 204;
            return;
        }
        if (request.method == "GET" && request.has_param("acl")) {
            json info = readJson(bucketDir(bucket) / "bucket.json");
            xml(response, "AccessControlPolicy",
                "<Owner>" + element("ID", "owner") + element("DisplayName", "owner") + "</Owner><AccessControlList>" +
                    element("Grant", info.value("acl", "private")) + "</AccessControlList>");
            return;
        }
        if (request.method == "GET") {
            listObjects(request, response, bucket);
            return;
        }
        error(response, 405, "MethodNotAllowed", "The method is not allowed on a bucket.");
    }

    void listObjects(const httplib::Request& request, httplib::Response& response, const std::string& bucket) {
        std::string prefix = request.get_param_value("prefix");
        std::string marker = request.get_param_value("marker");
        std::string delimiter = request.get_param_value("delimiter");
        int maxKeys =
            request.has_param("max-keys") ? std::max(1, std::atoi(request.get_param_value("max-keys").c_str())) : 100;
        std::vector<std::string> keys;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(bucketDir(bucket) / "objects", ec)) {
            if (entry.path().extension() == ".meta") {
                continue;
            }
            std::string key = unhex(entry.path().filename().string());
            if (key.rfind(prefix, 0) == 0 && key > marker) {
                keys.push_back(key);
            }
        }
        std::sort(keys.begin(), keys.end());
        std::string contents;
        std::set<std::string> prefixes;
        int count = 0;
        bool truncated = false;
        for (const auto& key : keys) {
            if (count == maxKeys) {
                truncated = true;
                break;
            }
            if (!delimiter.empty()) {
                auto at = key.find(delimiter, prefix.size());
                if (at != std::string::npos) {
                    if (prefixes.insert(key.substr(0, at + delimiter.size())).second) {
                        ++count;
                    }
                    continue;
                }
            }
            json meta = readJson(metaPath(bucket, key));
            contents += "<Contents>" + element("Key", key) + element("LastModified", meta.value("isoModified", "")) +
                        element("ETag", meta.value("etag", "")) +
                        element("Size", std::to_string(meta.value("size", int64_t { 0 }))) +
                        element("StorageClass", "Standard") + "</Contents>";
            ++count;
        }
        std::string common;
        for (const auto& p : prefixes) {
            common += "<CommonPrefixes>" + element("Prefix", p) + "</CommonPrefixes>";
        }
        xml(response, "ListBucketResult",
            element("Name", bucket) + element("Prefix", prefix) + element("Marker", marker) +
                element("MaxKeys", std::to_string(maxKeys)) + element("Delimiter", delimiter) +
                element("IsTruncated", truncated ? "true" : "false") + contents + common);
    }

    // ---- Objects

    json metaFromRequest(const httplib::Request& request) const {
        json meta = json::object();
        json headers = json::object();
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower.rfind("x-cs-meta-", 0) == 0 || lower == "content-disposition" || lower == "content-encoding" ||
                lower == "cache-control" || lower == "expires") {
                headers[name] = value;
            }
        }
        meta["headers"] = headers;
        meta["contentType"] =
            request.has_header("Content-Type") ? request.get_header_value("Content-Type") : "application/octet-stream";
        return meta;
    }

    void stamp(json& meta, const std::string& etag, int64_t size, const std::string& type) {
        meta["etag"] = "\"" + etag + "\"";
        meta["size"] = size;
        meta["modified"] = httpDate.string(now());
        meta["isoModified"] = isoDate.string(now());
        meta["objectType"] = type;
    }

    void handleObject(const httplib::Request& request, httplib::Response& response, const Target& target,
                      const httplib::ContentReader* reader) {
        const std::string& bucket = target.bucket;
        const std::string& key = target.key;
        if (!bucketExists(bucket)) {
            error(response, 404, "NoSuchBucket", "The specified bucket does not exist.");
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
            auto temp = bucketDir(bucket) / ("upload-" + std::to_string(nextId.fetch_add(1)));
            size_t written = 0;
            auto etag = receiveToFile(request, reader, temp, false, written);
            std::error_code ec;
            if (!etag) {
                fs::remove(temp, ec);
                error(response, 400, "EntityTooLarge", "The body could not be stored.");
                return;
            }
            if (request.has_header("Content-MD5")) {
                std::string sent = request.get_header_value("Content-MD5");
                auto digest = pcrypto::Md5Digest();
                for (size_t i = 0; i < 16; ++i) {
                    digest[i] = static_cast<uint8_t>(std::stoi(etag->substr(i * 2, 2), nullptr, 16));
                }
                if (!sent.empty() && sent != base64(digest.data(), digest.size())) {
                    fs::remove(temp, ec);
                    error(response, 400, "InvalidDigest", "The Content-MD5 you specified did not match.");
                    return;
                }
            }
            std::lock_guard lock(mutex);
            json meta = metaFromRequest(request);
            stamp(meta, *etag, static_cast<int64_t>(written), "Normal");
            fs::rename(temp, objectPath(bucket, key));
            writeJson(metaPath(bucket, key), meta);
            response.set_header("ETag", meta["etag"].get<std::string>());
            response.status = 200;
            return;
        }
        if (request.method == "POST" && request.has_param("append")) {
            appendObject(request, response, target, reader);
            return;
        }
        if (request.method == "DELETE") {
            std::lock_guard lock(mutex);
            std::error_code ec;
            fs::remove(objectPath(bucket, key), ec);
            fs::remove(metaPath(bucket, key), ec);
            response.status = 204;
            return;
        }
        if (request.method == "GET" || request.method == "HEAD") {
            getObject(response, target);
            return;
        }
        error(response, 405, "MethodNotAllowed", "The method is not allowed on an object.");
    }

    void appendObject(const httplib::Request& request, httplib::Response& response, const Target& target,
                      const httplib::ContentReader* reader) {
        std::lock_guard lock(mutex);
        auto path = objectPath(target.bucket, target.key);
        json meta = readJson(metaPath(target.bucket, target.key));
        int64_t size = fs::exists(path) ? static_cast<int64_t>(fs::file_size(path)) : 0;
        if (fs::exists(path) && meta.value("objectType", "") != "Appendable") {
            error(response, 409, "ObjectNotAppendable", "The object is not appendable.");
            return;
        }
        if (std::atoll(request.get_param_value("position").c_str()) != size) {
            error(response, 409, "PositionNotEqualToLength", "The position is not the object's length.");
            return;
        }
        size_t written = 0;
        if (!receiveToFile(request, reader, path, true, written)) {
            error(response, 400, "EntityTooLarge", "The body could not be stored.");
            return;
        }
        if (meta.empty()) {
            meta = metaFromRequest(request);
        }
        std::ifstream in(path, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        stamp(meta, md5Hex(all), static_cast<int64_t>(all.size()), "Appendable");
        writeJson(metaPath(target.bucket, target.key), meta);
        response.set_header("ETag", meta["etag"].get<std::string>());
        response.set_header("x-cs-next-append-position", std::to_string(all.size()));
        response.status = 200;
    }

    void copyObject(const httplib::Request& request, httplib::Response& response, const Target& target) {
        std::lock_guard lock(mutex);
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
        if (!validBucketName(fromBucket) || !fs::exists(objectPath(fromBucket, fromKey))) {
            error(response, 404, "NoSuchKey", "The copy source does not exist.");
            return;
        }
        std::error_code ec;
        fs::copy_file(objectPath(fromBucket, fromKey), objectPath(target.bucket, target.key),
                      fs::copy_options::overwrite_existing, ec);
        json meta = readJson(metaPath(fromBucket, fromKey));
        meta["modified"] = httpDate.string(now());
        meta["isoModified"] = isoDate.string(now());
        writeJson(metaPath(target.bucket, target.key), meta);
        xml(response, "CopyObjectResult",
            element("LastModified", meta.value("isoModified", "")) + element("ETag", meta.value("etag", "")));
    }

    void getObject(httplib::Response& response, const Target& target) {
        auto path = objectPath(target.bucket, target.key);
        json meta;
        int64_t size = 0;
        {
            std::lock_guard lock(mutex);
            if (!fs::exists(path)) {
                error(response, 404, "NoSuchKey", "The specified key does not exist.");
                return;
            }
            meta = readJson(metaPath(target.bucket, target.key));
            size = static_cast<int64_t>(fs::file_size(path));
        }
        auto headers = meta.find("headers");
        if (headers != meta.end() && headers->is_object()) {
            for (auto it = headers->begin(); it != headers->end(); ++it) {
                if (it->is_string()) {
                    response.set_header(it.key().c_str(), it->get<std::string>());
                }
            }
        }
        response.set_header("ETag", meta.value("etag", ""));
        response.set_header("Last-Modified", meta.value("modified", ""));
        response.set_header("x-cs-object-type", meta.value("objectType", "Normal"));
        // The HTTP server answers a "Range" itself (206 and Content-Range) from the whole
        // body, as long as the status is left for it to choose.
        std::string type = meta.value("contentType", "application/octet-stream");
        if (size == 0) {
            response.set_content("", type);
            return;
        }
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        response.set_content_provider(static_cast<size_t>(size), type,
                                      [file](size_t offset, size_t want, httplib::DataSink& sink) {
                                          std::vector<char> buffer(std::min<size_t>(want, 256 * 1024));
                                          file->seekg(static_cast<std::streamoff>(offset));
                                          file->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                          auto got = file->gcount();
                                          if (got <= 0) {
                                              return false;
                                          }
                                          return sink.write(buffer.data(), static_cast<size_t>(got));
                                      });
    }

    // ---- Multipart

    void handleMultipart(const httplib::Request& request, httplib::Response& response, const Target& target,
                         const httplib::ContentReader* reader) {
        if (request.method == "POST" && request.has_param("uploads")) {
            std::lock_guard lock(mutex);
            std::string id = hexOf(std::to_string(nextId.fetch_add(1)) + "-" + std::to_string(now()));
            makePrivateDirectory(uploadDir(id));
            json info = metaFromRequest(request);
            info["bucket"] = target.bucket;
            info["key"] = target.key;
            writeJson(uploadDir(id) / "upload.json", info);
            xml(response, "InitiateMultipartUploadResult",
                element("Bucket", target.bucket) + element("Key", target.key) + element("UploadId", id));
            return;
        }
        std::string id = request.get_param_value("uploadId");
        bool known;
        json info;
        {
            std::lock_guard lock(mutex);
            bool safe = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(c); });
            known = safe && fs::exists(uploadDir(id) / "upload.json");
            if (known) {
                info = readJson(uploadDir(id) / "upload.json");
                known = info.value("bucket", "") == target.bucket && info.value("key", "") == target.key;
            }
        }
        if (!known) {
            error(response, 404, "NoSuchUpload", "The specified upload does not exist.");
            return;
        }
        if (request.method == "PUT" && request.has_param("partNumber")) {
            int number = std::atoi(request.get_param_value("partNumber").c_str());
            if (number < 1 || number > 10000) {
                error(response, 400, "InvalidArgument", "The part number must be 1 to 10000.");
                return;
            }
            auto temp = uploadDir(id) / ("incoming-" + std::to_string(nextId.fetch_add(1)));
            size_t written = 0;
            auto etag = receiveToFile(request, reader, temp, false, written);
            if (!etag) {
                std::error_code ec;
                fs::remove(temp, ec);
                error(response, 400, "EntityTooLarge", "The part could not be stored.");
                return;
            }
            std::lock_guard lock(mutex);
            fs::rename(temp, uploadDir(id) / ("part-" + std::to_string(number)));
            writeJson(uploadDir(id) / ("part-" + std::to_string(number) + ".json"),
                      { { "etag", "\"" + *etag + "\"" }, { "size", written }, { "modified", isoDate.string(now()) } });
            response.set_header("ETag", "\"" + *etag + "\"");
            response.status = 200;
            return;
        }
        if (request.method == "GET") {
            listParts(request, response, target, id);
            return;
        }
        if (request.method == "DELETE") {
            std::lock_guard lock(mutex);
            std::error_code ec;
            fs::remove_all(uploadDir(id), ec);
            response.status = 204;
            return;
        }
        if (request.method == "POST") {
            completeUpload(request, response, target, id, info, reader);
            return;
        }
        error(response, 405, "MethodNotAllowed", "The method is not allowed on an upload.");
    }

    std::map<int, json> partsOf(const std::string& id) {
        std::map<int, json> parts;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(uploadDir(id), ec)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("part-", 0) == 0 && entry.path().extension() == ".json") {
                parts[std::atoi(name.substr(5).c_str())] = readJson(entry.path());
            }
        }
        return parts;
    }

    void listParts(const httplib::Request& request, httplib::Response& response, const Target& target,
                   const std::string& id) {
        std::lock_guard lock(mutex);
        int marker = std::atoi(request.get_param_value("part-number-marker").c_str());
        int maxParts = options.listPartsPage;
        if (request.has_param("max-parts")) {
            maxParts = std::clamp(std::atoi(request.get_param_value("max-parts").c_str()), 1, options.listPartsPage);
        }
        std::string inner = element("Bucket", target.bucket) + element("Key", target.key) + element("UploadId", id) +
                            element("PartNumberMarker", std::to_string(marker));
        std::string parts;
        int count = 0;
        int next = marker;
        bool truncated = false;
        for (const auto& [number, part] : partsOf(id)) {
            if (number <= marker) {
                continue;
            }
            if (count == maxParts) {
                truncated = true;
                break;
            }
            parts += "<Part>" + element("PartNumber", std::to_string(number)) +
                     element("LastModified", part.value("modified", "")) + element("ETag", part.value("etag", "")) +
                     element("Size", std::to_string(part.value("size", int64_t { 0 }))) + "</Part>";
            next = number;
            ++count;
        }
        xml(response, "ListPartsResult",
            inner + element("NextPartNumberMarker", std::to_string(next)) +
                element("MaxParts", std::to_string(maxParts)) + element("IsTruncated", truncated ? "true" : "false") +
                parts);
    }

    void completeUpload(const httplib::Request& request, httplib::Response& response, const Target& target,
                        const std::string& id, const json& info, const httplib::ContentReader* reader) {
        bool tooLarge = false;
        std::string body = readBody(request, reader, 4 << 20, tooLarge);
        if (tooLarge) {
            error(response, 400, "MalformedXML", "The body is too large.");
            return;
        }
        auto numbers = elements(body, "PartNumber");
        auto etags = elements(body, "ETag");
        if (numbers.size() != etags.size()) {
            error(response, 400, "MalformedXML", "The part list is malformed.");
            return;
        }
        std::lock_guard lock(mutex);
        auto stored = partsOf(id);
        int previous = 0;
        for (size_t i = 0; i < numbers.size(); ++i) {
            int number = std::atoi(numbers[i].c_str());
            if (number <= previous) {
                error(response, 400, "InvalidPartOrder", "The list of parts was not in ascending order.");
                return;
            }
            previous = number;
            auto part = stored.find(number);
            if (part == stored.end() || part->second.value("etag", "") != etags[i]) {
                error(response, 400, "InvalidPart", "One or more of the specified parts could not be found.");
                return;
            }
        }
        auto path = objectPath(target.bucket, target.key);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string etagSource;
        int64_t size = 0;
        for (const auto& text : numbers) {
            std::ifstream in(uploadDir(id) / ("part-" + text), std::ios::binary);
            out << in.rdbuf();
            etagSource += stored[std::atoi(text.c_str())].value("etag", "");
            size += stored[std::atoi(text.c_str())].value("size", int64_t { 0 });
        }
        out.close();
        json meta = info;
        meta.erase("bucket");
        meta.erase("key");
        stamp(meta, md5Hex(etagSource) + "-" + std::to_string(numbers.size()), size, "Multipart");
        writeJson(metaPath(target.bucket, target.key), meta);
        std::error_code ec;
        fs::remove_all(uploadDir(id), ec);
        xml(response, "CompleteMultipartUploadResult",
            element("Location", "/" + target.bucket + "/" + target.key) + element("Bucket", target.bucket) +
                element("Key", target.key) + element("ETag", meta.value("etag", "")));
    }
};

ObjectStore::ObjectStore(ObjectStoreOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    m_impl->failuresLeft = m_impl->options.failFirstRequests;
}

ObjectStore::~ObjectStore() {
    stop();
}

bool ObjectStore::start() {
    auto* impl = m_impl.get();
    makePrivateDirectory(impl->root() / "buckets");
    makePrivateDirectory(impl->root() / "uploads");
    // The bound bucket is there from the start: the host it answers for names no other.
    const std::string& bound = impl->options.boundBucket;
    if (validBucketName(bound) && !impl->bucketExists(bound)) {
        makePrivateDirectory(impl->bucketDir(bound) / "objects");
        writeJson(
            impl->bucketDir(bound) / "bucket.json",
            { { "created", impl->isoDate.string(impl->now()) }, { "acl", "private" }, { "location", "cs-local" } });
    }
    auto& server = impl->server;
    server.set_payload_max_length(impl->options.maxObjectBytes);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_max_count(1000);
    // Without it small answers wait on delayed acknowledgements.
    server.set_socket_options([](int socket) {
        httplib::default_socket_options(socket);
        int one = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    });
    auto plain = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response, nullptr);
    };
    auto streamed = [impl](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { impl->handle(request, response, &reader); };
    server.Get(".*", plain);
    server.Put(".*", streamed);
    server.Post(".*", streamed);
    server.Delete(".*", streamed);
    impl->port = impl->options.port == 0
                     ? server.bind_to_any_port(impl->options.host)
                     : (server.bind_to_port(impl->options.host, impl->options.port) ? impl->options.port : -1);
    if (impl->port <= 0) {
        return false;
    }
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server.is_running();
}

void ObjectStore::stop() {
    if (m_impl->thread.joinable()) {
        m_impl->server.stop();
        m_impl->thread.join();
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
