// The stand-in object store's bucket listing over HTTP, in this process on loopback: one
// page of 1,000 keys from the middle of buckets of 5,000, 10,000 and 20,000 objects, the
// same page asked by four listers at once, and a whole bucket listed page by page. A page
// should cost what it holds, whatever the bucket holds, and a whole listing grow with the
// bucket, not with its square. The peer is the floor a page cannot go below: reading and
// parsing the page's 1,000 metadata files straight from the disk, without HTTP.
//
// For figures on a shared machine, compare medians of interleaved repetitions:
//   fw_objectstore_list_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Data.h"
#include "tools/common/Text.h"
#include "tools/objectstore/ObjectFiles.h"
#include "tools/objectstore/ObjectStore.h"

namespace {

constexpr const char* kBucket = "bench";
constexpr const char* kSecret = "bench-secret";
// Sent as max-keys and also the exact count the page benchmarks demand, so a bucket needs at least
// twice this many objects for the page from its middle to be full: of 5,000 objects, that page is
// 2500 to 3499.
constexpr int kPageKeys = 1000;

// Zero padding to six digits makes the byte order of the keys their numeric order up to 999,999.
// The middle marker and the choice of files in BM_ReadPageFiles both rest on that.
std::string keyOf(int i) {
    char text[32];
    std::snprintf(text, sizeof(text), "photos/%06d.jpg", i);
    return text;
}

// A store whose bucket holds `objects` keys, filled through its files before it starts.
struct Bucket {
    std::filesystem::path dir;
    std::unique_ptr<ObjectStore> store;
    std::string endpoint;

    // The directory name carries the process id and the object count, so buckets of different
    // sizes, or of two runs at once, do not mix. A failure ends the process, as no figure would
    // mean anything without the full bucket.
    explicit Bucket(int objects) {
        dir = std::filesystem::temp_directory_path() /
              ("list-bench-" + std::to_string(getpid()) + "-" + std::to_string(objects));
        std::filesystem::remove_all(dir);
        {
            // The inner scope ends this writer before the store opens the same directory.
            objstore::ObjectFiles files(dir, false);
            if (files.open() || files.writeBucket(kBucket, { "", "private", "" }) != objstore::FileError::None) {
                std::fprintf(stderr, "cannot make the bucket in %s\n", dir.c_str());
                std::exit(1);
            }
            // One record serves all the objects, since each body is the same single byte.
            objstore::ObjectRecord record;
            record.etag = "\"9dd4e461268c8034f5c8564e155c67a6\"";
            record.isoModified = "2024-01-01T00:00:00.000Z";
            for (int i = 0; i < objects; ++i) {
                objstore::FileError error = objstore::FileError::None;
                auto body = files.incoming(&error);
                std::string key = keyOf(i);
                if (!body || !body->write("x", 1) || !body->finish(false) ||
                    files.commitObject(kBucket, key, *body, record) != objstore::FileError::None) {
                    std::fprintf(stderr, "cannot store %s\n", key.c_str());
                    std::exit(1);
                }
            }
        }
        ObjectStoreOptions options;
        options.dataDirectory = dir.string();
        // The id and secret must match the Authorization header and the HMAC key in listPage, or
        // no listing returns 200.
        options.keys["bench"] = kSecret;
        options.boundBucket = kBucket;
        options.syncWrites = false;
        store = std::make_unique<ObjectStore>(options);
        std::string problem;
        if (!store->start(&problem)) {
            std::fprintf(stderr, "cannot start the store: %s\n", problem.c_str());
            std::exit(1);
        }
        // No port is set in the options, so it is asked of the store once start has succeeded.
        endpoint = "http://127.0.0.1:" + std::to_string(store->port());
    }
    ~Bucket() {
        // The store stops before its directory goes, so it is not serving from files that are
        // being removed.
        store->stop();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::filesystem::remove_all(dir, ec);
    }
};

// The benchmark library may call one benchmark function several times while it settles the
// iteration count or repeats a run. The map keeps each size's bucket until exit, so 20,000 objects
// are stored once, outside the timed loops. It has no lock: call it before starting lister
// threads, as BM_ListPageFourListers does.
Bucket& bucket(int objects) {
    static std::map<int, std::unique_ptr<Bucket>> buckets;
    auto& made = buckets[objects];
    if (!made) {
        made = std::make_unique<Bucket>(objects);
    }
    return *made;
}

std::string httpDateNow() {
    std::time_t now = std::time(nullptr);
    // gmtime_r fills a local struct; gmtime's shared buffer would be a race between the four
    // listers.
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

// libcurl may deliver one response in several pieces, so each is appended. Returning any other
// count than it passed in would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

struct Page {
    int keys { 0 };
    std::string lastKey;
    bool truncated { false };
};

// One signed listing of up to 1,000 keys after `marker` on a kept-alive handle; nothing
// unless it was a 200.
std::optional<Page> listPage(CURL* curl, const std::string& endpoint, const std::string& marker) {
    // The same string is signed and sent as the Date header; formatting it twice could straddle a
    // second and break the signature.
    std::string date = httpDateNow();
    // The signed resource names the bucket although the URL path is just "/", because the store is
    // bound to that bucket. The query is not part of the signed text.
    auto digest = pcrypto::hmacSha1(pcrypto::bytesOf(std::string(kSecret)),
                                    pcrypto::bytesOf("GET\n\n\n" + date + "\n/" + kBucket + "/"));
    std::string signature =
        tools::base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Date: " + date).c_str());
    headers = curl_slist_append(headers, ("Authorization: CS bench:" + signature).c_str());
    // The marker's slash must be escaped: photos/002499.jpg travels as photos%2F002499.jpg. An
    // empty marker stays empty and lists from the start.
    char* escaped = curl_easy_escape(curl, marker.data(), static_cast<int>(marker.size()));
    std::string url = endpoint + "/?max-keys=" + std::to_string(kPageKeys) + "&marker=" + escaped;
    curl_free(escaped);
    std::string received;
    // The handle keeps pointers to this call's header list and string after the return, so a
    // reused handle needs these options set anew before each transfer. libcurl copies the URL but
    // not the header list, which is why the list is freed after the transfer.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    if (code != CURLE_OK || status != 200) {
        return std::nullopt;
    }
    Page page;
    // The 5 is the length of "<Key>". For photos/000000.jpg the closing tag is found at at + 22,
    // giving 22 - 5 = 17 characters. A plain text scan is enough because these keys hold nothing
    // that XML would escape.
    for (size_t at = received.find("<Key>"); at != std::string::npos; at = received.find("<Key>", at + 5)) {
        ++page.keys;
        page.lastKey = received.substr(at + 5, received.find("</Key>", at) - at - 5);
    }
    page.truncated = received.find("<IsTruncated>true</IsTruncated>") != std::string::npos;
    return page;
}

// The page of 1,000 keys that starts in the middle of the bucket.
std::string middleMarker(int objects) {
    // The marker itself is left out of the page: with 5,000 objects it is key 2499 and the page
    // begins at 2500.
    return keyOf(objects / 2 - 1);
}

void BM_ListPage(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    Bucket& b = bucket(objects);
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        auto page = listPage(curl, b.endpoint, middleMarker(objects));
        if (!page || page->keys != kPageKeys) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("the page is not whole");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * kPageKeys);
}

void BM_ListPageFourListers(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    Bucket& b = bucket(objects);
    constexpr int kListers = 4;
    for (auto _ : state) {
        std::vector<std::thread> listers;
        // Atomic because the listers add to it concurrently; the joins below come before it is
        // read or goes out of scope.
        std::atomic<int> whole { 0 };
        for (int i = 0; i < kListers; ++i) {
            listers.emplace_back([&] {
                // An easy handle must not be used by two threads at once, so each lister makes its
                // own. The time per iteration therefore includes starting the threads and
                // connecting.
                CURL* curl = curl_easy_init();
                auto page = listPage(curl, b.endpoint, middleMarker(objects));
                whole += page && page->keys == kPageKeys;
                curl_easy_cleanup(curl);
            });
        }
        for (auto& lister : listers) {
            lister.join();
        }
        if (whole != kListers) {
            state.SkipWithError("a page is not whole");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kListers * kPageKeys);
}

void BM_ListWholeBucket(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    Bucket& b = bucket(objects);
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        int listed = 0;
        std::string marker;
        for (;;) {
            auto page = listPage(curl, b.endpoint, marker);
            if (!page) {
                // A failed page leaves the count short, and the check after the loop reports it.
                break;
            }
            listed += page->keys;
            marker = page->lastKey;
            if (!page->truncated) {
                break;
            }
        }
        if (listed != objects) {
            state.SkipWithError("the listing is not whole");
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * objects);
}

// The floor: the same page's metadata files read and parsed directly.
void BM_ReadPageFiles(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    Bucket& b = bucket(objects);
    std::vector<std::filesystem::path> paths;
    for (int i = objects / 2; i < objects / 2 + kPageKeys; ++i) {
        // Mirrors the on-disk name of a metadata file, the hex SHA-1 of the key. Paths are built
        // before the loop so that hashing is not timed.
        auto digest = pcrypto::sha1(pcrypto::bytesOf(keyOf(i)));
        paths.push_back(b.dir / "buckets" / kBucket / "objects" /
                        (fnd::hexString(digest.data(), digest.size()) + ".meta"));
    }
    for (auto _ : state) {
        int read = 0;
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            // With exceptions off, a missing or broken file parses to a discarded value, which is
            // no object and adds 0.
            read += nlohmann::json::parse(text.str(), nullptr, false).is_object();
        }
        if (read != kPageKeys) {
            state.SkipWithError("a metadata file is missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPageKeys);
}

// Wall time is measured because the store answers on threads other than the benchmark's own. It
// also puts "/real_time" in the names, which the pair in main must match.
BENCHMARK(BM_ListPage)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPageFiles)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListPageFourListers)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListWholeBucket)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Done before any store or lister thread starts, as libcurl's global setup is not thread-safe
    // in every build.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = benchratio::runWithRatios(argc, argv,
                                           { { "BM_ListPage/20000/real_time", "BM_ReadPageFiles/20000/real_time" } });
    curl_global_cleanup();
    return status;
}
