#pragma once

#include "tools/common/HttpFront.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

// The store's HTTP limits: a head must arrive within the read time-out, and a body (up to
// an object's size, held in memory up to 64 KiB and on disk beyond) at the front's least
// pace, which a phone's slow upload keeps.
tools::HttpLimits objectStoreHttpLimits();

// A key the store limits to a folder of avatars, the key a server may hand to everyone who
// logs in. Its requests may put an object into `bucket`, under "<folder>/", named by the
// MD5 of its bytes ("<32 lower-case hexadecimal digits>.png", or the first 16 of them, as
// the application names its avatars), never in the place of other bytes, and read (GET,
// HEAD) the objects under "<folder>/"; everything else is refused 403. What it puts must be
// a picture within AvatarLimits.
struct AvatarKey {
    std::string secret;
    std::string bucket;
    std::string folder; // without a "/" at either end
};

// What an avatar key may store, since everyone who logs in holds it: a body of a stated
// length of at most `maxBytes` that begins as a PNG or a JPEG picture does, sent without
// a coding (it is kept as that picture's type), and `perAddress` new avatars from one
// client address (an IPv6 one by its /64) within `windowSeconds`.
struct AvatarLimits {
    size_t maxBytes { 2 << 20 };
    size_t perAddress { 60 };
    double windowSeconds { 3600 };
};

// A stand-in object store: buckets and objects in a directory, the signed REST requests
// of the storage client, its XML bodies and error documents, and an HTTP-DNS endpoint
// "/d" that answers for the store's own domain.
struct ObjectStoreOptions {
    std::string host { "127.0.0.1" };
    int port { 0 }; // 0: any free port
    std::string dataDirectory;
    std::map<std::string, std::string> keys;     // access key id -> secret: the store's own keys, for everything
    std::map<std::string, AvatarKey> avatarKeys; // access key id -> a key limited to avatars
    AvatarLimits avatarLimits;
    // Requests whose Host is "<bucket>.<domain>" address that bucket; "<domain>" itself
    // addresses the service (the bucket list).
    std::string domain { "cs.flowcloud.cn" };
    // The bucket a request for any other host name (a bound custom domain, or the bare
    // address) addresses; empty: such requests address the service.
    std::string boundBucket;
    double clockOffsetSeconds { 0 };   // the store's clock runs this far ahead (negative: behind)
    double maxSkewSeconds { 15 * 60 }; // a request date further off is refused
    int failFirstRequests { 0 };       // drops the connection of the first N signed requests
    int listPartsPage { 1000 };        // parts per listing page at most
    int64_t dnsTtlSeconds { 3600 };    // "ttl" of HTTP-DNS answers
    size_t maxObjectBytes { size_t(1) << 30 };
    size_t maxKeyBytes { 1023 };
    bool syncWrites { true }; // flush every object to the disk before it counts as stored
    // maxBodyBytes follows maxObjectBytes; a Range of several spans is ignored (the whole
    // object is sent).
    tools::HttpLimits http { objectStoreHttpLimits() };
    // For tests: told of each step that changes the disk; an errno value fails the step
    // (see ObjectFiles.h).
    std::function<int(std::string_view step)> fileStepHook;
};

class ObjectStore {
public:
    explicit ObjectStore(ObjectStoreOptions options);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    // Opens the data directory and serves on threads of its own; false, with the reason in
    // `problem`, when the directory cannot be used or the address cannot be bound.
    bool start(std::string* problem = nullptr);
    void stop();
    int port() const;
    // Signed requests received (HTTP-DNS queries not counted).
    int requestCount() const;
    int dnsQueryCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
