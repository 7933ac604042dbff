/*
 * Drives a CsClient over real sockets against a small object store run inside the test process,
 * and checks results, error codes, stored bytes and how many requests arrived. A typical test
 * fills an ObjectStoreOptions, passes it to startStore, builds a client for the store's address or
 * host-style endpoint, fills request objects and unwraps the returned tasks with resultOf or
 * errorOf. The options have to be complete before startStore, and the store has to run before an
 * endpoint is asked for, since the endpoint needs its port. Some state outlives a client: the log
 * switch, the clock skew and the virtual clock. Tests that touch the first two put them back
 * themselves, while the clock is held by a scope object. One test replaces the store with a raw
 * server that writes its own error document.
 */
#include <array>
#include <atomic>
#include <mutex>
#include <fstream>

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/UrlConnection.h"
#include "storage/CsLog.h"
#include "storage/CsUtil.h"
#include "tests/support/RawServer.h"
#include "tests/storage/integration/StoreFixture.h"

namespace {

using cstest::kAccessKey;
using cstest::kSecretKey;

// Adds two helpers to the store fixture for the tests that read objects through presigned URLs:
// one fills a bucket through the client, the other fetches a URL without the client, so that the
// store judges the URL alone.
class CsClientTest : public cstest::StoreTest {
protected:
    // Makes the bucket and puts the object into it.
    void storeObject(CsClient& client, const std::string& bucket, const std::string& key, const std::string& bytes) {
        // An ASSERT in this void helper returns from the helper only. Callers therefore wrap the
        // call in ASSERT_NO_FATAL_FAILURE, or the test would go on without its object.
        auto create = std::make_shared<CsCreateBucketRequest>();
        create->setBucketName(bucket);
        ASSERT_TRUE(resultOf<CsCreateBucketResult>(client.createBucket(create)));
        auto put = std::make_shared<CsPutObjectRequest>();
        put->setBucketName(bucket);
        put->setObjectKey(key);
        put->setUploadingData(fnd::dataFromString(bytes));
        ASSERT_TRUE(resultOf<CsPutObjectResult>(client.putObject(put)));
    }

    // Fetches a presigned URL of the bucket "pub" from the store, by its address.
    pnet::UrlConnection::SynchronousResult fetchFromPub(const std::string& url) {
        const std::string port = std::to_string(m_store->port());
        auto request = pnet::UrlRequest::withUrlString(url.substr(0, 7) + "127.0.0.1" + url.substr(url.find(':', 7)));
        // The bucket appears in the host name and not in the path, so the original host has to
        // travel in this header once the URL holds a bare address.
        request.setValue("pub.cs.flowcloud.cn:" + port, "Host");
        return pnet::UrlConnection::sendSynchronousRequest(request);
    }
};

// An avatar-sized PNG: the signature, an IHDR chunk and filler.
std::string avatarPng() {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length is given because the literal contains zero bytes, at the first of which a plain C
    // string would end. The 21 bytes are a 4-byte length, the 4-byte name and 13 bytes of data,
    // starting with width and height, both 0x80 or 128.
    png += std::string("\0\0\0\rIHDR\0\0\0\x80\0\0\0\x80\x08\x06\0\0\0", 21);
    // 131 is odd, so the low byte runs through all 256 values before it repeats. The result is
    // binary data with zeros and line breaks in it, 8 + 21 + 30000 = 30029 bytes long.
    for (int i = 0; i < 30000; ++i) {
        png += static_cast<char>((i * 131) & 0xff);
    }
    return png;
}

// Replays an avatar upload, download and metadata query with a credential provider that is asked
// for its key pair at run time. The values in the options and the locals below must agree: key id,
// secret, bucket and directory.
TEST_F(CsClientTest, AvatarPutAndGetWithTheLoginAnswerSettings) {
    // What appserver's login answer hands the application: endpoint, bucket, a key pair the
    // store limits to the avatar directory, and that directory.
    ObjectStoreOptions options;
    options.boundBucket = "avatars";
    options.avatarKeys["avatar"] = { "avatar-secret", "avatars", "headimg" };
    startStore(options);
    const std::string endPoint = addressEndpoint();
    const std::string bucket = "avatars";
    const std::string directory = "headimg/";
    const std::string accessKey = "avatar";
    const std::string secretKey = "avatar-secret";

    CsLog::enableLog();
    fnd::LogCapture capture;
    // Counts the provider's calls. The put, the get and the head below are expected to share one
    // token, so it must end at 1.
    int tokenRequests = 0;
    auto provider = std::make_shared<CsFederationCredentialProvider>([&] {
        ++tokenRequests;
        auto token = std::make_shared<CsFederationToken>();
        token->setTAccessKey(accessKey);
        token->setTSecretKey(secretKey);
        token->setTToken(std::string());
        token->setExpirationTimeInGMTFormat(std::string());
        return token;
    });
    auto configuration = std::make_shared<CsClientConfiguration>();
    configuration->setMaxRetryCount(2);
    configuration->setTimeoutIntervalForRequest(fwtest::kWatchdogSeconds);
    configuration->setTimeoutIntervalForResource(86400);
    CsClient client(endPoint, provider, configuration);

    std::string png = avatarPng();
    fwtest::writeFile(m_dir.file("avatar.png"), png);
    auto digest = pcrypto::md5(pcrypto::bytesOf(png));
    // Names the object by its content: the first 8 digest bytes give 16 hex digits, so the key
    // looks like "headimg/0123456789abcdef.png". The extension matters, as the content type
    // checked below comes from it.
    std::string key = directory + fnd::hexString(digest.data(), 8) + ".png";

    auto put = std::make_shared<CsPutObjectRequest>();
    put->setBucketName(bucket);
    put->setObjectKey(key);
    put->setUploadingFileURL(m_dir.file("avatar.png"));
    put->setContentType(std::string());
    put->setContentMd5(std::string());
    put->setContentEncoding(std::string());
    put->setContentDisposition(std::string());
    // Atomic because the progress callback may run on another thread. It keeps the latest
    // cumulative total, which must end at the file's 30029 bytes.
    std::atomic<int64_t> sent { 0 };
    put->setUploadProgress([&](int64_t, int64_t total, int64_t) { sent = total; });
    ASSERT_TRUE(resultOf<CsPutObjectResult>(client.putObject(put)));
    EXPECT_EQ(sent.load(), static_cast<int64_t>(png.size()));

    // The application continues on the main thread.
    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(bucket);
    get->setObjectKey(key);
    std::optional<fnd::Data> downloaded;
    bool onMain = false;
    // Set last in the continuation, after onMain and downloaded are written, so that once the test
    // sees it true both can be read.
    std::atomic<bool> done { false };
    client.getObject(get)->continueWithExecutor(
        CsExecutor::mainThreadExecutor(), [&](const CsTaskPtr& task) -> std::any {
            onMain = fnd::isMainThread();
            if (!task->error()) {
                // any_cast needs the exact type that was stored, which is a pointer to the base
                // CsResult. The concrete result is reached by a second, dynamic cast.
                auto result = std::any_cast<std::shared_ptr<CsResult>>(task->result());
                downloaded = std::dynamic_pointer_cast<CsGetObjectResult>(result)->downloadedData();
            }
            done = true;
            return {};
        });
    // The continuation is queued for the main thread, which is the one running this test. It has
    // to turn its loop here, since blocking on the flag would keep the continuation from ever
    // running.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return done.load(); }));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(fnd::stringFromData(*downloaded), png);

    auto head = std::make_shared<CsHeadObjectRequest>();
    head->setBucketName(bucket);
    head->setObjectKey(key);
    auto meta = resultOf<CsHeadObjectResult>(client.headObject(head));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->objectMeta().at("Content-Type"), "image/png") << "derived from the file's extension";

    CsLog::disableLog();
    // Shows that signing was logged at all. Without this, the search for secrets below would also
    // pass on an empty log.
    EXPECT_TRUE(capture.contains("string to sign"));
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.find("Authorization: CS"), std::string::npos) << line;
        EXPECT_EQ(line.find(":" + secretKey), std::string::npos) << line;
    }
    EXPECT_EQ(tokenRequests, 1);
}

// Walks one bucket through its whole life, and later steps rely on earlier ones: the listing
// counts the objects that the put, the appends and the copy left behind, and the bucket can go
// only when they are deleted.
TEST_F(CsClientTest, EveryOperationAgainstTheServiceHost) {
    startStore();
    auto client = plainClient(originEndpoint({ "bkt1", "bkt2" }));

    auto create = std::make_shared<CsCreateBucketRequest>();
    create->setBucketName(std::string("bkt1"));
    create->setLocation(std::string("cn-test"));
    create->setXOssACL(std::string("public-read"));
    auto created = resultOf<CsCreateBucketResult>(client->createBucket(create));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->location(), "/bkt1");
    EXPECT_EQ(created->httpResponseCode(), 200);
    EXPECT_TRUE(created->requestId());

    auto service = std::make_shared<CsGetServiceRequest>();
    service->setPrefix(std::string("b"));
    auto listed = resultOf<CsGetServiceResult>(client->getService(service));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->buckets().size(), 1u) << "a single bucket still comes as a list";
    EXPECT_EQ(listed->buckets()[0]["Name"], "bkt1");
    EXPECT_EQ(listed->buckets()[0]["Location"], "cn-test");
    EXPECT_EQ(listed->ownerId(), "owner");

    auto acl = std::make_shared<CsGetBucketACLRequest>();
    acl->setBucketName(std::string("bkt1"));
    EXPECT_EQ(resultOf<CsGetBucketACLResult>(client->getBucketACL(acl))->aclGranted(), "public-read");

    auto put = std::make_shared<CsPutObjectRequest>();
    put->setBucketName(std::string("bkt1"));
    put->setObjectKey(std::string("dir/a b+c.txt"));
    put->setUploadingData(fnd::dataFromString("hello world"));
    // Cache-Control is given twice, here as "meta" and by its own setter as "no-cache". The head
    // below expects "no-cache", so the setter has to win over the map.
    put->setObjectMeta({ { "x-cs-meta-owner", "me" }, { "Cache-Control", "meta" } });
    put->setCacheControl(std::string("no-cache"));
    // The digest is taken over the same bytes that are uploaded. Change one text and the other has
    // to follow, as must the ETag below.
    put->setContentMd5(CsUtil::base64Md5ForData(fnd::dataFromString("hello world")));
    auto stored = resultOf<CsPutObjectResult>(client->putObject(put));
    ASSERT_TRUE(stored) << "a key with a blank and a plus is signed and sent alike";
    // The ETag is the MD5 of "hello world" in upper-case hex, and the double quotes are part of
    // the value.
    EXPECT_EQ(stored->eTag(), "\"5EB63BBBE01EEED093CB22BB8F5ACDC3\"");

    auto head = std::make_shared<CsHeadObjectRequest>();
    head->setBucketName(std::string("bkt1"));
    head->setObjectKey(std::string("dir/a b+c.txt"));
    auto meta = resultOf<CsHeadObjectResult>(client->headObject(head));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->objectMeta().at("Content-Type"), "text/plain");
    // objectMeta is a selection of the response headers and must leave Server out. The next check
    // reads Cache-Control from the full header map instead.
    EXPECT_EQ(meta->objectMeta().count("Server"), 0u);
    EXPECT_EQ(meta->httpResponseHeaderFields().at("Cache-Control"), "no-cache");
    bool hasOwner = false;
    // Header names have no fixed case in HTTP, so the name is searched for without regard to case
    // instead of being looked up in the map.
    for (const auto& [name, value] : meta->objectMeta()) {
        hasOwner |= pnet::equalsIgnoringCase(name, "x-cs-meta-owner") && value == "me";
    }
    EXPECT_TRUE(hasOwner);

    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(std::string("bkt1"));
    get->setObjectKey(std::string("dir/a b+c.txt"));
    // An end of -1 leaves the range open. Offset 6 of "hello world" is the "w", so "world" comes
    // back, with status 206 for a partial answer.
    get->setRange(CsRange(6, -1));
    auto part = resultOf<CsGetObjectResult>(client->getObject(get));
    ASSERT_TRUE(part);
    EXPECT_EQ(fnd::stringFromData(part->downloadedData().value_or(fnd::Data())), "world");
    EXPECT_EQ(part->httpResponseCode(), 206);

    // An append names the object's current length as its position. The first goes to 0 and returns
    // 3, the second goes to 3 and returns 6, leaving "abcabc" in log.txt.
    for (int64_t position : { 0, 3 }) {
        auto append = std::make_shared<CsAppendObjectRequest>();
        append->setBucketName(std::string("bkt1"));
        append->setObjectKey(std::string("log.txt"));
        append->setAppendPosition(position);
        append->setUploadingData(fnd::dataFromString("abc"));
        auto appended = resultOf<CsAppendObjectResult>(client->appendObject(append));
        ASSERT_TRUE(appended);
        EXPECT_EQ(appended->xOssNextAppendPosition(), position + 3);
    }

    auto copy = std::make_shared<CsCopyObjectRequest>();
    copy->setBucketName(std::string("bkt1"));
    copy->setObjectKey(std::string("copy.txt"));
    copy->setSourceCopyFrom(std::string("/bkt1/log.txt"));
    auto copied = resultOf<CsCopyObjectResult>(client->copyObject(copy));
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->eTag());
    EXPECT_TRUE(copied->lastModifed());

    auto bucketList = std::make_shared<CsGetBucketRequest>();
    bucketList->setBucketName(std::string("bkt1"));
    bucketList->setDelimiter(std::string("/"));
    auto objects = resultOf<CsGetBucketResult>(client->getBucket(bucketList));
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->bucketName(), "bkt1");
    // The delimiter folds "dir/a b+c.txt" into the prefix "dir/", so the contents hold just
    // log.txt and copy.txt.
    EXPECT_EQ(objects->contents().size(), 2u);
    EXPECT_EQ(objects->commentPrefixes(), std::vector<std::string> { "dir/" });

    auto missing = std::make_shared<CsGetObjectRequest>();
    missing->setBucketName(std::string("bkt1"));
    missing->setObjectKey(std::string("nothing"));
    auto notFound = errorOf(client->getObject(missing));
    // Errors answered by the service carry the HTTP status negated as their code, here 404 as
    // -404. The service's own code string is in userInfo.
    EXPECT_ERROR(notFound, kCsServerErrorDomain, -404);
    EXPECT_EQ(notFound->userInfo.at("Code"), "NoSuchKey");

    auto removeBucket = std::make_shared<CsDeleteBucketRequest>();
    removeBucket->setBucketName(std::string("bkt1"));
    // The bucket still holds three objects, so the service answers 409. This has to run before the
    // loop below empties it.
    EXPECT_ERROR(errorOf(client->deleteBucket(removeBucket)), kCsServerErrorDomain, -409);

    for (const char* key : { "dir/a b+c.txt", "log.txt", "copy.txt" }) {
        auto remove = std::make_shared<CsDeleteObjectRequest>();
        remove->setBucketName(std::string("bkt1"));
        remove->setObjectKey(std::string(key));
        EXPECT_TRUE(resultOf<CsDeleteObjectResult>(client->deleteObject(remove)));
    }
    removeBucket = std::make_shared<CsDeleteBucketRequest>();
    removeBucket->setBucketName(std::string("bkt1"));
    EXPECT_TRUE(resultOf<CsDeleteBucketResult>(client->deleteBucket(removeBucket)));
}

// Four requests that the client itself must turn down: a file that does not exist, an upload with
// no data, a missing key and a credential without a secret. The request count at the end covers
// them all, as both clients point at the same store.
TEST_F(CsClientTest, RequestsThatCannotBeSentFailBeforeTheNetwork) {
    startStore();
    auto client = plainClient(addressEndpoint());
    auto put = std::make_shared<CsPutObjectRequest>();
    put->setBucketName(std::string("b"));
    put->setObjectKey(std::string("k.png"));
    put->setUploadingFileURL(m_dir.file("missing.png"));
    auto error = errorOf(client->putObject(put));
    EXPECT_ERROR(error, kCsClientErrorDomain, 3);
    EXPECT_EQ(error->userInfo.at("ErrorMessage"), "File doesn't exist");

    auto empty = std::make_shared<CsPutObjectRequest>();
    empty->setBucketName(std::string("b"));
    empty->setObjectKey(std::string("k"));
    error = errorOf(client->putObject(empty));
    EXPECT_EQ(error->userInfo.at("ErrorMessage"), "This operation need data or file to upload but none is set");

    auto noKey = std::make_shared<CsGetObjectRequest>();
    noKey->setBucketName(std::string("b"));
    EXPECT_EQ(errorOf(client->getObject(noKey))->userInfo.at("ErrorMessage"), "Object key should not be nil");

    // The key pair has an id but no secret, so no signature can be made and the request must end
    // in the client's error domain.
    auto bad = std::make_shared<CsPlainTextAKSKPairCredentialProvider>(std::string("x"), std::nullopt);
    CsClient unsigned_(addressEndpoint(), bad, configuration());
    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(std::string("b"));
    get->setObjectKey(std::string("k"));
    EXPECT_ERROR(errorOf(unsigned_.getObject(get)), kCsClientErrorDomain, 1);
    EXPECT_EQ(m_store->requestCount(), 0) << "nothing was sent";
}

TEST_F(CsClientTest, WrongSecretIsRefusedAndNotRetried) {
    startStore();
    auto provider =
        std::make_shared<CsPlainTextAKSKPairCredentialProvider>(std::string(kAccessKey), std::string("wrong"));
    // Three retries are allowed on purpose. A request count of 1 then proves that a refusal by the
    // service is not retried, which a client without retries could not show.
    CsClient client(addressEndpoint(), provider, configuration(3));
    auto service = std::make_shared<CsGetServiceRequest>();
    auto error = errorOf(client.getService(service));
    EXPECT_ERROR(error, kCsServerErrorDomain, -403);
    EXPECT_EQ(error->userInfo.at("Code"), "SignatureDoesNotMatch");
    EXPECT_EQ(m_store->requestCount(), 1);
}

// The store breaks the first three requests and the client may retry three times, so exactly the
// fourth attempt is answered. The virtual clock lets the test check both that a retry does not
// come early and that it does come, without waiting in real time.
TEST_F(CsClientTest, TransportFailuresAreRetriedWithBackOffOnTheVirtualClock) {
    ObjectStoreOptions options;
    options.failFirstRequests = 3;
    options.boundBucket = "bk1";
    startStore(options);
    fwtest::VirtualClockScope clock(fnd::now());
    auto client = plainClient(addressEndpoint(), 3);
    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(std::string("bk1"));
    get->setObjectKey(std::string("k"));
    auto task = client->getObject(get);

    // The client counts a back-off from when it sees the attempt fail, on a thread of its
    // own. An attempt that a retry's timer began may fail while the advance that fired the
    // timer still runs, the clock standing at the timer's time, or after it, the clock at
    // the advance's end: the next back-off starts somewhere in that span. So the check
    // that no retry comes early counts from the span's start, and the advance that must
    // bring the retry goes past the span's end (by kPast, whatever the rounding of sums).
    constexpr double kPast = 0.01;
    // Takes a time counted from the start of the virtual clock, not a step, and moves by the
    // difference. The targets therefore have to rise: 0.19, 0.21, 0.59, 0.62, 1.39 and 1.43
    // seconds over the three rounds.
    auto advanceTo = [&](double elapsed) { clock.advance(elapsed - fnd::VirtualClock::elapsed()); };
    double failedFrom = 0; // the first attempt fails before the clock moves
    double failedBy = 0;
    // The back-off's timer is the only one on the main loop. It fires the retry, whose
    // request reaches the store a moment later: while it is pending, no retry has begun.
    auto backOffPending = [] { return fnd::RunLoop::main().timerCount() > 0; };
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Waits until the client has seen the failure and set its timer. Moving the clock sooner
        // would shift the moment from which the back-off counts.
        ASSERT_TRUE(fwtest::runMainUntil(backOffPending)) << "attempt " << attempt;
        EXPECT_EQ(m_store->requestCount(), attempt);
        // The delay doubles with each failure: 0.2, 0.4 and 0.8 seconds for attempts 1, 2 and 3.
        double delay = 0.2 * (1 << (attempt - 1));
        advanceTo(failedFrom + delay - 0.01);
        EXPECT_TRUE(backOffPending()) << "no retry before " << delay << " s";
        EXPECT_EQ(m_store->requestCount(), attempt);
        advanceTo(failedBy + delay + kPast);
        ASSERT_TRUE(fwtest::runMainUntil([&] { return m_store->requestCount() == attempt + 1; }));
        // The earliest failure time grows by the bare delays and the latest also by kPast each
        // round, so the span widens by 0.01 s a time. After the second round it runs from 0.6 to
        // 0.62.
        failedFrom += delay;
        failedBy += delay + kPast;
    }
    // The fourth attempt reaches the store, whose bucket does not exist: a service error,
    // which is not retried.
    EXPECT_ERROR(errorOf(task), kCsServerErrorDomain, -404);
    EXPECT_EQ(m_store->requestCount(), 4);
}

// Ten failing requests are more than the client will ever send with one retry, so the transport
// error itself must come out after 1 + 1 = 2 requests.
TEST_F(CsClientTest, RetriesStopAtTheLimitWithTheTransportError) {
    ObjectStoreOptions options;
    options.failFirstRequests = 10;
    startStore(options);
    fwtest::VirtualClockScope clock(fnd::now());
    auto client = plainClient(addressEndpoint(), 1);
    auto service = std::make_shared<CsGetServiceRequest>();
    auto task = client->getService(service);
    // The back-off timer has to exist before the clock moves, or it would be set from the later
    // time and the single advance below would not reach it.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return fnd::RunLoop::main().timerCount() > 0; }));
    // Just past the first back-off of 0.2 s, so the one allowed retry is sent.
    clock.advance(0.21);
    auto error = errorOf(task);
    EXPECT_ERROR(error, kCsClientErrorDomain, 6);
    // The client's error keeps the code of the transport failure beneath it.
    EXPECT_TRUE(error->userInfo.count("OriginErrorCode"));
    EXPECT_EQ(m_store->requestCount(), 2);
}

// The store's clock differs by 600 s and it tolerates 300, so the first request is refused. The
// client takes the service's time from that answer, corrects its own and succeeds with the second
// request.
TEST_F(CsClientTest, SkewedClockIsRepairedFromTheServiceDate) {
    ObjectStoreOptions options;
    options.clockOffsetSeconds = -600; // the store's clock is ten minutes behind
    options.maxSkewSeconds = 300;
    startStore(options);
    // The skew belongs to no single client. It starts at zero here so that the first request
    // really is refused, and is cleared at the end so that later tests do not sign with a time ten
    // minutes off.
    cs_setClockSkew(0);
    auto client = plainClient(addressEndpoint(), 2);
    auto service = std::make_shared<CsGetServiceRequest>();
    const double sent = fnd::now();
    auto listed = resultOf<CsGetServiceResult>(client->getService(service));
    const double took = fnd::now() - sent;
    EXPECT_TRUE(listed);
    EXPECT_EQ(m_store->requestCount(), 2);
    // The local time less the store's Date, written in whole seconds: both were read
    // within the exchange, however long a busy machine took over it.
    EXPECT_GE(cs_clockSkew(), 600 - took);
    EXPECT_LE(cs_clockSkew(), 601 + took);
    EXPECT_EQ(service->requestDelegate()->interceptors.size(), 3u) << "the skew fixer runs first";
    cs_setClockSkew(0);
}

// Uploads a file of 11 parts, ten of 2 MiB and a last one of 5 bytes, in two runs. One part is
// already on the service, the first run is cancelled once three are there, and the second must
// send only the rest. The MD5 of the downloaded copy then shows whether the parts were joined in
// the right order.
TEST_F(CsClientTest, ResumableUploadOfTwentyMegabytesInterruptedAndResumed) {
    ObjectStoreOptions options;
    options.listPartsPage = 2; // the run must page the part list
    startStore(options);
    auto client = plainClient(originEndpoint({ "big" }));
    auto create = std::make_shared<CsCreateBucketRequest>();
    create->setBucketName(std::string("big"));
    ASSERT_TRUE(resultOf<CsCreateBucketResult>(client->createBucket(create)));

    const int64_t partSize = 2 * 1024 * 1024;
    std::string content(20 * 1024 * 1024 + 5, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // Takes bits 24 to 31 of the product, which makes the full parts differ from one another.
        // With repeating content, two swapped parts would leave the MD5 unchanged.
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    }
    fwtest::writeFile(m_dir.file("big.bin"), content);

    auto init = std::make_shared<CsInitMultipartUploadRequest>();
    init->setBucketName(std::string("big"));
    init->setObjectKey(std::string("big.bin"));
    auto started = resultOf<CsInitMultipartUploadResult>(client->multipartUploadInit(init));
    ASSERT_TRUE(started && started->uploadId());
    std::string uploadId = *started->uploadId();

    // The upload's part number 5 is already on the service, out of order.
    auto five = std::make_shared<CsUploadPartRequest>();
    five->setBucketName(std::string("big"));
    five->setObjectkey(std::string("big.bin"));
    five->setUploadId(uploadId);
    five->setPartNumber(5);
    // Part numbers start at 1, so part 5 begins at 4 * 2 MiB, byte 8388608 of the file.
    five->setUploadPartData(fnd::dataFromString(content.substr(4 * partSize, partSize)));
    ASSERT_TRUE(resultOf<CsUploadPartResult>(client->uploadPart(five)));

    // Both runs need the same upload id, file and part size, since a part number stands for a
    // range of the file only together with the part size. Each run gets a new request because
    // cancelling is done on the request object.
    auto makeRequest = [&] {
        auto request = std::make_shared<CsResumableUploadRequest>();
        request->setBucketName(std::string("big"));
        request->setObjectKey(std::string("big.bin"));
        request->setUploadId(uploadId);
        request->setUploadingFileURL(m_dir.file("big.bin"));
        request->setPartSize(partSize);
        return request;
    };
    auto first = makeRequest();
    std::vector<int64_t> firstProgress;
    first->setUploadProgress([&](int64_t, int64_t total, int64_t) {
        firstProgress.push_back(total);
        // Part 5 counts from the start, so two more parts bring the total to three and trigger the
        // cancel from inside the request's own callback.
        if (total >= 3 * partSize) {
            first->cancel();
        }
    });
    auto cancelled = errorOf(client->resumableUpload(first));
    EXPECT_ERROR(cancelled, kCsClientErrorDomain, 5);
    EXPECT_EQ(cancelled->userInfo.at("ErrorMessage"), "This task is cancelled!");
    ASSERT_FALSE(firstProgress.empty());
    EXPECT_EQ(firstProgress.front(), partSize) << "progress starts at what the service holds";

    auto listing = std::make_shared<CsListPartsRequest>();
    listing->setBucketName(std::string("big"));
    listing->setObjectKey(std::string("big.bin"));
    listing->setUploadId(uploadId);
    auto page = resultOf<CsListPartsResult>(client->listParts(listing));
    ASSERT_TRUE(page);
    // Three parts are stored and a page holds two, so the service has to report that more follow.
    EXPECT_TRUE(page->isTruncated());
    EXPECT_EQ(page->parts().size(), 2u);

    auto second = makeRequest();
    // -1 means that no call has come yet. Zero would not do, as it could be a real first total.
    int64_t resumedAt = -1;
    int64_t last = 0;
    second->setUploadProgress([&](int64_t, int64_t total, int64_t expected) {
        if (resumedAt < 0) {
            resumedAt = total;
        }
        last = total;
        EXPECT_EQ(expected, static_cast<int64_t>(content.size()));
    });
    auto done = client->resumableUpload(second);
    ASSERT_TRUE(resultOf<CsResumableUploadResult>(done));
    // Three parts are 6291456 bytes. A run that read only the first page of the part list would
    // start at two parts and upload one of them again.
    EXPECT_EQ(resumedAt, 3 * partSize);
    EXPECT_EQ(last, static_cast<int64_t>(content.size()));

    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(std::string("big"));
    get->setObjectKey(std::string("big.bin"));
    get->setDownloadToFileURL(m_dir.file("back.bin"));
    ASSERT_TRUE(resultOf<CsGetObjectResult>(client->getObject(get)));
    EXPECT_EQ(CsUtil::fileMD5String(m_dir.file("back.bin")), CsUtil::fileMD5String(m_dir.file("big.bin")));

    // The upload is gone once completed: resuming it cannot work.
    auto again = errorOf(client->resumableUpload(makeRequest()));
    EXPECT_ERROR(again, kCsClientErrorDomain, 7);
    EXPECT_EQ(again->userInfo.at("ErrorMessage"), "This uploadid is no long exist on server side, can not resume");
}

TEST_F(CsClientTest, ResumableUploadChecksItsRequestAndTheFile) {
    startStore();
    auto client = plainClient(addressEndpoint());
    fwtest::writeFile(m_dir.file("f"), std::string(300 * 1024, 'x'));
    struct Case {
        int64_t partSize;
        // Each case breaks a single rule and keeps the other: 102399 is one byte short of 100 KB
        // with an id set, while 102400 meets the size rule and lacks the id. The file exists, so
        // it cannot be the cause.
        bool withId;
        const char* message;
    } cases[] = {
        { 102399, true, "Part size must be set bigger than 100KB" },
        { 102400, false, "ResumableUpload requires uploadId/bucketName/objectKey/uploadingFile." },
    };
    for (const auto& c : cases) {
        auto request = std::make_shared<CsResumableUploadRequest>();
        request->setBucketName(std::string("b"));
        request->setObjectKey(std::string("k"));
        if (c.withId) {
            request->setUploadId(std::string("00"));
        }
        request->setUploadingFileURL(m_dir.file("f"));
        request->setPartSize(c.partSize);
        auto error = errorOf(client->resumableUpload(request));
        EXPECT_ERROR(error, kCsClientErrorDomain, 3);
        EXPECT_EQ(error->userInfo.at("ErrorMessage"), c.message);
    }
}

TEST_F(CsClientTest, PresignedUrlIsAcceptedByTheStoreUntilItExpires) {
    startStore();
    auto client = plainClient(originEndpoint({ "pub" }));
    ASSERT_NO_FATAL_FAILURE(storeObject(*client, "pub", "a b/中.txt", "shared"));

    auto presigned = client->presignConstrainURLWithBucketName("pub", "a b/中.txt", 3600);
    ASSERT_TRUE(finishes(presigned));
    ASSERT_FALSE(presigned->error());
    auto text = std::any_cast<std::string>(presigned->result());
    std::string port = std::to_string(m_store->port());
    // The key is escaped byte by byte in UTF-8 with the slash kept: the blank becomes %20 and the
    // one Chinese character the three bytes E4 B8 AD.
    std::string prefix = "http://pub.cs.flowcloud.cn:" + port + "/a%20b/%E4%B8%AD.txt?CsAccessKeyId=access&Expires=";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;

    auto fetch = [&](const std::string& url) { return fetchFromPub(url); };
    auto fetched = fetch(text);
    ASSERT_TRUE(fetched.response);
    EXPECT_EQ(fetched.response->statusCode, 200);
    EXPECT_EQ(fnd::stringFromData(fetched.data), "shared");
    // Drops the last four characters and adds six, so the URL differs from the signed one whatever
    // its old ending was.
    auto tampered = fetch(text.substr(0, text.size() - 4) + "AAA%3D");
    EXPECT_EQ(tampered.response->statusCode, 403);
    // A URL whose time has passed is refused, its signature good as it is.
    auto expired = client->presignConstrainURLWithBucketName("pub", "a b/中.txt", -2);
    ASSERT_TRUE(finishes(expired));
    auto late = fetch(std::any_cast<std::string>(expired->result()));
    ASSERT_TRUE(late.response);
    EXPECT_EQ(late.response->statusCode, 403);
    EXPECT_NE(fnd::stringFromData(late.data).find("Request has expired."), std::string::npos);

    // This signer hands back a finished signature string of its own making, from which no
    // presigned URL can be built. The error is read without waiting, so the task has to be
    // complete when the call returns.
    auto custom = std::make_shared<CsCustomSignerCredentialProvider>(
        [](const std::string&, std::optional<fnd::Error>&) { return std::optional<std::string>("CS a:b:c"); });
    CsClient odd(client->endpoint(), custom, configuration());
    auto invalid = odd.presignConstrainURLWithBucketName("pub", "k", 60);
    EXPECT_ERROR(invalid->error(), kCsClientErrorDomain, 1);

    // A public URL has the same host and escaped path but no query, so the whole string can be
    // compared.
    auto open = client->presignPublicURLWithBucketName("pub", "a b/中.txt");
    EXPECT_EQ(std::any_cast<std::string>(open->result()),
              "http://pub.cs.flowcloud.cn:" + port + "/a%20b/%E4%B8%AD.txt");
}

// A temporary credential's URL carries its security token beside the signature, which
// covers it: the store serves it, and refuses it with another token.
TEST_F(CsClientTest, PresignedUrlOfATemporaryCredentialIsAccepted) {
    startStore();
    auto client = plainClient(originEndpoint({ "pub" }));
    ASSERT_NO_FATAL_FAILURE(storeObject(*client, "pub", "k.txt", "shared"));

    auto token = std::make_shared<CsFederationToken>();
    // The token borrows the store's own key pair, so its signatures can be verified. The session
    // token contains "+", "/" and "=", which must all be escaped in a query: %2B, %2F and %3D.
    token->setTAccessKey(std::string(kAccessKey));
    token->setTSecretKey(std::string(kSecretKey));
    token->setTToken(std::string("CAES+session/token=="));
    token->setExpirationTimeInGMTFormat(std::string());
    auto provider = std::make_shared<CsFederationCredentialProvider>([token] { return token; });
    CsClient federated(client->endpoint(), provider, configuration());
    auto presigned = federated.presignConstrainURLWithBucketName("pub", "k.txt", 3600);
    ASSERT_TRUE(finishes(presigned));
    ASSERT_FALSE(presigned->error());
    const auto url = std::any_cast<std::string>(presigned->result());
    const std::string escapedToken = "&security-token=CAES%2Bsession%2Ftoken%3D%3D";
    // The token has to be the very end of the URL, as the tampering below cuts there. If it is
    // absent, rfind returns npos, the subtraction wraps to the URL's length plus one and the check
    // fails as well.
    ASSERT_EQ(url.size() - url.rfind(escapedToken), escapedToken.size()) << url;

    auto fetched = fetchFromPub(url);
    ASSERT_TRUE(fetched.response);
    EXPECT_EQ(fetched.response->statusCode, 200);
    EXPECT_EQ(fnd::stringFromData(fetched.data), "shared");
    // Replaces the final "%3D" by "%3Dx", which adds one letter to the token and leaves the
    // signature as it was. The 403 shows that the signature covers the token.
    auto otherToken = fetchFromPub(url.substr(0, url.size() - 3) + "%3Dx");
    ASSERT_TRUE(otherToken.response);
    EXPECT_EQ(otherToken.response->statusCode, 403);
}

TEST_F(CsClientTest, KeysWithDotSegmentsTravelAsSigned) {
    startStore();
    auto client = plainClient(originEndpoint({ "dots" }));
    auto create = std::make_shared<CsCreateBucketRequest>();
    create->setBucketName(std::string("dots"));
    ASSERT_TRUE(resultOf<CsCreateBucketResult>(client->createBucket(create)));
    // Each key names its own object, none of them "y.txt".
    const char* keys[] = { "x/../y.txt", "./y.txt", "x/./y.txt", "..", "x/..", "...", "x/.../y.txt", "x/../" };
    for (const char* key : keys) {
        auto put = std::make_shared<CsPutObjectRequest>();
        put->setBucketName(std::string("dots"));
        put->setObjectKey(std::string(key));
        // The object's content is its own key. As all puts come before the first get, two keys
        // that fell together would show up as the wrong text.
        put->setUploadingData(fnd::dataFromString(key));
        EXPECT_TRUE(resultOf<CsPutObjectResult>(client->putObject(put))) << key;
    }
    for (const char* key : keys) {
        auto get = std::make_shared<CsGetObjectRequest>();
        get->setBucketName(std::string("dots"));
        get->setObjectKey(std::string(key));
        auto got = resultOf<CsGetObjectResult>(client->getObject(get));
        ASSERT_TRUE(got) << key;
        EXPECT_EQ(fnd::stringFromData(got->downloadedData().value_or(fnd::Data())), key);
    }
    // No key was "y.txt", so finding it would mean that a path had been shortened on the way.
    auto plain = std::make_shared<CsHeadObjectRequest>();
    plain->setBucketName(std::string("dots"));
    plain->setObjectKey(std::string("y.txt"));
    EXPECT_ERROR(errorOf(client->headObject(plain)), kCsServerErrorDomain, -404);
}

TEST_F(CsClientTest, ErrorDocumentsReachTheErrorWholeAndTheLogMasked) {
    // A service that echoes the key id, the signature and the string to sign (with the
    // security token in it), as some do.
    const std::string keyId = "STSKEYID42";
    const std::string securityToken = "sessiontoken";
    fwtest::RawServer service([&](fwtest::RawServer::Connection& c) {
        while (auto request = c.readRequest()) {
            // "Authorization: CS " has 18 characters and the colon after the key id is one more,
            // hence 19 plus the id's length. That lands on the first character of the signature,
            // which runs to the end of the line.
            auto at = request->find("Authorization: CS " + keyId + ":") + 19 + keyId.size();
            std::string signature = request->substr(at, request->find("\r\n", at) - at);
            std::string body = "<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code>"
                               "<CsAccessKeyId>" +
                               keyId + "</CsAccessKeyId><SignatureProvided>" + signature +
                               "</SignatureProvided><StringToSign>GET\nx-cs-security-token:" + securityToken +
                               "\n/b/k</StringToSign></Error>";
            c.write("HTTP/1.1 403 Forbidden\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        }
    });
    auto token = std::make_shared<CsFederationToken>();
    token->setTAccessKey(keyId);
    token->setTSecretKey(std::string("topsecret"));
    token->setTToken(securityToken);
    auto provider = std::make_shared<CsFederationCredentialProvider>([token] { return token; });
    CsClient client("http://127.0.0.1:" + std::to_string(service.port()), provider, configuration());
    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(std::string("b"));
    get->setObjectKey(std::string("k"));

    CsLog::enableLog();
    fnd::LogCapture capture;
    auto error = errorOf(client.getObject(get));
    CsLog::disableLog();
    EXPECT_ERROR(error, kCsServerErrorDomain, -403);
    EXPECT_EQ(error->userInfo.at("Code"), "SignatureDoesNotMatch");
    // The signature is not known beforehand, so it is read from the error, which must carry it
    // unmasked for the caller. It is then one of the three strings that the log must not show.
    const std::string signature = error->userInfo.at("SignatureProvided");
    // An empty string is found in any line, so the loop below would fail everywhere without
    // telling why.
    EXPECT_FALSE(signature.empty());
    EXPECT_TRUE(capture.contains("SignatureDoesNotMatch")) << "the error document is logged";
    for (const auto& line : capture.lines()) {
        for (const std::string& secret : { keyId, securityToken, signature }) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(CsClientTest, DownloadProgressCountsTheObjectAndNeverAnErrorBody) {
    ObjectStoreOptions options;
    options.boundBucket = "progress";
    startStore(options);
    auto client = plainClient(addressEndpoint());
    const std::string content(300 * 1024, 'p');
    auto put = std::make_shared<CsPutObjectRequest>();
    put->setBucketName(std::string("progress"));
    put->setObjectKey(std::string("object"));
    put->setUploadingData(fnd::dataFromString(content));
    ASSERT_TRUE(resultOf<CsPutObjectResult>(client->putObject(put)));

    // The same checks run for an object that exists and one that does not. The second brings a 404
    // whose body must not reach the progress callback.
    for (const char* key : { "object", "missing" }) {
        // The callback may run on another thread than the test, so the list is guarded on both
        // sides. Both locals are declared before the request, and finishes waits for the task
        // before they are read.
        std::mutex mutex;
        std::vector<std::array<int64_t, 3>> calls;
        auto get = std::make_shared<CsGetObjectRequest>();
        get->setBucketName(std::string("progress"));
        get->setObjectKey(std::string(key));
        get->setDownloadProgress([&](int64_t now, int64_t total, int64_t expected) {
            std::lock_guard lock(mutex);
            calls.push_back({ now, total, expected });
        });
        auto task = client->getObject(get);
        ASSERT_TRUE(finishes(task));
        std::lock_guard lock(mutex);
        if (task->error()) {
            EXPECT_ERROR(task->error(), kCsServerErrorDomain, -404);
            EXPECT_TRUE(calls.empty()) << "the error document is no download";
            continue;
        }
        ASSERT_FALSE(calls.empty());
        int64_t sum = 0;
        // The first number of a call is the size of the new piece, the second the sum so far:
        // pieces of 100 and 50 bytes would report totals of 100 and 150. The third is the full
        // size, 307200, in every call.
        for (const auto& [now, total, expected] : calls) {
            sum += now;
            EXPECT_EQ(total, sum) << "cumulative";
            EXPECT_EQ(expected, static_cast<int64_t>(content.size()));
        }
        EXPECT_EQ(sum, static_cast<int64_t>(content.size()));
    }
}

TEST_F(CsClientTest, CancelEndsTheRequestWithCodeFive) {
    startStore();
    auto client = plainClient(addressEndpoint(), 3);
    auto get = std::make_shared<CsGetObjectRequest>();
    get->setBucketName(std::string("b"));
    get->setObjectKey(std::string("k"));
    // Cancelled before the client has seen it, so the request itself must remember this. The
    // bucket does not exist either, and a request that was still sent and answered would end in
    // the service's error domain instead.
    get->cancel();
    auto task = client->getObject(get);
    EXPECT_ERROR(errorOf(task), kCsClientErrorDomain, 5);
}

} // namespace
