// The object-storage client: each operation becomes a request message, a response parser
// and a body on the request's delegate, then goes to the networking.
//
// Design notes:
//  1. An operation reads the endpoint, provider and networking when it is called, and
//     returns the networking's task at once; nothing blocks the caller's thread.
//  2. The message date is the skew-corrected time when the operation is called; after a
//     skew repair the fixing interceptor renews it for every attempt.
//  3. A resumable upload runs on the client's operation queue of 5 and waits for each of
//     its single operations in turn; its parts go out one at a time, lowest first.
#include "storage/CsClient.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Url.h"
#include "storage/CsLog.h"
#include "storage/CsUtil.h"

namespace {

// Unset, empty and whitespace-only text all count as blank; all_of is true for an empty range. The
// unsigned char parameter matters because std::isspace is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
bool isBlank(const CsText& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

// The four entity headers a put, an append and an init-multipart send when set.
void addEntityHeaders(CsHeaderMap& headers, const CsText& disposition, const CsText& encoding, const CsText& expires,
                      const CsText& cacheControl) {
    // An unset value adds no entry, so a header of that key already in the map from the object's
    // metadata stays. A set value replaces it.
    if (disposition) {
        headers["Content-Disposition"] = *disposition;
    }
    if (encoding) {
        headers["Content-Encoding"] = *encoding;
    }
    if (expires) {
        headers["Expires"] = *expires;
    }
    if (cacheControl) {
        headers["Cache-Control"] = *cacheControl;
    }
}

// Unpacks a finished task's result as one concrete result class. Gives null when the task holds no
// result, holds another type, or holds a result of a different class, so callers must check before
// use.
template <class Result>
std::shared_ptr<Result> resultOf(const CsTaskPtr& task) {
    auto value = task->result();
    // The std::any must hold exactly a std::shared_ptr<CsResult>; a pointer to a derived class
    // stored as itself would not match. Testing the type first keeps any_cast from throwing, also
    // for an empty any.
    if (value.type() != typeid(std::shared_ptr<CsResult>)) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<Result>(std::any_cast<std::shared_ptr<CsResult>>(value));
}

} // namespace

// What one operation gathers from its request before run() turns it into a message. The delegate
// is shared with the request, so body and callbacks set through it land on the request's own
// delegate; the other fields stay local to the call.
struct CsClient::Call {
    Call(std::shared_ptr<CsNetworkingRequestDelegate> delegate_, bool authenticate_, int64_t type_, std::string method_,
         CsText bucket_ = std::nullopt, CsText key_ = std::nullopt)
        : delegate(std::move(delegate_)), authenticate(authenticate_), type(type_), method(std::move(method_)),
          bucket(std::move(bucket_)), key(std::move(key_)) {}

    std::shared_ptr<CsNetworkingRequestDelegate> delegate;
    // When false, invokeRequest adds no signer and the request goes out without a signature.
    bool authenticate { true };
    // The operation's number, which picks the response parser and is also stored on the delegate.
    // The two uses must agree, so both are set from this field in run().
    int64_t type { 0 };
    std::string method;
    CsText bucket;
    CsText key;
    // May stay unset: for a POST or PUT, invokeRequest then works out a type from the file path
    // and object key.
    CsText contentType;
    CsText contentMd5;
    CsText range;
    CsHeaderMap headers;
    // Query parameters. An empty value, as in "acl" or "uploads", marks which sub-resource of the
    // bucket or object is meant.
    CsHeaderMap query;
    // Handed to the response parser, not to the message, since it decides only where the received
    // body goes.
    CsText downloadToFile;
};

CsClient::CsClient(std::string endpoint, std::shared_ptr<CsCredentialProvider> credentialProvider)
    : CsClient(std::move(endpoint), std::move(credentialProvider), std::make_shared<CsClientConfiguration>()) {}

// Copies the settings into a new networking configuration, so a later change to the caller's
// object does not reach the networking built here. With a null configuration the networking keeps
// the defaults of CsNetworkingConfiguration.
CsClient::CsClient(std::string endpoint, std::shared_ptr<CsCredentialProvider> credentialProvider,
                   const std::shared_ptr<CsClientConfiguration>& configuration)
    : m_endpoint(std::move(endpoint)), m_credentialProvider(std::move(credentialProvider)),
      m_operationQueue(fnd::OperationQueue::make("cn.flowcloud.cs.client.operations")) {
    // A resumable upload holds one of these slots for its whole run, waits included, so a sixth
    // one starts only when another ends. Copies of the client share the queue and therefore the
    // limit.
    m_operationQueue->setMaxConcurrentOperationCount(5);
    m_csOperationExecutor = CsExecutor::executorWithOperationQueue(m_operationQueue);
    CsNetworkingConfiguration copy;
    if (configuration) {
        copy.setMaxRetryCount(configuration->maxRetryCount());
        copy.setTimeoutIntervalForRequest(configuration->timeoutIntervalForRequest());
        copy.setTimeoutIntervalForResource(configuration->timeoutIntervalForResource());
        copy.setEnableBackgroundTransmitService(configuration->enableBackgroundTransmitService());
        copy.setBackgroundSessionIdentifier(configuration->backgroundSesseionIdentifier());
        copy.setProxyHost(configuration->proxyHost());
        copy.setProxyPort(configuration->proxyPort());
    }
    m_networking = CsNetworking::initWithConfiguration(copy);
}

// The handler goes to the networking held at this moment; one put in later by setNetworking does
// not receive it.
void CsClient::setBackgroundSessionCompletionHandler(std::function<void()> handler) {
    m_networking->setBackgroundSessionCompletionHandler(std::move(handler));
}

// Completes the delegate from the call and sends it. The call is const, but the delegate behind
// its pointer is written to. Parser, message and type must all be in place before invokeRequest,
// which reads the message at once.
CsTaskPtr CsClient::run(const Call& call) {
    auto parser = CsHttpResponseParser::initForOperationType(call.type);
    parser->setDownloadingFileURL(call.downloadToFile);
    call.delegate->responseParser = parser;
    call.delegate->allNeededMessage = std::make_shared<CsAllRequestNeededMessage>(
        m_endpoint, call.method, call.bucket, call.key, call.contentType, call.contentMd5, call.range,
        cs_asStringValue(cs_clockSkewFixedDate()), call.headers, call.query);
    call.delegate->operType = call.type;
    return invokeRequest(call.delegate, call.authenticate);
}

// Expects allNeededMessage to be set, as run() does, because it is dereferenced without a check.
// Settles the content type, attaches the interceptors and passes the delegate to the networking.
CsTaskPtr CsClient::invokeRequest(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate,
                                  bool requireAuthentication) {
    auto& message = *delegate->allNeededMessage;
    // Only methods that carry a body here get a guessed type, and only if the operation left it
    // blank. An upload part, for example, sets none and takes the guess, while createBucket's
    // fixed type is kept.
    if (isBlank(message.contentType()) && (message.httpMethod() == "POST" || message.httpMethod() == "PUT")) {
        message.setContentType(CsUtil::detemineMimeTypeForFilePath(delegate->uploadingFileURL, message.objectKey()));
    }
    delegate->interceptors.push_back(std::make_shared<CsUASettingInterceptor>());
    if (requireAuthentication) {
        // The signer gets the provider held now, so a later setCredentialProvider does not change
        // a request already handed over.
        delegate->interceptors.push_back(std::make_shared<CsSignerInterceptor>(m_credentialProvider));
    }
    return m_networking->sendRequest(delegate);
}

// ---- Buckets

CsTaskPtr CsClient::getService(const std::shared_ptr<CsGetServiceRequest>& request) {
    // No bucket or key is given, so the request addresses the service itself, and the filters come
    // from the request's query dictionary.
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 0, "GET");
    call.query = request->getQueryDict();
    return run(call);
}

CsTaskPtr CsClient::createBucket(const std::shared_ptr<CsCreateBucketRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 1, "PUT", request->bucketName());
    if (request->xOssACL()) {
        call.headers["x-cs-acl"] = *request->xOssACL();
    }
    // Without a location the PUT is sent with no body from here.
    if (request->location()) {
        call.delegate->uploadingData = CsUtil::constructHttpBodyForCreateBucketWithLocation(*request->location());
    }
    // There is neither a file nor an object key to guess a type from, so a fixed one is set and
    // invokeRequest leaves it alone.
    call.contentType = "application/octet-stream";
    return run(call);
}

CsTaskPtr CsClient::deleteBucket(const std::shared_ptr<CsDeleteBucketRequest>& request) {
    return run(
        Call(request->requestDelegate(), request->isAuthenticationRequired(), 2, "DELETE", request->bucketName()));
}

CsTaskPtr CsClient::getBucket(const std::shared_ptr<CsGetBucketRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 3, "GET", request->bucketName());
    call.query = request->getQueryDict();
    return run(call);
}

CsTaskPtr CsClient::getBucketACL(const std::shared_ptr<CsGetBucketACLRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 4, "GET", request->bucketName());
    // Without this parameter the request would be a plain GET on the bucket, the same kind that
    // getBucket sends.
    call.query["acl"] = "";
    return run(call);
}

// ---- Objects

CsTaskPtr CsClient::headObject(const std::shared_ptr<CsHeadObjectRequest>& request) {
    return run(Call(request->requestDelegate(), request->isAuthenticationRequired(), 5, "HEAD", request->bucketName(),
                    request->objectKey()));
}

CsTaskPtr CsClient::getObject(const std::shared_ptr<CsGetObjectRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 6, "GET", request->bucketName(),
              request->objectKey());
    // No range header value is set when the request has none, which asks for the whole object.
    if (request->range()) {
        call.range = request->range()->toHeaderString();
    }
    // An unset callback is skipped rather than copied, so it does not overwrite one already on the
    // delegate.
    if (request->downloadProgress()) {
        call.delegate->downloadProgress = request->downloadProgress();
    }
    if (request->onRecieveData()) {
        call.delegate->onRecieveData = request->onRecieveData();
    }
    call.downloadToFile = request->downloadToFileURL();
    return run(call);
}

// What a put and an append send alike: the object's metadata and entity headers, and its
// body from memory or a file with upload progress.
template <typename Request>
void CsClient::setUpObjectBody(Call& call, const Request& request) {
    // The metadata must be assigned first: it replaces the whole map, and would wipe out the
    // entity headers if it came after them.
    call.headers = request.objectMeta();
    if (request.uploadingData()) {
        call.delegate->uploadingData = request.uploadingData();
    }
    if (request.uploadingFileURL()) {
        call.delegate->uploadingFileURL = request.uploadingFileURL();
    }
    if (request.uploadProgress()) {
        call.delegate->uploadProgress = request.uploadProgress();
    }
    // Added on top of the metadata, so a dedicated field such as the cache control wins over a
    // metadata entry with the same key.
    addEntityHeaders(call.headers, request.contentDisposition(), request.contentEncoding(), request.expires(),
                     request.cacheControl());
    call.contentType = request.contentType();
    call.contentMd5 = request.contentMd5();
}

CsTaskPtr CsClient::putObject(const std::shared_ptr<CsPutObjectRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 7, "PUT", request->bucketName(),
              request->objectKey());
    setUpObjectBody(call, *request);
    return run(call);
}

CsTaskPtr CsClient::appendObject(const std::shared_ptr<CsAppendObjectRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 8, "POST", request->bucketName(),
              request->objectKey());
    setUpObjectBody(call, *request);
    call.query["append"] = "";
    // Sent even when it is 0, the position for starting a new object.
    call.query["position"] = std::to_string(request->appendPosition());
    return run(call);
}

CsTaskPtr CsClient::deleteObject(const std::shared_ptr<CsDeleteObjectRequest>& request) {
    return run(Call(request->requestDelegate(), request->isAuthenticationRequired(), 9, "DELETE", request->bucketName(),
                    request->objectKey()));
}

CsTaskPtr CsClient::copyObject(const std::shared_ptr<CsCopyObjectRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 10, "PUT", request->bucketName(),
              request->objectKey());
    call.headers = request->objectMeta();
    // The object to copy is named in a header and no body is set, so the data does not pass
    // through the client.
    if (request->sourceCopyFrom()) {
        call.headers["x-cs-copy-source"] = *request->sourceCopyFrom();
    }
    call.contentType = request->contentType();
    call.contentMd5 = request->contentMd5();
    return run(call);
}

// ---- Multipart

CsTaskPtr CsClient::multipartUploadInit(const std::shared_ptr<CsInitMultipartUploadRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 11, "POST", request->bucketName(),
              request->objectKey());
    call.headers = request->objectMeta();
    // The entity headers belong to the finished object, so they are given here at the start;
    // uploadPart and completeMultipartUpload send none of them.
    addEntityHeaders(call.headers, request->contentDisposition(), request->contentEncoding(), request->expires(),
                     request->cacheControl());
    call.contentType = request->contentType();
    call.query["uploads"] = "";
    return run(call);
}

// Sends one part, from memory or from a file. The part number and upload id travel in the query,
// and the object key is that of the final object.
CsTaskPtr CsClient::uploadPart(const std::shared_ptr<CsUploadPartRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 12, "PUT", request->bucketName(),
              request->objectkey());
    call.query["partNumber"] = std::to_string(request->partNumber());
    // A missing id is sent as an empty value instead of failing here, so the answer to it comes
    // from the service.
    call.query["uploadId"] = request->uploadId().value_or("");
    if (request->uploadPartData()) {
        call.delegate->uploadingData = request->uploadPartData();
    }
    if (request->uploadPartFileURL()) {
        call.delegate->uploadingFileURL = request->uploadPartFileURL();
    }
    if (request->uploadPartProgress()) {
        call.delegate->uploadProgress = request->uploadPartProgress();
    }
    call.contentMd5 = request->contentMd5();
    return run(call);
}

CsTaskPtr CsClient::completeMultipartUpload(const std::shared_ptr<CsCompleteMultipartUploadRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 13, "POST", request->bucketName(),
              request->objectKey());
    call.query["uploadId"] = request->uploadId().value_or("");
    // The body lists the parts in the order given, so the caller must sort them by part number
    // beforehand, as runResumableUpload does.
    if (request->partInfos()) {
        call.delegate->uploadingData = CsUtil::constructHttpBodyFromPartInfos(*request->partInfos());
    }
    call.contentMd5 = request->contentMd5();
    return run(call);
}

CsTaskPtr CsClient::listParts(const std::shared_ptr<CsListPartsRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 15, "GET", request->bucketName(),
              request->objectKey());
    call.query["uploadId"] = request->uploadId().value_or("");
    // Zero or a negative number leaves the parameter out, and the service then uses its own page
    // size. The marker below works alike: 0 means from the first part.
    if (request->maxParts() > 0) {
        call.query["max-parts"] = std::to_string(request->maxParts());
    }
    if (request->partNumberMarker() > 0) {
        call.query["part-number-marker"] = std::to_string(request->partNumberMarker());
    }
    return run(call);
}

// Ends a multipart upload by its id. A failed or cancelled resumable upload does not call this, so
// its parts can still be picked up by a later run.
CsTaskPtr CsClient::abortMultipartUpload(const std::shared_ptr<CsAbortMultipartUploadRequest>& request) {
    Call call(request->requestDelegate(), request->isAuthenticationRequired(), 14, "DELETE", request->bucketName(),
              request->objectKey());
    call.query["uploadId"] = request->uploadId().value_or("");
    return run(call);
}

// ---- Resumable upload

namespace {

// One shared error for the cancellation checks, built on first use.
const fnd::Error& cancelError() {
    static const fnd::Error error = csClientError(CsClientErrorCode::TaskCancelled, "This task is cancelled!");
    return error;
}

// Reads a number from a part entry, whether the parser left it as an integer or as text: "102400"
// and 102400 both give 102400. A missing key, another JSON type, text without a leading number or
// a number too large for 64 bits gives 0 rather than an exception.
int64_t textToInt(const nlohmann::json& part, const char* key) {
    auto it = part.find(key);
    if (it == part.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    if (!it->is_string()) {
        return 0;
    }
    try {
        return std::stoll(it->get<std::string>());
    } catch (...) {
        return 0;
    }
}

} // namespace

CsTaskPtr CsClient::resumableUpload(const std::shared_ptr<CsResumableUploadRequest>& request) {
    // The work runs on a copy, so the upload keeps its endpoint, provider and networking if the
    // caller changes or destroys this client meanwhile.
    auto client = std::make_shared<CsClient>(*this);
    return CsTask::taskWithResult({})->continueWithExecutor(
        m_csOperationExecutor, [client, request](const CsTaskPtr&) -> std::any {
            CsTaskPtr failedTask;
            auto outcome = client->runResumableUpload(*request, &failedTask);
            // A failed single operation is handed on as its own task, so the caller sees the
            // original error instead of the general one in the outcome. This check must come
            // before the one on the outcome.
            if (failedTask) {
                return failedTask;
            }
            if (!outcome) {
                return CsTask::taskWithError(*outcome.error());
            }
            // Converted to the base pointer before it enters the std::any, since resultOf accepts
            // no other type.
            return std::shared_ptr<CsResult>(*outcome);
        });
}

// Compares the local file with the parts already on the service, sends what is missing and
// completes the upload. It blocks on each task and so belongs on the operation queue. When a
// single operation is to blame, failedTask is set and takes precedence over the returned error;
// otherwise the error itself tells the reason.
fnd::Result<std::shared_ptr<CsResumableUploadResult>>
CsClient::runResumableUpload(const CsResumableUploadRequest& request, CsTaskPtr* failedTask) {
    using Code = CsClientErrorCode;
    if (!request.uploadId() || !request.objectKey() || !request.bucketName() || !request.uploadingFileURL()) {
        return csClientError(Code::InvalidArgument,
                             "ResumableUpload requires uploadId/bucketName/objectKey/uploadingFile.");
    }
    const int64_t partSize = request.partSize();
    // 102400 bytes is the smallest size accepted; 102399 is refused. The check also keeps zero and
    // negative sizes out of the division below.
    if (partSize < 100 * 1024) {
        return csClientError(Code::InvalidArgument, "Part size must be set bigger than 100KB");
    }
    const std::string& path = *request.uploadingFileURL();
    std::error_code ec;
    // The overload with an error code does not throw, so a missing or unreadable file comes back
    // as a POSIX error that names the path.
    auto sizeOnDisk = std::filesystem::file_size(path, ec);
    if (ec) {
        return fnd::posixError(ec.value(), path);
    }
    const int64_t fileSize = static_cast<int64_t>(sizeOnDisk);
    // Rounds up so that a remainder gets its own part. 256000 bytes in parts of 102400 give 2 full
    // parts and 51200 left over, so 3; 204800 bytes give exactly 2, and an empty file gives 0.
    const int64_t partCount = fileSize / partSize + (fileSize % partSize ? 1 : 0);

    // Every page of the service's part list.
    std::vector<nlohmann::json> listed;
    // Marker 0 is left out of the query by listParts, so the first page starts at the first part.
    int32_t marker = 0;
    while (true) {
        auto list = std::make_shared<CsListPartsRequest>();
        list->setBucketName(request.bucketName());
        list->setObjectKey(request.objectKey());
        list->setUploadId(request.uploadId());
        list->setPartNumberMarker(marker);
        auto task = listParts(list);
        task->waitUntilFinished();
        if (auto error = task->error()) {
            // The service no longer knows this upload id, so resuming is impossible. This gets its
            // own error code, which lets the caller start a new upload; other errors are passed on
            // through failedTask.
            if (error->domain == kCsServerErrorDomain && error->code == -404) {
                csLog(CsLogColour::Info, "local record existes but the remote record is deleted");
                return csClientError(Code::CannotResumeUpload,
                                     "This uploadid is no long exist on server side, can not resume");
            }
            *failedTask = task;
            return error.value();
        }
        auto page = resultOf<CsListPartsResult>(task);
        if (!page) {
            break;
        }
        for (const auto& part : page->parts()) {
            listed.push_back(part);
        }
        int32_t next = page->nextPartNumberMarker();
        // Besides the last page, a marker that does not advance also ends the loop. After a page
        // ending at 1000, a truncated page that again says 1000 would otherwise be requested
        // forever.
        if (!page->isTruncated() || next <= marker) {
            break;
        }
        marker = next;
    }

    // The sum of the listed sizes serves twice: for the check against the file, and as the
    // starting point of the progress.
    int64_t uploadedLength = 0;
    int64_t firstListedSize = -1;
    for (const auto& part : listed) {
        int64_t size = textToInt(part, "Size");
        uploadedLength += size;
        if (firstListedSize < 0) {
            firstListedSize = size;
        }
    }
    // More bytes on the service than in the file means the file has changed since. An equal sum is
    // fine: no part may be missing, and only the completion is left.
    if (fileSize < uploadedLength) {
        return csClientError(Code::CannotResumeUpload, "The uploading file is inconsistent with before");
    }
    // Parts are cut at multiples of the part size, so another size would shift the offsets of
    // those still missing. The first listed part stands for the rest. A size equal to the whole
    // file is accepted too: a 61440-byte file with parts of 102400 has one part of 61440.
    if (!listed.empty() && firstListedSize != partSize && firstListedSize != fileSize) {
        return csClientError(Code::CannotResumeUpload, "The part size setting is inconsistent with before");
    }
    if (request.isCancelled()) {
        return cancelError();
    }
    // Collects listed and newly sent parts alike, because the completion must name them all. With
    // 1 and 3 listed and 2 sent now the order is 1, 3, 2, hence the sort before completing.
    std::vector<std::shared_ptr<CsPartInfo>> parts;
    std::set<int64_t> done;
    for (const auto& part : listed) {
        auto number = textToInt(part, "PartNumber");
        auto eTag = part.contains("ETag") && part["ETag"].is_string() ? part["ETag"].get<std::string>() : "";
        parts.push_back(CsPartInfo::partInfoWithPartNum(static_cast<int32_t>(number), eTag, textToInt(part, "Size")));
        done.insert(number);
    }

    // Opened once and kept open for all parts; each part seeks to its own offset.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return csClientError(Code::InvalidArgument, "This operation need data or file to upload but none is set");
    }
    const auto& progress = request.uploadProgress();
    // Reports the share already on the service with 0 new bytes, so a resumed upload does not
    // start from nothing. With 102400 of 256000 bytes listed the calls are (0, 102400, 256000),
    // (102400, 204800, 256000) and (51200, 256000, 256000). An empty file reports nothing, which
    // spares the callback a total of 0.
    if (progress && fileSize != 0) {
        progress(0, uploadedLength, fileSize);
    }
    for (int64_t number = 1; number <= partCount; ++number) {
        if (done.count(number)) {
            continue;
        }
        // Part numbers start at 1, offsets at 0. For 256000 bytes in parts of 102400, part 3
        // starts at 204800, and the minimum cuts its length to 51200.
        int64_t offset = (number - 1) * partSize;
        int64_t length = std::min(partSize, fileSize - offset);
        fnd::Data bytes(static_cast<size_t>(length));
        // The seek is needed because parts that are already uploaded are skipped without being
        // read.
        file.seekg(offset);
        file.read(reinterpret_cast<char*>(bytes.data()), length);
        // A short read means the file shrank or failed after its size was taken; sending the
        // buffer anyway would upload bytes that are not in the file.
        if (file.gcount() != length) {
            return csClientError(Code::InvalidArgument, "The uploading file could not be read");
        }
        auto part = std::make_shared<CsUploadPartRequest>();
        part->setBucketName(request.bucketName());
        part->setObjectkey(request.objectKey());
        part->setUploadId(request.uploadId());
        part->setPartNumber(static_cast<int32_t>(number));
        part->setUploadPartData(std::move(bytes));
        auto task = uploadPart(part);
        // Waiting here means that one part at a time is held in memory and in flight.
        task->waitUntilFinished();
        // An exception or a cancellation leaves no usable result either, so both are treated like
        // an error.
        if (task->error() || task->exception() || task->isCancelled()) {
            *failedTask = task;
            return csClientError(Code::NetworkError, "part upload failed");
        }
        auto sent = resultOf<CsUploadPartResult>(task);
        // The service's ETag for the part is kept for the completion body; an absent one is
        // recorded as empty text.
        parts.push_back(CsPartInfo::partInfoWithPartNum(static_cast<int32_t>(number),
                                                        sent && sent->eTag() ? *sent->eTag() : "", length));
        uploadedLength += length;
        if (progress && fileSize != 0) {
            progress(length, uploadedLength, fileSize);
        }
        // Checked after every part, the last one included, so a cancelled upload is not completed.
        // The part in flight is allowed to finish, and what was sent stays on the service.
        if (request.isCancelled()) {
            return cancelError();
        }
    }
    file.close();

    // The service assembles the parts in the order the body lists them.
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a->partNum() < b->partNum(); });
    auto complete = std::make_shared<CsCompleteMultipartUploadRequest>();
    complete->setBucketName(request.bucketName());
    complete->setObjectKey(request.objectKey());
    complete->setUploadId(request.uploadId());
    complete->setPartInfos(parts);
    auto task = completeMultipartUpload(complete);
    task->waitUntilFinished();
    if (task->error() || task->exception() || task->isCancelled()) {
        *failedTask = task;
        return csClientError(Code::NetworkError, "completion failed");
    }
    auto result = std::make_shared<CsResumableUploadResult>();
    // The outcome carries the completion's request id, status and headers. If the task holds no
    // such result, the upload still counts as successful and these fields keep their defaults.
    if (auto completed = resultOf<CsCompleteMultipartUploadResult>(task)) {
        result->setRequestId(completed->requestId());
        result->setHttpResponseCode(completed->httpResponseCode());
        result->setHttpResponseHeaderFields(completed->httpResponseHeaderFields());
    }
    return result;
}

// ---- Presigned URLs

namespace {

// The endpoint's host with its port, when it names one.
std::string hostAndPort(const fnd::Url& endpoint) {
    // The host is dereferenced, so callers must have checked that it is set; both URL methods do.
    // A port of 8080 adds ":8080", and no port adds nothing.
    return *endpoint.host() + (endpoint.port() ? ":" + std::to_string(*endpoint.port()) : std::string());
}

} // namespace

CsTaskPtr CsClient::presignConstrainURLWithBucketName(const std::string& bucketName, const std::string& objectKey,
                                                      double interval) {
    // Local copies let the block capture values. Naming the members inside it would capture this
    // instead, and the block could then outlive the client.
    std::string endpoint = m_endpoint;
    auto provider = m_credentialProvider;
    return CsTask::taskWithResult({})->continueWithBlock([=](const CsTaskPtr&) -> std::any {
        auto endpointUrl = fnd::Url::parse(endpoint);
        if (bucketName.empty() || objectKey.empty() || !endpointUrl || !endpointUrl->host() || !provider) {
            return CsTask::taskWithError(
                csClientError(CsClientErrorCode::InvalidArgument, "Bucket name, object key and endpoint are needed"));
        }
        // The signed text takes bucket and key as they are; the URL further down carries the key
        // encoded.
        std::string resource = "/" + bucketName + "/" + objectKey;
        std::string loggedResource = resource; // with the security token masked
        // The corrected time is cut to whole seconds before the interval is added: 1700000000.7
        // and 3600 give 1700003600. The 15 digits of the format print that in full, without an
        // exponent.
        auto expiry = static_cast<int64_t>(std::floor(cs_clockSkewFixedDate())) + interval;
        std::string expires = fnd::stringFormat("%.15g", expiry);
        std::shared_ptr<CsFederationToken> token;
        // Temporary credentials come with a token that must be part of the signed resource as well
        // as of the URL. Other providers skip this step.
        if (auto federation = std::dynamic_pointer_cast<CsFederationCredentialProvider>(provider)) {
            auto got = federation->getToken();
            if (!got) {
                return CsTask::taskWithError(*got.error());
            }
            token = *got;
            resource += "?security-token=" + token->tToken().value_or("");
            loggedResource += "?security-token=****";
        }
        auto signed_ = provider->sign("GET\n\n\n" + expires + "\n" + resource);
        if (!signed_) {
            return CsTask::taskWithError(*signed_.error());
        }
        const std::string& authorization = *signed_;
        // The expected form is "CS ", the access key, one colon and the signature. A second colon
        // would make the split ambiguous, so it is refused. From "CS id1:abc=" with the colon at
        // index 6, the key is the 3 characters from index 3, "id1", and the signature is "abc=".
        auto colon = authorization.find(':');
        if (colon == std::string::npos || authorization.find(':', colon + 1) != std::string::npos ||
            authorization.rfind("CS ", 0) != 0) {
            return CsTask::taskWithError(
                csClientError(CsClientErrorCode::SignFailed, "the returned signature is invalid"));
        }
        std::string accessKey = authorization.substr(3, colon - 3);
        std::string signature = authorization.substr(colon + 1);
        if (CsLog::isLogEnable()) {
            // Built from the masked resource, so neither the token nor the signature reaches the
            // log.
            std::string logged = "GET\n\n\n" + expires + "\n" + loggedResource;
            csLogf(CsLogColour::Debug, "string: %s, signature: ****", logged.c_str());
        }
        // The bucket becomes a subdomain of the endpoint's host. Expires must be the same text
        // that was signed, or the signature would not match.
        std::string url = endpointUrl->scheme() + "://" + bucketName + "." + hostAndPort(*endpointUrl) + "/" +
                          csEncodeURLPath(objectKey) + "?CsAccessKeyId=" + CsUtil::encodeURL(accessKey) +
                          "&Expires=" + expires + "&Signature=" + CsUtil::encodeURL(signature);
        if (token) {
            url += "&security-token=" + CsUtil::encodeURL(token->tToken().value_or(""));
        }
        return url;
    });
}

// Only joins and encodes the address: no signature, no expiry and no credentials, so it suits
// objects that can be read without authentication.
CsTaskPtr CsClient::presignPublicURLWithBucketName(const std::string& bucketName, const std::string& objectKey) {
    std::string endpoint = m_endpoint;
    return CsTask::taskWithResult({})->continueWithBlock([=](const CsTaskPtr&) -> std::any {
        auto endpointUrl = fnd::Url::parse(endpoint);
        if (!endpointUrl || !endpointUrl->host()) {
            return CsTask::taskWithError(
                csClientError(CsClientErrorCode::InvalidArgument, "Endpoint should not be nil"));
        }
        return endpointUrl->scheme() + "://" + bucketName + "." + hostAndPort(*endpointUrl) + "/" +
               csEncodeURLPath(objectKey);
    });
}
