/*
 * Reads the whole command line first, then sends the requests in the order given through one
 * client, so that they share its key and cookies. A login brings its own key request; otherwise a
 * key is fetched only when some code needs sealing. Replies go to standard output and errors to
 * standard error. The exit status is 0 when every request got a reply, 1 when a key or a reply is
 * missing and 2 for wrong arguments.
 */
#include "tools/appclient/SealedClient.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// appclient: try the application server's protocol by hand. See tools/appserver/README.md.

namespace {

const char* kUsage = "usage: appclient [options] [CODE [JSON]]...\n"
                     "Sends each request code with its JSON parameters (an object, default {}) and prints\n"
                     "each reply as indented JSON, opened when it is sealed. A key request comes first\n"
                     "whenever a sealed code is asked for.\n"
                     "  --host ADDRESS          server address (default 127.0.0.1)\n"
                     "  --port N                server port (default 9099)\n"
                     "  --login PHONE PASSWORD  log in after the key request\n"
                     "  --bootstrap-key K       the key that wraps the session keys (default: the application's)\n"
                     "  --no-cookie             send no cookie back, neither the session's (the server then\n"
                     "                          looks for the session by its key) nor the device's\n"
                     "example: appclient --login 13800138000 demo1234 200081 200101 '{\"type\":\"8\",...}'\n";

// Any six ASCII digits count as a code, known or not; the server is left to judge it.
bool isCode(std::string_view text) {
    if (text.size() != 6) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Returns the exit status, so that main can print the message and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "appclient: %s\n%s", message.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    appcli::SealedClient::Options options;
    std::optional<std::pair<std::string, std::string>> credentials;
    std::vector<std::pair<std::string, nlohmann::json>> requests;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it again as an
        // option. At the end of the line it gives null and leaves i alone. The argument is taken
        // whatever it looks like, even with leading dashes.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--host") {
            const char* text = value();
            if (!text) {
                return usageError("--host needs an address");
            }
            options.host = text;
        } else if (arg == "--port") {
            const char* text = value();
            char* end = nullptr;
            long port = text ? std::strtol(text, &end, 10) : -1;
            // The null test must come first, since end is still null without a text. "90x" stops
            // at the x and is refused; an empty text converts to 0 and a number too large to the
            // limit of long, so both fail the range.
            if (!text || *end != '\0' || port < 1 || port > 65535) {
                return usageError("--port needs a number from 1 to 65535");
            }
            options.port = static_cast<int>(port);
        } else if (arg == "--login") {
            // Two statements, so that the phone number is surely taken before the password. With
            // one argument left the password is null and the line is refused.
            const char* phone = value();
            const char* password = value();
            if (!phone || !password) {
                return usageError("--login needs a phone number and a password");
            }
            credentials = std::pair { phone, password };
        } else if (arg == "--bootstrap-key") {
            const char* text = value();
            if (!text) {
                return usageError("--bootstrap-key needs a key");
            }
            options.bootstrapKey = text;
        } else if (arg == "--no-cookie") {
            options.sendCookies = false;
        } else if (isCode(arg)) {
            nlohmann::json params = nlohmann::json::object();
            // Only an argument that opens with a brace belongs to the code before it: in 200081
            // 200101 '{"type":"8"}' the first code keeps the empty object and the second gets the
            // type.
            if (i + 1 < argc && argv[i + 1][0] == '{') {
                params = nlohmann::json::parse(argv[++i], nullptr, false);
                // Broken JSON does not throw but gives a value that is no object, so it is refused
                // here, before anything has been sent.
                if (!params.is_object()) {
                    return usageError("the parameters of " + std::string(arg) + " are not a JSON object");
                }
            }
            requests.emplace_back(std::string(arg), std::move(params));
        } else {
            return usageError("unknown argument " + std::string(arg));
        }
    }

    appcli::SealedClient client(options);
    // Prints one reply and tells whether to go on. It must run before the next request, because
    // the sealed flag and the transport error it reads belong to the client's latest call.
    auto show = [&](const std::string& code, const nlohmann::json& reply) {
        if (reply.is_null()) {
            std::fprintf(stderr, "appclient: %s: no reply%s%s\n", code.c_str(),
                         client.transportError().empty() ? "" : ": ", client.transportError().c_str());
            return false;
        }
        std::printf("%s %s:\n%s\n", code.c_str(), client.lastReplyWasSealed() ? "(sealed)" : "(clear)",
                    reply.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return true;
    };
    if (credentials) {
        if (!show("100021", client.login(credentials->first, credentials->second))) {
            return 1;
        }
    } else {
        // One sealed code anywhere in the list is enough: 300011 alone goes out without a key
        // request, but 300011 200081 fetches the key before both.
        bool needsKey = false;
        for (const auto& request : requests) {
            needsKey = needsKey || !appcli::SealedClient::isPlainCode(request.first);
        }
        if (needsKey && !client.fetchKey()) {
            std::fprintf(stderr, "appclient: no session key from %s:%d%s%s\n", options.host.c_str(), options.port,
                         client.transportError().empty() ? "" : ": ", client.transportError().c_str());
            return 1;
        }
    }
    for (const auto& [code, params] : requests) {
        // A key request in the list is only shown; the client goes on sealing with the key it
        // already holds.
        nlohmann::json reply = code == "100001" ? client.plain(code, params) : client.send(code, params);
        // The first request without a reply ends the run, and those after it are not sent.
        if (!show(code, reply)) {
            return 1;
        }
    }
    return 0;
}
