/*
 * Turns typed request objects into calls to an object-storage service. A single operation fills a
 * private Call, run() puts parser and message on the request's delegate, and invokeRequest() adds
 * the interceptors and passes it to the networking. The resumable upload is built from the single
 * operations for listing, sending and completing parts, and works on a copy of the client. The two
 * presign methods only build text and send no storage request. Endpoint, credential provider and
 * networking are shared by the operations, and replacing one affects the operations called
 * afterwards.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "storage/CsCredential.h"
#include "storage/CsModels.h"
#include "storage/CsNetworking.h"
#include "storage/CsTask.h"

namespace fnd {
// The forward declaration is enough here, as the class holds the queue only through a shared
// pointer.
class OperationQueue;
}

// The object-storage client: one method per operation, each returning a task that ends
// with the operation's result (a std::shared_ptr of its result class, inside the task's
// std::any result) or an error of the client or server domain.
class CsClient {
public:
    // With a default configuration.
    CsClient(std::string endpoint, std::shared_ptr<CsCredentialProvider> credentialProvider);
    // A null configuration is accepted and leaves the networking at its defaults.
    CsClient(std::string endpoint, std::shared_ptr<CsCredentialProvider> credentialProvider,
             const std::shared_ptr<CsClientConfiguration>& configuration);

    void setBackgroundSessionCompletionHandler(std::function<void()> handler);

    CsTaskPtr getService(const std::shared_ptr<CsGetServiceRequest>& request);
    CsTaskPtr createBucket(const std::shared_ptr<CsCreateBucketRequest>& request);
    CsTaskPtr deleteBucket(const std::shared_ptr<CsDeleteBucketRequest>& request);
    CsTaskPtr getBucket(const std::shared_ptr<CsGetBucketRequest>& request);
    CsTaskPtr getBucketACL(const std::shared_ptr<CsGetBucketACLRequest>& request);
    CsTaskPtr headObject(const std::shared_ptr<CsHeadObjectRequest>& request);
    CsTaskPtr getObject(const std::shared_ptr<CsGetObjectRequest>& request);
    CsTaskPtr putObject(const std::shared_ptr<CsPutObjectRequest>& request);
    CsTaskPtr appendObject(const std::shared_ptr<CsAppendObjectRequest>& request);
    CsTaskPtr deleteObject(const std::shared_ptr<CsDeleteObjectRequest>& request);
    CsTaskPtr copyObject(const std::shared_ptr<CsCopyObjectRequest>& request);
    CsTaskPtr multipartUploadInit(const std::shared_ptr<CsInitMultipartUploadRequest>& request);
    CsTaskPtr uploadPart(const std::shared_ptr<CsUploadPartRequest>& request);
    CsTaskPtr completeMultipartUpload(const std::shared_ptr<CsCompleteMultipartUploadRequest>& request);
    CsTaskPtr listParts(const std::shared_ptr<CsListPartsRequest>& request);
    CsTaskPtr abortMultipartUpload(const std::shared_ptr<CsAbortMultipartUploadRequest>& request);
    // Uploads a file as the parts a multipart upload still lacks, then completes it.
    CsTaskPtr resumableUpload(const std::shared_ptr<CsResumableUploadRequest>& request);
    // A GET URL signed with the client's credentials, valid for `interval` seconds.
    CsTaskPtr presignConstrainURLWithBucketName(const std::string& bucketName, const std::string& objectKey,
                                                double interval);
    // An unsigned URL built from the endpoint alone. For both presign methods the task's result is
    // a std::string, not a result object.
    CsTaskPtr presignPublicURLWithBucketName(const std::string& bucketName, const std::string& objectKey);

    // The common last step of every operation.
    CsTaskPtr invokeRequest(const std::shared_ptr<CsNetworkingRequestDelegate>& delegate, bool requireAuthentication);

    const std::string& endpoint() const { return m_endpoint; }
    // A resumable upload already started keeps the old endpoint, because it runs on its own copy
    // of the client; the same holds for the provider and the networking.
    void setEndpoint(std::string endpoint) { m_endpoint = std::move(endpoint); }
    const std::shared_ptr<CsCredentialProvider>& credentialProvider() const { return m_credentialProvider; }
    void setCredentialProvider(std::shared_ptr<CsCredentialProvider> provider) {
        m_credentialProvider = std::move(provider);
    }
    const std::shared_ptr<CsClientConfiguration>& clientConfiguration() const { return m_clientConfiguration; }
    void setClientConfiguration(std::shared_ptr<CsClientConfiguration> configuration) {
        m_clientConfiguration = std::move(configuration);
    }
    const std::shared_ptr<CsNetworking>& networking() const { return m_networking; }
    void setNetworking(std::shared_ptr<CsNetworking> networking) { m_networking = std::move(networking); }
    const std::shared_ptr<CsExecutor>& csOperationExecutor() const { return m_csOperationExecutor; }

private:
    // Defined in the source file, so the way a request is gathered can change without touching the
    // users of this header.
    struct Call;
    CsTaskPtr run(const Call& call);
    // The template's body is in the source file too, so it can be used only there, for the put and
    // append requests.
    template <typename Request>
    static void setUpObjectBody(Call& call, const Request& request);
    // Blocks until the upload ends. A task stored in failedTask takes precedence over the returned
    // error.
    fnd::Result<std::shared_ptr<CsResumableUploadResult>> runResumableUpload(const CsResumableUploadRequest& request,
                                                                             CsTaskPtr* failedTask);

    std::string m_endpoint;
    std::shared_ptr<CsCredentialProvider> m_credentialProvider;
    std::shared_ptr<CsClientConfiguration> m_clientConfiguration;
    std::shared_ptr<CsNetworking> m_networking;
    // Shared by copies of the client, so the limit on simultaneous resumable uploads counts for
    // all of them together.
    std::shared_ptr<fnd::OperationQueue> m_operationQueue;
    std::shared_ptr<CsExecutor> m_csOperationExecutor;
};
