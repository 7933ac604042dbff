/*
 * Turns the command line and one environment variable into the options of a token service and a
 * forward proxy, runs both in one process, and stops them when asked. Options are parsed in full
 * before anything binds, so a bad one ends the program with code 2 and no port opened. The proxy
 * must start first, because the token service hands out the proxy's port in its granted answers.
 * Both services write their log lines through one sink that refers to the program object in main.
 * A service that cannot start ends the run with code 1.
 */
#include "tools/carrierpeer/CarrierPeer.h"

#include "tools/common/ServerProgram.h"

#include "platform/foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

// carrierpeer: the stand-in carrier token service and forward proxy on 127.0.0.1 until
// SIGINT or SIGTERM. The secret comes from the environment, never the command line (where
// every user of the machine could read it).
namespace {

// Goes to stdout for --help and to stderr after a bad option. The mode words here must be kept in
// step with the two maps in main, which decide what is accepted.
const char* kUsage = "usage: carrierpeer [options]\n"
                     "  --token-port N        token service port (default 0: any free port)\n"
                     "  --proxy-port N        forward proxy port (default 0: any free port)\n"
                     "  --app-key K           the appId the token service expects (default: any)\n"
                     "  --app-sign A          the appSign it expects (default: any)\n"
                     "  --card C              the card the proxy expects after \"MToken1/\" (default: any digits)\n"
                     "  --token-mode M        grant (default), refuse, error (500), not-json, silent\n"
                     "  --proxy-mode M        portal (default), 502, 403, 407 (asks for credentials)\n"
                     "  --read-timeout S      seconds for a request's head to arrive or its body to fall silent,\n"
                     "                        and for an idle connection's next request (default: 10 and 5 for\n"
                     "                        the token service, 5 for the proxy)\n"
                     "  --help                this text\n"
                     "environment: FW_CARRIERPEER_SECRET  the carrier secret that decrypts and signs\n";

// Takes the whole text as a decimal number or fails, leaving `port` untouched: "8080" gives 8080,
// while "", "80a" and "65536" are refused. A number too big for long comes back from strtol as its
// limit, so the range check refuses that too. 0 passes and means any free port.
bool parsePort(const char* text, int& port) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 0 || value > 65535) {
        return false;
    }
    port = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    tools::ServerProgram program; // before any thread starts
    // The sink holds a reference, so `program` must outlive both services; being declared first,
    // it is destroyed last.
    carrierpeer::LogSink log = [&program](const std::string& line) { program.line(line); };
    carrierpeer::TokenServiceOptions token;
    carrierpeer::ForwardProxyOptions proxy;
    token.log = log;
    proxy.log = log;
    const std::map<std::string, carrierpeer::TokenMode> tokenModes = {
        { "grant", carrierpeer::TokenMode::Grant },       { "refuse", carrierpeer::TokenMode::Refuse },
        { "error", carrierpeer::TokenMode::ServerError }, { "not-json", carrierpeer::TokenMode::NotJson },
        { "silent", carrierpeer::TokenMode::Silent },
    };
    const std::map<std::string, carrierpeer::ProxyMode> proxyModes = {
        { "portal", carrierpeer::ProxyMode::Portal },
        { "502", carrierpeer::ProxyMode::BadGateway },
        { "403", carrierpeer::ProxyMode::Forbidden },
        { "407", carrierpeer::ProxyMode::CredentialsNeeded },
    };
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Tested before the check for a value, since it is the one option that takes none.
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "carrierpeer: %s needs a value\n%s", option.c_str(), kUsage);
            return 2;
        }
        // Whatever follows an option is its value, even a text starting with "--". An option given
        // twice keeps the last value.
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--token-port") {
            ok = parsePort(value, token.port);
        } else if (option == "--proxy-port") {
            ok = parsePort(value, proxy.port);
        } else if (option == "--app-key") {
            token.appKey = value;
        } else if (option == "--app-sign") {
            token.appSign = value;
        } else if (option == "--card") {
            proxy.card = value;
        } else if (option == "--token-mode" && tokenModes.count(value)) {
            token.mode = tokenModes.at(value);
        } else if (option == "--proxy-mode" && proxyModes.count(value)) {
            proxy.mode = proxyModes.at(value);
        } else if (option == "--read-timeout") {
            ok = tools::setReadTimeout(token.http, value) && tools::setReadTimeout(proxy.http, value);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "carrierpeer: bad option %s %s\n%s", option.c_str(), value, kUsage);
            return 2;
        }
    }
    if (const char* secret = std::getenv("FW_CARRIERPEER_SECRET")) {
        token.secret = secret;
    }
    // An unset and an empty variable are treated alike. This only warns, as the proxy uses no
    // secret and the token service reads it only in grant mode.
    if (token.secret.empty()) {
        std::fprintf(stderr, "carrierpeer: FW_CARRIERPEER_SECRET is not set; every token request will be refused\n");
    }

    tools::raiseOpenFileLimit();
    std::string problem;
    carrierpeer::ForwardProxy forwardProxy(proxy);
    if (!forwardProxy.start(&problem)) {
        fnd::log("carrierpeer: the forward proxy " + problem);
        return 1;
    }
    // The port actually bound, not the one asked for: with --proxy-port 0 and a system choice of
    // 40123, granted answers carry "40123". It must be set before the next line, which copies the
    // options.
    token.proxyPort = std::to_string(forwardProxy.port());
    carrierpeer::TokenService tokenService(token);
    if (!tokenService.start(&problem)) {
        fnd::log("carrierpeer: the token service " + problem);
        // The running proxy is stopped by its destructor on this return.
        return 1;
    }
    program.serving();
    log("carrierpeer: token service on 127.0.0.1:" + std::to_string(tokenService.port()) +
        ", forward proxy on 127.0.0.1:" + std::to_string(forwardProxy.port()));
    program.waitForStop();
    // Together: each may go on sending what it has made for a second, and the two seconds
    // are the same one.
    std::thread tokenStop([&tokenService] { tokenService.stop(); });
    forwardProxy.stop();
    // The join must come before main returns: the thread uses `tokenService`, and destroying a
    // joinable std::thread terminates the program. The destructors call stop() again, which finds
    // no front left to stop.
    tokenStop.join();
    return 0;
}
