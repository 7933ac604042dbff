// Replies of the application server as the transport's dispatch receives them. The first
// byte picks the request the reply answers, the second how it travels (bit 0: in clear
// instead of sealed under the session key); the rest is the reply text. Whatever a reply
// holds, the dispatch stores, posts and shows without failing.
//
// The application runs headless on a virtual clock with no network (the server road then
// refuses to send anything), its files in a home of its own. A reply with an expired
// session key starts a re-login that would wait for the network; such inputs are passed
// over, so every input starts from the same state.

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/KQHttpRequestInternal.h"
#include "net/HcFormDataRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kSessionKey = "AQIDBAUGBwg=";
const char* const kRequestCodes[] = { "200081", "100001", "100071", "100021", "100011",
                                      "200011", "200021", "200101", "300021", "400011" };

// Kept to the very end: a window destroyed at exit would outlive the toolkit's own list
// of windows.
std::shared_ptr<ui::Window>* s_window = nullptr;

} // namespace

// The font stack keeps caches for the life of the process (and fills them from threads
// of its own); they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libpangoft2\nleak:libpango-1.0\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    auto home = std::filesystem::temp_directory_path() / ("fwfuzz-home-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    setenv("FLOWWALLET_SECRET_STORE", "file", 1);
#ifdef FW_FUZZ_RESOURCES
    setenv("FLOWWALLET_RESOURCES", FW_FUZZ_RESOURCES, 0);
#endif
    fnd::VirtualClock::install(1.4e9);
    ui::Screen::main().configure({ 375, 667 }, 2);
    ui::Application::shared().resetForTesting();
    s_window = new std::shared_ptr<ui::Window>(ui::Window::make());
    (*s_window)->makeKeyAndVisible();
    AppDelegate::shared()->setOperatorType(-1); // no network: nothing is sent
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", "9" } });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    std::string reply(reinterpret_cast<const char*>(data + 2), size - 2);
    if (reply.find("QRC:0005") != std::string::npos) {
        return 0;
    }
    std::string code = kRequestCodes[data[0] % std::size(kRequestCodes)];
    bool inClear = (data[1] & 1) != 0;

    auto http = KQHttpRequest::defaultKQHttpRequest();
    http->setDesSecretKey(kSessionKey);
    http->setIndex(0);
    kqroad::RequestTag tag;
    tag.code = code;
    std::string body = reply;
    if (!inClear && code != "100001" && code != "100071") {
        auto sealed = KQHttpRequest::sealEnvelope(reply, kSessionKey);
        if (!sealed) {
            return 0;
        }
        body = *sealed;
        tag.key = kSessionKey;
    }
    auto request = HcFormDataRequest::requestWithURL(HcURL::parse("http://127.0.0.1:9/" + code));
    request->setRawResponseData(fnd::Data(body.begin(), body.end()));
    kqroad::setTag(*request, tag);
    http->requestFinished(request);

    // Let what the reply started run out: work on the global queue, toasts, alerts.
    ui::Driver driver;
    for (int round = 0; round < 3; ++round) {
        fnd::VirtualClock::advance(4);
        fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.002);
        for (int i = 0; i < 20 && driver.currentAlert(); ++i) {
            driver.pressAlertButton(size_t(0));
        }
    }
    return 0;
}
