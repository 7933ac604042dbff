#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"

class CsPartInfo;

// The digests, encodings, request bodies, host tests and media types the storage client
// shares. Stateless but for the media-type table, built once.
class CsUtil {
public:
    // Base64 of HMAC-SHA1(secret, text): 28 characters.
    static std::string calBase64Sha1WithData(const std::string& text, const std::string& secret);
    static std::string calBase64WithData(const fnd::Data& sha1Digest);
    // Percent-encoding: letters, digits and "-._~" stay, a blank becomes "+", the rest %XX.
    static std::string encodeURL(const std::string& text);
    static fnd::Data constructHttpBodyFromPartInfos(const std::vector<std::shared_ptr<CsPartInfo>>& partInfos);
    static fnd::Data constructHttpBodyForCreateBucketWithLocation(const std::string& location);
    // The address to connect to: the HTTP-DNS address unless a system proxy is in force,
    // else the host itself.
    static std::string getIpByHost(const std::string& host);
    // True when the system routes plain HTTP through a proxy.
    static bool isNetworkDelegateState();
    static bool isOssOriginBucketHost(const std::string& host);

    static std::optional<fnd::Data> dataMD5(const std::optional<fnd::Data>& data);
    static std::optional<fnd::Data> fileMD5(const std::string& path);
    static std::string convertMd5Bytes2String(const fnd::Data& digest);
    static std::optional<std::string> dataMD5String(const std::optional<fnd::Data>& data);
    static std::optional<std::string> fileMD5String(const std::string& path);
    static std::optional<std::string> base64ForData(const uint8_t* bytes, int32_t length);
    static std::optional<std::string> base64Md5ForData(const fnd::Data& data);
    static std::optional<std::string> base64Md5ForFilePath(const std::string& path);
    static std::optional<std::string> base64Md5ForFileURL(const std::string& fileUrl);
    static std::string getRelativePath(const std::string& path);
    static std::string detemineMimeTypeForFilePath(const std::optional<std::string>& filePath,
                                                   const std::optional<std::string>& uploadName);
};

// The storage service's own host-name suffixes (a host ending in one carries its bucket
// as the first label).
inline constexpr const char* kCsPublicDomainSuffix = ".flowcloud.cn";
inline constexpr const char* kCsInternalDomainSuffix = ".flowcloud-internal.cn";

// An object key for a URL path: as encodeURL, but "/" stays and a blank is "%20" (a "+"
// in a path is a plus sign), so the key the service reads is the key that was signed.
std::string csEncodeURLPath(const std::string& key);
