/*
 * Turns the storage client's data into the forms its requests need: HMAC signatures, MD5 digests,
 * percent-encoded text, XML bodies, a connection address and a media type. The digest functions
 * build on each other: the hex and Base64 forms are made from the raw MD5 of a buffer or file, so
 * an absent buffer or a file that can't be opened comes out of them as an empty optional. Nothing
 * is kept between calls but the media-type table, filled on the first lookup.
 */
#include "storage/CsUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "storage/CsHTTPDNS.h"
#include "storage/CsLog.h"
#include "storage/CsMimeTypes.h"
#include "storage/CsModels.h"

namespace {

// Both MD5 loops feed the hash in slices of this size, so a file is never held in memory whole.
// The digest does not depend on the slice size.
constexpr size_t kDigestSliceBytes = 8192;

// Packs three bytes into 24 bits and writes them as four 6-bit characters. The single byte 0x4D
// makes the chunk 0x4D0000, whose top groups are 19 and 16, so the output is "TQ==".
std::string base64(const uint8_t* bytes, size_t length) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 20 bytes give 22 / 3 * 4 = 28.
    out.reserve((length + 2) / 3 * 4);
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
        // Where the input has run out, "=" takes the character's place, so the length stays a
        // multiple of four.
        out += i + 1 < length ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < length ? alphabet[chunk & 63] : '=';
    }
    return out;
}

fnd::Data digestData(const pcrypto::Md5Digest& digest) {
    return fnd::Data(digest.begin(), digest.end());
}

// The extension of a path's last component: the text after its last ".", else empty.
std::string pathExtension(const std::string& path) {
    // The directories are cut off first, or a dot in one would count: "v1.2/readme" has no
    // extension, not "2/readme".
    auto slash = path.find_last_of('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = last.find_last_of('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test must come first: with a longer suffix the unsigned subtraction would wrap
    // round.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::string CsUtil::calBase64Sha1WithData(const std::string& text, const std::string& secret) {
    // The key goes first here although this function takes it second; swapped, the signature would
    // differ.
    auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(secret), pcrypto::bytesOf(text));
    return base64(digest.data(), digest.size());
}

std::string CsUtil::calBase64WithData(const fnd::Data& sha1Digest) {
    return base64(sha1Digest.data(), sha1Digest.size());
}

std::string CsUtil::encodeURL(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Made unsigned because isalnum is undefined for negative values and the shift below must
        // give an index from 0 to 15.
        auto byte = static_cast<unsigned char>(c);
        // A zero byte ends the encoding; what follows it is left out.
        if (byte == 0) {
            break;
        }
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += static_cast<char>(byte);
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            // High half first: byte 0xE9 gives digits 14 and 9, so "%E9".
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// Writes the parts in the order of the list, without sorting, and skips null entries. An empty
// list gives the outer element alone.
fnd::Data CsUtil::constructHttpBodyFromPartInfos(const std::vector<std::shared_ptr<CsPartInfo>>& partInfos) {
    std::string body = "<CompleteMultipartUpload>\n";
    for (const auto& part : partInfos) {
        if (!part) {
            continue;
        }
        body += fnd::stringFormat("<Part>\n<PartNumber>%d</PartNumber>\n<ETag>%s</ETag>\n</Part>\n", part->partNum(),
                                  part->eTag().c_str());
    }
    body += "</CompleteMultipartUpload>\n";
    csLog(CsLogColour::Info, "constucted complete multipart upload body:\n" + body);
    return fnd::dataFromString(body);
}

fnd::Data CsUtil::constructHttpBodyForCreateBucketWithLocation(const std::string& location) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreateBucketConfiguration>\n<LocationConstraint>" +
                       location + "</LocationConstraint>\n</CreateBucketConfiguration>\n";
    csLog(CsLogColour::Info, "constucted create bucket body:\n" + body);
    return fnd::dataFromString(body);
}

bool CsUtil::isNetworkDelegateState() {
    // The system's proxy for plain HTTP is the desktop convention's http_proxy setting.
    for (const char* name : { "http_proxy", "HTTP_PROXY" }) {
        // The first variable that is set and not empty decides the answer, even when its value
        // turns out not to name a proxy.
        const char* value = std::getenv(name);
        if (!value || !*value) {
            continue;
        }
        std::string text = value;
        // A bare "proxy:8080" has no scheme, so one is put in front for the parser to find the
        // host and port. A value without an explicit port does not count as a proxy.
        if (text.find("://") == std::string::npos) {
            text = "http://" + text;
        }
        auto url = fnd::Url::parse(text);
        return url && url->host() && !url->host()->empty() && url->port().has_value();
    }
    return false;
}

std::string CsUtil::getIpByHost(const std::string& host) {
    // Behind a proxy the name goes back unresolved and HTTP-DNS is not asked.
    if (isNetworkDelegateState()) {
        csLog(CsLogColour::Debug, "current network is delegate state");
        return host;
    }
    auto ip = CsHTTPDNSMini::sharedInstance().getIpByHostAsync(host);
    csLogf(CsLogColour::Debug, "resolved host %s and get ip: %s", host.c_str(), ip ? ip->c_str() : "(null)");
    // While there is no address to give, the caller connects by name.
    return ip ? *ip : host;
}

bool CsUtil::isOssOriginBucketHost(const std::string& host) {
    std::string lower = host;
    // Host names ignore case and the suffixes are in lower case. Each suffix starts with a dot, so
    // "notflowcloud.cn" does not match.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return endsWith(lower, kCsPublicDomainSuffix) || endsWith(lower, kCsInternalDomainSuffix);
}

// No data gives no digest, but empty data gives the MD5 of an empty input, since the loop is then
// passed over. 10000 bytes go in as slices of 8192 and 1808.
std::optional<fnd::Data> CsUtil::dataMD5(const std::optional<fnd::Data>& data) {
    if (!data) {
        return std::nullopt;
    }
    pcrypto::Md5 md5;
    for (size_t offset = 0; offset < data->size(); offset += kDigestSliceBytes) {
        size_t length = std::min(kDigestSliceBytes, data->size() - offset);
        md5.update(pcrypto::Bytes(data->data() + offset, length));
    }
    return digestData(md5.finish());
}

std::optional<fnd::Data> CsUtil::fileMD5(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    pcrypto::Md5 md5;
    std::vector<char> buffer(kDigestSliceBytes);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last, short read sets the stream's fail state yet still delivers bytes, so the count
        // is used before the loop tests the stream again.
        auto got = file.gcount();
        if (got <= 0) {
            break;
        }
        md5.update(pcrypto::Bytes(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got)));
    }
    return digestData(md5.finish());
}

std::string CsUtil::convertMd5Bytes2String(const fnd::Data& digest) {
    return fnd::hexString(digest, true);
}

std::optional<std::string> CsUtil::dataMD5String(const std::optional<fnd::Data>& data) {
    auto digest = dataMD5(data);
    return digest ? std::optional(convertMd5Bytes2String(*digest)) : std::nullopt;
}

std::optional<std::string> CsUtil::fileMD5String(const std::string& path) {
    auto digest = fileMD5(path);
    return digest ? std::optional(convertMd5Bytes2String(*digest)) : std::nullopt;
}

std::optional<std::string> CsUtil::base64ForData(const uint8_t* bytes, int32_t length) {
    if (!bytes) {
        return std::nullopt;
    }
    // A negative length becomes zero and gives an empty string; cast directly, it would turn into
    // a huge size.
    return base64(bytes, static_cast<size_t>(std::max(length, 0)));
}

std::optional<std::string> CsUtil::base64Md5ForData(const fnd::Data& data) {
    auto digest = dataMD5(data);
    // A plain Data always fills the optional parameter, so a digest always comes back here. Its 16
    // bytes make 24 characters ending in "==".
    return base64ForData(digest->data(), 16);
}

std::optional<std::string> CsUtil::base64Md5ForFilePath(const std::string& path) {
    auto digest = fileMD5(path);
    return digest ? base64ForData(digest->data(), 16) : std::nullopt;
}

std::optional<std::string> CsUtil::base64Md5ForFileURL(const std::string& fileUrl) {
    std::string path = fileUrl;
    if (path.rfind("file://", 0) == 0) {
        path = path.substr(7);
    }
    return base64Md5ForFilePath(path);
}

std::string CsUtil::getRelativePath(const std::string& path) {
    const char* home = std::getenv("HOME");
    // An empty needle would match at every position and erase nothing, so the loop below would
    // never end.
    if (!home || !*home) {
        return path;
    }
    std::string out = path;
    std::string needle = home;
    // The search resumes at the same index because erasing moves the rest of the text there. With
    // a home of "/home/u", "/home/u/a.txt" becomes "/a.txt", slash kept.
    for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at)) {
        out.erase(at, needle.size());
    }
    return out;
}

std::string CsUtil::detemineMimeTypeForFilePath(const std::optional<std::string>& filePath,
                                                const std::optional<std::string>& uploadName) {
    static std::once_flag once;
    static std::unordered_map<std::string, std::string> table;
    // Concurrent first callers wait here until the table is full; after that it is only read. When
    // an extension has several rows, emplace keeps the first.
    std::call_once(once, [] {
        for (const auto& [extension, type] : csMimeTypeRows()) {
            table.emplace(extension, type);
        }
    });
    std::string extension = filePath ? pathExtension(*filePath) : std::string();
    // The upload name counts only when the file path yields no extension.
    if (extension.empty() && uploadName) {
        extension = pathExtension(*uploadName);
    }
    if (extension.empty()) {
        return "application/octet-stream";
    }
    auto it = table.find(extension);
    return it == table.end() ? "application/octet-stream" : it->second;
}

std::string csEncodeURLPath(const std::string& key) {
    std::string out;
    size_t segmentStart = 0;
    // Runs one step past the end so that the last segment, which no "/" closes, is written too.
    // "a/../b c" becomes "a/%2E%2E/b%20c".
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i < key.size() && key[i] != '/') {
            continue;
        }
        std::string_view segment(key.data() + segmentStart, i - segmentStart);
        if (segment == "." || segment == "..") {
            // A dot segment would be squashed on the way (a URL's path is normalised); its
            // encoded form reaches the service, which decodes it into the key as signed.
            for (size_t n = 0; n < segment.size(); ++n) {
                out += "%2E";
            }
        } else {
            for (char c : segment) {
                // Encoding byte by byte is enough, as each byte of a multi-byte character gets its
                // own escape. The blank is caught first because encodeURL would make it "+".
                out += c == ' ' ? std::string("%20") : CsUtil::encodeURL(std::string(1, c));
            }
        }
        if (i < key.size()) {
            out += '/';
        }
        segmentStart = i + 1;
    }
    return out;
}
