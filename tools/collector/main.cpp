// collector: the stand-in analytics collector.
//   collector [--port N] [--db PATH | --home-db] [--fail MODE] [--imprint KEY=VALUE]...
//   collector --summary [--db PATH | --home-db]
// MODE is one of status500, wrongtype, emptybody, refused. Listens on 127.0.0.1 (port 9098
// by default, 0 for any free port) until interrupted.

#include "platform/foundation/Paths.h"
#include "tools/collector/Collector.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onStop(int) {
    g_stop = 1;
}

int usage() {
    std::fprintf(stderr, "usage: collector [--port N] [--db PATH | --home-db] [--fail status500|wrongtype|emptybody|"
                         "refused] [--imprint KEY=VALUE]...\n       collector --summary [--db PATH | --home-db]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    collector::CollectorConfig config;
    int port = 9098;
    bool summary = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--port") {
            const char* value = next();
            if (!value) {
                return usage();
            }
            port = std::atoi(value);
        } else if (arg == "--db") {
            const char* value = next();
            if (!value) {
                return usage();
            }
            config.databasePath = value;
        } else if (arg == "--home-db") {
            const std::string dir = fnd::Paths::homeDirectory() + "/collector";
            ::mkdir(dir.c_str(), 0700);
            config.databasePath = dir + "/collector.db";
        } else if (arg == "--summary") {
            summary = true;
        } else if (arg == "--fail") {
            const char* value = next();
            const std::string mode = value ? value : "";
            if (mode == "status500") {
                config.failure = collector::FailureMode::Status500;
            } else if (mode == "wrongtype") {
                config.failure = collector::FailureMode::WrongType;
            } else if (mode == "emptybody") {
                config.failure = collector::FailureMode::EmptyBody;
            } else if (mode == "refused") {
                config.failure = collector::FailureMode::RefusedCode;
            } else {
                return usage();
            }
        } else if (arg == "--imprint") {
            const char* value = next();
            const char* eq = value ? std::strchr(value, '=') : nullptr;
            if (!eq) {
                return usage();
            }
            config.imprint[std::string(value, eq)] = eq + 1;
        } else {
            return usage();
        }
    }
    ::umask(077); // the database is the owner's only
    collector::Collector server(config);
    if (summary) {
        std::fputs(server.summary().c_str(), stdout);
        return 0;
    }
    if (!server.start(port)) {
        std::fprintf(stderr, "collector: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", server.port());
    std::fflush(stdout);
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    while (!g_stop) {
        ::pause();
    }
    server.stop();
    return 0;
}
