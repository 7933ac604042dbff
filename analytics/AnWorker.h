#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/network/UrlRequest.h"

#include <string>
#include <vector>

// One upload run on the engine's send queue: posts the envelope files oldest first, one
// request per file, to the primary log host and then the fallback.
class AnWorker : public fnd::Operation {
public:
    explicit AnWorker(std::vector<std::string> paths) : envelopeFilePaths(std::move(paths)) {}

    void main() override;
    bool postDataWithFile(const std::string& path);
    // Posts the bytes read from the file at the path.
    bool postDataToServer(const std::string& url, const std::string& path, const fnd::Data& body);
    pnet::UrlRequest setupRequest(const std::string& url) const;

    // Defaults keys naming the two log hosts ("host" or "host:port"); by default both point
    // at a collector on this machine.
    static constexpr const char* kPrimaryHostKey = "anLogHost";
    static constexpr const char* kFallbackHostKey = "anLogHostFallback";
    static constexpr const char* kDefaultPrimaryHost = "127.0.0.1:9098";
    static constexpr const char* kDefaultFallbackHost = "localhost:9098";
    // A post that makes no progress for this long fails, so one dead host cannot hold up
    // the queue.
    static constexpr double kRequestTimeoutSeconds = 30;
    // Nor can one that answers a byte at a time: the whole exchange of a post, an envelope
    // below 256 KiB and its answer, ends by then (a failure in transit past it).
    static constexpr double kPostDeadlineSeconds = 120;
    // Tests shorten the deadline, or lengthen the time-out far beyond their watchdog; 0
    // restores each.
    static void setPostDeadlineForTesting(double seconds);
    static void setRequestTimeoutForTesting(double seconds);

    static std::vector<std::string> logHostUrls();

    std::vector<std::string> envelopeFilePaths;
};
