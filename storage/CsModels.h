/*
 * Defines the request and result objects that pass between callers and the storage client's
 * networking. Requests build on CsRequest, which owns the delegate that runs the transfer, and
 * results build on CsResult, which holds the status, headers and request id. Fields made with
 * CS_PROPERTY are plain storage: their setters neither check nor lock, so a request should be
 * filled before it is sent. The macro ends in a private section, so a public method declared after
 * one needs its own label.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Data.h"

// A forward declaration is enough for the shared pointers below. The CsRequest constructor creates
// the delegate and so is defined in the source file, where the full type is known.
class CsNetworkingRequestDelegate;

// A property: `name()` reads it, `setName(v)` writes it.
#define CS_PROPERTY(Type, name, Name, ...)                                                                             \
public:                                                                                                                \
    const Type& name() const {                                                                                         \
        return m_##name;                                                                                               \
    }                                                                                                                  \
    void set##Name(Type value) {                                                                                       \
        m_##name = std::move(value);                                                                                   \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name __VA_OPT__(= __VA_ARGS__);

using CsText = std::optional<std::string>;
using CsHeaderMap = std::map<std::string, std::string>;
// Bytes this time, bytes so far, bytes expected.
using CsProgressBlock = std::function<void(int64_t, int64_t, int64_t)>;
using CsReceiveBlock = std::function<void(const fnd::Data&)>;

// ---- Bases

// What every request carries: whether the client signs it, and the delegate that takes it
// through the network.
class CsRequest {
public:
    // Creates a new delegate for this request. Copying a request copies only the pointer, so both
    // copies would then share one delegate and one cancelled state.
    CsRequest();
    virtual ~CsRequest() = default;
    // Cancels the transfer in progress, if any.
    virtual void cancel();

    // Signing is on unless the caller turns it off. The delegate may be set to null; the base
    // cancel() then does nothing.
    CS_PROPERTY(bool, isAuthenticationRequired, IsAuthenticationRequired, true)
    CS_PROPERTY(std::shared_ptr<CsNetworkingRequestDelegate>, requestDelegate, RequestDelegate)
};

// Base of the results. The response parser returns it as a shared pointer to this type, so a
// caller casts it to the class that fits the operation.
class CsResult {
public:
    virtual ~CsResult() = default;
    // The code stays 0 until a status is stored, and 0 is not a valid HTTP status.
    CS_PROPERTY(int64_t, httpResponseCode, HttpResponseCode, 0)
    CS_PROPERTY(CsHeaderMap, httpResponseHeaderFields, HttpResponseHeaderFields)
    CS_PROPERTY(CsText, requestId, RequestId)
};

// A byte range; a negative position leaves that end open.
class CsRange {
public:
    // With a negative start, the end is no longer a position but a number of bytes counted from
    // the object's tail.
    CsRange(int64_t start, int64_t end) : m_startPosition(start), m_endPosition(end) {}
    static CsRange initWithStart(int64_t start, int64_t end) { return CsRange(start, end); }
    std::string toHeaderString() const;
    std::string description() const { return "Range: " + toHeaderString(); }

    CS_PROPERTY(int64_t, startPosition, StartPosition, 0)
    CS_PROPERTY(int64_t, endPosition, EndPosition, 0)
};

// One uploaded part as the completing request lists it: the part number with the ETag the service
// returned for it.
class CsPartInfo {
public:
    static std::shared_ptr<CsPartInfo> partInfoWithPartNum(int32_t partNum, std::string eTag, int64_t size);
    CS_PROPERTY(int32_t, partNum, PartNum, 0)
    CS_PROPERTY(std::string, eTag, ETag)
    CS_PROPERTY(int64_t, size, Size, 0)
};

// ---- Buckets

class CsGetServiceRequest : public CsRequest {
public:
    // Builds the query from the set fields alone, so unset options are left to the service's
    // defaults.
    CsHeaderMap getQueryDict() const;
    CS_PROPERTY(CsText, prefix, Prefix)
    CS_PROPERTY(CsText, marker, Marker)
    CS_PROPERTY(int32_t, maxKeys, MaxKeys, 0)
};

// One page of the bucket listing. While isTruncated is true, nextMarker is the marker to put in
// the next request. The list starts as an empty JSON array rather than null, so it can be treated
// as an array before it is filled.
class CsGetServiceResult : public CsResult {
    CS_PROPERTY(CsText, ownerId, OwnerId)
    CS_PROPERTY(CsText, ownerDispName, OwnerDispName)
    CS_PROPERTY(CsText, prefix, Prefix)
    CS_PROPERTY(CsText, marker, Marker)
    CS_PROPERTY(int32_t, maxKeys, MaxKeys, 0)
    CS_PROPERTY(bool, isTruncated, IsTruncated, false)
    CS_PROPERTY(CsText, nextMarker, NextMarker)
    CS_PROPERTY(nlohmann::json, buckets, Buckets, nlohmann::json::array())
};

class CsCreateBucketRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, location, Location)
    CS_PROPERTY(CsText, xOssACL, XOssACL)
};

class CsCreateBucketResult : public CsResult {
    CS_PROPERTY(CsText, location, Location)
};

class CsDeleteBucketRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
};

class CsDeleteBucketResult : public CsResult {};

class CsGetBucketRequest : public CsRequest {
public:
    // Adds the delimiter to the same entries that the service listing uses.
    CsHeaderMap getQueryDict() const;
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, delimiter, Delimiter)
    CS_PROPERTY(CsText, marker, Marker)
    CS_PROPERTY(int32_t, maxKeys, MaxKeys, 0)
    CS_PROPERTY(CsText, prefix, Prefix)
};

// One page of an object listing. Unlike CsGetServiceResult it has no next-marker field. Objects
// are kept as JSON in contents, and the prefixes grouped by the delimiter are kept apart in
// commentPrefixes.
class CsGetBucketResult : public CsResult {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, prefix, Prefix)
    CS_PROPERTY(CsText, marker, Marker)
    CS_PROPERTY(CsText, delimiter, Delimiter)
    CS_PROPERTY(int32_t, maxKeys, MaxKeys, 0)
    CS_PROPERTY(bool, isTruncated, IsTruncated, false)
    CS_PROPERTY(nlohmann::json, contents, Contents, nlohmann::json::array())
    CS_PROPERTY(std::vector<std::string>, commentPrefixes, CommentPrefixes)
};

class CsGetBucketACLRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
};

class CsGetBucketACLResult : public CsResult {
    CS_PROPERTY(CsText, aclGranted, AclGranted)
};

// ---- Objects

class CsHeadObjectRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
};

class CsHeadObjectResult : public CsResult {
    CS_PROPERTY(CsHeaderMap, objectMeta, ObjectMeta)
};

// The networking gives body bytes to a receive function when there is one, and otherwise to the
// response parser, which can write them to a file. Progress is reported in both cases.
class CsGetObjectRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(std::optional<CsRange>, range, Range)
    CS_PROPERTY(CsText, downloadToFileURL, DownloadToFileURL) // a file path
    CS_PROPERTY(CsProgressBlock, downloadProgress, DownloadProgress)
    CS_PROPERTY(CsReceiveBlock, onRecieveData, OnRecieveData)
};

// The data is optional, so a result that carries no bytes in memory differs from one with an empty
// body.
class CsGetObjectResult : public CsResult {
    CS_PROPERTY(std::optional<fnd::Data>, downloadedData, DownloadedData)
    CS_PROPERTY(CsHeaderMap, objectMeta, ObjectMeta)
};

// The fields a put and an append share.
class CsUploadObjectFields : public CsRequest {
    // Either the data or the file must be set. If both are, the networking sends the data and does
    // not look at the file.
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(std::optional<fnd::Data>, uploadingData, UploadingData)
    CS_PROPERTY(CsText, uploadingFileURL, UploadingFileURL) // a file path
    CS_PROPERTY(CsText, contentType, ContentType)
    CS_PROPERTY(CsText, contentMd5, ContentMd5)
    CS_PROPERTY(CsText, contentDisposition, ContentDisposition)
    CS_PROPERTY(CsText, contentEncoding, ContentEncoding)
    CS_PROPERTY(CsText, cacheControl, CacheControl)
    CS_PROPERTY(CsText, expires, Expires)
    CS_PROPERTY(CsHeaderMap, objectMeta, ObjectMeta)
    CS_PROPERTY(CsProgressBlock, uploadProgress, UploadProgress)
};

class CsPutObjectRequest : public CsUploadObjectFields {};

class CsPutObjectResult : public CsResult {
    CS_PROPERTY(CsText, eTag, ETag)
    CS_PROPERTY(CsText, serverReturnJsonString, ServerReturnJsonString)
};

class CsAppendObjectRequest : public CsUploadObjectFields {
    // The offset at which the bytes are added; it must equal the object's current length, so 0
    // starts a new object.
    CS_PROPERTY(int64_t, appendPosition, AppendPosition, 0)
};

class CsAppendObjectResult : public CsResult {
    // The position for the next append: after 100 bytes are added at 0 it is 100, to be passed as
    // the next request's appendPosition.
    CS_PROPERTY(CsText, eTag, ETag)
    CS_PROPERTY(int64_t, xOssNextAppendPosition, XOssNextAppendPosition, 0)
};

class CsDeleteObjectRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
};

class CsDeleteObjectResult : public CsResult {};

class CsCopyObjectRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, sourceCopyFrom, SourceCopyFrom)
    CS_PROPERTY(CsText, contentType, ContentType)
    CS_PROPERTY(CsText, contentMd5, ContentMd5)
    CS_PROPERTY(CsHeaderMap, objectMeta, ObjectMeta)
};

class CsCopyObjectResult : public CsResult {
    // The time stays as the text received; it is not parsed here.
    CS_PROPERTY(CsText, lastModifed, LastModifed)
    CS_PROPERTY(CsText, eTag, ETag)
};

// ---- Multipart uploads

class CsInitMultipartUploadRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, contentType, ContentType)
    CS_PROPERTY(CsText, contentDisposition, ContentDisposition)
    CS_PROPERTY(CsText, contentEncoding, ContentEncoding)
    CS_PROPERTY(CsText, cacheControl, CacheControl)
    CS_PROPERTY(CsText, expires, Expires)
    CS_PROPERTY(CsHeaderMap, objectMeta, ObjectMeta)
};

class CsInitMultipartUploadResult : public CsResult {
    // This id ties the upload together: the part, complete, abort and list requests each carry it.
    CS_PROPERTY(CsText, uploadId, UploadId)
};

class CsUploadPartRequest : public CsRequest {
    // The key's accessors here are objectkey() and setObjectkey(), with a small k, unlike those of
    // the other requests. Part numbers start at 1, so the default 0 means that none was set.
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectkey, Objectkey)
    CS_PROPERTY(CsText, uploadId, UploadId)
    CS_PROPERTY(int32_t, partNumber, PartNumber, 0)
    CS_PROPERTY(CsText, contentMd5, ContentMd5)
    CS_PROPERTY(std::optional<fnd::Data>, uploadPartData, UploadPartData)
    CS_PROPERTY(CsText, uploadPartFileURL, UploadPartFileURL)
    CS_PROPERTY(CsProgressBlock, uploadPartProgress, UploadPartProgress)
};

class CsUploadPartResult : public CsResult {
    // Keep this value with its part number in a CsPartInfo, because completing the upload needs
    // both.
    CS_PROPERTY(CsText, eTag, ETag)
};

class CsCompleteMultipartUploadRequest : public CsRequest {
    // The part list is optional, so a list that was never set can be told from an empty one.
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, uploadId, UploadId)
    CS_PROPERTY(CsText, contentMd5, ContentMd5)
    CS_PROPERTY(std::optional<std::vector<std::shared_ptr<CsPartInfo>>>, partInfos, PartInfos)
};

class CsCompleteMultipartUploadResult : public CsResult {
    CS_PROPERTY(CsText, location, Location)
    CS_PROPERTY(CsText, eTag, ETag)
};

class CsAbortMultipartUploadRequest : public CsRequest {
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, uploadId, UploadId)
};

class CsAbortMultipartUploadResult : public CsResult {};

class CsListPartsRequest : public CsRequest {
    // To read on after a truncated page, set partNumberMarker to the nextPartNumberMarker of the
    // result before.
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, uploadId, UploadId)
    CS_PROPERTY(int32_t, maxParts, MaxParts, 0)
    CS_PROPERTY(int32_t, partNumberMarker, PartNumberMarker, 0)
};

class CsListPartsResult : public CsResult {
    CS_PROPERTY(int32_t, nextPartNumberMarker, NextPartNumberMarker, 0)
    CS_PROPERTY(int32_t, maxParts, MaxParts, 0)
    CS_PROPERTY(bool, isTruncated, IsTruncated, false)
    CS_PROPERTY(nlohmann::json, parts, Parts, nlohmann::json::array())
};

class CsResumableUploadRequest : public CsRequest {
public:
    // Asks the upload to stop at its next check; the part in flight still finishes.
    void cancel() override { m_isCancelled = true; }
    // Reads the flag that cancel() sets. This class's cancel() does not call the base, so the
    // request's own delegate is not told.
    bool isCancelled() const { return m_isCancelled.load(); }
    // Passing false clears an earlier cancel, which would otherwise stay with the request if it
    // were used again.
    void setIsCancelled(bool cancelled) { m_isCancelled = cancelled; }

    // The default part size is 262,144 bytes. At that size a file of 1,000,000 bytes makes three
    // full parts and a last one of 213,568.
    CS_PROPERTY(CsText, uploadId, UploadId)
    CS_PROPERTY(CsText, bucketName, BucketName)
    CS_PROPERTY(CsText, objectKey, ObjectKey)
    CS_PROPERTY(CsText, uploadingFileURL, UploadingFileURL)
    CS_PROPERTY(int64_t, partSize, PartSize, 256 * 1024)
    CS_PROPERTY(CsProgressBlock, uploadProgress, UploadProgress)

private:
    // Atomic because cancel() may run on another thread than the upload that checks it. It also
    // makes this request type impossible to copy.
    std::atomic<bool> m_isCancelled { false };
};

class CsResumableUploadResult : public CsResult {};
