// Load on the stand-in application server over loopback: 1, 8 and 64 clients, each on its
// own kept-alive connection, doing key requests, logins and sealed balance queries for a
// fixed time each, first on a fresh server and then with 4,096 extra sessions held that
// never log in. Prints requests per second, the median and 99th-percentile latency and the
// errors of each, and the sealed query's rate against the clear key request's (the peer:
// the cheapest request the server answers).
//
// A load generator with its own report rather than a Google Benchmark program: the
// measure is throughput and latency under concurrency, not the time of one call.
//
//     build/bench/fw_appserver_load [--seconds S] [--port N] [--clients N]
//
// --clients runs only that many clients (default: 1, 8 and 64 in turn).
// Without --port it starts build/tools/appserver/appserver --port 0 --seed-demo as a child
// (its log to /dev/null) and stops it at the end.

#include "tools/appclient/SealedClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The demo accounts; client i uses account i % 3.
constexpr std::pair<const char*, const char*> kAccounts[] = {
    { "13800138000", "demo1234" },
    { "13012345678", "demo5678" },
    { "18912345678", "demo9012" },
};

struct Figures {
    double serverCpuUs { 0 }; // the server's processor time per request (a child server only)
    double perSecond { 0 };
    double p50Ms { 0 };
    double p99Ms { 0 };
    size_t errors { 0 };
    size_t requests { 0 };
};

// One client's part: set up once, then one measured request after another until the end.
struct Work {
    std::function<bool(appcli::SealedClient&, size_t client)> setUp;
    std::function<bool(appcli::SealedClient&, size_t client)> request; // false: an error
};

// Processor time (user and system) of a process so far, in seconds; 0 when unknown.
double cpuSeconds(pid_t pid) {
    if (pid <= 0) {
        return 0;
    }
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!file) {
        return 0;
    }
    char text[1024] = {};
    size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    // The fields after the command name in parentheses; utime and stime are the 12th and
    // 13th of them.
    const char* rest = std::strrchr(text, ')');
    if (!rest || length == 0) {
        return 0;
    }
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        return 0;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Figures run(int port, pid_t server, size_t clients, double seconds, const Work& work) {
    std::vector<std::vector<double>> latencies(clients);
    std::vector<size_t> errors(clients, 0);
    std::atomic<size_t> ready { 0 };
    std::atomic<bool> go { false };
    Clock::time_point end;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            appcli::SealedClient client(port);
            bool usable = !work.setUp || work.setUp(client, i);
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            if (!usable) {
                ++errors[i];
                return;
            }
            while (Clock::now() < end) {
                auto start = Clock::now();
                bool ok = work.request(client, i);
                auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (ok) {
                    latencies[i].push_back(took);
                } else {
                    ++errors[i];
                }
            }
        });
    }
    while (ready < clients) {
        std::this_thread::yield();
    }
    double cpuBefore = cpuSeconds(server);
    auto start = Clock::now();
    end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpuSeconds(server) - cpuBefore;

    Figures figures;
    std::vector<double> all;
    for (size_t i = 0; i < clients; ++i) {
        all.insert(all.end(), latencies[i].begin(), latencies[i].end());
        figures.errors += errors[i];
    }
    std::sort(all.begin(), all.end());
    figures.requests = all.size();
    figures.perSecond = static_cast<double>(all.size()) / elapsed;
    if (!all.empty()) {
        figures.serverCpuUs = cpu * 1e6 / static_cast<double>(all.size());
        figures.p50Ms = all[all.size() / 2];
        figures.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return figures;
}

bool delivered(const nlohmann::json& reply) {
    return reply.is_object() && reply.value("mc", "") == "DELIVRD";
}

const Work kKeyRequests { nullptr, [](appcli::SealedClient& client, size_t) { return client.fetchKey(); } };

const Work kLogins {
    [](appcli::SealedClient& client, size_t) { return client.fetchKey(); },
    [](appcli::SealedClient& client, size_t i) {
        return delivered(client.sealed("100021", { { "uname", kAccounts[i % 3].first },
                                                   { "upass", kAccounts[i % 3].second },
                                                   { "token", "" },
                                                   { "mtype", "1" },
                                                   { "loginType", "1" },
                                                   { "appVersion", "v2.1.0.45" } }));
    },
};

const Work kBalances {
    [](appcli::SealedClient& client, size_t i) {
        return delivered(client.login(kAccounts[i % 3].first, kAccounts[i % 3].second));
    },
    [](appcli::SealedClient& client, size_t) { return delivered(client.sealed("200081")); },
};

// The appserver program as a child process; its port read from its first line.
class Child {
public:
    Child() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl(FW_APPSERVER_BINARY, FW_APPSERVER_BINARY, "--port", "0", "--seed-demo", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        close(fds[0]);
        std::smatch match;
        if (std::regex_match(line, match, std::regex(R"(listening on .*:(\d+))"))) {
            m_port = std::stoi(match[1]);
        }
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid { -1 };
    int m_port { 0 };
};

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int port = 0;
    std::vector<size_t> clientCounts = { 1, 8, 64 };
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--seconds") {
            seconds = std::max(0.1, std::atof(argv[i + 1]));
        } else if (option == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (option == "--clients") {
            clientCounts = { static_cast<size_t>(std::max(1, std::atoi(argv[i + 1]))) };
        }
    }
    std::unique_ptr<Child> child;
    if (port == 0) {
        child = std::make_unique<Child>();
        port = child->port();
        if (port == 0) {
            std::fprintf(stderr, "fw_appserver_load: the appserver program did not start\n");
            return 1;
        }
    }

    pid_t server = child ? child->pid() : -1;
    std::printf("%-7s %-11s %-8s %9s %8s %8s %7s %13s\n", "clients", "extra anon.", "request", "req/s", "p50 ms",
                "p99 ms", "errors", "server CPU us");
    bool aimsMet = true;
    for (size_t extra : { size_t(0), size_t(4096) }) {
        if (extra > 0) {
            appcli::SealedClient holder(port);
            for (size_t i = 0; i < extra; ++i) {
                holder.fetchKey();
            }
        }
        for (size_t clients : clientCounts) {
            Figures key = run(port, server, clients, seconds, kKeyRequests);
            Figures login = run(port, server, clients, seconds, kLogins);
            Figures sealed = run(port, server, clients, seconds, kBalances);
            for (auto [name, figures] : { std::pair { "key", key }, { "login", login }, { "balance", sealed } }) {
                std::printf("%-7zu %-11zu %-8s %9.0f %8.2f %8.2f %7zu %13.0f\n", clients, extra, name,
                            figures.perSecond, figures.p50Ms, figures.p99Ms, figures.errors, figures.serverCpuUs);
            }
            double ratio = sealed.perSecond > 0 ? key.perSecond / sealed.perSecond : 0;
            std::printf("ratio key / balance (%zu clients, %zu extra) = %.2f\n", clients, extra, ratio);
            if (clients == 64) {
                aimsMet = aimsMet && ratio > 0 && ratio <= 1.5 && sealed.p99Ms < 50 && key.errors == 0 &&
                          sealed.errors == 0 && login.errors == 0;
            }
            std::fflush(stdout);
        }
    }
    std::printf("aims (64 clients: balance within 1.5x of key, p99 under 50 ms, no errors): %s\n",
                aimsMet ? "met" : "NOT met");
    return 0;
}
