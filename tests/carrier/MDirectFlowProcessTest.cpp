/*
 * Checks the token request sent for a direct-flow proxy and the parsing of the proxy answers. The
 * request's parameters are joined into one text, encrypted with the secret and sent as "paras"
 * beside a signature; the tests decrypt that field again to see what went in. The result types are
 * built from JSON dictionaries and must cope with numbers given as text, missing fields and
 * answers that are no object.
 */
#include "carrier/codec/FGEncryptorXXTEA_dd.h"
#include "carrier/MDirectFlowProcess.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/UrlEscape.h"

#include <gtest/gtest.h>

namespace {

TEST(MDirectFlowProcessTokenRequest, SignedFieldsInTheirOrder) {
    auto fields = MDirectFlowProcess::teleTokenFields("K", "secret", "13800000000", "com.example.app.abcdefgh");
    ASSERT_TRUE(fields);
    ASSERT_EQ(fields->size(), 6u);
    const char* names[] = { "appId", "clientType", "format", "version", "paras", "sign" };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ((*fields)[i].first, names[i]);
    }
    EXPECT_EQ((*fields)[0].second, "K");
    EXPECT_EQ((*fields)[1].second, "2");
    EXPECT_EQ((*fields)[2].second, "json");
    EXPECT_EQ((*fields)[3].second, "v1.0");
    const std::string& paras = (*fields)[4].second;
    // The plain text has 74 bytes, which make 19 words plus the length word; 20 words at 8 hex
    // digits each give 160.
    EXPECT_EQ(paras.size(), 160u);
    EXPECT_EQ(paras.rfind("ad1dab649a473bac", 0), 0u) << paras;
    EXPECT_EQ(FGEncryptorXXTEA_dd::fg_XXTEADEncryptStr(paras, "secret"),
              "clientId=K&mobile=13800000000&proxyType=1&appSign=com.example.app.abcdefgh");
    EXPECT_EQ((*fields)[5].second, "4FDAB8B00144AB285229F70ABDD959C44190896D");
}

TEST(MDirectFlowProcessTokenRequest, ValuesCannotAddParameters) {
    auto fields = MDirectFlowProcess::teleTokenFields("K&proxyType=2", "secret", "138=1", "com.example.app.abcdefgh");
    ASSERT_TRUE(fields);
    auto plain = FGEncryptorXXTEA_dd::fg_XXTEADEncryptStr((*fields)[4].second, "secret");
    ASSERT_TRUE(plain);
    // Escaping "&" and "=" keeps each value in its own parameter; unescaped, the first would have
    // added a second proxyType.
    EXPECT_EQ(*plain, "clientId=K%26proxyType%3D2&mobile=138%3D1&proxyType=1&appSign=com.example.app.abcdefgh");
    // Without a secret nothing can be encrypted or signed.
    EXPECT_FALSE(MDirectFlowProcess::teleTokenFields("K", "", "13800000000", "com.example.app.abcdefgh"));
}

TEST(ProxyResults, BuiltFromDictionaries) {
    // The port arrives as text and is stored as a number, and the unknown key "x" does no harm.
    auto mu = MUProxyResult::initWithDic(
        fnd::Json { { "proxyIp", "10.0.0.1" }, { "proxyPort", "8080" }, { "MCardNumer", "MToken1/1" }, { "x", 1 } });
    EXPECT_FALSE(mu->failed());
    EXPECT_EQ(mu->proxyIp, "10.0.0.1");
    EXPECT_EQ(mu->proxyPort, 8080);
    EXPECT_EQ(mu->MCardNumer, "MToken1/1");
    auto failed = MUProxyResult::initWithDic(fnd::Json { { "error", "设置代理失败" } });
    EXPECT_TRUE(failed->failed());
    EXPECT_EQ(failed->errorText(), "设置代理失败");

    // A grant needs both a result of 0 and a token. Result is also 0 when nothing was set, so it
    // proves nothing alone; "1001x" is read up to its first non-digit.
    struct Case {
        const char* json;
        const char* port;
        const char* token;
        int64_t result;
        bool granted;
    };
    const Case cases[] = {
        { R"({"port":"8081","token":"t1","msg":"ok","extra":"","result":0})", "8081", "t1", 0, true },
        { R"({"port":8081,"token":"t1","result":"0"})", "8081", "t1", 0, true }, // numbers and texts convert
        { R"({"token":"t1","result":"1001x"})", "", "t1", 1001, false },         // a refusal
        { R"({"result":0})", "", "", 0, false },                                 // no token granted
        { R"([1,2])", "", "", 0, false },                                        // no object: nothing set
    };
    for (const auto& c : cases) {
        auto tele = TeleProxyResult::initWithDic(*fnd::parseJson(c.json));
        EXPECT_EQ(tele->port, c.port) << c.json;
        EXPECT_EQ(tele->token, c.token) << c.json;
        EXPECT_EQ(tele->result, c.result) << c.json;
        EXPECT_EQ(tele->isGranted(), c.granted) << c.json;
    }
}

} // namespace
