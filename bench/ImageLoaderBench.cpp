// Pictures loaded into image views through the shared image manager, from a loopback
// server.
//  - 200 distinct small PNGs, cold (memory and disk caches empty, so each picture is
//    downloaded, decoded, force-decoded and stored) and warm (every picture in the
//    memory cache; the warm run fails if any load is not a memory hit). The peers:
//    libcurl on one kept-alive connection fetching the same pictures one after another
//    and decoding each with the platform decoder (cold), and a plain map from URL to
//    image (warm).
//  - 100 distinct 1000 x 1000 JPEG photos, cold. The peer: libcurl fetching them one
//    after another on a kept-alive connection and a plain libjpeg loop decoding each into
//    a buffer of its own, all kept until the round ends as the views keep theirs.
// Times are per picture. The pictures of the previous round are let go outside the
// timing on both sides.

#include "bench/BenchRatio.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "ui/image/PicWebImageViews.h"

#include <cstdio> // libjpeg's header needs FILE and size_t first
#include <curl/curl.h>
#include <httplib.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace {

constexpr int kPictures = 200;
constexpr int kPhotos = 100;
constexpr int kPhotoSide = 1000;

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

// A 1000 x 1000 photo-like JPEG of its own: smooth colour fields with grain, about as
// costly to decode as a camera picture of that size.
fnd::Data photo(int index) {
    ui::Bitmap bitmap;
    bitmap.width = bitmap.height = kPhotoSide;
    bitmap.alphaInfo = ui::AlphaInfo::NoneSkipLast;
    bitmap.pixels.resize(size_t(kPhotoSide) * kPhotoSide * 4);
    uint32_t noise = 2166136261u ^ uint32_t(index);
    for (int y = 0; y < kPhotoSide; ++y) {
        for (int x = 0; x < kPhotoSide; ++x) {
            noise = noise * 1664525u + 1013904223u;
            int grain = int(noise >> 28) - 8;
            uint8_t* p = &bitmap.pixels[(size_t(y) * kPhotoSide + size_t(x)) * 4];
            p[0] = uint8_t(std::clamp((x + index * 7) % 256 + grain, 0, 255));
            p[1] = uint8_t(std::clamp((y * 3 / 4 + index * 13) % 256 + grain, 0, 255));
            p[2] = uint8_t(std::clamp(((x + y) / 2 + index * 29) % 256 + grain, 0, 255));
            p[3] = 255;
        }
    }
    return ui::encodeJpeg(bitmap, 0.85).value_or(fnd::Data());
}

struct Setup {
    httplib::Server server;
    std::thread thread;
    int port { 0 };
    std::vector<std::string> urls;
    std::vector<fnd::Data> bodies;
    std::vector<std::shared_ptr<ui::ImageView>> views;
    std::vector<std::string> photoUrls;
    std::vector<fnd::Data> photos;
    std::vector<std::shared_ptr<ui::ImageView>> photoViews;
    std::filesystem::path cacheDirectory;

    Setup() {
        for (int i = 0; i < kPictures; ++i) {
            bodies.push_back(picture(i));
        }
        for (int i = 0; i < kPhotos; ++i) {
            photos.push_back(photo(i));
        }
        server.Get(R"(/photo/(\d+)\.jpg)", [this](const httplib::Request& request, httplib::Response& response) {
            const auto& body = photos[static_cast<size_t>(std::stoi(request.matches[1]) % kPhotos)];
            response.set_content(reinterpret_cast<const char*>(body.data()), body.size(), "image/jpeg");
        });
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
        for (int i = 0; i < kPhotos; ++i) {
            photoUrls.push_back("http://127.0.0.1:" + std::to_string(port) + "/photo/" + std::to_string(i) + ".jpg");
            photoViews.push_back(ui::ImageView::make(ui::Rect { 0, 0, 320, 320 }));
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
int loadAll(const std::vector<std::string>& urls, const std::vector<std::shared_ptr<ui::ImageView>>& views) {
    int count = static_cast<int>(urls.size());
    int done = 0;
    int fromMemory = 0;
    for (int i = 0; i < count; ++i) {
        pic_setImageWithURL(views[static_cast<size_t>(i)], urls[static_cast<size_t>(i)],
                            [&](std::shared_ptr<ui::Image> image, std::optional<fnd::Error>, PicImageCacheSource source,
                                std::optional<fnd::Url>) {
                                done += image != nullptr;
                                fromMemory += source == PicImageCacheSourceMemory;
                            });
    }
    fnd::RunLoop::main().runUntil([&] { return done == count; }, 120);
    return done == count ? fromMemory : -1;
}

int loadAll() {
    return loadAll(setup().urls, setup().views);
}

void perPicture(benchmark::State& state, int pictures = kPictures) {
    state.counters["per_picture"] = benchmark::Counter(double(state.iterations()) * pictures,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Empties both cache levels and lets the views' pictures go.
void startCold(const std::vector<std::shared_ptr<ui::ImageView>>& views) {
    auto cache = PicWebImageManager::sharedManager()->imageCache();
    for (const auto& view : views) {
        view->setImage(nullptr);
    }
    cache->clearMemory();
    cache->clearDisk();
    cache->ioQueue()->sync([] {});
}

void BM_ManagerCold(benchmark::State& state) {
    auto cache = PicWebImageManager::sharedManager()->imageCache();
    for (auto _ : state) {
        state.PauseTiming();
        startCold(setup().views);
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

// The peers' client: libcurl on one kept-alive connection, collecting each body.
struct Fetcher {
    CURL* easy { curl_easy_init() };
    fnd::Data body;

    Fetcher() {
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    }
    ~Fetcher() { curl_easy_cleanup(easy); }
    Fetcher(const Fetcher&) = delete;
    Fetcher& operator=(const Fetcher&) = delete;

    bool get(const std::string& url) {
        body.clear();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        return curl_easy_perform(easy) == CURLE_OK;
    }
};

void BM_CurlAndDecode(benchmark::State& state) {
    Setup& s = setup();
    Fetcher fetcher;
    for (auto _ : state) {
        for (int i = 0; i < kPictures; ++i) {
            if (!fetcher.get(s.urls[static_cast<size_t>(i)])) {
                state.SkipWithError("curl failed");
                break;
            }
            auto image = ui::Image::fromData(fetcher.body, 1.0);
            s.views[static_cast<size_t>(i)]->setImage(image);
        }
    }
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

void BM_ManagerColdPhotos(benchmark::State& state) {
    Setup& s = setup();
    // One download at a time, as the peer fetches: the ratio weighs the work per picture,
    // not how many cores the machine has free.
    auto downloader = PicWebImageManager::sharedManager()->imageDownloader();
    int concurrent = downloader->maxConcurrentDownloads();
    downloader->setMaxConcurrentDownloads(1);
    for (auto _ : state) {
        state.PauseTiming();
        startCold(s.photoViews);
        state.ResumeTiming();
        if (loadAll(s.photoUrls, s.photoViews) < 0) {
            state.SkipWithError("a photo did not load");
            break;
        }
    }
    startCold(s.photoViews);
    downloader->setMaxConcurrentDownloads(concurrent);
    perPicture(state, kPhotos);
}

// The peer's decode: RGBA pixels of a JPEG in a buffer of their own. The state lives in
// the caller, so the error jump skips no destructor.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct PeerDecode {
    const fnd::Data* body { nullptr };
    uint8_t* pixels { nullptr }; // malloc'd; the caller frees it
    int width { 0 };
    int height { 0 };
};

bool decodeCore(PeerDecode* d) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); };
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d->body->data(), static_cast<unsigned long>(d->body->size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    d->width = int(cinfo.output_width);
    d->height = int(cinfo.output_height);
    d->pixels = static_cast<uint8_t*>(std::malloc(size_t(d->width) * size_t(d->height) * 4));
    while (d->pixels && cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d->pixels + size_t(cinfo.output_scanline) * size_t(d->width) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d->pixels != nullptr;
}

using PeerPixels = std::unique_ptr<uint8_t, decltype(&std::free)>;

// None when the bytes do not decode to a photo.
PeerPixels decodePhoto(const fnd::Data& body) {
    PeerDecode d;
    d.body = &body;
    bool ok = decodeCore(&d);
    PeerPixels pixels(d.pixels, &std::free);
    if (!ok || d.width != kPhotoSide || d.height != kPhotoSide) {
        pixels.reset();
    }
    return pixels;
}

void BM_CurlAndLibjpeg(benchmark::State& state) {
    Setup& s = setup();
    Fetcher fetcher;
    std::vector<PeerPixels> kept;
    for (auto _ : state) {
        state.PauseTiming();
        kept.clear();
        state.ResumeTiming();
        for (int i = 0; i < kPhotos; ++i) {
            if (!fetcher.get(s.photoUrls[static_cast<size_t>(i)]) || !kept.emplace_back(decodePhoto(fetcher.body))) {
                state.SkipWithError("a photo did not load");
                break;
            }
        }
    }
    perPicture(state, kPhotos);
}

BENCHMARK(BM_ManagerCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlAndDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManagerWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManagerColdPhotos)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlAndLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return benchratio::runWithRatios(argc, argv,
                                     { { "BM_ManagerCold/real_time", "BM_CurlAndDecode/real_time" },
                                       { "BM_ManagerWarm/real_time", "BM_MapLookup/real_time" },
                                       { "BM_ManagerColdPhotos/real_time", "BM_CurlAndLibjpeg/real_time" } });
}
