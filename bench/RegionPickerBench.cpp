// The region picker over a world list of 200 countries x 30 provinces x 20 cities (about
// 6 MB of JSON): the parse and tree build with the JSON codec, against nlohmann::json
// building the same tree from the same text in the same run; then the time from loading
// the picker to its first list on screen (reading the resource, the parse on a global
// queue, the hand-over to the main queue and the body table's first layout).

#include "bench/BenchRatio.h"
#include "screens/unlinked/KQLocationViewController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Screen.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kCountries = 200;
constexpr int kProvinces = 30;
constexpr int kCities = 20;

const std::string& worldText() {
    static const std::string text = [] {
        std::string out = R"({"Location":{"CountryRegion":[)";
        for (int c = 0; c < kCountries; ++c) {
            out += (c ? "," : "") + std::string(R"({"Name":"国家)") + std::to_string(c) + R"(","State":[)";
            for (int p = 0; p < kProvinces; ++p) {
                out += (p ? "," : "") + std::string(R"({"Name":"省份)") + std::to_string(p) + R"(","City":[)";
                for (int i = 0; i < kCities; ++i) {
                    out += (i ? "," : "") + std::string(R"({"Name":"城市)") + std::to_string(i) + "\"}";
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "]}}";
        return out;
    }();
    return text;
}

// The same tree from a nlohmann::json document (the list shapes only).
KQLocationViewController::WorldList treeFromNlohmann(const std::string& text) {
    KQLocationViewController::WorldList world;
    const nlohmann::json root = nlohmann::json::parse(text);
    for (const auto& country : root["Location"]["CountryRegion"]) {
        KQLocationWorldData::Children provinces;
        for (const auto& province : country["State"]) {
            KQLocationWorldData::Children cities;
            for (const auto& city : province["City"]) {
                cities.push_back(KQLocationWorldData::locationDataWithValue(std::nullopt, city["Name"]));
            }
            provinces.push_back(KQLocationWorldData::locationDataWithValue(std::move(cities), province["Name"]));
        }
        world.push_back(KQLocationWorldData::locationDataWithValue(std::move(provinces), country["Name"]));
    }
    return world;
}

void BM_RegionTree_JsonCodec(benchmark::State& state) {
    for (auto _ : state) {
        auto world = KQLocationViewController::worldFromJSONText(worldText());
        benchmark::DoNotOptimize(world.data());
    }
    state.counters["countries"] = kCountries;
}
BENCHMARK(BM_RegionTree_JsonCodec)->Unit(benchmark::kMillisecond);

void BM_RegionTree_Nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        auto world = treeFromNlohmann(worldText());
        benchmark::DoNotOptimize(world.data());
    }
}
BENCHMARK(BM_RegionTree_Nlohmann)->Unit(benchmark::kMillisecond);

// Loads a picker and waits until its body table shows the countries; the rows shown.
int64_t openToFirstList() {
    auto picker = std::make_shared<KQLocationViewController>();
    picker->view()->setFrame(ui::Screen::main().bounds());
    if (!fnd::RunLoop::main().runUntil([&] { return picker->worldLoaded(); }, 60)) {
        return -1;
    }
    picker->view()->layoutIfNeeded();
    return static_cast<int64_t>(picker->tableViewBody()->visibleCells().size());
}

void BM_RegionFirstList(benchmark::State& state) {
    int64_t rows = 0;
    for (auto _ : state) {
        rows = openToFirstList();
        if (rows < 0) {
            state.SkipWithError("the world list did not load");
            break;
        }
    }
    state.counters["rows_shown"] = static_cast<double>(rows);
}
BENCHMARK(BM_RegionFirstList)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The picker reads its world list from the resources directory: one of our own.
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("fw-region-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    if (fnd::FileManager::writeAtomically((directory / "shijieshuju.json").string(), worldText())) {
        std::fprintf(stderr, "cannot write the world list\n");
        return 1;
    }
    std::error_code ignored;
    std::filesystem::create_directory_symlink(FW_SOURCE_RESOURCES "/fonts", directory / "fonts", ignored);
    setenv("FLOWWALLET_RESOURCES", directory.c_str(), 1);
    ui::Screen::main().configure({ 375, 667 }, 2);
    openToFirstList(); // the fonts and the text machinery start once, outside the timing
    std::printf("world list %.1f MB: %d countries x %d provinces x %d cities\n",
                static_cast<double>(worldText().size()) / 1048576, kCountries, kProvinces, kCities);
    int status = benchratio::runWithRatios(argc, argv, { { "BM_RegionTree_JsonCodec", "BM_RegionTree_Nlohmann" } });
    std::filesystem::remove_all(directory);
    return status;
}
