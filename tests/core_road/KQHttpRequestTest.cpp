/*
 * Drives the request channel of the app against a local server and looks at both ends: what the
 * server received, and what the client stored, logged and showed. A key request goes out in clear
 * and its answer, opened under the bootstrap key, gives the session key that seals the later
 * requests. Answers reach the tests as notifications, so they wait with waitFor for an effect and
 * with waitIdle before they check that something did not happen. The remaining tests cover the
 * toast, the JSON text and the carrier signature and proxy set-up.
 */
#include "tests/core_road/RoadFixture.h"

#include "core/LoadingOverlay.h"
#include "core/MD5Encryption.h"
#include "net/HcFormDataRequest.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SecretStore.h"
#include "platform/ui/Label.h"
#include "platform/ui/WebView.h"
#include "tools/appserver/WireCodec.h"

#include <filesystem>
#include <sys/stat.h>

namespace fwtest {
namespace {

class KQHttpRequestTest : public RoadFixture {
protected:
    // The toast's label: the box fades at once in the model, so a user-eye search (the
    // driver's) no longer sees it; the window's subviews still hold it.
    std::shared_ptr<ui::Label> toastLabel(const std::string& text) const {
        // Looks exactly two levels down, at the children of the window's own subviews, because a
        // toast is a box on the window with its label inside.
        for (const auto& box : window->subviews()) {
            for (const auto& view : box->subviews()) {
                auto label = std::dynamic_pointer_cast<ui::Label>(view);
                if (label && label->text() == text) {
                    return label;
                }
            }
        }
        return nullptr;
    }
};

TEST_F(KQHttpRequestTest, KeyRequestTravelsInClearAndEveryOtherCodeSealedUnderTheSessionKey) {
    // The fetch has its own assertions; without this wrapper a failure in it would end only the
    // helper, and the test would go on without a key.
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    auto keyRequests = server->requests("100001");
    ASSERT_EQ(keyRequests.size(), 1u);
    EXPECT_FALSE(keyRequests[0].sealed);
    EXPECT_EQ(keyRequests[0].json, (nlohmann::json { { "code", "100001" } }));
    EXPECT_NE(keyRequests[0].param.find('\n'), std::string::npos) << "pretty-printed JSON in clear";
    ASSERT_EQ(server->issuedKeys().size(), 1u);
    EXPECT_EQ(http->desSecretKey(), server->issuedKeys()[0]) << "the key answer opens under the bootstrap key";

    // The listener is set up before the request goes out, so an early answer cannot be missed.
    Listener heard({ "notification_login_success_400010" });
    KQServerInterface::queryActivity("流量 红包", "5", "1", "10");
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_400010") == 1; }));
    auto sent = server->requests("400011");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].sealed);
    // Base64 has no brace in its alphabet, so a brace could only come from JSON sent in clear.
    EXPECT_EQ(sent[0].param.find('{'), std::string::npos) << "no JSON in clear: " << sent[0].param;
    ASSERT_TRUE(sent[0].json.has_value()) << "the server opens what the client sealed";
    EXPECT_EQ(*sent[0].json, (nlohmann::json { { "code", "400011" },
                                               { "type", "流量 红包" },
                                               { "ispCx", "5" },
                                               { "curPage", "1" },
                                               { "pageSize", "10" } }));

    // Inside the envelope the text is escaped: UTF-8 bytes and line feeds as %XX.
    auto cipher = appsrv::wire::base64Decode(sent[0].param);
    // Undoes the envelope by hand in reverse order, Base64 first and then DES, and stops before
    // the unescaping so that the escaped form itself can be examined.
    ASSERT_TRUE(cipher);
    auto plain = appsrv::wire::desDecrypt(*cipher, http->desSecretKey());
    ASSERT_TRUE(plain);
    std::string escaped = fnd::stringFromData(*plain);
    // Each Chinese character is three UTF-8 bytes, so the first one becomes %E6%B5%81, and the
    // space between the two words becomes %20.
    EXPECT_NE(escaped.find("%E6%B5%81%E9%87%8F%20%E7%BA%A2%E5%8C%85"), std::string::npos) << escaped;
    // The line feeds come from the pretty-printed JSON; they must be there in escaped form and, as
    // the next check says, not as raw bytes.
    EXPECT_NE(escaped.find("%0A"), std::string::npos);
    EXPECT_EQ(escaped.find('\n'), std::string::npos);
    EXPECT_EQ(escaped.find(' '), std::string::npos);
    EXPECT_NE(escaped.find(":"), std::string::npos) << "reserved characters stay";
}

TEST_F(KQHttpRequestTest, WithoutASessionKeyTheKeyRequestGoesInsteadAndTheRequestIsDropped) {
    http->setDesSecretKey(""); // an empty key counts as none
    KQServerInterface::queryActivity("2", "5", "1", "10");
    // The new key is the sign that the key request sent in place of the query was answered.
    ASSERT_TRUE(waitFor([&] { return !http->desSecretKey().empty(); }));
    // A count of zero proves something only when no request is still under way.
    waitIdle();
    EXPECT_EQ(server->count("100001"), 1u);
    EXPECT_EQ(server->count("400011"), 0u) << "the request itself is not sent";
    // The flush comes before each read of the last request, so that the read sees the newest one.
    KQHttpRequest::flushLastRequest();
    auto last = KQDataStorage::readLastParam();
    EXPECT_EQ(last["code"], "100001");
    // Parsed before comparing, since the stored text is pretty-printed and its spacing does not
    // matter.
    EXPECT_EQ(nlohmann::json::parse(last["param"]), (nlohmann::json { { "code", "100001" } }));
}

TEST_F(KQHttpRequestTest, SecretsStayOutOfTheLogAndOutOfEveryPlainFile) {
    // Capturing starts before the login, so the key exchange and the opened replies are covered
    // too.
    fnd::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(login());
    const std::string key = http->desSecretKey();

    // The login carried the password; it is the last request and sits in the credential
    // store only.
    KQHttpRequest::flushLastRequest();
    auto last = KQDataStorage::readLastParam();
    EXPECT_EQ(last["code"], "100021");
    EXPECT_NE(last["param"].find(kPassword), std::string::npos);

    // Taken from the server's side, this is the exact sealed text that travelled, which the client
    // cannot be asked for. at(0) throws if no login arrived, where plain indexing would be
    // undefined.
    std::string sealedLogin = server->requests("100021").at(0).param;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("object-store-secret-key"), std::string::npos) << line;
        EXPECT_EQ(line.find("access-key-id"), std::string::npos) << line;
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find(sealedLogin), std::string::npos) << "the sealed param is logged masked: " << line;
        EXPECT_EQ(line.find(kPhone), std::string::npos) << line;
    }
    // These three checks show that the lines in question were really captured; with an empty log
    // the loop above would pass without testing anything.
    EXPECT_TRUE(log.contains("LOGIN_TYPE: ")) << "the login-once marker is logged";
    EXPECT_TRUE(log.contains("138****8000")) << "with the number masked";
    EXPECT_TRUE(log.contains("\"csSecretKey\":\"***\"")) << "opened replies are logged masked";

    std::string secretsFile = fnd::SecretStore::standard().filePath();
    // Walks the whole home directory, so a file added later is covered as well. The credential
    // file is skipped because it is the one place where the password belongs.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fnd::Paths::homeDirectory())) {
        if (!entry.is_regular_file() || entry.path() == secretsFile) {
            continue;
        }
        std::string contents = readFile(entry.path().string());
        EXPECT_EQ(contents.find(kPassword), std::string::npos) << entry.path();
        EXPECT_EQ(contents.find("upass"), std::string::npos) << entry.path();
    }
    struct stat info {};
    ASSERT_EQ(stat(secretsFile.c_str(), &info), 0);
    // The mask 0077 selects the group's and others' permission bits: mode 0600 leaves 0, while
    // 0644 would leave 0044 and fail.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the credential file is the owner's only";
}

TEST_F(KQHttpRequestTest, BootstrapKeyIsASettingWithTheBuiltInDefault) {
    EXPECT_EQ(KQHttpRequest::bootstrapKey(), "Rk4dPq7WmZs=");
    EXPECT_EQ(KQHttpRequest::bootstrapKey(), appsrv::kDefaultBootstrapKey) << "the server's default matches";

    // A second server with a different bootstrap key; saving its port as the stored address sends
    // the key requests that follow to it.
    appsrv::AppServerConfig config = RoadServer::defaultConfig();
    config.bootstrapKey = "AQIDBAUGBwg=";
    RoadServer other(config);
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(other.port()) } });

    // The built-in key does not open this server's answer: no key is held.
    KQDataStorage::saveInfo("stale", "desKey");
    KQServerInterface::getDesSecretKey();
    ASSERT_TRUE(waitFor([&] { return other.count("100001") == 1; }));
    // The server counts a request when it arrives, before the client has dealt with the answer, so
    // the missing key can be judged only after the channel is idle.
    waitIdle();
    EXPECT_TRUE(http->desSecretKey().empty());
    EXPECT_FALSE(KQDataStorage::readInfo("desKey").has_value()) << "a key answer that does not open removes desKey";

    // Once the setting holds the key this server uses, the same request succeeds, which shows that
    // the key alone caused the failure before.
    KQDataStorage::saveInfo("AQIDBAUGBwg=", KQHttpRequest::kBootstrapKeySetting);
    KQServerInterface::getDesSecretKey();
    ASSERT_TRUE(waitFor([&] { return !http->desSecretKey().empty(); }));
    // This server may have issued a key for the earlier request too, so the newest one is
    // compared.
    EXPECT_EQ(http->desSecretKey(), other.issuedKeys().back());
    EXPECT_EQ(KQDataStorage::readInfo("desKey"), http->desSecretKey());
    // The second server is destroyed when the test ends, so nothing may still be talking to it.
    waitIdle();
}

// A failure hides the overlay and tells the console where the request went, so a person
// sees which address was wrong.
TEST_F(KQHttpRequestTest, HttpFailureOnlyHidesTheOverlayAndNamesTheAddress) {
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    const std::string address = "127.0.0.1:" + std::to_string(server->port());
    // The session key was fetched first, so the query is sealed and sent as usual and fails only
    // at the connection.
    server->stop();
    fnd::LogCapture log;
    Listener heard({ "notification_login_success_400010" });
    LoadingOverlay::showConnecting();
    KQServerInterface::queryActivity("2", "5", "1", "10");
    // No notification comes on a failure, so the vanishing overlay is the signal to wait for.
    ASSERT_TRUE(waitFor([&] { return !overlayShown(); }));
    waitIdle();
    EXPECT_EQ(heard.total(), 0u);
    EXPECT_FALSE(driver.currentAlert().has_value());
    EXPECT_FALSE(http->desSecretKey().empty()) << "the session key stays";
    EXPECT_TRUE(log.contains("KQHttpRequest: request 400011 to " + address + " failed: "))
        << ::testing::PrintToString(log.lines());
}

TEST_F(KQHttpRequestTest, ARequestTooLargeToSealIsNotSentAndTakesTheOverlayAway) {
    ASSERT_NO_FATAL_FAILURE(fetchKey());
    fnd::LogCapture log;
    LoadingOverlay::showConnecting();
    // Escaped and sealed, this passes the envelope's limit of 512,000 bytes.
    KQServerInterface::queryActivity(std::string(520000, 'x'), "5", "1", "10");
    // Checked without waiting: the refusal has to take the overlay away before the call returns,
    // as no answer will come to do it later.
    EXPECT_FALSE(overlayShown());
    EXPECT_TRUE(log.contains("KQHttpRequest: request 400011 cannot be sealed and is not sent"));
    // A request after it still goes out, and is the only one the server saw.
    Listener heard({ "notification_login_success_400010" });
    KQServerInterface::queryActivity("2", "5", "1", "10");
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_400010") == 1; }));
    // One and not two: the oversized request did not reach the server late either.
    EXPECT_EQ(server->count("400011"), 1u);
}

TEST_F(KQHttpRequestTest, ThePlainChannelKeepsItsRequestAsTheLastOne) {
    // No session key is fetched in this test, as this request does not need one to be sent.
    KQServerInterface::queryAppVersion();
    ASSERT_TRUE(waitFor([&] { return server->count("300011") == 1; }));
    waitIdle();
    KQHttpRequest::flushLastRequest();
    auto last = KQDataStorage::readLastParam();
    EXPECT_EQ(last["code"], "300011");
    EXPECT_EQ(nlohmann::json::parse(last["param"]), (nlohmann::json { { "code", "300011" }, { "type", "1" } }));
}

TEST_F(KQHttpRequestTest, ToastFadesOutOverThreeSecondsAndLeaves) {
    KQHttpRequest::showMessage("岚币兑换流量成功");
    auto label = toastLabel("岚币兑换流量成功");
    ASSERT_TRUE(label);
    ASSERT_TRUE(label->superview());
    // A strong reference keeps the box alive after it leaves the window, so its superview can
    // still be asked at the end.
    std::shared_ptr<ui::View> box = label->superview()->sharedView();
    ASSERT_EQ(box->superview(), window.get());
    EXPECT_EQ(window->subviews().back(), box) << "on top of the key window";
    EXPECT_DOUBLE_EQ(label->frame().origin.x, 10);
    EXPECT_DOUBLE_EQ(label->frame().origin.y, 5);
    // The label sits 10 points in from the left, and 20 more in width leaves the same margin on
    // the right.
    EXPECT_DOUBLE_EQ(box->frame().size.width, label->frame().size.width + 20);
    EXPECT_NEAR(box->frame().midX(), 375 / 2.0, 1e-9);
    // The window is 375 by 667 points, so the box is centred at 187.5 across and 338.5 down, 5
    // below the middle.
    EXPECT_NEAR(box->frame().midY(), 667 / 2.0 + 5, 1e-9);
    EXPECT_DOUBLE_EQ(box->alpha(), 0) << "the model value fades at once; the presentation over 3 s";

    // 2.9 seconds stop just short of the fade's end, and 0.2 more make 3.1, just past it.
    driver.advance(2.9);
    EXPECT_EQ(label->superview(), box.get()) << "still fading";
    EXPECT_EQ(box->superview(), window.get());
    driver.advance(0.2);
    EXPECT_EQ(box->superview(), nullptr);
}

TEST_F(KQHttpRequestTest, ToastOfAnOverlongTextGetsTheMeasuredHeightButOneLine) {
    std::string text(300, 'W');
    KQHttpRequest::showMessage(text);
    auto label = toastLabel(text);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->numberOfLines(), 1);
    EXPECT_LE(label->frame().size.width, 375);
    // The height follows the measured text although the label is limited to one line, so the two
    // checks belong together.
    EXPECT_GT(label->frame().size.height, 40) << "several measured lines";
    // Held weakly so that expiry proves the box is gone; the strong label reference above must not
    // keep its box alive.
    std::weak_ptr<ui::View> box = label->superview()->sharedView();
    driver.advance(3.1);
    EXPECT_TRUE(box.expired()) << "removed from the window";
}

TEST_F(KQHttpRequestTest, JsonTextAndWebUserAgent) {
    nlohmann::json body { { "code", "200021" }, { "receiver", "13012345678" } };
    std::string text = KQHttpRequest::toJsonString(body);
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text), body);
    EXPECT_EQ(KQHttpRequest::getDefaultUserAgent(), ui::WebView::defaultUserAgent());
    EXPECT_FALSE(KQHttpRequest::getDefaultUserAgent().empty());
}

TEST_F(KQHttpRequestTest, UrlPathOfTheCarrierSignature) {
    // Scheme and host are cut away and the rest is the path. If nothing or only a slash remains,
    // the host itself is returned, as in the first two rows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        { "http://example.com", "example.com" },
        { "http://example.com/", "example.com" },
        { "https://example.com/a/b?c=1", "/a/b?c=1" },
        { "http://example.com/path/example.com/x", "/path//x" }, // every copy of the host goes
        { "example.com/index.html", "/index.html" },
    };
    for (const auto& [url, path] : cases) {
        EXPECT_EQ(http->getUrlPath(url), path) << url;
    }
}

TEST_F(KQHttpRequestTest, CarrierUserAgentAndProxyRouting) {
    auto tele = std::make_shared<TeleProxyResult>();
    tele->token = "tok123";
    tele->port = "8081";
    session->setTeleProxy(tele);
    session->setDefaultUa("Mozilla/5.0 (test)");
    KQDataStorage::saveInfo("dx-secret", "mdopDXSecret");
    // The signature is the lower-case MD5 of token, stored secret and URL path joined by bars.
    // Host and port of the address are not part of it, and the proxy's own port 8081 does not
    // appear either.
    std::string expected = "Mozilla/5.0 (test) duvored(tok123/" +
                           MD5Encryption::md5by32("tok123|dx-secret|/rezuvuDovirozuv/APP/200021") + "/api1.7)";
    EXPECT_EQ(http->getUserAgent("http://10.0.0.1:9099/rezuvuDovirozuv/APP/200021"), expected);

    auto mu = std::make_shared<MUProxyResult>();
    mu->proxyIp = "10.1.1.1";
    mu->proxyPort = 8080;
    mu->MCardNumer = "8986001234";
    session->setMuProxy(mu);
    struct Case {
        const char* name;
        bool isOk;
        const char* isStart;
        int64_t operatorType;
        bool routed;
    };
    // Routing needs three things at once: the set-up done, the stored switch at "1", and operator
    // type 1 or 2. Each unrouted row differs from the first row in just one of them, so it shows
    // that this condition counts by itself.
    const Case cases[] = {
        { "China Mobile, all set", true, "1", 1, true },
        { "China Unicom, all set", true, "1", 2, true },
        { "set-up not done", false, "1", 1, false },
        { "switched off", true, "0", 1, false },
        { "Wi-Fi", true, "1", 0, false },
        { "China Telecom: no proxy host known", true, "1", 3, false },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        session->setIsOk(tc.isOk);
        session->setOperatorType(tc.operatorType);
        KQDataStorage::saveInfo(tc.isStart, "mdopIsstart");
        // A new request for each row, so proxy values set for one case cannot show up in the next.
        auto request = HcFormDataRequest::requestWithURL(HcURL::parse("http://example.com/"));
        http->setProxy(*request, "http://example.com/");
        if (tc.routed) {
            EXPECT_EQ(request->proxyHost(), "10.1.1.1");
            EXPECT_EQ(request->proxyPort(), 8080);
            // A routed request carries the MCardNumer value as its user agent, and an unrouted one
            // has no user agent set at all.
            EXPECT_EQ(request->userAgentString(), "8986001234");
        } else {
            EXPECT_FALSE(request->proxyHost().has_value());
            EXPECT_FALSE(request->userAgentString().has_value());
        }
    }
}

} // namespace
} // namespace fwtest
