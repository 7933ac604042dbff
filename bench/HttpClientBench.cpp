// The HTTP client against libcurl used directly, on loopback: many small POSTs and GETs
// over one kept-alive connection, and a large download to a file with the memory it takes.

#include "bench/BenchRatio.h"
#include "net/HcHTTPRequest.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Times our client and a plain libcurl handle against one HTTP server that runs in a thread of
// this same process. main names a temporary home folder before any benchmark runs, because the
// download writes there; the first call of server() then starts the server, which later benchmarks
// share. Each request benchmark sends a fixed batch per iteration and reports a rate. The download
// samples resident memory as data arrives and leaves its figures in two globals, which main prints
// after the ratios.
constexpr int kPosts = 10000;
constexpr int kGets = 1000;
constexpr size_t kDownloadBytes = 200u * 1024 * 1024;

struct LoopbackServer {
    httplib::Server server;
    std::thread thread;
    int port { 0 };

    LoopbackServer() {
        // Above the 10,000 requests of a POST batch, so this limit does not close the connection
        // in the middle of one.
        server.set_keep_alive_max_count(1000000);
        server.set_keep_alive_timeout(30);
        // Without it the server's head and body writes wait on delayed acknowledgements.
        server.set_socket_options([](int sock) {
            // Setting a callback replaces the library's default one, so the default options are
            // applied here by hand.
            httplib::default_socket_options(sock);
            int one = 1;
            setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        });
        server.Post("/post", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("ok:" + std::to_string(request.body.size()), "application/octet-stream");
        });
        server.Get("/small", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{\"code\":\"0\"}", "application/json");
        });
        server.Get("/download", [](const httplib::Request&, httplib::Response& response) {
            // The provider runs after this handler has returned; the captured shared_ptr keeps the
            // piece alive for it.
            auto piece = std::make_shared<std::string>(64 * 1024, 'd');
            response.set_content_provider(kDownloadBytes, "application/octet-stream",
                                          [piece](size_t offset, size_t length, httplib::DataSink& sink) {
                                              // length is what remains of the body. At 64 KB a
                                              // call, 200 MB takes 3,200 calls, and the minimum
                                              // keeps a call from writing past the end.
                                              size_t n = std::min(length, piece->size());
                                              sink.write(piece->data(), n);
                                              (void)offset;
                                              return true;
                                          });
        });
        // Binding comes before the thread starts, so the port the system chose is already known to
        // url().
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LoopbackServer() {
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

LoopbackServer& server() {
    // Made at the first call and never deleted, so the server keeps running until the process
    // ends.
    static LoopbackServer* instance = new LoopbackServer();
    return *instance;
}

// libcurl takes a count other than the full one as a write error and ends the transfer, so the
// whole size is reported as consumed.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void BM_HcHTTPRequestPosts(benchmark::State& state) {
    auto url = HcURL::parse(server().url("/post"));
    fnd::Data body(64, 'p');
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            auto request = HcHTTPRequest::requestWithURL(url);
            request->setRequestMethod("POST");
            request->setShouldAttemptPersistentConnection(true);
            request->appendPostData(body);
            request->startSynchronous();
            if (request->error() || request->responseStatusCode() != 200) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
    // The rate is the batch times the iterations over the elapsed time: 10,000 posts in 2 s show
    // as 5,000.
    state.counters["posts/s"] = benchmark::Counter(kPosts, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CurlPosts(benchmark::State& state) {
    std::string url = server().url("/post");
    std::string body(64, 'p');
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // libcurl keeps the pointer and does not copy the text, so body must outlive the last
    // transfer. This option also makes the request a POST.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    for (auto _ : state) {
        for (int i = 0; i < kPosts; ++i) {
            if (curl_easy_perform(easy) != CURLE_OK) {
                state.SkipWithError("a request failed");
                break;
            }
        }
    }
    curl_easy_cleanup(easy);
    state.counters["posts/s"] = benchmark::Counter(kPosts, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HcHTTPRequestGets(benchmark::State& state) {
    auto url = HcURL::parse(server().url("/small"));
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            auto request = HcHTTPRequest::requestWithURL(url);
            request->startSynchronous();
            if (request->error() || request->responseStatusCode() != 200) {
                state.SkipWithError("a request failed");
                return;
            }
        }
    }
    state.counters["gets/s"] = benchmark::Counter(kGets, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CurlGets(benchmark::State& state) {
    std::string url = server().url("/small");
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    for (auto _ : state) {
        for (int i = 0; i < kGets; ++i) {
            if (curl_easy_perform(easy) != CURLE_OK) {
                state.SkipWithError("a request failed");
                break;
            }
        }
    }
    curl_easy_cleanup(easy);
    state.counters["gets/s"] = benchmark::Counter(kGets, benchmark::Counter::kIsIterationInvariantRate);
}

// Parses the number after the six-character label: "VmRSS: 5120 kB" gives 5120, as strtol skips
// blanks and stops at the unit. Without such a line the result is 0. The figure covers the whole
// process, the server's thread included.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Set only by a download that passed its checks; main prints no memory line while s_downloadRan is
// false.
long s_growthKilobytes = 0;
bool s_downloadRan = false;

void BM_DownloadToFile(benchmark::State& state) {
    std::string destination = std::string(std::getenv("FLOWWALLET_HOME")) + "/download.bin";
    for (auto _ : state) {
        long baseline = residentKilobytes();
        long peak = baseline;
        auto request = HcHTTPRequest::requestWithURL(HcURL::parse(server().url("/download")));
        request->setDownloadDestinationPath(destination);
        request->setAllowCompressedResponse(false);
        // Memory is sampled while data comes in, since a buffer freed before the end would not
        // show in the last reading alone.
        request->setBytesReceivedBlock([&](int64_t, uint64_t) { peak = std::max(peak, residentKilobytes()); });
        request->startSynchronous();
        peak = std::max(peak, residentKilobytes());
        if (request->error() || std::filesystem::file_size(destination) != kDownloadBytes) {
            state.SkipWithError("the download failed");
            return;
        }
        s_growthKilobytes = peak - baseline;
        s_downloadRan = true;
        std::filesystem::remove(destination);
    }
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(kDownloadBytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall-clock time is used because a request also waits for the server's thread, which the
// benchmark thread's CPU time leaves out. The iteration count and the clock become part of the
// registered name, as in "/iterations:3/real_time", so a change here must be repeated in main's
// pairs or their ratio is not printed.
BENCHMARK(BM_HcHTTPRequestGets)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlGets)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HcHTTPRequestPosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlPosts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadToFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Aims: small requests within 1.2x of libcurl; a 200 MB download grows memory by under 16 MB.
int main(int argc, char** argv) {
    std::string home = std::filesystem::temp_directory_path() / ("fwbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    // Must come before the run, as BM_DownloadToFile reads the variable. The 1 replaces a value
    // already in the environment, so the download stays in the temporary folder.
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    int status = benchratio::runWithRatios(
        argc, argv,
        { { "BM_HcHTTPRequestPosts/iterations:1/real_time", "BM_CurlPosts/iterations:1/real_time" },
          { "BM_HcHTTPRequestGets/iterations:3/real_time", "BM_CurlGets/iterations:3/real_time" } });
    if (s_downloadRan) {
        std::printf("200 MB download to a file: resident memory grew by %.1f MB\n",
                    static_cast<double>(s_growthKilobytes) / 1024.0);
    }
    // Also takes away a file that a failed download left behind, since that benchmark returns
    // before its own removal.
    std::filesystem::remove_all(home);
    return status;
}
