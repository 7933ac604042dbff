// Load on the stand-in application server over loopback: 1, 8 and 64 clients, each on its
// own kept-alive connection, doing key requests, logins and sealed balance queries for a
// fixed time each, first on a fresh server and then with 4,096 extra sessions held that
// never log in. Prints requests per second, the median and 99th-percentile latency, the
// errors and the server's processor time per request of each, and the sealed query's rate
// against the clear key request's (the peer: the cheapest request the server answers).
//
// The three kinds take turns in slices of a second or two, so that a burst of other work
// on the machine weighs on all of them alike; each kind gets the full time in all.
//
// A load generator with its own report rather than a Google Benchmark program: the
// measure is throughput and latency under concurrency, not the time of one call.
//
//     build/bench/fw_appserver_load [--seconds S] [--port N] [--clients N] [--login-flood] [--attacks]
//
// --seconds is the time of each kind (default 10); --clients runs only that many clients
// (default: 1, 8 and 64 in turn). Without --port it starts build/tools/appserver/appserver
// --port 0 --seed-demo as a child (its log to /dev/null) and stops it at the end, or as the
// bench ends however it ends (killed too). --help prints the usage; an option it does not
// know, or a value it cannot read, is refused with the usage (exit status 2).
//
// --login-flood measures something else: one account holder's 0, 16 and 64 connections
// from one address (127.0.0.2), then 8 connections from each of 16 and of 64 addresses
// (127.0.5.x), logging in over and over, each for S seconds, while another address
// (127.0.0.3) logs in to another account one login after another, a third (127.0.0.4)
// asks for GET / and a fourth (127.0.0.5) for its balance, sealed, on a session logged in
// before. It prints those three's median and 99th-percentile latency, and the flood's
// logins a second and its other answers (busy, or refused while the throttle holds them).
//
// --attacks runs the guessing and code attacks, in real time, and prints what got through:
//   bursts: 40 wrong passwords for one number at once from one address, three times 31 s
//     apart, then 150 at once: the passwords checked of each;
//   typo: eight addresses guess at a number four times a second each for 2 minutes; the
//     owner, from an address of his own, types a wrong password after 10 s and then the
//     right one every 3 s: how often he was refused;
//   crowd: sixteen addresses guess so at a number for 2 minutes; from 30 s on, every 5 s,
//     the owner's phone that logged in before (from another address, with its device
//     cookie), the phone started afresh on the address it logged in from, and a client
//     new to the number try the right password: how often each was refused;
//   codes: one address asks codes for 300 numbers at once: how many were sent;
//   session: copies of one logged-in session (its key and cookie, not the device's) send
//     wrong old passwords from 1, 16 and 64 addresses, each four times a second for 90 s,
//     then 40 at once from 8 and from 40 addresses: the old passwords checked of each
//     (each on a session of its own, logged in from one address).
// Each attack has a demo account of its own but the last, which shares the 150's (whose
// few failures do not hold its owner's logins); run it on a fresh server.

#include "tools/appclient/SealedClient.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The demo accounts; client i uses account i % 3.
constexpr std::pair<const char*, const char*> kAccounts[] = {
    { "13800138000", "demo1234" },
    { "13012345678", "demo5678" },
    { "18912345678", "demo9012" },
};

bool delivered(const nlohmann::json& reply) {
    return reply.is_object() && reply.value("mc", "") == "DELIVRD";
}

// What one kind of client does: set up once, then one measured request after another.
struct Work {
    const char* name;
    std::function<bool(appcli::SealedClient&, size_t client)> setUp;
    std::function<bool(appcli::SealedClient&, size_t client)> request; // false: an error
};

const Work kKeyRequests { "key", nullptr, [](appcli::SealedClient& client, size_t) { return client.fetchKey(); } };

// Logins again on a session that is logged in already: a session without a login would
// be pushed out by the key requests' slices, as it should be.
const Work kLogins {
    "login",
    [](appcli::SealedClient& client, size_t i) {
        return delivered(client.login(kAccounts[i % 3].first, kAccounts[i % 3].second));
    },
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
    "balance",
    [](appcli::SealedClient& client, size_t i) {
        return delivered(client.login(kAccounts[i % 3].first, kAccounts[i % 3].second));
    },
    [](appcli::SealedClient& client, size_t) { return delivered(client.sealed("200081")); },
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

double quantileOf(std::vector<double> values, size_t percent) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * percent / 100)];
}

// One kind of work for a number of clients, measured over several slices.
class Load {
public:
    Load(const Work& work, int port, size_t clients) : m_work(work), m_latencies(clients), m_errors(clients, 0) {
        for (size_t i = 0; i < clients; ++i) {
            m_clients.push_back(std::make_unique<appcli::SealedClient>(port));
        }
        std::vector<std::thread> threads;
        m_usable.assign(clients, true);
        for (size_t i = 0; i < clients; ++i) {
            threads.emplace_back([this, i] { m_usable[i] = !m_work.setUp || m_work.setUp(*m_clients[i], i); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    void runSlice(double seconds, pid_t server) {
        std::atomic<size_t> ready { 0 };
        std::atomic<bool> go { false };
        Clock::time_point end;
        std::vector<std::thread> threads;
        for (size_t i = 0; i < m_clients.size(); ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go) {
                    std::this_thread::yield();
                }
                if (!m_usable[i]) {
                    return;
                }
                while (Clock::now() < end) {
                    auto start = Clock::now();
                    bool ok = m_work.request(*m_clients[i], i);
                    auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    if (ok) {
                        m_latencies[i].push_back(took);
                    } else {
                        ++m_errors[i];
                    }
                }
            });
        }
        while (ready < m_clients.size()) {
            std::this_thread::yield();
        }
        double cpuBefore = cpuSeconds(server);
        auto start = Clock::now();
        end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        m_elapsed += std::chrono::duration<double>(Clock::now() - start).count();
        m_cpu += cpuSeconds(server) - cpuBefore;
    }

    void print(size_t extra) const {
        std::vector<double> all;
        size_t errors = 0;
        for (size_t i = 0; i < m_clients.size(); ++i) {
            all.insert(all.end(), m_latencies[i].begin(), m_latencies[i].end());
            errors += m_errors[i] + (m_usable[i] ? 0 : 1);
        }
        std::printf("%-7zu %-11zu %-8s %9.0f %8.2f %8.2f %7zu %13.0f\n", m_clients.size(), extra, m_work.name,
                    perSecond(), quantileOf(all, 50), quantileOf(all, 99), errors,
                    all.empty() ? 0.0 : m_cpu * 1e6 / static_cast<double>(all.size()));
    }

    double perSecond() const {
        size_t count = 0;
        for (const auto& latencies : m_latencies) {
            count += latencies.size();
        }
        return m_elapsed > 0 ? static_cast<double>(count) / m_elapsed : 0;
    }
    double p99() const {
        std::vector<double> all;
        for (const auto& latencies : m_latencies) {
            all.insert(all.end(), latencies.begin(), latencies.end());
        }
        return quantileOf(std::move(all), 99);
    }
    size_t errors() const {
        size_t errors = 0;
        for (size_t i = 0; i < m_clients.size(); ++i) {
            errors += m_errors[i] + (m_usable[i] ? 0 : 1);
        }
        return errors;
    }

private:
    const Work& m_work;
    std::vector<std::unique_ptr<appcli::SealedClient>> m_clients;
    std::vector<bool> m_usable;
    std::vector<std::vector<double>> m_latencies;
    std::vector<size_t> m_errors;
    double m_elapsed { 0 };
    double m_cpu { 0 };
};

// The appserver program as a child process; its port read from its first line.
class Child {
public:
    Child() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_t bench = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // The server ends with the bench, however the bench ends (if it ended before
            // the signal was asked for, the server is not started). The signal follows the
            // thread that forked: this is the main thread, which lives as long as the bench.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != bench) {
                _exit(127);
            }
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

// Milliseconds of each call of `request` that returned true, until `stop`.
std::vector<double> timedUntil(const std::atomic<bool>& stop, const std::function<bool()>& request, size_t* failures) {
    std::vector<double> latencies;
    while (!stop) {
        auto start = Clock::now();
        bool ok = request();
        if (ok) {
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } else {
            ++*failures;
        }
    }
    return latencies;
}

void runLoginFlood(int port, double seconds) {
    std::printf("%-10s %10s %10s %10s %10s %10s %10s %11s %10s\n", "flooders", "login p50", "login p99", "GET / p50",
                "GET / p99", "sealed p50", "sealed p99", "flood log/s", "flood other");
    const struct {
        size_t connections;
        size_t addresses;
    } floods[] = { { 0, 0 }, { 16, 1 }, { 64, 1 }, { 128, 16 }, { 512, 64 } };
    for (const auto& shape : floods) {
        std::atomic<bool> stop { false };
        std::atomic<size_t> floodLogins { 0 };
        std::atomic<size_t> floodOther { 0 };
        std::vector<std::thread> flood;
        for (size_t i = 0; i < shape.connections; ++i) {
            std::string address =
                shape.addresses == 1 ? "127.0.0.2" : "127.0.5." + std::to_string(1 + i % shape.addresses);
            flood.emplace_back([&, address] {
                appcli::SealedClient client({ .port = port, .localAddress = address });
                if (!delivered(client.login(kAccounts[0].first, kAccounts[0].second))) {
                    ++floodOther;
                }
                while (!stop) {
                    nlohmann::json reply =
                        client.sealed("100021", { { "uname", kAccounts[0].first }, { "upass", kAccounts[0].second } });
                    ++(delivered(reply) ? floodLogins : floodOther);
                }
            });
        }
        appcli::SealedClient holder({ .port = port, .localAddress = "127.0.0.5" });
        bool holderIn = delivered(holder.login(kAccounts[2].first, kAccounts[2].second));
        // Let the flood fill the hashing queue before measuring.
        std::this_thread::sleep_for(std::chrono::milliseconds(shape.connections > 0 ? 500 : 0));
        size_t loginFailures = 0;
        size_t pageFailures = 0;
        size_t sealedFailures = holderIn ? 0 : 1;
        std::vector<double> logins;
        std::vector<double> pages;
        std::vector<double> sealed;
        std::thread other([&] {
            appcli::SealedClient client({ .port = port, .localAddress = "127.0.0.3" });
            logins = timedUntil(
                stop, [&] { return delivered(client.login(kAccounts[1].first, kAccounts[1].second)); }, &loginFailures);
        });
        std::thread page([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_interface("127.0.0.4");
            client.set_keep_alive(true);
            pages = timedUntil(
                stop,
                [&] {
                    auto result = client.Get("/");
                    return result && result->status == 200;
                },
                &pageFailures);
        });
        std::thread balance([&] {
            if (holderIn) {
                sealed = timedUntil(
                    stop, [&] { return delivered(holder.sealed("200081")); }, &sealedFailures);
            }
        });
        auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        size_t floodedBefore = floodLogins;
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        other.join();
        page.join();
        balance.join();
        for (std::thread& thread : flood) {
            thread.join();
        }
        std::string name = std::to_string(shape.connections) + "/" + std::to_string(shape.addresses);
        std::printf("%-10s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %11.0f %10zu\n", name.c_str(),
                    quantileOf(logins, 50), quantileOf(logins, 99), quantileOf(pages, 50), quantileOf(pages, 99),
                    quantileOf(sealed, 50), quantileOf(sealed, 99), static_cast<double>(floodedBefore) / elapsed,
                    floodOther.load());
        if (loginFailures + pageFailures + sealedFailures > 0) {
            std::printf("  (%zu logins, %zu pages and %zu balances failed)\n", loginFailures, pageFailures,
                        sealedFailures);
        }
        std::fflush(stdout);
    }
}

std::string mcOf(const nlohmann::json& reply) {
    return reply.is_object() ? reply.value("mc", "") : "no answer";
}

// Logins of `count` clients at once from `address`: how many passwords were checked
// (answered right or wrong rather than refused unchecked).
size_t checkedOfBurst(int port, const std::string& address, const char* phone, size_t count) {
    std::vector<std::unique_ptr<appcli::SealedClient>> clients;
    for (size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<appcli::SealedClient>(
            appcli::SealedClient::Options { .port = port, .localAddress = address }));
        clients.back()->fetchKey();
    }
    std::atomic<size_t> checked { 0 };
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (auto& client : clients) {
        threads.emplace_back([&, client = client.get()] {
            while (!go) {
                std::this_thread::yield();
            }
            std::string mc = mcOf(client->sealed("100021", { { "uname", phone }, { "upass", "wrong-password" } }));
            checked += mc == "QRC:0000";
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    return checked;
}

// Addresses guessing at a number, each four times a second, until stopped.
class Guessers {
public:
    Guessers(int port, const char* phone, const std::string& prefix, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            m_threads.emplace_back([this, port, phone, address = prefix + std::to_string(1 + i)] {
                appcli::SealedClient client({ .port = port, .localAddress = address });
                while (!m_stop) {
                    m_checked += mcOf(client.login(phone, "wrong-password")) == "QRC:0000";
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            });
        }
    }
    ~Guessers() {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }
    size_t checked() const { return m_checked; }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<size_t> m_checked { 0 };
    std::vector<std::thread> m_threads;
};

void pauseSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A copy of the session: its key and its session cookie, without the device cookie.
appcli::SealedClient copyOf(const appcli::SealedClient& session, int port, const std::string& address) {
    appcli::SealedClient copy({ .port = port, .localAddress = address });
    copy.setKey(session.key());
    copy.setCookie("appsession", session.cookie("appsession"));
    return copy;
}

bool oldPasswordChecked(appcli::SealedClient& copy) {
    nlohmann::json reply = copy.sealed("100061", { { "oldPass", "wrong-password" }, { "newPass", "thiefs-own" } });
    return reply.is_object() && reply.value("ms", "") == "原密码错误。";
}

void runStolenSession(int port) {
    const char* phone = "15912345678";
    auto loggedIn = [&] {
        appcli::SealedClient owner({ .port = port, .localAddress = "127.0.0.7" });
        owner.login(phone, "demo3456");
        return owner;
    };
    int block = 8;
    for (size_t addresses : { 1, 16, 64 }) {
        appcli::SealedClient owner = loggedIn();
        std::atomic<bool> stop { false };
        std::atomic<size_t> checked { 0 };
        std::vector<std::thread> thieves;
        for (size_t i = 0; i < addresses; ++i) {
            thieves.emplace_back([&, address = "127.0." + std::to_string(block) + "." + std::to_string(1 + i)] {
                appcli::SealedClient copy = copyOf(owner, port, address);
                while (!stop) {
                    checked += oldPasswordChecked(copy);
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            });
        }
        pauseSeconds(90);
        stop = true;
        for (std::thread& thread : thieves) {
            thread.join();
        }
        std::printf("session: a copy from %zu addresses for 90 s: %zu old passwords checked\n", addresses,
                    checked.load());
        std::fflush(stdout);
        ++block;
    }
    for (size_t addresses : { 8, 40 }) {
        appcli::SealedClient owner = loggedIn();
        std::vector<std::unique_ptr<appcli::SealedClient>> copies;
        for (size_t i = 0; i < 40; ++i) {
            copies.push_back(std::make_unique<appcli::SealedClient>(
                copyOf(owner, port, "127.0." + std::to_string(block) + "." + std::to_string(1 + i % addresses))));
        }
        std::atomic<size_t> checked { 0 };
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (auto& copy : copies) {
            threads.emplace_back([&, copy = copy.get()] {
                while (!go) {
                    std::this_thread::yield();
                }
                checked += oldPasswordChecked(*copy);
            });
        }
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::printf("session: 40 at once from %zu addresses: %zu old passwords checked\n", addresses, checked.load());
        std::fflush(stdout);
        ++block;
    }
}

void runAttacks(int port) {
    const char* burstPhone = kAccounts[0].first;
    for (int burst = 0; burst < 3; ++burst) {
        if (burst > 0) {
            pauseSeconds(31);
        }
        std::printf("bursts: 40 at once, burst %d: %zu checked\n", burst + 1,
                    checkedOfBurst(port, "127.0.0.2", burstPhone, 40));
        std::fflush(stdout);
    }
    std::printf("bursts: 150 at once from another address: %zu checked\n",
                checkedOfBurst(port, "127.0.0.6", "15912345678", 150));
    std::fflush(stdout);

    {
        const auto& [phone, password] = kAccounts[1];
        Guessers strangers(port, phone, "127.0.2.", 8);
        pauseSeconds(10);
        appcli::SealedClient owner({ .port = port, .localAddress = "127.0.2.100" });
        owner.login(phone, "typo-password");
        size_t refused = 0;
        size_t tries = 0;
        for (auto end = Clock::now() + std::chrono::seconds(110); Clock::now() < end; pauseSeconds(3)) {
            ++tries;
            refused += !delivered(owner.login(phone, password));
        }
        std::printf("typo: 8 addresses guessing, the owner refused %zu of %zu tries after his typo (%zu guesses "
                    "checked)\n",
                    refused, tries, strangers.checked());
        std::fflush(stdout);
    }

    {
        const auto& [phone, password] = kAccounts[2];
        appcli::SealedClient phoneClient({ .port = port, .localAddress = "127.0.3.100" });
        bool in = delivered(phoneClient.login(phone, password));
        Guessers strangers(port, phone, "127.0.3.", 16);
        pauseSeconds(30);
        size_t tries = 0;
        size_t refused[3] = {};
        for (auto end = Clock::now() + std::chrono::seconds(90); Clock::now() < end; pauseSeconds(5)) {
            ++tries;
            appcli::SealedClient moved({ .port = port, .localAddress = "127.0.3.101" });
            moved.setCookie("appdevice", phoneClient.cookie("appdevice"));
            refused[0] += !delivered(moved.login(phone, password));
            refused[1] += !delivered(
                appcli::SealedClient({ .port = port, .localAddress = "127.0.3.100" }).login(phone, password));
            refused[2] += !delivered(
                appcli::SealedClient({ .port = port, .localAddress = "127.0.3.102" }).login(phone, password));
        }
        std::printf("crowd: 16 addresses guessing (%zu checked); of %zu tries refused: the phone with its cookie "
                    "elsewhere %zu, the phone afresh on its address %zu, a new client %zu%s\n",
                    strangers.checked(), tries, refused[0], refused[1], refused[2],
                    in ? "" : " (the phone's first login failed)");
        std::fflush(stdout);
    }

    std::atomic<size_t> sent { 0 };
    std::vector<std::thread> askers;
    for (int i = 0; i < 300; ++i) {
        askers.emplace_back([&, i] {
            appcli::SealedClient client({ .port = port, .localAddress = "127.0.4.1" });
            char number[16];
            std::snprintf(number, sizeof number, "1390001%04d", i);
            sent += client.fetchKey() && delivered(client.sealed("100011", { { "uphone", number } }));
        });
    }
    for (std::thread& thread : askers) {
        thread.join();
    }
    std::printf("codes: one address asked for 300 numbers at once: %zu sent\n", sent.load());
    std::fflush(stdout);

    runStolenSession(port);
}

const char* kUsage = "usage: fw_appserver_load [--seconds S] [--port N] [--clients N] [--login-flood] [--attacks]\n"
                     "Loads the stand-in application server over loopback and reports what its requests met\n"
                     "(see the head of bench/AppServerLoad.cpp).\n";

int usageError() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A whole decimal number from `low` to `high`.
bool readNumber(const char* text, long low, long high, long* into) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high) {
        return false;
    }
    *into = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    int port = 0;
    std::vector<size_t> clientCounts = { 1, 8, 64 };
    bool loginFlood = false;
    bool attacks = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--login-flood" || option == "--attacks") {
            (option == "--attacks" ? attacks : loginFlood) = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[++i] : nullptr;
        long number = 0;
        if (!value) {
            return usageError();
        } else if (option == "--seconds") {
            char* end = nullptr;
            seconds = std::strtod(value, &end);
            if (end == value || *end != '\0' || !(seconds >= 0 && seconds <= 86400)) {
                return usageError();
            }
            seconds = std::max(0.1, seconds);
        } else if (option == "--port" && readNumber(value, 0, 65535, &number)) {
            port = static_cast<int>(number);
        } else if (option == "--clients" && readNumber(value, 1, 4096, &number)) {
            clientCounts = { static_cast<size_t>(number) };
        } else {
            return usageError();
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
    if (loginFlood) {
        runLoginFlood(port, seconds);
        return 0;
    }
    if (attacks) {
        runAttacks(port);
        return 0;
    }
    size_t slices = std::max<size_t>(1, static_cast<size_t>(seconds / 2));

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
            Load key(kKeyRequests, port, clients);
            Load login(kLogins, port, clients);
            Load balance(kBalances, port, clients);
            for (size_t slice = 0; slice < slices; ++slice) {
                for (Load* load : { &key, &login, &balance }) {
                    load->runSlice(seconds / static_cast<double>(slices), server);
                }
            }
            key.print(extra);
            login.print(extra);
            balance.print(extra);
            double ratio = balance.perSecond() > 0 ? key.perSecond() / balance.perSecond() : 0;
            std::printf("ratio key / balance (%zu clients, %zu extra) = %.2f\n", clients, extra, ratio);
            if (clients == 64) {
                aimsMet = aimsMet && ratio > 0 && ratio <= 1.5 && balance.p99() < 50 && key.errors() == 0 &&
                          balance.errors() == 0 && login.errors() == 0;
            }
            std::fflush(stdout);
        }
    }
    std::printf("aims (64 clients: balance within 1.5x of key, p99 under 50 ms, no errors): %s\n",
                aimsMet ? "met" : "NOT met");
    return 0;
}
