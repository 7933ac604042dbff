#include "tests/net/integration/HttpTestServer.h"
#include "tests/net/integration/NetTestSupport.h"

using namespace fwtest;

namespace {

class HcHTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.on("GET", "/hello", [](const ServedRequest&, ServedResponse& response) {
            response.body = "hello";
        });
        server.start();
    }
    HttpTestServer server;
};

TEST_F(HcHTTPRequestTest, AsynchronousGetReportsOnTheMainThread) {
    auto request = HcHTTPRequest::requestWithURL(urlOf(server.url("/hello")));
    auto delegate = runToEnd(request);
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_EQ(text(request->responseData()), "hello");
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_TRUE(delegate->allOnMainThread);
    EXPECT_EQ(delegate->events, (std::vector<std::string> { "started", "headers", "finished" }));
}

} // namespace
