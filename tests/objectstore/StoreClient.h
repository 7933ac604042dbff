#pragma once

#include "tools/objectstore/ObjectStore.h"

#include "tests/support/RawClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

inline constexpr const char* kBucket = "bkt";

// Now, as a request's Date.
std::string httpDateNow();
// The text between the first `open` and the `close` after it; empty when `open` is not there.
std::string between(const std::string& text, const std::string& open, const std::string& close);
// The signature of the text under the secret, as "Authorization: CS id:<signature>" carries it.
std::string signatureOf(const std::string& secret, const std::string& text);

// One request to the store, signed the way the store checks signatures: the "x-cs-"
// headers by their lower-case names, the key as it stands in the path, the sub-resources
// of the query as the HTTP library reads them.
struct StoreRequest {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    StoreRequest(std::string method_, std::string key_, std::string query_ = {}, Headers headers_ = {},
                 std::string body_ = {}, bool withLength_ = true, Headers unsignedHeaders_ = {})
        : method(std::move(method_)), key(std::move(key_)), query(std::move(query_)), headers(std::move(headers_)),
          body(std::move(body_)), withLength(withLength_), unsignedHeaders(std::move(unsignedHeaders_)) {}

    std::string method;
    std::string key;   // the object key as it goes in the path (escapes are signed decoded)
    std::string query; // "?append&position=0", as sent
    Headers headers;
    std::string body;
    bool withLength;         // a Content-Length of the body
    Headers unsignedHeaders; // sent but left out of the signature
    std::string keyId { "access" };
    std::string secret { "secret" };
    // The bare address names the bound bucket "bkt"; "<bucket>.<domain>" another, and the
    // store's domain the service.
    std::string host { "127.0.0.1" };
};

// A store on 127.0.0.1, port 0, with its files in a temporary directory, its bucket "bkt"
// bound to the bare address, and requests made and sent over raw connections.
class StoreTest : public ::testing::Test {
protected:
    void startStore(ObjectStoreOptions options = {});
    void restartStore();
    // The whole request text, signed.
    std::string build(const StoreRequest& request) const;
    fwtest::RawClient::Response send(const StoreRequest& request);
    // A presigned GET of the key in the bucket (none: the service) expiring at `expires`
    // (text), with a temporary credential's security token when one is given (signed), and
    // more query appended.
    std::string presigned(const std::string& key, const std::string& expires, const std::string& more = {},
                          const std::string& securityToken = {}, const std::string& bucket = kBucket) const;
    // Convenience: PUT and GET of an object (status and body).
    int put(const std::string& key, const std::string& body);
    fwtest::RawClient::Response get(const std::string& key);
    // Waits (with the watchdog) until the store's temporary directory is empty: every body
    // that was being received has been dealt with.
    bool temporariesGone() const;
    std::string dataDirectory() const { return m_dir.file("store"); }

    fwtest::TempDir m_dir;
    ObjectStoreOptions m_options;
    std::unique_ptr<ObjectStore> m_store;
};

} // namespace storetest
