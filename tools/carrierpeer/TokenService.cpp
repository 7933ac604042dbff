#include "tools/carrierpeer/CarrierPeer.h"

#include "carrier/codec/FGAPIUtil_dd.h"
#include "carrier/codec/FGEncryptorXXTEA_dd.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/UrlEscape.h"
#include "tools/common/Text.h"
#include "tools/common/WorkerPool.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// Design notes:
//  1. The service answers one path, POST "/api/server/getToken.do", on the tools' common
//     front; any other path or method is refused from its head. It reads the form body
//     itself, up to its own cap (not the server library's parameter map, whose form cap is
//     smaller), because the field order is part of what it checks.
//  2. A request is granted only when every check holds: the six fields in their order,
//     the fixed values, the key, the signature over the fields and the parameters
//     decrypted from "paras"; the first check that fails is the refusal's reason.
//  3. Handlers touch the shared counters under one mutex and do no other work under it;
//     a silent answer waits on a condition that stop() wakes, so stopping never hangs.
namespace carrierpeer {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kTokenPath = "/api/server/getToken.do";
constexpr size_t kMaxBodyBytes = 16 * 1024;

// "a=1&b=2" into its pairs, in order, unescaped; nothing when an escape is broken.
std::optional<Pairs> splitForm(const std::string& text) {
    Pairs pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string piece = text.substr(start, end - start);
        size_t equals = piece.find('=');
        auto name = fnd::percentUnescape(piece.substr(0, equals));
        auto value = fnd::percentUnescape(equals == std::string::npos ? "" : piece.substr(equals + 1));
        if (!name || !value) {
            return std::nullopt;
        }
        pairs.emplace_back(*name, *value);
        start = end + 1;
    }
    return pairs;
}

bool namesAre(const Pairs& pairs, std::initializer_list<const char*> names) {
    if (pairs.size() != names.size()) {
        return false;
    }
    size_t i = 0;
    for (const char* name : names) {
        if (pairs[i++].first != name) {
            return false;
        }
    }
    return true;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

tools::HttpLimits tokenServiceHttpLimits() {
    tools::HttpLimits limits;
    limits.maxBodyBytes = kMaxBodyBytes;
    limits.maxHeadBytes = 8 * 1024;
    limits.maxHeaderCount = 32;
    limits.keepAliveMaxRequests = 100;
    limits.workers = tools::WorkerPool::threadsForCores(1, 4, 32);
    return limits;
}

struct TokenService::Impl {
    TokenServiceOptions options;
    std::unique_ptr<tools::HttpFront> front;
    int port { 0 };

    mutable std::mutex mutex; // guards the fields below
    TokenServiceStats stats;
    TokenMode mode;
    bool stopping { false };
    std::condition_variable wake;

    explicit Impl(TokenServiceOptions o) : options(std::move(o)), mode(options.mode) {}

    void log(const std::string& line) const {
        if (options.log) {
            options.log("carrierpeer token: " + line);
        }
    }

    // The refusal reason, or nothing when the request is good; `mobile` gets the number.
    std::optional<std::string> check(const std::string& body, std::string& mobile) const {
        auto fields = splitForm(body);
        if (!fields || !namesAre(*fields, { "appId", "clientType", "format", "version", "paras", "sign" })) {
            return "the fields are not appId, clientType, format, version, paras, sign in this order";
        }
        const std::string& appId = (*fields)[0].second;
        const std::string& paras = (*fields)[4].second;
        const std::string& sign = (*fields)[5].second;
        if ((*fields)[1].second != "2" || (*fields)[2].second != "json" || (*fields)[3].second != "v1.0") {
            return "clientType, format or version";
        }
        if (!options.appKey.empty() && appId != options.appKey) {
            return "unknown appId";
        }
        std::string expected = upper(FGAPIUtil_dd::fg_hmac_sha1(appId + "2" + "json" + "v1.0" + paras, options.secret));
        if (!tools::constantTimeEquals(sign, expected)) {
            return "sign";
        }
        auto plain = FGEncryptorXXTEA_dd::fg_XXTEADEncryptStr(paras, options.secret);
        auto parameters = plain ? splitForm(*plain) : std::nullopt;
        if (!parameters || !namesAre(*parameters, { "clientId", "mobile", "proxyType", "appSign" })) {
            return "paras";
        }
        if ((*parameters)[0].second != appId || (*parameters)[2].second != "1") {
            return "clientId or proxyType";
        }
        if (!options.appSign.empty() && (*parameters)[3].second != options.appSign) {
            return "appSign";
        }
        if (!isDigits((*parameters)[1].second)) {
            return "mobile";
        }
        mobile = (*parameters)[1].second;
        return std::nullopt;
    }

    void answer(const std::string& form, httplib::Response& response) {
        TokenMode current;
        {
            std::lock_guard lock(mutex);
            ++stats.requests;
            current = mode;
        }
        switch (current) {
        case TokenMode::ServerError:
            response.status = 500;
            response.set_content("<html><body>500 Internal Server Error</body></html>", "text/html");
            log("POST " + std::string(kTokenPath) + " 500 (as asked)");
            return;
        case TokenMode::NotJson:
            response.set_content("<html><body>maintenance</body></html>", "text/html");
            log("POST " + std::string(kTokenPath) + " 200 no JSON (as asked)");
            return;
        case TokenMode::Silent: {
            log("POST " + std::string(kTokenPath) + " no answer (as asked)");
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::duration<double>(options.silentSeconds), [&] { return stopping; });
            response.status = 503;
            return;
        }
        case TokenMode::Refuse:
        case TokenMode::Grant:
            break;
        }
        std::string mobile;
        std::optional<std::string> refusal =
            current == TokenMode::Refuse ? std::optional<std::string>("refused (as asked)") : check(form, mobile);
        nlohmann::json body = { { "port", "" }, { "token", "" }, { "msg", "" }, { "extra", "" }, { "result", 0 } };
        if (refusal) {
            body["msg"] = "refused: " + *refusal;
            body["result"] = 1001;
        } else {
            auto random = pcrypto::randomBytes(16);
            body["token"] = random ? fnd::hexString(*random) : std::string("0");
            body["port"] = options.proxyPort;
            body["msg"] = "success";
        }
        {
            std::lock_guard lock(mutex);
            if (refusal) {
                ++stats.refused;
                stats.lastRefusal = *refusal;
            } else {
                ++stats.granted;
                stats.lastMobile = mobile;
            }
        }
        response.set_content(body.dump(), "application/json");
        log("POST " + std::string(kTokenPath) + " 200 " + (refusal ? "refused: " + *refusal : "granted"));
    }
};

TokenService::TokenService(TokenServiceOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

TokenService::~TokenService() {
    stop();
}

bool TokenService::start(std::string* problem) {
    Impl& impl = *m_impl;
    if (impl.front) {
        return true;
    }
    auto front = std::make_unique<tools::HttpFront>(impl.options.http);
    const size_t maxBody = impl.options.http.maxBodyBytes;
    front->routes().Post(kTokenPath, [&impl, maxBody](const httplib::Request&, httplib::Response& response,
                                                      const httplib::ContentReader& reader) {
        std::string body;
        bool whole = reader([&](const char* data, size_t length) {
            body.append(data, length);
            return body.size() <= maxBody;
        });
        if (!whole || body.size() > maxBody) {
            response.status = 413;
            impl.log("POST " + std::string(kTokenPath) + " 413");
            return;
        }
        impl.answer(body, response);
    });
    // Nothing but the token request is read: other paths and methods are refused from
    // their heads, and only the status is logged (a path can carry anything).
    front->setHeadCheck([&impl](const tools::HttpHead& head) -> std::optional<tools::HttpReply> {
        if (head.path != kTokenPath) {
            impl.log(tools::printable(head.method) + " (another path) 404");
            return tools::HttpReply { 404, {}, {} };
        }
        if (head.method != "POST") {
            impl.log(tools::printable(head.method) + " " + kTokenPath + " 405");
            return tools::HttpReply { 405, {}, {} };
        }
        return std::nullopt;
    });
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = false;
    }
    if (auto failed = front->start("127.0.0.1", impl.options.port)) {
        if (problem) {
            *problem = *failed;
        }
        return false;
    }
    impl.port = front->port();
    impl.front = std::move(front);
    return true;
}

void TokenService::stop() {
    Impl& impl = *m_impl;
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
    }
    impl.wake.notify_all();
    if (impl.front) {
        impl.front->stop();
        impl.front.reset();
    }
}

int TokenService::port() const {
    return m_impl->port;
}

TokenServiceStats TokenService::stats() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->stats;
}

void TokenService::setMode(TokenMode mode) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->mode = mode;
}

} // namespace carrierpeer
