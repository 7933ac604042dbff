/*
 * Checks how the response parser turns reply headers and body bytes into a result object chosen by
 * a numeric operation type. The usual order is to construct the parser with the type, set any file
 * target, callback or XML reader, feed the response head, feed the body, and then ask for the
 * result. Body bytes end up in one of several places: parsed as XML, kept in the result, written
 * to a file or passed to a callback.
 */
#include <gtest/gtest.h>

#include <set>

#include "storage/CsHttpResponseParser.h"
#include "storage/CsLog.h"
#include "storage/CsXml.h"
#include "tests/support/TestSupport.h"

namespace {

// Fills both header containers from the same pairs, the ordered list and the lookup by name, so
// the parser finds the fields in either one.
pnet::UrlResponse response(std::vector<std::pair<std::string, std::string>> fields) {
    pnet::UrlResponse r;
    r.statusCode = 200;
    for (const auto& [name, value] : fields) {
        r.headerFields.emplace_back(name, value);
        r.allHeaderFields[name] = value;
    }
    return r;
}

// Runs one parser from head to result. The cast gives null when the operation type produces
// another result class, so a non-null answer also proves the type mapping.
template <class Result>
std::shared_ptr<Result> build(int64_t type, const pnet::UrlResponse& head, const std::string& body) {
    CsHttpResponseParser parser(type);
    parser.consumeHttpResponse(head);
    // An empty body is not fed at all, which stands for a reply where no data ever arrives.
    if (!body.empty()) {
        EXPECT_FALSE(parser.consumeHttpResponseBody(fnd::dataFromString(body))->error());
    }
    return std::dynamic_pointer_cast<Result>(parser.constructResultObject());
}

TEST(CsHttpResponseParserTest, HeadersAndXmlBecomeResults) {
    auto head = response({ { "ETag", "\"e\"" },
                           { "x-cs-request-id", "R1" },
                           { "x-cs-meta-owner", "me" },
                           { "Server", "store" },
                           { "Content-Type", "image/png" } });
    auto got = build<CsGetObjectResult>(6, head, "");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->downloadedData()) << "an empty body gives no data";
    EXPECT_EQ(got->requestId(), "R1");
    EXPECT_EQ(got->objectMeta().at("x-cs-meta-owner"), "me");
    // The header was sent as "ETag" but is stored under "Etag", so callers must look it up in that
    // spelling.
    EXPECT_EQ(got->objectMeta().at("Etag"), "\"e\"");
    // Plain headers such as Server are left out of the object's metadata.
    EXPECT_EQ(got->objectMeta().count("Server"), 0u);

    auto put = build<CsPutObjectResult>(7, head, "");
    EXPECT_EQ(put->eTag(), "\"e\"");
    EXPECT_FALSE(put->serverReturnJsonString());

    auto parts = build<CsListPartsResult>(
        15, head,
        "<ListPartsResult><NextPartNumberMarker>7</NextPartNumberMarker><MaxParts>2</MaxParts>"
        "<IsTruncated>true</IsTruncated><Part><PartNumber>7</PartNumber><Size>9</Size></Part></ListPartsResult>");
    EXPECT_EQ(parts->nextPartNumberMarker(), 7);
    EXPECT_EQ(parts->maxParts(), 2);
    EXPECT_TRUE(parts->isTruncated());
    ASSERT_EQ(parts->parts().size(), 1u) << "a single part still comes as a list";

    auto bucket =
        build<CsGetBucketResult>(3, head,
                                 "<ListBucketResult><Name>b</Name><CommonPrefixes><Prefix>a/</Prefix></CommonPrefixes>"
                                 "<CommonPrefixes><Prefix>c/</Prefix></CommonPrefixes></ListBucketResult>");
    // Repeated CommonPrefixes elements are flattened into one list of their Prefix texts, in
    // document order.
    EXPECT_EQ(bucket->commentPrefixes(), (std::vector<std::string> { "a/", "c/" }));
    EXPECT_TRUE(bucket->contents().empty());

    // The unclosed tags raise no error while the body is consumed; the only trace is that the
    // upload id stays unset.
    auto broken = build<CsInitMultipartUploadResult>(11, head, "<Init><UploadId>");
    ASSERT_TRUE(broken) << "an unreadable body leaves the header reading alone";
    EXPECT_FALSE(broken->uploadId());
    // 16 lies just past the highest operation type tried here, and such a parser yields no result.
    EXPECT_FALSE(CsHttpResponseParser(16).constructResultObject());
}

TEST(CsHttpResponseParserTest, OnlyRepliesThatAreXmlByTheirOperationAreRead) {
    // An object's content may well look like XML; it is the object, never a document to read.
    const std::string body = "<ListPartsResult><UploadId>u</UploadId><Part><Size>1</Size></Part></ListPartsResult>";
    // The operation types whose body must go through the XML reader; the other nine from 0 to 15
    // must leave it untouched.
    const std::set<int64_t> xmlReplies { 0, 3, 4, 10, 11, 13, 15 };
    for (int64_t type = 0; type <= 15; ++type) {
        int reads = 0;
        CsHttpResponseParser parser(type);
        // Counts the calls but still does the real parsing, so the results are built as usual.
        parser.setXmlReader([&](const fnd::Data& data) {
            ++reads;
            return dictionaryWithXMLData(data);
        });
        parser.consumeHttpResponse(response({ { "Content-Length", std::to_string(body.size()) } }));
        parser.consumeHttpResponseBody(fnd::dataFromString(body));
        auto result = parser.constructResultObject();
        ASSERT_TRUE(result) << type;
        EXPECT_EQ(reads, xmlReplies.count(type) ? 1 : 0) << "operation type " << type;
        // Only the object download returns its body, and it must match byte for byte. A missing
        // body becomes empty data and so fails the comparison instead of being dereferenced.
        if (auto object = std::dynamic_pointer_cast<CsGetObjectResult>(result)) {
            EXPECT_EQ(fnd::stringFromData(object->downloadedData().value_or(fnd::Data())), body);
        }
    }
}

TEST(CsHttpResponseParserTest, DownloadTargetsAndTheirFailures) {
    fwtest::TempDir dir;
    // The old content is longer than the new body on purpose: if the file were merely overwritten
    // from the start, the tail of the old text would remain after "new".
    fwtest::writeFile(dir.file("old"), "previous content that is longer");
    CsHttpResponseParser parser(6);
    parser.setDownloadingFileURL(dir.file("old"));
    parser.consumeHttpResponse(response({}));
    EXPECT_FALSE(parser.consumeHttpResponseBody(fnd::dataFromString("new"))->error());
    auto result = std::dynamic_pointer_cast<CsGetObjectResult>(parser.constructResultObject());
    // The bytes went to the file, so the result does not hold them as well.
    EXPECT_FALSE(result->downloadedData());
    EXPECT_EQ(fwtest::readFile(dir.file("old")), "new") << "the file starts over";

    CsHttpResponseParser nowhere(6);
    // Missing parent folders are not created. Setting the path reports nothing; the failure comes
    // out when the first body bytes arrive, with the path in its message.
    nowhere.setDownloadingFileURL(dir.file("missing/dir/file"));
    auto error = nowhere.consumeHttpResponseBody(fnd::dataFromString("x"))->error();
    EXPECT_ERROR(error, kCsClientErrorDomain, 2);
    EXPECT_EQ(error->userInfo.at("ErrorMessage"), "Can't create file at " + dir.file("missing/dir/file"));

    std::string received;
    CsHttpResponseParser streaming(6);
    // With a callback set, body bytes are handed over as they are consumed, before any result is
    // asked for.
    streaming.setOnRecieveBlock([&](const fnd::Data& data) { received += fnd::stringFromData(data); });
    streaming.consumeHttpResponseBody(fnd::dataFromString("ab"));
    EXPECT_EQ(received, "ab");
    // This parser was given body bytes but no response head, and no result object comes out of it.
    EXPECT_FALSE(streaming.constructResultObject());
}

} // namespace
