// objectstore: the stand-in object store for the storage client and the application's
// avatar transfer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/objectstore/ObjectStore.h"

#include "tools/common/HttpFront.h"
#include "tools/common/ServerProgram.h"

#include "platform/foundation/Log.h"

namespace {

// Turns environment variables and command-line options into one ObjectStoreOptions, then runs the
// store until it is told to stop. The two environment lists are read before the arguments and both
// write into the same key maps, so an option with a known ID replaces the secret from the
// environment. Bad input prints a message to stderr and ends the process with status 2, a store
// that cannot start gives 1, and --help prints the usage text to stdout and gives 0.
void usage(FILE* to = stderr) {
    std::fprintf(to, "usage: objectstore [--port N] [--host ADDRESS] [--data DIR] [--key ID:SECRET]...\n"
                     "                   [--avatar-key ID:SECRET:BUCKET/FOLDER]... [--domain NAME] [--bucket NAME]\n"
                     "                   [--clock-offset SECONDS] [--max-skew SECONDS] [--dns-ttl SECONDS]\n"
                     "                   [--read-timeout SECONDS]\n"
                     "Serves buckets and objects from DIR (default ./objectstore-data) on 127.0.0.1.\n"
                     "Requests must be signed with one of the keys; keys also come from\n"
                     "FW_OBJECTSTORE_KEYS (ID:SECRET,ID:SECRET), so no secret needs to be on the command line.\n"
                     "An avatar key (also from FW_OBJECTSTORE_AVATAR_KEYS, ID:SECRET:BUCKET/FOLDER,...) may only\n"
                     "put FOLDER/<MD5 of the bytes>.png into BUCKET, never in the place of other bytes, and\n"
                     "read the objects under FOLDER/; what it puts must be a PNG or JPEG picture of at most\n"
                     "2 MiB, and an address puts 60 an hour at most.\n"
                     "A request for a host other than DOMAIN or <bucket>.DOMAIN addresses --bucket.\n"
                     "--read-timeout: seconds for a request's head to arrive or its body to fall silent\n"
                     "(default 30) and for an idle connection's next request (default 5).\n");
}

void addKey(ObjectStoreOptions& options, const std::string& pair) {
    // The split is at the first colon, so the secret may hold more of them: id:a:b gives the ID id
    // and the secret a:b. An ID given twice keeps the later secret.
    auto colon = pair.find(':');
    if (colon == std::string::npos || colon == 0) {
        std::fprintf(stderr, "objectstore: a key is ID:SECRET\n");
        std::exit(2);
    }
    options.keys[pair.substr(0, colon)] = pair.substr(colon + 1);
}

// ID:SECRET:BUCKET/FOLDER (the secret may hold colons; the store checks the parts).
void addAvatarKey(ObjectStoreOptions& options, const std::string& text) {
    // The ID ends at the first colon and the secret at the last one. With id:a:b:pics/u/x the
    // colons used are at 2 and 6 and the slash at 11, which gives the secret a:b, the bucket pics
    // and the folder u/x. Looking for the slash from the last colon on keeps one inside the secret
    // from being taken for the separator.
    auto first = text.find(':');
    auto last = text.rfind(':');
    auto slash = last == std::string::npos ? std::string::npos : text.find('/', last);
    if (first == std::string::npos || first == 0 || last == first || slash == std::string::npos) {
        std::fprintf(stderr, "objectstore: an avatar key is ID:SECRET:BUCKET/FOLDER\n");
        std::exit(2);
    }
    options.avatarKeys[text.substr(0, first)] = { text.substr(first + 1, last - first - 1),
                                                  text.substr(last + 1, slash - last - 1), text.substr(slash + 1) };
}

// Calls `add` with each item of a comma-separated list (empty items skipped).
void eachListed(const std::string& list, const std::function<void(const std::string&)>& add) {
    // A start equal to the size is still a valid position for substr, so a trailing comma gives
    // one last empty item, which is skipped. Commas cannot be escaped, so a secret that holds one
    // has to come from an option.
    for (size_t start = 0; start <= list.size();) {
        auto comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) {
            add(item);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    ObjectStoreOptions options;
    options.dataDirectory = "objectstore-data";
    if (const char* keys = std::getenv("FW_OBJECTSTORE_KEYS")) {
        eachListed(keys, [&](const std::string& pair) { addKey(options, pair); });
    }
    if (const char* keys = std::getenv("FW_OBJECTSTORE_AVATAR_KEYS")) {
        eachListed(keys, [&](const std::string& key) { addAvatarKey(options, key); });
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the current option and moves i on to it, so the loop does not
        // read the value as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help") {
            usage(stdout);
            return 0;
        }
        if (arg == "--port") {
            std::string text = value();
            char* end = nullptr;
            long port = std::strtol(text.c_str(), &end, 10);
            // strtol stops at the first character that is not part of a number, so 80x leaves end
            // at x and is refused; an empty text leaves end at its terminator and needs its own
            // test. Port 0 is accepted.
            if (text.empty() || *end || port < 0 || port > 65535) {
                usage();
                return 2;
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--host") {
            options.host = value();
        } else if (arg == "--data") {
            options.dataDirectory = value();
        } else if (arg == "--key") {
            addKey(options, value());
        } else if (arg == "--avatar-key") {
            addAvatarKey(options, value());
        } else if (arg == "--domain") {
            options.domain = value();
        } else if (arg == "--bucket") {
            options.boundBucket = value();
        } else if (arg == "--clock-offset") {
            options.clockOffsetSeconds = std::atof(value().c_str());
        } else if (arg == "--max-skew") {
            options.maxSkewSeconds = std::atof(value().c_str());
        } else if (arg == "--dns-ttl") {
            options.dnsTtlSeconds = std::atoll(value().c_str());
        } else if (arg == "--read-timeout") {
            if (!tools::setReadTimeout(options.http, value())) {
                usage();
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    if (options.keys.empty() && options.avatarKeys.empty()) {
        std::fprintf(stderr, "objectstore: no access key configured (--key or FW_OBJECTSTORE_KEYS)\n");
        return 2;
    }
    // Set before the store starts, so that files the process creates from here on are closed to
    // group and others: one asked for with mode 0666 gets 0600.
    umask(077);
    tools::raiseOpenFileLimit();
    tools::ServerProgram program; // before any thread starts
    ObjectStore store(options);
    std::string problem;
    if (!store.start(&problem)) {
        fnd::log("objectstore: " + problem);
        return 1;
    }
    program.serving();
    // The port is read back from the store after the start, not from the options.
    program.line("listening on " + tools::addressWithPort(options.host, store.port()));
    program.waitForStop();
    store.stop();
    return 0;
}
