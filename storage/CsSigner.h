#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/CsCredential.h"
#include "storage/CsModels.h"
#include "storage/CsTask.h"

// The transport-neutral description of one storage exchange, edited by the interceptors
// before the HTTP request is built from it.
class CsAllRequestNeededMessage {
public:
    CsAllRequestNeededMessage(CsText endpoint, std::string httpMethod, CsText bucketName, CsText objectKey,
                              CsText contentType, CsText contentMd5, CsText range, std::string date,
                              CsHeaderMap headerParams, CsHeaderMap querys);

    // Checks endpoint, bucket (every type but 0) and key (types 5 and above): a finished
    // task, with client-error code 3 when one is missing.
    CsTaskPtr validateRequestParamsInOperationType(int64_t operationType) const;

    CS_PROPERTY(CsText, endpoint, Endpoint)
    CS_PROPERTY(std::string, httpMethod, HttpMethod)
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, contentType, ContentType)
    CS_PROPERTY(CsText, contentMd5, ContentMd5)
    CS_PROPERTY(CsText, range, Range)
    CS_PROPERTY(std::string, date, Date)

public:
    CsHeaderMap headerParams;
    CsHeaderMap querys; // an empty value is a key without "="
};

class CsRequestInterceptor {
public:
    virtual ~CsRequestInterceptor() = default;
    // A finished task: no result, or the error that stops the request.
    virtual CsTaskPtr interceptRequestMessage(CsAllRequestNeededMessage& message) = 0;
};

class CsUASettingInterceptor : public CsRequestInterceptor {
public:
    CsTaskPtr interceptRequestMessage(CsAllRequestNeededMessage& message) override;
    // "cs-sdk-ios/2.0.2/<system name>/<system version>/<locale>".
    static const std::string& getUserAgent();
};

class CsSignerInterceptor : public CsRequestInterceptor {
public:
    explicit CsSignerInterceptor(std::shared_ptr<CsCredentialProvider> provider)
        : m_credentialProvider(std::move(provider)) {}
    CsTaskPtr interceptRequestMessage(CsAllRequestNeededMessage& message) override;

    // The canonical text the Authorization value signs.
    static std::string stringToSign(const CsAllRequestNeededMessage& message);
    // The sub-resource query keys that take part in the signature.
    static bool isSignedSubResource(const std::string& key);

private:
    std::shared_ptr<CsCredentialProvider> m_credentialProvider;
};

class CsTimeSkewedFixingInterceptor : public CsRequestInterceptor {
public:
    CsTaskPtr interceptRequestMessage(CsAllRequestNeededMessage& message) override;
};

// The receiver, one "/" unless it already ends in one, and the component.
std::string cs_stringByAppendingPathComponentForURL(const std::string& receiver, const std::string& component);
