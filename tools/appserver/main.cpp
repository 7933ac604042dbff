#include "tools/appserver/AppServer.h"

#include "tools/common/HttpFront.h"
#include "tools/common/ServerProgram.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// appserver: the stand-in application server as a program. See tools/appserver/README.md.

namespace {

constexpr const char* kCodesFileName = "verification-codes";

// One line at the end of the codes file, made owner-only; never through a link, and never
// waiting: a FIFO in its place would hold the request's worker until a reader came.
void appendCode(const std::string& path, const std::string& code) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
        errno = EINVAL;
    }
    if (fd < 0) {
        fnd::log("appserver: cannot write " + path + ": " +
                 (errno == EINVAL ? "not a regular file" : std::strerror(errno)));
        return;
    }
    (void)fnd::FileManager::narrowPermissions(path, 0600); // as it lies in the home
    std::string text = code + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        fnd::log("appserver: cannot write " + path + ": " + std::strerror(errno));
    }
    close(fd);
}

} // namespace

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
        // Owner-only, like the database in it, and narrowed only as it lies in the home: a link
        // in its place is used as it is, said, and what it leads to, and everything there, are
        // left as they are.
        const std::string directory = std::filesystem::path(line.config.databasePath).parent_path().string();
        if (auto error = fnd::FileManager::createDirectory(directory)) {
            std::fprintf(stderr, "appserver: cannot make %s: %s\n", directory.c_str(), std::strerror(error->code));
            return 1;
        }
        if (auto link = fnd::FileManager::symbolicLinkOnTheWay(directory)) {
            std::fprintf(stderr,
                         "appserver: %s is a symbolic link; it is used as it is, and nothing in it is narrowed\n",
                         link->c_str());
        }
        (void)fnd::FileManager::narrowPermissions(directory, 0700);
    }
    tools::ServerProgram program; // before any thread starts

    // The program has no SMS gateway. A code is as good as a password until it is used, and
    // standard output is often a log that others can read, so the line there says only that
    // a code was sent; the code itself goes with --home-db to the owner-only file
    // "verification-codes" in the data folder, one code a line, the newest last, where a
    // developer or a script reads it. Standard output shows it only when it is a terminal:
    // the person running the server, with no codes file to read.
    std::string codesFile;
    if (line.homeDatabase) {
        codesFile = (std::filesystem::path(line.config.databasePath).parent_path() / kCodesFileName).string();
    }
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    line.config.smsSink = [codesFile, terminal, &program](const std::string& phone, const std::string& code) {
        if (terminal) {
            program.line("sms to " + phone + ": verification code " + code);
        } else if (!codesFile.empty()) {
            program.line("sms to " + phone + ": verification code sent (in " + codesFile + ")");
        } else {
            program.line("sms to " + phone +
                         ": verification code sent (shown on a terminal only; --home-db keeps a codes file)");
        }
        if (!codesFile.empty()) {
            appendCode(codesFile, code);
        }
    };

    // Opening the database (and seeding it) comes before the port is bound; a start that
    // waits there (a database another process holds locked) still leaves this line in the
    // log.
    fnd::log(std::string("appserver: starting with ") +
             (line.config.databasePath.empty() ? "the database in memory" : line.config.databasePath) +
             (line.config.seedDemo ? ", demo data when empty" : ""));
    appsrv::AppServer server(line.config);
    std::optional<fnd::Error> error;
    auto port = server.start(line.port, &error);
    if (!port) {
        fnd::log("appserver: " + (error ? error->localizedDescription : std::string("cannot start")));
        return 1;
    }
    program.serving();
    program.line("listening on " + tools::addressWithPort(line.config.host, *port));
    program.waitForStop();
    server.stop();
    return 0;
}
