/*
 * Requests are turned into queued operations through a table keyed by the URL's absolute string. A
 * request adds its callbacks to the table, and the one that finds no entry also builds the
 * operation. Three closures given to that operation lead back to the table by URL and generation,
 * and a token's cancel takes the same route. Two locks are used: m_callbacksMutex for the table
 * and m_mutex for the settings. Creating an operation takes m_mutex while m_callbacksMutex is
 * held, so code must never take them in the opposite order.
 */
#include "ui/image/PicWebImageDownloader.h"

#include <algorithm>
#include <shared_mutex>

// What a requester holds: cancelling it drops that requester alone.
class PicWebImageDownloader::Token : public PicWebImageOperation {
public:
    Token(std::weak_ptr<PicWebImageDownloader> downloader, std::string url, Registration registration)
        : m_downloader(std::move(downloader)), m_url(std::move(url)), m_registration(registration) {}

    // The exchange lets only the first call through, even when threads race. The downloader is
    // held weakly, so a token outliving it cancels nothing.
    void cancel() override {
        if (m_cancelled.exchange(true)) {
            return;
        }
        if (auto downloader = m_downloader.lock()) {
            downloader->cancelRequest(m_url, m_registration.generation, m_registration.id);
        }
    }

private:
    std::weak_ptr<PicWebImageDownloader> m_downloader;
    std::string m_url;
    Registration m_registration;
    std::atomic<bool> m_cancelled { false };
};

std::shared_ptr<PicWebImageDownloader> PicWebImageDownloader::sharedDownloader() {
    static std::shared_ptr<PicWebImageDownloader> downloader = make();
    return downloader;
}

std::shared_ptr<PicWebImageDownloader> PicWebImageDownloader::make() {
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr because tokens and closures rely on weak_from_this.
    return std::shared_ptr<PicWebImageDownloader>(new PicWebImageDownloader());
}

PicWebImageDownloader::PicWebImageDownloader() : m_downloadQueue(fnd::OperationQueue::make("PicWebImageDownloader")) {
    m_downloadQueue->setMaxConcurrentOperationCount(6);
    m_httpHeaders["Accept"] = "image/*;q=0.8";
}

// By now the weak references in the closures no longer lock, so cancelling here calls no
// requester's completion.
PicWebImageDownloader::~PicWebImageDownloader() {
    m_downloadQueue->cancelAllOperations();
}

// Affects only downloads created afterwards. Fields match by exact case: "accept" would be a
// second entry beside "Accept".
void PicWebImageDownloader::setValue(const std::optional<std::string>& value, const std::string& field) {
    std::lock_guard lock(m_mutex);
    if (value) {
        m_httpHeaders[field] = *value;
    } else {
        m_httpHeaders.erase(field);
    }
}

std::optional<std::string> PicWebImageDownloader::valueForHTTPHeaderField(const std::string& field) const {
    std::lock_guard lock(m_mutex);
    auto it = m_httpHeaders.find(field);
    return it == m_httpHeaders.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void PicWebImageDownloader::setOperationClass(PicImageDownloadOperationFactory factory) {
    std::lock_guard lock(m_mutex);
    m_operationFactory = std::move(factory);
}

std::optional<pnet::UrlCredential> PicWebImageDownloader::urlCredential() const {
    std::lock_guard lock(m_mutex);
    return m_urlCredential;
}

void PicWebImageDownloader::setUrlCredential(std::optional<pnet::UrlCredential> credential) {
    std::lock_guard lock(m_mutex);
    m_urlCredential = std::move(credential);
}

void PicWebImageDownloader::setUsername(std::optional<std::string> username) {
    std::lock_guard lock(m_mutex);
    m_username = std::move(username);
}

void PicWebImageDownloader::setPassword(std::optional<std::string> password) {
    std::lock_guard lock(m_mutex);
    m_password = std::move(password);
}

void PicWebImageDownloader::setHeadersFilter(PicImageDownloadHeadersFilter filter) {
    std::lock_guard lock(m_mutex);
    m_headersFilter = std::move(filter);
}

std::shared_ptr<PicWebImageOperation>
PicWebImageDownloader::downloadImageWithURL(const std::optional<fnd::Url>& url, PicImageDownloadOptions options,
                                            PicImageDownloadProgressBlock progress,
                                            PicImageDownloadCompletionBlock completed) {
    if (!url) {
        if (completed) {
            // Runs on the caller's thread, before this method returns.
            completed(nullptr, nullptr, std::nullopt, false);
        }
        return nullptr;
    }
    std::string key = url->absoluteString();
    // The lambda runs only for the request that starts the download, so the options of a request
    // that joins a running one have no effect. Capturing by reference is sound because the lambda
    // is called before addProgressCallback returns.
    Registration registration =
        addProgressCallback(std::move(progress), std::move(completed), key,
                            [&](uint64_t generation) { return createOperation(*url, key, options, generation); });
    return std::make_shared<Token>(weak_from_this(), key, registration);
}

// Ids tell requesters apart and generations tell successive downloads of one URL apart. On a new
// downloader, two requests for the same URL get id 1 and id 2, both with generation 1. Once that
// download has finished, a third request gets id 3 and generation 2, so a late cancel from the
// first token no longer matches anything.
PicWebImageDownloader::Registration PicWebImageDownloader::addProgressCallback(
    PicImageDownloadProgressBlock progress, PicImageDownloadCompletionBlock completed, const std::string& url,
    const std::function<std::shared_ptr<PicWebImageDownloaderOperation>(uint64_t)>& create) {
    Registration registration {};
    {
        std::unique_lock lock(m_callbacksMutex);
        auto it = m_urlCallbacks.find(url);
        bool first = it == m_urlCallbacks.end();
        if (first) {
            it = m_urlCallbacks.emplace(url, UrlDownload {}).first;
            it->second.generation = m_nextGeneration++;
        }
        registration.id = m_nextId++;
        registration.generation = it->second.generation;
        it->second.callbacks.push_back({ registration.id, std::move(progress), std::move(completed) });
        if (first) {
            // The table is still locked here and the mutex is not recursive, so nothing called
            // while creating the operation may invoke its callbacks on this thread or request
            // another download.
            it->second.operation = create(registration.generation);
        }
    }
    return registration;
}

std::shared_ptr<PicWebImageDownloaderOperation> PicWebImageDownloader::createOperation(const fnd::Url& url,
                                                                                       const std::string& key,
                                                                                       PicImageDownloadOptions options,
                                                                                       uint64_t generation) {
    double timeout = m_downloadTimeout == 0 ? 15.0 : m_downloadTimeout.load();
    pnet::UrlRequest request(url,
                             (options & PicImageDownloadUseURLCache)
                                 ? pnet::UrlRequestCachePolicy::UseProtocolCachePolicy
                                 : pnet::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData,
                             timeout);
    request.setTimeoutInterval(timeout);
    request.setHttpShouldHandleCookies((options & PicImageDownloadHandleCookies) != 0);
    request.setHttpShouldUsePipelining(true);
    PicImageDownloadOperationFactory factory;
    std::optional<pnet::UrlCredential> credential;
    {
        std::lock_guard lock(m_mutex);
        // The filter's result replaces the whole header set, so a field it leaves out is not sent.
        // It runs with both locks held and must not call back into this downloader's settings or
        // requests.
        PicHTTPHeaders headers = m_headersFilter ? m_headersFilter(url, m_httpHeaders) : m_httpHeaders;
        for (const auto& [field, value] : headers) {
            request.setValue(value, field);
        }
        factory = m_operationFactory;
        // An explicit credential wins over the user name and password, which count only when both
        // are set.
        if (m_urlCredential) {
            credential = m_urlCredential;
        } else if (m_username && m_password) {
            credential =
                pnet::UrlCredential::withUser(*m_username, *m_password, pnet::UrlCredentialPersistence::ForSession);
        }
    }

    // The closures hold the downloader weakly, since a strong reference would keep it alive
    // through its own queue's operations.
    std::weak_ptr<PicWebImageDownloader> weak = weak_from_this();
    auto progress = [weak, key, generation](int64_t received, int64_t expected) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Listeners are copied under the shared lock and posted after it is released. A report
        // already posted still reaches a requester who cancels in the meantime.
        std::vector<PicImageDownloadProgressBlock> listeners;
        {
            std::shared_lock lock(self->m_callbacksMutex);
            auto it = self->m_urlCallbacks.find(key);
            if (it != self->m_urlCallbacks.end() && it->second.generation == generation) {
                for (const auto& entry : it->second.callbacks) {
                    listeners.push_back(entry.progress);
                }
            }
        }
        for (auto& listener : listeners) {
            if (listener) {
                fnd::DispatchQueue::main()->async([listener, received, expected] { listener(received, expected); });
            }
        }
    };
    auto completed = [weak, key, generation](std::shared_ptr<ui::Image> image, std::shared_ptr<const fnd::Data> data,
                                             std::optional<fnd::Error> error, bool finished) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::vector<PicImageDownloadCompletionBlock> listeners;
        {
            // An exclusive lock, because the entry may be erased. With finished false the entry
            // stays, so the same listeners hear later calls too.
            std::unique_lock lock(self->m_callbacksMutex);
            auto it = self->m_urlCallbacks.find(key);
            if (it != self->m_urlCallbacks.end() && it->second.generation == generation) {
                for (const auto& entry : it->second.callbacks) {
                    listeners.push_back(entry.completed);
                }
                if (finished) {
                    self->m_urlCallbacks.erase(it);
                }
            }
        }
        // Called without the lock and after the erase, so a listener may cancel or request the
        // same URL again; after a finished download, that request starts a new one.
        for (auto& listener : listeners) {
            if (listener) {
                listener(image, data, error, finished);
            }
        }
    };
    // Drops the entry without telling its requesters. After cancelRequest the entry is already
    // gone, and the generation check spares a newer download.
    auto cancelled = [weak, key, generation] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::unique_lock lock(self->m_callbacksMutex);
        auto it = self->m_urlCallbacks.find(key);
        if (it != self->m_urlCallbacks.end() && it->second.generation == generation) {
            self->m_urlCallbacks.erase(it);
        }
    };

    auto operation =
        factory ? factory(request, options, progress, completed, cancelled)
                : PicWebImageDownloaderOperation::initWithRequest(request, options, progress, completed, cancelled);
    operation->setShouldDecompressImages(m_shouldDecompressImages);
    operation->setDownloadTimeLimit(m_downloadTimeLimit > 0 ? m_downloadTimeLimit.load() : kDefaultDownloadTimeLimit);
    operation->setCredential(credential);
    // High wins when both flags are set.
    if (options & PicImageDownloadHighPriority) {
        operation->setQueuePriority(fnd::OperationQueuePriority::High);
    } else if (options & PicImageDownloadLowPriority) {
        operation->setQueuePriority(fnd::OperationQueuePriority::Low);
    }
    m_downloadQueue->addOperation(operation);
    if (m_executionOrder == PicImageDownloadLIFO) {
        std::lock_guard lock(m_mutex);
        if (auto last = m_lastAddedOperation.lock()) {
            // The earlier operation is made to wait for the newer one. With A, B and C added in
            // turn, A depends on B and B on C, so those still waiting run C, B, A.
            last->addDependency(operation);
        }
        m_lastAddedOperation = operation;
    }
    return operation;
}

void PicWebImageDownloader::cancelRequest(const std::string& url, uint64_t generation, uint64_t id) {
    std::shared_ptr<PicWebImageDownloaderOperation> abandoned;
    {
        std::unique_lock lock(m_callbacksMutex);
        auto it = m_urlCallbacks.find(url);
        if (it == m_urlCallbacks.end() || it->second.generation != generation) {
            return;
        }
        auto& callbacks = it->second.callbacks;
        callbacks.erase(std::remove_if(callbacks.begin(), callbacks.end(),
                                       [id](const CallbackEntry& entry) { return entry.id == id; }),
                        callbacks.end());
        if (callbacks.empty()) {
            // The table holds the operation weakly, so this is null if it no longer exists.
            abandoned = it->second.operation.lock();
            m_urlCallbacks.erase(it);
        }
    }
    if (abandoned) {
        // Cancelled outside the lock, because the operation may call its cancel closure at once,
        // and that closure locks the same mutex. The entry is erased first, so a new request for
        // the URL starts afresh instead of joining a dying download.
        abandoned->cancel();
    }
}
