// Request messages and the interceptors that edit them before a request is built.
//
// Design notes:
//  1. The string to sign is: method, Content-MD5, Content-Type and Date, each followed by a
//     line feed; then one "key:value" line per header whose name begins with "x-cs-",
//     sorted by ordinal comparison; then the canonical resource "/bucket/key" with the raw
//     (unencoded) key and the signed sub-resources sorted, "?a&b=c".
//  2. With a federation provider the signer notes the fetch counter, signs, and signs
//     again when a token was fetched meanwhile, so the Authorization value and the
//     security-token header always belong to the same token.
//  3. Nothing secret reaches the log: the security token is masked in the logged string
//     to sign.
#include "storage/CsSigner.h"

#include <mutex>
#include <set>

#include "platform/device/Device.h"
#include "storage/CsLog.h"

namespace {

// The name must keep its "x-cs-" prefix: stringToSign picks headers by that prefix,
// case-sensitively, so this is how the token becomes part of what is signed.
constexpr const char* kSecurityTokenHeader = "x-cs-security-token";

// Query keys that count towards the signature, matched exactly and case-sensitively. Other query
// keys are left out of the string to sign.
const std::set<std::string>& signedSubResources() {
    static const std::set<std::string> keys { "acl",     "uploadId", "partNumber", "uploads",       "logging",
                                              "website", "location", "lifecycle",  "referer",       "cors",
                                              "delete",  "append",   "position",   "security-token" };
    return keys;
}

// Success for an interceptor or a check. The task carries no value because interceptors edit the
// message in place.
CsTaskPtr finishedTask() {
    return CsTask::taskWithResult({});
}

// Works on its own copy, so the text that gets signed keeps the real token. Only the value up to
// the line feed is replaced: in "x-cs-security-token:abc\n" the needle takes 20 characters, the
// line feed is at 23, and the 3 between become "****". Text without the header comes back
// unchanged.
std::string maskedForLog(std::string text) {
    std::string needle = std::string(kSecurityTokenHeader) + ":";
    auto at = text.find(needle);
    if (at != std::string::npos) {
        auto end = text.find('\n', at);
        text.replace(at + needle.size(), end - at - needle.size(), "****");
    }
    return text;
}

} // namespace

// Adds a slash only when the receiver doesn't end in one, and leaves the component as it is: "/b/"
// and "a.txt" give "/b/a.txt", while "/b/" and "/a.txt" give "/b//a.txt". An empty receiver gives
// "/a.txt".
std::string cs_stringByAppendingPathComponentForURL(const std::string& receiver, const std::string& component) {
    if (!receiver.empty() && receiver.back() == '/') {
        return receiver + component;
    }
    return receiver + "/" + component;
}

// ---- Message

CsAllRequestNeededMessage::CsAllRequestNeededMessage(CsText endpoint, std::string httpMethod, CsText bucketName,
                                                     CsText objectKey, CsText contentType, CsText contentMd5,
                                                     CsText range, std::string date, CsHeaderMap headerParams_,
                                                     CsHeaderMap querys_)
    : m_endpoint(std::move(endpoint)), m_httpMethod(std::move(httpMethod)), m_bucketName(std::move(bucketName)),
      m_objectKey(std::move(objectKey)), m_contentType(std::move(contentType)), m_contentMd5(std::move(contentMd5)),
      m_range(std::move(range)), m_date(std::move(date)), headerParams(std::move(headerParams_)),
      querys(std::move(querys_)) {}

// Type 0 needs only an endpoint, types 1 to 4 also a bucket, and 5 upwards an object key too, so
// the numeric order of operation types matters here. Later checks overwrite the message: type 5
// with nothing set reports the object key.
CsTaskPtr CsAllRequestNeededMessage::validateRequestParamsInOperationType(int64_t operationType) const {
    std::optional<std::string> message;
    if (!m_endpoint) {
        message = "Endpoint should not be nil";
    }
    if (!m_bucketName && operationType != 0) {
        message = "Bucket name should not be nil";
    }
    if (!m_objectKey && operationType >= 5) {
        message = "Object key should not be nil";
    }
    if (message) {
        return CsTask::taskWithError(csClientError(CsClientErrorCode::InvalidArgument, *message));
    }
    return finishedTask();
}

// ---- User agent

const std::string& CsUASettingInterceptor::getUserAgent() {
    // Built once, on first use, and then shared, so a later change of locale doesn't show. Spaces
    // in the system name become hyphens to keep it a single token.
    static const std::string userAgent = [] {
        auto info = dev::deviceInfo();
        std::string system = info.systemName;
        for (auto& c : system) {
            if (c == ' ') {
                c = '-';
            }
        }
        return "cs-sdk-ios/2.0.2/" + system + "/" + info.systemVersion + "/" + dev::currentLocaleIdentifier();
    }();
    return userAgent;
}

CsTaskPtr CsUASettingInterceptor::interceptRequestMessage(CsAllRequestNeededMessage& message) {
    message.headerParams["User-Agent"] = getUserAgent();
    return finishedTask();
}

// ---- Skew fixing

CsTaskPtr CsTimeSkewedFixingInterceptor::interceptRequestMessage(CsAllRequestNeededMessage& message) {
    // Has to run before the signer, because the date is part of the string to sign. Changing it
    // afterwards would leave the Authorization value covering the old date.
    message.setDate(cs_asStringValue(cs_clockSkewFixedDate()));
    return finishedTask();
}

// ---- Signing

bool CsSignerInterceptor::isSignedSubResource(const std::string& key) {
    return signedSubResources().count(key) > 0;
}

// Absent MD5 or content type still leaves an empty line, keeping later fields in position. Nothing
// is sorted here: headers and sub-resources follow the iteration order of their maps.
std::string CsSignerInterceptor::stringToSign(const CsAllRequestNeededMessage& message) {
    std::string headers;
    for (const auto& [key, value] : message.headerParams) {
        if (key.rfind("x-cs-", 0) == 0) {
            headers += key + ":" + value + "\n";
        }
    }
    std::string resource = "/";
    if (message.bucketName()) {
        // The trailing slash stays when there is no object key: bucket "b" alone gives "/b/", and
        // with key "a/c.txt" it gives "/b/a/c.txt".
        resource = "/" + *message.bucketName() + "/";
    }
    if (message.objectKey()) {
        resource = cs_stringByAppendingPathComponentForURL(resource, *message.objectKey());
    }
    std::string subResources;
    for (const auto& [key, value] : message.querys) {
        if (!isSignedSubResource(key)) {
            continue;
        }
        subResources += subResources.empty() ? "?" : "&";
        // A key with an empty value is written without "=": "acl" empty and "partNumber" of 2 give
        // "?acl&partNumber=2".
        subResources += value.empty() ? key : key + "=" + value;
    }
    return message.httpMethod() + "\n" + message.contentMd5().value_or("") + "\n" + message.contentType().value_or("") +
           "\n" + message.date() + "\n" + headers + resource + subResources;
}

CsTaskPtr CsSignerInterceptor::interceptRequestMessage(CsAllRequestNeededMessage& message) {
    csLog(CsLogColour::Debug, "signing intercepting - ");
    auto federation = std::dynamic_pointer_cast<CsFederationCredentialProvider>(m_credentialProvider);
    if (!m_credentialProvider) {
        return CsTask::taskWithError(csClientError(CsClientErrorCode::SignFailed, "No credential provider"));
    }
    uint64_t formerTag = 0;
    if (federation) {
        // Read before getToken, so that a fetch made by that call also counts as a change in the
        // comparison after signing.
        formerTag = federation->currentTagNumber();
        auto token = federation->getToken();
        if (!token) {
            return CsTask::taskWithError(*token.error());
        }
        // A token object without a security token leaves by exception, unlike the other failures
        // here, which come back as error tasks.
        if (!(*token)->tToken()) {
            throw CsException("InvalidArgumentException", "the federation token has no security token");
        }
        // Must be set before stringToSign runs, since the header is signed. On a repeated pass the
        // assignment replaces the earlier token.
        message.headerParams[kSecurityTokenHeader] = *(*token)->tToken();
    }
    std::string content = stringToSign(message);
    if (CsLog::isLogEnable()) {
        csLog(CsLogColour::Debug, "string to sign: " + maskedForLog(content));
    }
    auto signature = m_credentialProvider->sign(content);
    if (!signature) {
        return CsTask::taskWithError(*signature.error());
    }
    if (federation) {
        uint64_t latterTag = federation->currentTagNumber();
        if (latterTag != formerTag) {
            csLogf(CsLogColour::Debug, "get sts token, former tag: %llu, latter tag: %llu",
                   static_cast<unsigned long long>(formerTag), static_cast<unsigned long long>(latterTag));
            // Drops this signature and starts over with a fresh tag, token and string to sign. The
            // passes end when both readings match or a step fails.
            return interceptRequestMessage(message);
        }
    }
    // Stored only once the tags agree. The name lacks the "x-cs-" prefix, so a value left from an
    // earlier signing never enters the next string to sign.
    message.headerParams["Authorization"] = *signature;
    return finishedTask();
}
