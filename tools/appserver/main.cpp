#include "tools/appserver/AppServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>

// appserver: the stand-in application server as a program. See tools/appserver/README.md.

int main(int argc, char** argv) {
    auto parsed = appsrv::parseCommandLine(argc, argv, [](const char* name) { return std::getenv(name); });
    if (auto* message = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "appserver: %s\n%s", message->c_str(), appsrv::usageText().c_str());
        return 2;
    }
    auto& line = std::get<appsrv::CommandLine>(parsed);
    if (line.help) {
        std::fputs(appsrv::usageText().c_str(), stdout);
        return 0;
    }
    if (line.homeDatabase) {
        // Owner-only, like the database in it.
        std::filesystem::path directory = std::filesystem::path(line.config.databasePath).parent_path();
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        if (ec) {
            std::fprintf(stderr, "appserver: cannot make %s: %s\n", directory.c_str(), ec.message().c_str());
            return 1;
        }
        chmod(directory.c_str(), 0700);
    }
    // The program has no SMS gateway: verification codes go to standard output, where
    // whoever runs the demo reads them.
    line.config.smsSink = [](const std::string& phone, const std::string& code) {
        std::printf("sms to %s: verification code %s\n", phone.c_str(), code.c_str());
        std::fflush(stdout);
    };

    // SIGINT and SIGTERM are blocked before any thread starts, so only the sigwait below
    // takes them and the server stops cleanly.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    appsrv::AppServer server(line.config);
    std::optional<fnd::Error> error;
    auto port = server.start(line.port, &error);
    if (!port) {
        std::fprintf(stderr, "appserver: %s\n", error ? error->localizedDescription.c_str() : "cannot start");
        return 1;
    }
    std::printf("listening on %s:%d\n", line.config.host.c_str(), *port);
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
