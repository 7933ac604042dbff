/*
 * Fills in form requests, sends them to a local server and checks what arrives. Fields, files and
 * data are collected by the add and set calls, and sending turns them into a URL-encoded or a
 * multipart body. Tests on the fixture read the fields and parts as the server parsed them, while
 * those that care about exact bytes talk to a raw server and take the request text apart
 * themselves. Some effects come before sending: a field is logged when it is added, and a missing
 * file fails the request at once.
 */
#include "tests/support/http/HttpTestServer.h"
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/RawServer.h"

#include "platform/foundation/Log.h"

using namespace fwtest;

namespace {

class HcFormDataRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("POST", "/form", [](const ServedRequest&, ServedResponse& r) { r.body = "ok"; });
        server.start();
    }
    std::shared_ptr<HcFormDataRequest> form() { return HcFormDataRequest::requestWithURL(urlOf(server.url("/form"))); }
    // Gives back the last request the server saw, or an empty one if none arrived, so the caller's
    // checks fail instead of reading from an empty list.
    ServedRequest send(const std::shared_ptr<HcFormDataRequest>& request) {
        runToEnd(request);
        // The message after the check is evaluated only when the check fails, so the error is read
        // only when there is one.
        EXPECT_FALSE(request->error()) << request->error()->debugDescription();
        auto all = server.received();
        return all.empty() ? ServedRequest() : all.back();
    }
    // An absent header and an empty one both come back as an empty string.
    static std::string header(const ServedRequest& seen, const char* name) {
        auto it = seen.headers.find(name);
        return it == seen.headers.end() ? std::string() : it->second;
    }

    HttpTestServer server;
};

TEST_F(HcFormDataRequestTest, AFormRequestStartsAsAPostWithoutPersistence) {
    auto r = form();
    EXPECT_EQ(r->requestMethod(), "POST");
    EXPECT_FALSE(r->shouldAttemptPersistentConnection());
    EXPECT_EQ(r->postFormat(), hcform::kURLEncoded);
    EXPECT_EQ(r->stringEncoding(), HcTextEncoding::utf8());
}

TEST_F(HcFormDataRequestTest, UrlEncodedFieldIsEscapedAndParsedBack) {
    auto r = form();
    // Holds characters that have a meaning of their own in a form body (plus, equals, slash, space
    // and ampersand) and one character of three UTF-8 bytes.
    std::string value = "a+b=c/d e&f\xE4\xB8\xAD"; // with a Chinese character
    r->setPostValue(value, std::string("param"));
    auto seen = send(r);
    EXPECT_EQ(header(seen, "Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // A space is sent as %20 and not as a plus, and a real plus as %2B, so the two stay apart. The
    // Chinese character is escaped byte by byte: %E4%B8%AD.
    EXPECT_EQ(seen.body, "param=a%2Bb%3Dc%2Fd%20e%26f%E4%B8%AD");
    auto field = seen.params.find("param");
    ASSERT_NE(field, seen.params.end());
    EXPECT_EQ(field->second, value);
}

TEST_F(HcFormDataRequestTest, FieldsKeepTheirOrderAndSetReplaces) {
    auto r = form();
    r->addPostValue("1", std::string("a"));
    r->addPostValue("2", std::string("b"));
    r->addPostValue("3", std::string("a"));
    // Adding keeps both values of "a" in the places where they were added. In the second half
    // setting drops the earlier value, so only a=2 is sent.
    EXPECT_EQ(send(r).body, "a=1&b=2&a=3");

    auto replaced = form();
    replaced->setPostValue("1", std::string("a"));
    replaced->setPostValue("2", std::string("a"));
    EXPECT_EQ(send(replaced).body, "a=2");
}

TEST_F(HcFormDataRequestTest, EveryFieldIsLoggedWithItsKeyUnlessSecret) {
    // The capture has to exist before the first field, because the lines are written while fields
    // are added.
    fnd::LogCapture capture;
    auto r = form();
    r->addPostValue("the value", std::string("the key"));
    r->setPostValue("hunter2", std::string("password"), HcFieldLogging::Secret);
    // A value without a key is logged but not kept, which is why postData holds 2 fields after
    // three calls. The secret value is hidden only in the log; the body still carries it.
    r->addPostValue("ignored", std::nullopt);
    EXPECT_EQ(capture.lines(), (std::vector<std::string> { "HcFormDataRequest: field \"the key\": the value",
                                                           "HcFormDataRequest: field \"password\": <secret>",
                                                           "HcFormDataRequest: field (null): ignored" }));
    ASSERT_TRUE(r->postData());
    EXPECT_EQ(r->postData()->size(), 2u);
    EXPECT_EQ(send(r).body, "the%20key=the%20value&password=hunter2");
}

TEST_F(HcFormDataRequestTest, MultipartCarriesFieldsFilesAndData) {
    TempDir dir;
    writeFile(dir.file("photo.png"), "png bytes");
    auto r = form();
    r->setPostFormat(hcform::kMultipart);
    r->addPostValue("13800000000", std::string("phone"));
    r->addFile(dir.file("photo.png"), "avatar");
    r->addData(fnd::dataFromString("raw data"), "blob");
    r->addData(fnd::dataFromString("{}"), std::string("info.json"), std::string("application/json"), "meta");
    auto seen = send(r);
    std::string type = header(seen, "Content-Type");
    // Only the start is compared, since the boundary goes on after this prefix. Searching
    // backwards from position 0 can match only at the very beginning.
    ASSERT_EQ(type.rfind("multipart/form-data; charset=utf-8; boundary=0xKhTmLbOuNdArY-", 0), 0u);
    std::map<std::string, ServedRequest::Part> parts;
    // Parts are looked up by name, so this test does not depend on their order. The size check
    // that follows keeps the lookups from creating empty parts unnoticed.
    for (const auto& part : seen.files) {
        parts[part.name] = part;
    }
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts["phone"].content, "13800000000");
    EXPECT_EQ(parts["avatar"].filename, "photo.png");
    // The file holds plain text and no type was given, so image/png can only come from its name.
    EXPECT_EQ(parts["avatar"].contentType, "image/png");
    EXPECT_EQ(parts["avatar"].content, "png bytes");
    // Data added without a name or a type gets these defaults.
    EXPECT_EQ(parts["blob"].filename, "file");
    EXPECT_EQ(parts["blob"].contentType, "application/octet-stream");
    EXPECT_EQ(parts["blob"].content, "raw data");
    EXPECT_EQ(parts["meta"].contentType, "application/json");
}

TEST_F(HcFormDataRequestTest, AFilePartTurnsAUrlEncodedFormIntoMultipart) {
    auto r = form();
    r->addPostValue("v", std::string("k"));
    r->setData(fnd::dataFromString("first"), "doc");
    r->setData(fnd::dataFromString("second"), "doc");
    auto seen = send(r);
    // The test never chose a format: having a data part was enough to change it.
    EXPECT_EQ(r->postFormat(), hcform::kMultipart);
    // A multimap, because a plain map would hide a second "doc" part that had wrongly been left
    // in.
    std::multimap<std::string, std::string> parts;
    for (const auto& part : seen.files) {
        parts.emplace(part.name, part.content);
    }
    EXPECT_EQ(parts, (std::multimap<std::string, std::string> { { "doc", "second" }, { "k", "v" } }))
        << "setData replaced the first part";
}

TEST(HcFormDataRequestWire, MultipartWithOneFieldEndsRightAfterTheValue) {
    // The zero Content-Length tells the client that the answer is complete without the connection
    // being closed.
    RawServer raw([](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    });
    auto r = HcFormDataRequest::requestWithURL(urlOf(raw.url("/form")));
    r->setPostFormat(hcform::kMultipart);
    r->addPostValue("value", std::string("key"));
    runToEnd(r);
    ASSERT_EQ(raw.requests().size(), 1u);
    std::string seen = raw.requests()[0];
    size_t at = seen.find("boundary=");
    ASSERT_NE(at, std::string::npos);
    // "boundary=" is 9 characters long; the value runs from there to the end of the header line.
    std::string boundary = seen.substr(at + 9, seen.find("\r\n", at) - at - 9);
    // The body starts after the blank line, whose marker is 4 bytes long.
    std::string body = seen.substr(seen.find("\r\n\r\n") + 4);
    // After the value come one line break and the closing boundary with its two extra dashes, with
    // no empty part in between.
    EXPECT_EQ(body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nvalue\r\n--" + boundary +
                        "--\r\n");
}

TEST_F(HcFormDataRequestTest, AMissingFileFailsAtOnceAndNothingIsSent) {
    auto r = form();
    r->addFile("/nonexistent/file.txt", "upload");
    // The error is there before the request has been started.
    EXPECT_ERROR(r->error(), HcHTTPRequestErrorDomain, hcerror::kInternal);
    EXPECT_EQ(r->error()->localizedDescription, "No file exists at /nonexistent/file.txt");
    // A directory exists at its path but is not a file to upload, so it is refused in the same
    // way.
    auto directory = form();
    directory->addFile("/tmp", "upload");
    EXPECT_ERROR(directory->error(), HcHTTPRequestErrorDomain, hcerror::kInternal);
    // The delegate joins only after the failure. Starting the request still brings it to its
    // finished state, but neither reports the failure to the delegate nor contacts the server.
    auto delegate = std::make_shared<RecordingDelegate>();
    r->setDelegate(delegate);
    r->startAsynchronous();
    runMainUntil([&] { return r->isFinished(); });
    EXPECT_EQ(delegate->failed, 0) << "the failure was reported when the file was added";
    EXPECT_EQ(server.receivedCount(), 0u);
}

TEST(HcFormDataRequestWire, WithoutFieldsTheMethodIsSentAsSetAndNoBody) {
    RawServer raw([](RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    });
    auto get = HcFormDataRequest::requestWithURL(urlOf(raw.url("/probe")));
    get->setRequestMethod("Get");
    runToEnd(get);
    auto post = HcFormDataRequest::requestWithURL(urlOf(raw.url("/lookup")));
    runToEnd(post);
    ASSERT_EQ(raw.requests().size(), 2u);
    std::string first = raw.requests()[0];
    // The method goes out in the letter case it was set in, and is not turned into "GET".
    EXPECT_EQ(first.rfind("Get /probe HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(first.find("Content-Type"), std::string::npos);
    EXPECT_EQ(first.find("Content-Length"), std::string::npos);
    std::string second = raw.requests()[1];
    EXPECT_EQ(second.rfind("POST /lookup HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(second.find("Content-Type"), std::string::npos);
    // The request ends with the blank line after its headers, so nothing follows them.
    EXPECT_EQ(second.substr(second.size() - 4), "\r\n\r\n") << "no body";
}

TEST_F(HcFormDataRequestTest, CopyCarriesTheFields) {
    auto r = form();
    r->addPostValue("1", std::string("one"));
    r->setPostFormat(hcform::kMultipart);
    // copy() is called through the form request but its result is cast, which shows that the copy
    // is still a form and not just a plain request.
    auto copy = std::dynamic_pointer_cast<HcFormDataRequest>(r->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->postFormat(), hcform::kMultipart);
    ASSERT_TRUE(copy->postData());
    EXPECT_EQ((*copy->postData())[0].key, "one");
    EXPECT_EQ(copy->requestMethod(), "POST");
}

} // namespace
