#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/network/HttpMessage.h"

namespace fwtest {

// What the server saw of one request.
struct ServedRequest {
    std::string method;
    std::string path;
    std::string version;
    std::string body;
    pnet::HeaderMap headers;
    std::multimap<std::string, std::string> params; // query and url-encoded form fields
    struct Part {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };
    std::vector<Part> files;           // multipart parts
    int remotePort { 0 };              // tells connections apart
    std::string clientCertificateName; // HTTPS: the common name of the client's certificate
};

struct ServedResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType { "application/octet-stream" };
    std::vector<std::string> chunks; // when set: sent with chunked transfer coding
};

// A real HTTP server on 127.0.0.1, port 0, for the client's tests. Register routes, then
// start(). With a certificate and key it speaks HTTPS.
class HttpTestServer {
public:
    using Handler = std::function<void(const ServedRequest&, ServedResponse&)>;

    HttpTestServer();
    HttpTestServer(const std::string& certificatePath, const std::string& keyPath);
    // HTTPS that admits only clients showing a certificate issued by the authority of
    // `clientAuthorityPath`.
    HttpTestServer(const std::string& certificatePath, const std::string& keyPath,
                   const std::string& clientAuthorityPath);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // `pattern` is a regular expression over the path.
    void on(const std::string& method, const std::string& pattern, Handler handler);
    void setKeepAlive(size_t maxCount, long timeoutSeconds);
    void start();

    int port() const;
    std::string url(const std::string& path) const;
    std::vector<ServedRequest> received() const;
    size_t receivedCount() const;
    // The most handlers that ran at the same time.
    int maxConcurrent() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Makes a self-signed certificate for 127.0.0.1 with openssl; false when it cannot.
bool makeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath);

} // namespace fwtest
