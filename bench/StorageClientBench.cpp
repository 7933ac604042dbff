// The object-storage client against libcurl used directly, both talking to the stand-in
// object store in this process on loopback: 1,000 PUTs and GETs of 4 KB objects one after
// another, and one 200 MB PUT from a file with the peak memory it takes.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/BenchRatio.h"
#include "platform/crypto/Crypto.h"
#include "storage/CsClient.h"
#include "storage/CsUtil.h"
#include "tools/objectstore/ObjectStore.h"

namespace {

constexpr int kSmallObjects = 1000;
constexpr size_t kSmallBytes = 4 * 1024;
constexpr size_t kLargeBytes = 200u * 1024 * 1024;
constexpr const char* kBucket = "bench";

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<ObjectStore> store;
    std::string endpoint;
    std::string largeFile;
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
        configuration->setMaxRetryCount(0);
        client = std::make_shared<CsClient>(endpoint, provider, configuration);
        auto create = std::make_shared<CsCreateBucketRequest>();
        create->setBucketName(std::string(kBucket));
        client->createBucket(create)->waitUntilFinished();
        largeFile = (dir / "large.bin").string();
        std::ofstream out(largeFile, std::ios::binary);
        std::string block(1 << 20, 'x');
        for (size_t written = 0; written < kLargeBytes; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    ~Fixture() {
        store->stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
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
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// ---- Ours

void BM_CsClientPutSmall(benchmark::State& state) {
    auto& f = fixture();
    fnd::Data body(kSmallBytes, 's');
    for (auto _ : state) {
        for (int i = 0; i < kSmallObjects; ++i) {
            auto put = std::make_shared<CsPutObjectRequest>();
            put->setBucketName(std::string(kBucket));
            put->setObjectKey("small/" + std::to_string(i));
            put->setUploadingData(body);
            auto task = f.client->putObject(put);
            task->waitUntilFinished();
            if (task->error()) {
                state.SkipWithError("put failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallObjects);
}

void BM_CsClientGetSmall(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        for (int i = 0; i < kSmallObjects; ++i) {
            auto get = std::make_shared<CsGetObjectRequest>();
            get->setBucketName(std::string(kBucket));
            get->setObjectKey("small/" + std::to_string(i));
            auto task = f.client->getObject(get);
            task->waitUntilFinished();
            if (task->error()) {
                state.SkipWithError("get failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallObjects);
}

void BM_CsClientPutLarge(benchmark::State& state) {
    auto& f = fixture();
    long before = 0;
    long peak = 0;
    for (auto _ : state) {
        resetPeakRss();
        before = peakRssKiB();
        auto put = std::make_shared<CsPutObjectRequest>();
        put->setBucketName(std::string(kBucket));
        put->setObjectKey(std::string("large.bin"));
        put->setUploadingFileURL(f.largeFile);
        auto task = f.client->putObject(put);
        task->waitUntilFinished();
        if (task->error()) {
            state.SkipWithError("large put failed");
            return;
        }
        peak = std::max(peak, peakRssKiB());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["rss_growth_MiB"] = static_cast<double>(peak - before) / 1024;
}

// ---- libcurl directly, signing by hand

std::string dateNow() {
    return cs_asStringValue(cs_clockSkewFixedDate());
}

curl_slist* signedHeaders(const std::string& method, const std::string& key, const std::string& type) {
    std::string date = dateNow();
    std::string text = method + "\n\n" + type + "\n" + date + "\n/" + kBucket + "/" + key;
    std::string signature = CsUtil::calBase64Sha1WithData(text, "bench-secret");
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Date: " + date).c_str());
    headers = curl_slist_append(headers, ("Authorization: CS bench:" + signature).c_str());
    headers = curl_slist_append(headers, ("Content-Type: " + type).c_str());
    headers = curl_slist_append(headers, "Expect:");
    return headers;
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// One signed PUT (with `body`) or GET of `key` on a kept-alive handle; true on a 200.
bool curlExchange(CURL* curl, const std::string& endpoint, const std::string& key, const std::string* body) {
    curl_slist* headers = signedHeaders(body ? "PUT" : "GET", key, body ? "application/octet-stream" : "");
    curl_easy_setopt(curl, CURLOPT_URL, (endpoint + "/" + key).c_str());
    if (body) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return code == CURLE_OK && status == 200;
}

void curlSmallObjects(benchmark::State& state, const char* prefix, const std::string* body) {
    auto& f = fixture();
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        for (int i = 0; i < kSmallObjects; ++i) {
            if (!curlExchange(curl, f.endpoint, prefix + std::to_string(i), body)) {
                state.SkipWithError("curl exchange failed");
                curl_easy_cleanup(curl);
                return;
            }
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * kSmallObjects);
}

void BM_CurlPutSmall(benchmark::State& state) {
    std::string body(kSmallBytes, 's');
    curlSmallObjects(state, "curl/", &body);
}

void BM_CurlGetSmall(benchmark::State& state) {
    curlSmallObjects(state, "small/", nullptr);
}

size_t readFile(char* buffer, size_t size, size_t count, void* stream) {
    return std::fread(buffer, size, count, static_cast<FILE*>(stream));
}

void BM_CurlPutLarge(benchmark::State& state) {
    auto& f = fixture();
    CURL* curl = curl_easy_init();
    long peak = 0;
    for (auto _ : state) {
        resetPeakRss();
        FILE* file = std::fopen(f.largeFile.c_str(), "rb");
        curl_slist* headers = signedHeaders("PUT", "curl-large.bin", "application/octet-stream");
        curl_easy_setopt(curl, CURLOPT_URL, (f.endpoint + "/curl-large.bin").c_str());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(curl, CURLOPT_READDATA, file);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kLargeBytes));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        CURLcode code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        std::fclose(file);
        if (code != CURLE_OK) {
            state.SkipWithError("curl large put failed");
            break;
        }
        peak = std::max(peak, peakRssKiB());
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kLargeBytes));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

BENCHMARK(BM_CsClientPutSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlPutSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsClientGetSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlGetSmall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsClientPutLarge)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlPutLarge)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = benchratio::runWithRatios(
        argc, argv,
        { { "BM_CsClientPutSmall/iterations:1/real_time", "BM_CurlPutSmall/iterations:1/real_time" },
          { "BM_CsClientGetSmall/iterations:1/real_time", "BM_CurlGetSmall/iterations:1/real_time" },
          { "BM_CsClientPutLarge/iterations:1/real_time", "BM_CurlPutLarge/iterations:1/real_time" } });
    curl_global_cleanup();
    return status;
}
