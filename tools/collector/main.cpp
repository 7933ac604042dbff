// collector: the stand-in analytics collector. See tools/collector/README.md.

#include "platform/foundation/Paths.h"
#include "tools/collector/Collector.h"
#include "tools/common/ServerProgram.h"

#include "platform/foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the command line into a CollectorConfig, then takes one of two paths: print what the
// database holds and exit, or serve uploads until told to stop. Options are applied in the order
// given, so a later one replaces an earlier one of its kind, while imprint pairs add up by key.
// The process ends with 2 for a bad command line, 1 when the database or the port cannot be
// opened, and 0 otherwise.
const char* const kUsage = "usage: collector [--port N] [--db PATH | --home-db] [--max-db-mb N]\n"
                           "                 [--fail status500|wrongtype|emptybody|refused] [--imprint KEY=VALUE]...\n"
                           "                 [--read-timeout SECONDS]\n"
                           "       collector --summary [--db PATH | --home-db]\n"
                           "Takes analytics uploads (POST /app_logs) on 127.0.0.1 (port 9098 by default, 0 for any\n"
                           "free port) until interrupted, and keeps what they hold in SQLite (in memory without a\n"
                           "database option). --max-db-mb caps the database; uploads beyond it are answered 500.\n"
                           "--read-timeout: seconds for a request's head to arrive or its body to fall silent\n"
                           "(default 10) and for an idle connection's next request (default 5).\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A whole decimal number in [0, maximum], or -1.
long long parseNumber(const char* text, long long maximum) {
    // strtoll reports overflow only through errno, which it never clears, hence the reset.
    // Trailing text shows in `end`: "80x" stops at the x and gives -1. An empty string leaves
    // `end` on the terminator with value 0, so it needs its own test.
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    return (!*text || *end || errno != 0 || value < 0 || value > maximum) ? -1 : value;
}

} // namespace

int main(int argc, char** argv) {
    collector::CollectorConfig config;
    int port = 9098;
    bool summary = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps `i` past the value so the loop does not read it as an option; null when the
        // arguments have run out. Whatever follows is taken, so "--port --summary" fails as a bad
        // number.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--port") {
            const char* value = next();
            long long number = value ? parseNumber(value, 65535) : -1;
            if (number < 0) {
                return usage();
            }
            port = static_cast<int>(number);
        } else if (arg == "--db") {
            const char* value = next();
            if (!value) {
                return usage();
            }
            config.databasePath = value;
        } else if (arg == "--home-db") {
            // The result of mkdir is not looked at, as the directory normally exists after the
            // first run.
            const std::string dir = fnd::Paths::homeDirectory() + "/collector";
            ::mkdir(dir.c_str(), 0700);
            config.databasePath = dir + "/collector.db";
        } else if (arg == "--max-db-mb") {
            const char* value = next();
            // At most 1048576 MiB, so the product below is at most 2^40 and cannot overflow. Zero
            // is refused here, unlike for the port, because in the configuration it means no cap.
            long long number = value ? parseNumber(value, 1 << 20) : -1;
            if (number <= 0) {
                return usage();
            }
            config.maxDatabaseBytes = number * 1024 * 1024;
        } else if (arg == "--read-timeout") {
            const char* value = next();
            if (!value || !tools::setReadTimeout(config.http, value)) {
                return usage();
            }
        } else if (arg == "--summary") {
            summary = true;
        } else if (arg == "--fail") {
            const char* value = next();
            // A missing value becomes the empty string, which matches no mode and so ends in the
            // usage text.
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
            // Split at the first '=': "a=b=c" gives key "a" and value "b=c". "KEY=" is accepted,
            // its empty value being the request to remove that key.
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
    tools::raiseOpenFileLimit();
    collector::Collector server(config);
    // The summary path never calls start(), so it takes no port.
    if (summary) {
        std::string problem;
        auto text = server.summary(&problem);
        if (!text) {
            std::fprintf(stderr, "collector: %s\n", problem.c_str());
            return 1;
        }
        std::fputs(text->c_str(), stdout);
        return 0;
    }
    tools::ServerProgram program; // before any thread starts
    std::string problem;
    if (!server.start(port, &problem)) {
        fnd::log("collector: " + problem);
        return 1;
    }
    program.serving();
    // The port is asked of the server, not taken from the option: with --port 0 it is known only
    // after start().
    program.line("listening on 127.0.0.1:" + std::to_string(server.port()));
    program.waitForStop();
    server.stop();
    return 0;
}
