#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/ui/fixtures/ImageFixtures.h"
#include "ui/image/PicWebImageDownloader.h"

namespace fwtest {

// Runs the main loop until the condition holds; false after the watchdog's seconds.
inline bool waitFor(const std::function<bool()>& condition, double seconds = kWatchdogSeconds) {
    return runMainUntil(condition, seconds);
}

// Gives `downloader` the watchdog's time-out: its own default, fifteen seconds without a
// byte, is real time, which a busy machine can spend before a loopback server answers.
inline std::shared_ptr<PicWebImageDownloader> withWatchdogTimeout(std::shared_ptr<PicWebImageDownloader> downloader) {
    downloader->setDownloadTimeout(kWatchdogSeconds);
    return downloader;
}

// A loopback server of pictures: each path answers what the test put there (a 404 for
// the rest; a 304 when the request names the reply's ETag), and every request is kept.
class ImageServer {
public:
    ImageServer() {
        m_server.on("GET", ".*", [this](const ServedRequest& request, ServedResponse& reply) {
            std::lock_guard lock(m_mutex);
            auto it = m_replies.find(request.path);
            if (it == m_replies.end()) {
                reply.status = 404;
                reply.body = "no such picture";
                return;
            }
            reply = it->second;
            // A copy the client holds already, by its tag.
            auto asked = request.headers.find("If-None-Match");
            for (const auto& [name, value] : reply.headers) {
                if (name == "ETag" && asked != request.headers.end() && asked->second == value) {
                    reply.status = 304;
                    reply.body.clear();
                }
            }
        });
        m_server.start();
    }

    void put(const std::string& path, const fnd::Data& body, const std::string& contentType = "image/png",
             int status = 200, std::vector<std::pair<std::string, std::string>> headers = {}) {
        ServedResponse reply;
        reply.status = status;
        reply.body = fnd::stringFromData(body);
        reply.contentType = contentType;
        reply.headers = std::move(headers);
        std::lock_guard lock(m_mutex);
        m_replies[path] = reply;
    }
    // A small opaque PNG of one colour.
    void putPng(const std::string& path, fixtures::Rgba colour = fixtures::kRed, int size = 4) {
        put(path, fixtures::makePng(
                      size, size, [colour](int, int) { return colour; }, fixtures::PngKind::Rgb));
    }

    std::string url(const std::string& path) const { return m_server.url(path); }
    std::vector<ServedRequest> received() const { return m_server.received(); }
    size_t receivedCount() const { return m_server.receivedCount(); }
    size_t requestsFor(const std::string& path) const {
        size_t count = 0;
        for (const auto& request : m_server.received()) {
            count += request.path == path;
        }
        return count;
    }

private:
    std::mutex m_mutex;                              // guards m_replies
    std::map<std::string, ServedResponse> m_replies; // declared first: they outlive the server's threads
    HttpTestServer m_server;
};

} // namespace fwtest
