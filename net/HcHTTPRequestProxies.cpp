// Settling the proxy before a request opens its stream: the caller's, the system's for
// the URL, or the one a proxy auto-configuration script picks.
//
// Design notes:
//  1. A request with a proxy host or port of its own, and a request that fetches a
//     script, never look further. Otherwise a script address (the request's, or the
//     system's) is fetched and run first; the request starts once it has the answer.
//  2. A script that cannot be fetched, read or run, or that takes longer than the
//     request's time-out, is no error: the request goes direct.
//  3. Scripts from files are read off the network thread, with the request's time-out
//     as the limit, so a file that never ends (a pipe) holds up nothing else.

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "net/HcHTTPRequest.h"
#include "net/HcHTTPRequestInternal.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/network/ProxyDiscovery.h"

namespace {

constexpr size_t kMaxScriptSize = 1024 * 1024;

// Reads a script file: 16 KiB at a time, until its end, the limit or the deadline.
std::optional<fnd::Data> readScriptFile(const std::string& path, double timeoutSeconds) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    fnd::Data data;
    double deadline = fnd::monotonicNow() + (timeoutSeconds > 0 ? timeoutSeconds : 10.0);
    uint8_t buffer[16384];
    std::optional<fnd::Data> result;
    while (true) {
        double left = deadline - fnd::monotonicNow();
        if (left <= 0) {
            break;
        }
        pollfd poller { fd, POLLIN, 0 };
        int ready = poll(&poller, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            break;
        }
        if (n == 0) {
            result = std::move(data);
            break;
        }
        data.insert(data.end(), buffer, buffer + n);
        if (data.size() > kMaxScriptSize) {
            break;
        }
    }
    ::close(fd);
    return result;
}

// UTF-8 when the bytes are valid UTF-8, else ISO Latin-1.
std::optional<std::string> scriptText(const fnd::Data& data) {
    if (auto text = pnet::TextEncoding::utf8().decode(data)) {
        return text;
    }
    return pnet::TextEncoding::isoLatin1().decode(data);
}

} // namespace

void HcHTTPRequest::takeProxyEntry(const pnet::ProxyEntry& entry) {
    if (entry.type == pnet::kProxyTypeNone || entry.host.empty()) {
        m_proxyHost.reset();
        m_proxyPort = 0;
        m_proxyType = pnet::kProxyTypeNone;
        return;
    }
    m_proxyHost = entry.host;
    m_proxyPort = entry.port;
    m_proxyType = entry.type == pnet::kProxyTypeSOCKS   ? HcProxyTypeSOCKS
                  : entry.type == pnet::kProxyTypeHTTPS ? HcProxyTypeHTTPS
                                                        : HcProxyTypeHTTP;
    if (entry.username && entry.password && !m_proxyUsername && !m_proxyPassword) {
        m_proxyUsername = fnd::percentUnescape(*entry.username).value_or(*entry.username);
        m_proxyPassword = fnd::percentUnescape(*entry.password).value_or(*entry.password);
    }
}

bool HcHTTPRequest::configureProxies() {
    std::lock_guard lock(m_cancelledLock);
    if (m_isPACFileRequest || m_proxyHost || m_proxyPort != 0) {
        return true;
    }
    if (m_PACurl) {
        fetchPACFile();
        return false;
    }
    auto proxies =
        m_url ? pnet::proxiesForURL(m_url->absoluteString(), pnet::SystemProxySettings::current()) : std::nullopt;
    if (!proxies) {
        m_readStream.reset();
        failWithError(
            makeError(hcerror::kInternal, "Unable to obtain information on proxy servers needed for request"));
        return false;
    }
    if (!proxies->empty() && proxies->front().autoConfigurationURL) {
        m_PACurl = HcURL::parse(*proxies->front().autoConfigurationURL);
        if (m_PACurl) {
            fetchPACFile();
            return false;
        }
    }
    if (!proxies->empty()) {
        takeProxyEntry(proxies->front());
    }
    return true;
}

void HcHTTPRequest::fetchPACFile() {
    std::lock_guard lock(m_cancelledLock);
    std::string scheme = m_PACurl ? pnet::toLower(m_PACurl->scheme()) : std::string();
    auto keep = self();
    if (scheme == "file") {
        std::string path = fnd::percentUnescape(m_PACurl->path()).value_or(m_PACurl->path());
        double timeout = m_timeOutSeconds;
        m_PACFileReading = true;
        fnd::DispatchQueue::global()->async([keep, path, timeout] {
            auto data = readScriptFile(path, timeout);
            keep->performOnRequestLoop([keep, data] {
                std::lock_guard requestLock(keep->m_cancelledLock);
                if (!keep->m_PACFileReading) {
                    return; // torn down meanwhile
                }
                keep->m_PACFileReading = false;
                if (data) {
                    keep->runPACScript(scriptText(*data));
                }
                keep->startRequest();
            });
        });
        return;
    }
    if (scheme != "http" && scheme != "https") {
        startRequest();
        return;
    }
    auto fetch = HcHTTPRequest::requestWithURL(m_PACurl);
    fetch->m_isPACFileRequest = true;
    fetch->setTimeOutSeconds(m_timeOutSeconds);
    if (m_isSynchronous) {
        fetch->startSynchronous();
        if (!fetch->error()) {
            runPACScript(fetch->responseString());
        }
        startRequest();
        return;
    }
    m_PACFileRequest = fetch;
    fetch->setQueuePriority(fnd::OperationQueuePriority::High);
    auto done = [weak = std::weak_ptr<HcHTTPRequest>(keep), fetch] {
        if (auto request = weak.lock()) {
            request->performOnRequestLoop([request, fetch] { request->finishedDownloadingPACFile(fetch); });
        }
    };
    fetch->setCompletionBlock(done);
    fetch->setFailedBlock(done);
    fetch->startAsynchronous();
    // The waiting request holds one of the shared queue's places; the script gets its own.
    std::lock_guard connectionLock(shared().connectionLock);
    auto queue = sharedQueue();
    queue->setMaxConcurrentOperationCount(queue->maxConcurrentOperationCount() + 1);
}

void HcHTTPRequest::finishedDownloadingPACFile(const HcRequestPtr& fetch) {
    std::lock_guard lock(m_cancelledLock);
    if (m_PACFileRequest != fetch) {
        return; // torn down meanwhile
    }
    if (!fetch->error()) {
        runPACScript(fetch->responseString());
    }
    {
        std::lock_guard connectionLock(shared().connectionLock);
        auto queue = sharedQueue();
        queue->setMaxConcurrentOperationCount(queue->maxConcurrentOperationCount() - 1);
    }
    m_PACFileRequest.reset();
    startRequest();
}

void HcHTTPRequest::stopPACFetch() {
    std::lock_guard lock(m_cancelledLock);
    m_PACFileReading = false;
    if (auto fetch = std::move(m_PACFileRequest)) {
        fetch->clearDelegatesAndCancel();
        std::lock_guard connectionLock(shared().connectionLock);
        auto queue = sharedQueue();
        queue->setMaxConcurrentOperationCount(queue->maxConcurrentOperationCount() - 1);
    }
}

void HcHTTPRequest::runPACScript(const std::optional<std::string>& script) {
    if (!script || !m_url) {
        return;
    }
    auto proxies = pnet::proxiesForAutoConfigurationScript(*script, m_url->absoluteString(), m_timeOutSeconds);
    if (proxies && !proxies->empty()) {
        takeProxyEntry(proxies->front());
    }
}
