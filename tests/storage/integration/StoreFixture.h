#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "storage/CsClient.h"
#include "storage/CsHTTPDNS.h"
#include "tests/support/TestSupport.h"
#include "tools/objectstore/ObjectStore.h"

namespace cstest {

inline constexpr const char* kAccessKey = "access";
inline constexpr const char* kSecretKey = "secret";
inline constexpr const char* kDomain = "cs.flowcloud.cn";

// A store on 127.0.0.1, port 0, with its files in a temporary directory.
class StoreTest : public ::testing::Test {
protected:
    // The resolver's cache lives for the process: each test starts from an empty one.
    void SetUp() override {
        CsHTTPDNSMini::sharedInstance().waitUntilIdle();
        CsHTTPDNSCacheTable::sharedInstanceManage().clear();
        CsHTTPDNSTools::sharedInstance().resetTimeoutTaskFlags();
    }

    // The store waits for a request's bytes, and for its client to take the answer's, as
    // long as the watchdog: a busy machine can keep the client from either for longer
    // than the store's own limits, and the connection would be closed under it.
    void startStore(ObjectStoreOptions options = {}) {
        options.http.readTimeoutSeconds = fwtest::kWatchdogSeconds;
        options.http.writeTimeoutSeconds = fwtest::kWatchdogSeconds;
        options.http.keepAliveTimeoutSeconds = fwtest::kWatchdogSeconds;
        options.dataDirectory = m_dir.file("store");
        options.keys[kAccessKey] = kSecretKey;
        if (options.domain.empty()) {
            options.domain = kDomain;
        }
        m_store = std::make_unique<ObjectStore>(options);
        ASSERT_TRUE(m_store->start());
        CsHTTPDNSTools::sharedInstance().setServerAddress("127.0.0.1:" + std::to_string(m_store->port()));
    }

    // The store's address as a custom domain (its bound bucket).
    std::string addressEndpoint() const { return "http://127.0.0.1:" + std::to_string(m_store->port()); }

    // The service's own host name; its names resolve through the store's HTTP-DNS answer,
    // looked up here at once so no request goes out by name.
    std::string originEndpoint(const std::vector<std::string>& buckets) {
        for (const auto& bucket : buckets) {
            EXPECT_EQ(CsHTTPDNSMini::sharedInstance().getIpByHost(bucket + "." + kDomain), "127.0.0.1");
        }
        EXPECT_EQ(CsHTTPDNSMini::sharedInstance().getIpByHost(kDomain), "127.0.0.1");
        return "http://" + std::string(kDomain) + ":" + std::to_string(m_store->port());
    }

    // A request waits for the store as long as the watchdog does.
    static std::shared_ptr<CsClientConfiguration> configuration(uint32_t retries = 0) {
        auto configuration = std::make_shared<CsClientConfiguration>();
        configuration->setMaxRetryCount(retries);
        configuration->setTimeoutIntervalForRequest(fwtest::kWatchdogSeconds);
        return configuration;
    }

    std::shared_ptr<CsClient> plainClient(const std::string& endpoint, uint32_t retries = 0) {
        auto provider =
            std::make_shared<CsPlainTextAKSKPairCredentialProvider>(std::string(kAccessKey), std::string(kSecretKey));
        return std::make_shared<CsClient>(endpoint, provider, configuration(retries));
    }

    // Waits for the task on a helper thread (with the watchdog).
    static bool finishes(const CsTaskPtr& task) {
        auto done = std::async(std::launch::async, [task] { task->waitUntilFinished(); });
        return done.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) == std::future_status::ready;
    }

    template <class Result>
    static std::shared_ptr<Result> resultOf(const CsTaskPtr& task) {
        if (!finishes(task)) {
            ADD_FAILURE() << "the task did not finish";
            return nullptr;
        }
        if (auto error = task->error()) {
            ADD_FAILURE() << error->debugDescription();
            return nullptr;
        }
        auto value = task->result();
        if (value.type() != typeid(std::shared_ptr<CsResult>)) {
            ADD_FAILURE() << "no result object";
            return nullptr;
        }
        auto result = std::dynamic_pointer_cast<Result>(std::any_cast<std::shared_ptr<CsResult>>(value));
        EXPECT_TRUE(result) << "a result of another class";
        return result;
    }

    static std::optional<fnd::Error> errorOf(const CsTaskPtr& task) {
        if (!finishes(task)) {
            ADD_FAILURE() << "the task did not finish";
            return std::nullopt;
        }
        return task->error();
    }

    fwtest::TempDir m_dir;
    std::unique_ptr<ObjectStore> m_store;
};

} // namespace cstest
