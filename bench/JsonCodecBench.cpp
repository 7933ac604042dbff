// Parsing and writing a 5 MB JSON document of mixed objects, arrays, numbers and Chinese
// text with the JSON codec, against nlohmann::json on the same text in the same run. Prints
// the time ratios, and the heap the parsed tree of each holds (glibc's count of bytes in
// use, allocator overhead included), as a ratio too.

#include "bench/BenchRatio.h"
#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcSerializer.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <cstdio>
#include <string>

namespace {

const std::string& documentText() {
    static const std::string text = [] {
        static const char* const names[] = { "中国移动全国流量包", "中国联通省内流量", "中国电信夜间流量包",
                                             "岚币兑换专区",       "红包转赠 gift",    "daily check-in 签到奖励" };
        std::string out = "{\"version\":\"2.3.1\",\"records\":[";
        for (int i = 0; out.size() < 5 * 1024 * 1024; ++i) {
            if (i) {
                out += ',';
            }
            const char* name = names[i % 6];
            out += "{\"id\":" + std::to_string(100000 + i) + ",\"code\":\"" + std::to_string(1000 + i % 97) +
                   "\",\"isp\":\"" + std::to_string(1 + i % 3) + "\",\"title\":\"" + name + " " +
                   std::to_string(i % 500) + "M\",\"price\":" + std::to_string(i % 300) + "." +
                   std::to_string(i % 100) + ",\"ratio\":" + std::to_string(1.0 / (1 + i % 7)) +
                   ",\"active\":" + (i % 2 ? "true" : "false") + ",\"note\":null,\"tags\":[\"流量\",\"岚币\",\"" +
                   std::to_string(i % 13) + "\"],\"detail\":{\"desc\":\"有效期 30 天，当月有效，不可转让。编号 " +
                   std::to_string(i) + "\",\"volume\":" + std::to_string(100 * (i % 11)) +
                   ",\"balance\":" + std::to_string(-i * 37) + "}}";
        }
        out += "]}";
        return out;
    }();
    return text;
}

void BM_Parse_JsonCodec(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        auto tree = objectFromJSONString(text);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_JsonCodec)->Unit(benchmark::kMillisecond);

void BM_Parse_Nlohmann(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_Serialize_JsonCodec(benchmark::State& state) {
    auto tree = objectFromJSONString(documentText());
    const auto& dictionary = dynamic_cast<const fnd::Dictionary&>(*tree);
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = JSONString(dictionary);
        bytes += text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Serialize_JsonCodec)->Unit(benchmark::kMillisecond);

void BM_Serialize_Nlohmann(benchmark::State& state) {
    auto tree = nlohmann::json::parse(documentText());
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = tree.dump();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Serialize_Nlohmann)->Unit(benchmark::kMillisecond);

size_t heapInUse() {
    return mallinfo2().uordblks;
}

template <typename Parse>
size_t treeBytes(Parse parse) {
    size_t before = heapInUse();
    auto tree = parse();
    size_t after = heapInUse();
    benchmark::DoNotOptimize(&tree);
    return after - before;
}

} // namespace

int main(int argc, char** argv) {
    const std::string& text = documentText();
    size_t ours = treeBytes([&] { return objectFromJSONString(text); });
    size_t peer = treeBytes([&] { return nlohmann::json::parse(text); });
    std::printf("document %.1f MB; parsed tree: JsonCodec %.1f MB, nlohmann %.1f MB, ratio %.2f\n",
                static_cast<double>(text.size()) / 1048576, static_cast<double>(ours) / 1048576,
                static_cast<double>(peer) / 1048576, static_cast<double>(ours) / static_cast<double>(peer));
    return benchratio::runWithRatios(
        argc, argv,
        { { "BM_Parse_JsonCodec", "BM_Parse_Nlohmann" }, { "BM_Serialize_JsonCodec", "BM_Serialize_Nlohmann" } });
}
