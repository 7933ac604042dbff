// The object-storage client against libcurl used directly, both talking to the stand-in
// object store in this process on loopback: 1,000 PUTs and GETs of 4 KB objects one after
// another, one GET kept in memory of a 20 MB object that is an XML document, and one 200 MB
// PUT from a file, the last two with the peak memory they take. Each loop runs on a thread of its own (a caller that
// waits for a task must not be the main thread), and every benchmark reports the context switches of the whole process
// per request.
//
// For figures on a shared machine, compare medians of interleaved repetitions:
//   fw_storage_bench --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchRatio.h"
#include "platform/crypto/Crypto.h"
#include "storage/CsClient.h"
#include "storage/CsUtil.h"
#include "tools/objectstore/ObjectStore.h"

namespace {

// Sends the same requests to one local store through CsClient and through bare libcurl handles,
// and registers the two as neighbouring benchmarks. fixture() starts the store, creates the bucket
// and uploads the objects to be read, on first use and outside the timed loops. Each benchmark
// hands its pass to timedOnWorker, which runs it on a new thread, joins it and counts context
// switches; the medium and large ones also reset and read the peak memory of the process. Client
// and store share that process, so both figures include the store's part. main turns the benchmark
// names into ratios.
constexpr int kSmallObjects = 1000;
constexpr size_t kSmallBytes = 4 * 1024;
constexpr size_t kMediumBytes = 20u * 1024 * 1024;
constexpr size_t kLargeBytes = 200u * 1024 * 1024;
constexpr const char* kBucket = "bench";
constexpr const char* kMediumKey = "medium.bin";

// Declared ahead because Fixture uploads its objects with it. The default argument may stand in
// one place only, so the definition below leaves it out.
bool curlExchange(CURL* curl, const std::string& endpoint, const std::string& key, const std::string* body,
                  std::string* received = nullptr);

// The 20 MB object: an XML document, as a stored export may be, which a client must still
// hand over as bytes.
const std::string& mediumObject() {
    static const std::string object = [] {
        std::string text = "<?xml version=\"1.0\"?><Export>";
        // The 64 bytes left over make room for the end. An item takes at most 42 bytes here (36 of
        // markup and a number of up to six digits) and the closing tag 9, so text that is one byte
        // short of the limit ends at most 50 bytes past it.
        for (int i = 0; text.size() < kMediumBytes - 64; ++i) {
            text += "<Item><Id>" + std::to_string(i) + "</Id><Name>n</Name></Item>";
        }
        text += "</Export>";
        // This therefore only adds spaces, which XML allows after the root element, and never cuts
        // the closing tag. The GET benchmarks check for exactly this size.
        text.resize(kMediumBytes, ' ');
        return text;
    }();
    return object;
}

// Keys no earlier run of this process wrote: replacing an object costs the store more than
// storing a new one, and each side must meet the same work.
std::string freshPutPrefix(const char* side) {
    // One counter serves both sides, so the prefixes may run put/ours/1/, put/curl/2/. It needs no
    // lock, since the worker threads that call this run one at a time.
    static int runs = 0;
    return std::string("put/") + side + "/" + std::to_string(++runs) + "/";
}

// What all benchmarks share: the running store, its address and one client. The constructor's
// order matters: the store must be up before its port is known, the client needs the address, and
// the bucket must exist before objects go in.
struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<ObjectStore> store;
    std::string endpoint;
    std::shared_ptr<CsClient> client;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("cs-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        ObjectStoreOptions options;
        options.dataDirectory = (dir / "store").string();
        options.keys["bench"] = "bench-secret";
        options.boundBucket = kBucket;
        store = std::make_unique<ObjectStore>(options);
        if (!store->start()) {
            std::fprintf(stderr, "cannot start the store\n");
            std::exit(1);
        }
        endpoint = "http://127.0.0.1:" + std::to_string(store->port());
        auto provider =
            std::make_shared<CsPlainTextAKSKPairCredentialProvider>(std::string("bench"), std::string("bench-secret"));
        auto configuration = std::make_shared<CsClientConfiguration>();
        // With no retries a failed request ends the benchmark with an error, instead of showing up
        // as a slow success.
        configuration->setMaxRetryCount(0);
        client = std::make_shared<CsClient>(endpoint, provider, configuration);
        auto create = std::make_shared<CsCreateBucketRequest>();
        create->setBucketName(std::string(kBucket));
        // The wait is moved off the main thread, as a task requires, and joined at once so that
        // the bucket is there for the uploads below.
        std::thread([&] { client->createBucket(create)->waitUntilFinished(); }).join();

        // The objects the GETs read, whatever order the benchmarks run in.
        CURL* curl = curl_easy_init();
        std::string small(kSmallBytes, 's');
        for (int i = 0; i < kSmallObjects; ++i) {
            curlExchange(curl, endpoint, "small/" + std::to_string(i), &small);
        }
        curlExchange(curl, endpoint, kMediumKey, &mediumObject());
        curl_easy_cleanup(curl);
    }
    // Runs at process exit, as the one instance is static. The store stops before its data
    // directory goes, and the error code keeps the removal from throwing out of a destructor.
    ~Fixture() {
        store->stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The 200 MB file, written on first use.
    const std::string& largeFile() {
        // The stored path doubles as the mark that the file exists. Benchmarks call this before
        // their timed part, so writing the file is not measured.
        if (m_largeFile.empty()) {
            m_largeFile = (dir / "large.bin").string();
            std::ofstream out(m_largeFile, std::ios::binary);
            std::string block(1 << 20, 'x');
            // Writes 200 blocks of 1 MiB. The large size must stay a multiple of the block: the
            // loop writes whole blocks only, and BM_CurlPutLarge announces exactly kLargeBytes.
            for (size_t written = 0; written < kLargeBytes; written += block.size()) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        return m_largeFile;
    }

private:
    std::string m_largeFile;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Peak resident memory in KiB since the last reset.
long peakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the label; atol passes over the blanks and stops at the
            // unit, so a line with 204800 kB gives 204800.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// On Linux, writing 5 to this file sets the peak back to the present resident size. Memory already
// held, such as the 20 MB medium object, still counts, and does so for both sides. The stream is a
// temporary, so the write is flushed by the end of the statement.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Context switches of every thread of the process so far (the store's included).
long contextSwitches() {
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Adds the voluntary switches, where a thread waits, and the forced ones, where the scheduler
    // takes the processor away.
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Runs each timed pass of `body` on a thread of its own and reports the switches per
// request; `body` returns false (after SkipWithError) to stop.
template <class Body>
void timedOnWorker(benchmark::State& state, int requests, Body body) {
    long switches = 0;
    for (auto _ : state) {
        bool ok = true;
        long before = contextSwitches();
        // The join makes it sound to read ok afterwards and to capture by reference. Starting and
        // joining the thread fall within both the time and the switch count, alike for the two
        // sides.
        std::thread([&] { ok = body(); }).join();
        switches += contextSwitches() - before;
        if (!ok) {
            // Leaves before the totals are set, so a failed run reports no rates.
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * requests);
    // An average over all requests: 2,500 switches in one pass of 1,000 requests give 2.5.
    state.counters["switches_per_request"] =
        static_cast<double>(switches) / static_cast<double>(state.iterations() * requests);
}

// Blocks until the task ends, so it must be called from a worker thread. A failed task and a
// result of another type both come back as null, which gives callers one test. The any_cast needs
// the task to hold exactly a shared_ptr to CsResult, and throws otherwise.
template <class Result>
std::shared_ptr<Result> finished(const CsTaskPtr& task) {
    task->waitUntilFinished();
    if (task->error()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<Result>(std::any_cast<std::shared_ptr<CsResult>>(task->result()));
}

// ---- Ours

void BM_CsClientPutSmall(benchmark::State& state) {
    auto& f = fixture();
    fnd::Data body(kSmallBytes, 's');
    // Each request is finished before the next one starts, so this measures the cost per request
    // and not how many can run side by side. A new prefix is drawn for each pass.
    timedOnWorker(state, kSmallObjects, [&] {
        const std::string prefix = freshPutPrefix("ours");
        for (int i = 0; i < kSmallObjects; ++i) {
            auto put = std::make_shared<CsPutObjectRequest>();
            put->setBucketName(std::string(kBucket));
            put->setObjectKey(prefix + std::to_string(i));
            put->setUploadingData(body);
            if (!finished<CsPutObjectResult>(f.client->putObject(put))) {
                state.SkipWithError("put failed");
                return false;
            }
        }
        return true;
    });
}

void BM_CsClientGetSmall(benchmark::State& state) {
    auto& f = fixture();
    timedOnWorker(state, kSmallObjects, [&] {
        for (int i = 0; i < kSmallObjects; ++i) {
            auto get = std::make_shared<CsGetObjectRequest>();
            get->setBucketName(std::string(kBucket));
            get->setObjectKey("small/" + std::to_string(i));
            auto result = finished<CsGetObjectResult>(f.client->getObject(get));
            // The size is checked as well as the presence of data, so that a short reply is not
            // timed as a good one.
            if (!result || !result->downloadedData() || result->downloadedData()->size() != kSmallBytes) {
                state.SkipWithError("get failed");
                return false;
            }
        }
        return true;
    });
}

void BM_CsClientGetMediumToMemory(benchmark::State& state) {
    auto& f = fixture();
    long peak = 0;
    timedOnWorker(state, 1, [&] {
        // The reset comes first in the pass, so that the peak of an earlier benchmark does not
        // count here.
        resetPeakRss();
        auto get = std::make_shared<CsGetObjectRequest>();
        get->setBucketName(std::string(kBucket));
        get->setObjectKey(std::string(kMediumKey));
        auto result = finished<CsGetObjectResult>(f.client->getObject(get));
        if (!result || !result->downloadedData() || result->downloadedData()->size() != kMediumBytes) {
            state.SkipWithError("medium get failed");
            return false;
        }
        // Keeps the largest peak of all passes. The kernel's figure is a high-water mark, so it
        // also covers buffers freed before this point.
        peak = std::max(peak, peakRssKiB());
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMediumBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

void BM_CsClientPutLarge(benchmark::State& state) {
    auto& f = fixture();
    const std::string& file = f.largeFile();
    long peak = 0;
    timedOnWorker(state, 1, [&] {
        resetPeakRss();
        auto put = std::make_shared<CsPutObjectRequest>();
        put->setBucketName(std::string(kBucket));
        put->setObjectKey(std::string("large.bin"));
        // The request is given the path and not the bytes; the peak shows how much of the 200 MB
        // is held in memory on the way.
        put->setUploadingFileURL(file);
        if (!finished<CsPutObjectResult>(f.client->putObject(put))) {
            state.SkipWithError("large put failed");
            return false;
        }
        peak = std::max(peak, peakRssKiB());
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

// ---- libcurl directly, signing by hand

std::string dateNow() {
    return cs_asStringValue(cs_clockSkewFixedDate());
}

// Builds the headers with a signature over method, an empty line, type, date and resource, as in
// GET, two empty lines, the date, /bench/small/7. The date is taken once, because the signed text
// and the Date header must agree. The resource names the bucket, though the URLs used here carry
// the key alone. The caller frees the list after the transfer, since libcurl does not copy it.
curl_slist* signedHeaders(const std::string& method, const std::string& key, const std::string& type) {
    std::string date = dateNow();
    std::string text = method + "\n\n" + type + "\n" + date + "\n/" + kBucket + "/" + key;
    std::string signature = CsUtil::calBase64Sha1WithData(text, "bench-secret");
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Date: " + date).c_str());
    headers = curl_slist_append(headers, ("Authorization: CS bench:" + signature).c_str());
    // For a GET the type is empty, and libcurl then sends no Content-Type at all, which agrees
    // with the empty line in the signed text.
    headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    // A name with nothing after the colon removes the header: libcurl would otherwise send Expect:
    // 100-continue with larger bodies and wait for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");
    return headers;
}

// Any count other than the full one would make libcurl abort the transfer, so the bytes are
// reported as taken although they are dropped.
size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Called once for each piece that arrives, so it appends; the string must be empty at the start of
// an exchange.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One signed PUT (with `body`) or GET of `key` on a kept-alive handle, the reply body
// kept in `received` when given; true on a 200.
bool curlExchange(CURL* curl, const std::string& endpoint, const std::string& key, const std::string* body,
                  std::string* received) {
    curl_slist* headers = signedHeaders(body ? "PUT" : "GET", key, body ? "application/octet-stream" : "");
    curl_easy_setopt(curl, CURLOPT_URL, (endpoint + "/" + key).c_str());
    if (body) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        // libcurl keeps this pointer without copying the data, so the body must live until the
        // transfer is over. The size is set explicitly, so the body may hold zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
        // Options stay on a handle between transfers; clearing the custom method and asking for
        // GET undoes what an earlier PUT set.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (received) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, received);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    }
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // Both tests are needed: libcurl reports success for an error reply too, as long as the
    // transfer itself went through.
    return code == CURLE_OK && status == 200;
}

// PUTs of `body` to fresh keys, or GETs of the small objects.
void curlSmallObjects(benchmark::State& state, const std::string* body) {
    auto& f = fixture();
    timedOnWorker(state, kSmallObjects, [&] {
        const std::string prefix = body ? freshPutPrefix("curl") : std::string("small/");
        // One handle serves the whole pass, so that the connection is reused from request to
        // request.
        CURL* curl = curl_easy_init();
        bool ok = true;
        for (int i = 0; i < kSmallObjects && ok; ++i) {
            std::string received;
            ok = curlExchange(curl, f.endpoint, prefix + std::to_string(i), body, body ? nullptr : &received) &&
                 (body || received.size() == kSmallBytes);
        }
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("curl exchange failed");
        }
        return ok;
    });
}

void BM_CurlPutSmall(benchmark::State& state) {
    std::string body(kSmallBytes, 's');
    curlSmallObjects(state, &body);
}

void BM_CurlGetSmall(benchmark::State& state) {
    curlSmallObjects(state, nullptr);
}

void BM_CurlGetMediumToMemory(benchmark::State& state) {
    auto& f = fixture();
    long peak = 0;
    timedOnWorker(state, 1, [&] {
        resetPeakRss();
        CURL* curl = curl_easy_init();
        std::string received;
        bool ok = curlExchange(curl, f.endpoint, kMediumKey, nullptr, &received) && received.size() == kMediumBytes;
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("curl medium get failed");
            return false;
        }
        peak = std::max(peak, peakRssKiB());
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMediumBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

// Feeds the upload from the file in pieces, so the raw side never holds the whole 200 MB; a return
// of 0 at the end of the file ends the body.
size_t readFile(char* buffer, size_t size, size_t count, void* stream) {
    return std::fread(buffer, size, count, static_cast<FILE*>(stream));
}

void BM_CurlPutLarge(benchmark::State& state) {
    auto& f = fixture();
    const std::string& file = f.largeFile();
    long peak = 0;
    timedOnWorker(state, 1, [&] {
        resetPeakRss();
        CURL* curl = curl_easy_init();
        // Opened anew in each pass, so that reading starts at the first byte.
        FILE* in = std::fopen(file.c_str(), "rb");
        curl_slist* headers = signedHeaders("PUT", "curl-large.bin", "application/octet-stream");
        curl_easy_setopt(curl, CURLOPT_URL, (f.endpoint + "/curl-large.bin").c_str());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(curl, CURLOPT_READDATA, in);
        // Given in advance, the size lets libcurl send a Content-Length. It must equal the length
        // of the file from largeFile().
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kLargeBytes));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        std::fclose(in);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) {
            state.SkipWithError("curl large put failed");
            return false;
        }
        peak = std::max(peak, peakRssKiB());
        return true;
    });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

// One iteration is enough, as the small benchmarks already hold 1,000 requests; repetitions supply
// the spread. Real time is needed because the work runs on other threads, while the benchmark's
// own thread just waits in join.
BENCHMARK(BM_CsClientPutSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlPutSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsClientGetSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGetSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsClientGetMediumToMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGetMediumToMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsClientPutLarge)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlPutLarge)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Done before a handle or another thread exists, since global set-up is not thread-safe in all
    // versions of libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The names carry the suffixes that Google Benchmark adds for Iterations(1) and UseRealTime(),
    // so a change to the registrations above must be made here too. CsClient is the numerator: 1.2
    // means it took 20 percent longer than libcurl.
    int status = benchratio::runWithRatios(
        argc, argv,
        { { "BM_CsClientPutSmall/iterations:1/real_time", "BM_CurlPutSmall/iterations:1/real_time" },
          { "BM_CsClientGetSmall/iterations:1/real_time", "BM_CurlGetSmall/iterations:1/real_time" },
          { "BM_CsClientGetMediumToMemory/iterations:1/real_time", "BM_CurlGetMediumToMemory/iterations:1/real_time" },
          { "BM_CsClientPutLarge/iterations:1/real_time", "BM_CurlPutLarge/iterations:1/real_time" } });
    curl_global_cleanup();
    return status;
}
