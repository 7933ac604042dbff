// 200 distinct small pictures loaded into 200 image views through the shared image
// manager, from a loopback server: cold (memory and disk caches empty, so each picture
// is downloaded, decoded, force-decoded and stored) and warm (every picture in the
// memory cache; the warm run fails if any load is not a memory hit). The peers: libcurl
// on one kept-alive connection fetching the same pictures one after another and
// decoding each with the platform decoder (cold), and a plain map from URL to image
// (warm). Times are per picture.

#include "bench/BenchRatio.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "ui/image/PicWebImageViews.h"

#include <curl/curl.h>
#include <httplib.h>

#include <filesystem>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace {

constexpr int kPictures = 200;

// A 32 x 32 picture with a pattern of its own, about 3 KB as PNG.
fnd::Data picture(int index) {
    auto bitmap = std::make_shared<ui::Bitmap>();
    bitmap->width = bitmap->height = 32;
    bitmap->alphaInfo = ui::AlphaInfo::NoneSkipLast;
    bitmap->pixels.resize(32 * 32 * 4);
    for (size_t i = 0; i < bitmap->pixels.size(); ++i) {
        bitmap->pixels[i] = uint8_t((i * 2654435761u) >> 24 ^ uint32_t(index) * 37);
    }
    return ui::encodePng(*bitmap).value_or(fnd::Data());
}

struct Setup {
    httplib::Server server;
    std::thread thread;
    int port { 0 };
    std::vector<std::string> urls;
    std::vector<fnd::Data> bodies;
    std::vector<std::shared_ptr<ui::ImageView>> views;
    std::filesystem::path cacheDirectory;

    Setup() {
        for (int i = 0; i < kPictures; ++i) {
            bodies.push_back(picture(i));
        }
        server.Get(R"(/pic/(\d+)\.png)", [this](const httplib::Request& request, httplib::Response& response) {
            int index = std::stoi(request.matches[1]);
            const auto& body = bodies[static_cast<size_t>(index % kPictures)];
            response.set_content(reinterpret_cast<const char*>(body.data()), body.size(), "image/png");
        });
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < kPictures; ++i) {
            urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/pic/" + std::to_string(i) + ".png");
            views.push_back(ui::ImageView::make(ui::Rect { 0, 0, 32, 32 }));
        }
        cacheDirectory = std::filesystem::temp_directory_path() / ("fw-image-bench-" + std::to_string(getpid()));
        PicWebImageManager::sharedManager()->setImageCache(
            PicImageCache::initWithNamespace("bench", cacheDirectory.string()));
    }
    ~Setup() {
        server.stop();
        thread.join();
        std::error_code ignored;
        std::filesystem::remove_all(cacheDirectory, ignored);
    }
};

Setup& setup() {
    static Setup* instance = new Setup();
    return *instance;
}

// Loads every picture into its view; the number of memory hits.
int loadAll() {
    Setup& s = setup();
    int done = 0;
    int fromMemory = 0;
    for (int i = 0; i < kPictures; ++i) {
        pic_setImageWithURL(s.views[static_cast<size_t>(i)], s.urls[static_cast<size_t>(i)],
                            [&](std::shared_ptr<ui::Image> image, std::optional<fnd::Error>, PicImageCacheSource source,
                                std::optional<fnd::Url>) {
                                done += image != nullptr;
                                fromMemory += source == PicImageCacheSourceMemory;
                            });
    }
    fnd::RunLoop::main().runUntil([&] { return done == kPictures; }, 60);
    return done == kPictures ? fromMemory : -1;
}

void perPicture(benchmark::State& state) {
    state.counters["per_picture"] = benchmark::Counter(double(state.iterations()) * kPictures,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ManagerCold(benchmark::State& state) {
    auto cache = PicWebImageManager::sharedManager()->imageCache();
    for (auto _ : state) {
        state.PauseTiming();
        cache->clearMemory();
        cache->clearDisk();
        cache->ioQueue()->sync([] {});
        state.ResumeTiming();
        if (loadAll() < 0) {
            state.SkipWithError("a picture did not load");
            break;
        }
    }
    cache->ioQueue()->sync([] {});
    perPicture(state);
}

void BM_ManagerWarm(benchmark::State& state) {
    if (loadAll() < 0) {
        state.SkipWithError("a picture did not load");
        return;
    }
    for (auto _ : state) {
        if (loadAll() != kPictures) {
            state.SkipWithError("the warm path did not come from memory");
            break;
        }
    }
    perPicture(state);
}

size_t collect(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<fnd::Data*>(target);
    body->insert(body->end(), data, data + size * count);
    return size * count;
}

void BM_CurlAndDecode(benchmark::State& state) {
    Setup& s = setup();
    CURL* easy = curl_easy_init();
    fnd::Data body;
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        for (int i = 0; i < kPictures; ++i) {
            body.clear();
            curl_easy_setopt(easy, CURLOPT_URL, s.urls[static_cast<size_t>(i)].c_str());
            if (curl_easy_perform(easy) != CURLE_OK) {
                state.SkipWithError("curl failed");
                break;
            }
            auto image = ui::Image::fromData(body, 1.0);
            s.views[static_cast<size_t>(i)]->setImage(image);
        }
    }
    curl_easy_cleanup(easy);
    perPicture(state);
}

void BM_MapLookup(benchmark::State& state) {
    Setup& s = setup();
    std::unordered_map<std::string, std::shared_ptr<ui::Image>> images;
    for (int i = 0; i < kPictures; ++i) {
        images[s.urls[static_cast<size_t>(i)]] = ui::Image::fromData(s.bodies[static_cast<size_t>(i)], 1.0);
    }
    for (auto _ : state) {
        for (int i = 0; i < kPictures; ++i) {
            s.views[static_cast<size_t>(i)]->setImage(images[s.urls[static_cast<size_t>(i)]]);
        }
    }
    perPicture(state);
}

BENCHMARK(BM_ManagerCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManagerWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return benchratio::runWithRatios(argc, argv,
                                     { { "BM_ManagerCold/real_time", "BM_CurlAndDecode/real_time" },
                                       { "BM_ManagerWarm/real_time", "BM_MapLookup/real_time" } });
}
