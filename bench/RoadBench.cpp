// One encrypted round trip of the server road against a plain HTTP POST of the same body
// to the same server. Ours: an operation builds its JSON, the transport keeps it as the
// last request, escapes and encrypts it, posts it, opens the sealed reply and dispatches
// it to its notification. The peer: the HTTP client alone posting the already sealed form
// body to the same address, waiting for the reply and reading its body. Both run against the stand-in
// application server in this process, with persistent connections off as the transport
// asks, and wait on the main run loop.

#include "bench/BenchRatio.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/KQServerInterface.h"
#include "net/HcFormDataRequest.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tools/appserver/AppServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

struct Road {
    appsrv::AppServer server { config() };
    int port { 0 };
    std::string url;
    std::string sealedParam; // the activity request, sealed under the session key

    static appsrv::AppServerConfig config() {
        appsrv::AppServerConfig c;
        c.seedDemo = true;
        c.keyLifetimeSeconds = 1e9;
        return c;
    }

    Road() {
        port = server.start(0).value_or(0);
        KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(port) } });
        auto http = KQHttpRequest::defaultKQHttpRequest();
        KQServerInterface::getDesSecretKey();
        fnd::RunLoop::main().runUntil([&] { return !http->desSecretKey().empty(); }, 10);
        url = KQServerInterface::getIpPortInfo() + "400011";
        nlohmann::json body {
            { "code", "400011" }, { "type", "2" }, { "ispCx", "1" }, { "curPage", "1" }, { "pageSize", "10" }
        };
        sealedParam = KQHttpRequest::sealEnvelope(KQHttpRequest::toJsonString(body), http->desSecretKey()).value_or("");
    }
};

Road& road() {
    static Road* instance = new Road();
    return *instance;
}

class Waiter : public HcHTTPRequestDelegate {
public:
    // Reads the reply as any client of a POST does (a compressed one is inflated here, as
    // it is for the road).
    void requestFinished(const HcRequestPtr& request) override {
        auto body = request->responseData();
        ok = request->responseStatusCode() == 200 && body && !body->empty();
        done = true;
    }
    void requestFailed(const HcRequestPtr&) override { done = true; }
    bool done { false };
    bool ok { false };
};

// One exchange each; out of line, so that an instruction count under callgrind
// (--toggle-collect) can take each side alone, without the server's set-up.
[[gnu::noinline]] bool roundTrip(const size_t& answers) {
    size_t before = answers;
    KQServerInterface::queryActivity("2", "1", "1", "10");
    return fnd::RunLoop::main().runUntil([&] { return answers > before; }, 10);
}

[[gnu::noinline]] bool plainPost(const std::optional<HcURL>& url, const std::string& sealedParam) {
    auto waiter = std::make_shared<Waiter>();
    auto request = HcFormDataRequest::requestWithURL(url);
    request->setShouldAttemptPersistentConnection(false);
    request->setRequestMethod("POST");
    request->addPostValue(sealedParam, "param", HcFieldLogging::Secret);
    request->setDelegate(waiter);
    request->startAsynchronous();
    return fnd::RunLoop::main().runUntil([&] { return waiter->done; }, 10) && waiter->ok;
}

void BM_EncryptedRoundTrip(benchmark::State& state) {
    Road& r = road();
    if (r.sealedParam.empty()) {
        state.SkipWithError("no session key");
        return;
    }
    size_t answers = 0;
    auto token = fnd::NotificationCenter::defaultCenter().addObserver("notification_login_success_400010", nullptr,
                                                                      [&](const fnd::Notification&) { ++answers; });
    for (auto _ : state) {
        if (!roundTrip(answers)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    fnd::NotificationCenter::defaultCenter().removeObserver(token);
}

void BM_PlainPostOfTheSameBody(benchmark::State& state) {
    Road& r = road();
    auto url = HcURL::parse(r.url);
    for (auto _ : state) {
        if (!plainPost(url, r.sealedParam)) {
            state.SkipWithError("the post failed");
            break;
        }
    }
}

BENCHMARK(BM_EncryptedRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainPostOfTheSameBody)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    std::string home = std::filesystem::temp_directory_path() / ("fwbench-road-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    setenv("FLOWWALLET_SECRET_STORE", "file", 1);
    int status = benchratio::runWithRatios(
        argc, argv, { { "BM_EncryptedRoundTrip/real_time", "BM_PlainPostOfTheSameBody/real_time" } });
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    std::_Exit(status); // the server and the HTTP client's threads live to the end
}
