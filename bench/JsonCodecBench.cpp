// Parsing and writing JSON documents with the JSON codec, against nlohmann::json on the same
// text in the same run, for four kinds of document of a few megabytes each:
//   records  - records whose keys and most values repeat (codes, carriers, tags), so the
//              decoder's value cache hits nearly always;
//   unique   - records of the same shape whose values are nearly all different (ids, uuids,
//              names, times, prices), so the value cache misses nearly always;
//   doubles  - one flat array of 300,000 doubles of full precision;
//   integers - one flat array of 400,000 integers of mixed sizes and signs.
// Prints the time ratio of each pair (ours / peer: below 1 is faster), and the heap the
// parsed tree of each holds (glibc's count of bytes in use, allocator overhead included),
// as a ratio too. Compare ratios from interleaved runs on a shared machine:
//   fw_jsoncodec_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include "bench/BenchRatio.h"
#include "jsoncodec/JSONDecoder.h"
#include "jsoncodec/JcSerializer.h"

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kRecordsBytes = 5 * 1024 * 1024;

std::string repetitiveRecords() {
    static const char* const names[] = { "中国移动全国流量包", "中国联通省内流量", "中国电信夜间流量包",
                                         "岚币兑换专区",       "红包转赠 gift",    "daily check-in 签到奖励" };
    std::string out = "{\"version\":\"2.3.1\",\"records\":[";
    for (int i = 0; out.size() < kRecordsBytes; ++i) {
        if (i) {
            out += ',';
        }
        const char* name = names[i % 6];
        out += "{\"id\":" + std::to_string(100000 + i) + ",\"code\":\"" + std::to_string(1000 + i % 97) +
               "\",\"isp\":\"" + std::to_string(1 + i % 3) + "\",\"title\":\"" + name + " " + std::to_string(i % 500) +
               "M\",\"price\":" + std::to_string(i % 300) + "." + std::to_string(i % 100) +
               ",\"ratio\":" + std::to_string(1.0 / (1 + i % 7)) + ",\"active\":" + (i % 2 ? "true" : "false") +
               ",\"note\":null,\"tags\":[\"流量\",\"岚币\",\"" + std::to_string(i % 13) +
               "\"],\"detail\":{\"desc\":\"有效期 30 天，当月有效，不可转让。编号 " + std::to_string(i) +
               "\",\"volume\":" + std::to_string(100 * (i % 11)) + ",\"balance\":" + std::to_string(-i * 37) + "}}";
    }
    out += "]}";
    return out;
}

// The shortest text that reads back as the same double, as most producers write it.
std::string shortest(double value) {
    char digits[32];
    auto written = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, written.ptr);
}

std::string uniqueRecords() {
    static const char* const cities[] = { "北京", "上海", "广州", "深圳", "成都", "杭州", "武汉", "西安" };
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto hex = [&](int length) {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < length; ++i) {
            text += digits[random() & 15];
        }
        return text;
    };
    std::string out = "{\"version\":\"2.3.1\",\"users\":[";
    for (int i = 0; out.size() < kRecordsBytes; ++i) {
        if (i) {
            out += ',';
        }
        uint64_t phone = 13000000000ull + random() % 900000000ull;
        int64_t created = 1700000000 + static_cast<int64_t>(random() % 40000000);
        out += "{\"id\":" + std::to_string(random() % 10000000000ull) + ",\"uuid\":\"" + hex(8) + "-" + hex(4) + "-" +
               hex(4) + "-" + hex(12) + "\",\"name\":\"" + cities[random() % 8] + "用户" + std::to_string(i) +
               "\",\"phone\":\"" + std::to_string(phone) + "\",\"email\":\"u" + hex(10) +
               "@example.com\",\"created\":" + std::to_string(created) +
               ",\"balance\":" + std::to_string(random() % 100000) + "." + std::to_string(10 + random() % 90) +
               ",\"score\":" + shortest(unit(random) * 100) + ",\"geo\":{\"lat\":" + shortest(18 + unit(random) * 35) +
               ",\"lon\":" + shortest(73 + unit(random) * 62) + "},\"tags\":[\"t" + hex(6) + "\",\"t" + hex(6) +
               "\"],\"verified\":" + (random() & 1 ? "true" : "false") + "}";
    }
    out += "]}";
    return out;
}

std::string flatDoubles() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::string out = "[";
    for (int i = 0; i < 300000; ++i) {
        if (i) {
            out += ',';
        }
        out += shortest(unit(random) * std::pow(10.0, static_cast<int>(random() % 10) - 3));
    }
    out += "]";
    return out;
}

std::string flatIntegers() {
    std::mt19937_64 random(11);
    std::string out = "[";
    for (int i = 0; i < 400000; ++i) {
        if (i) {
            out += ',';
        }
        // Sizes from one digit to eighteen, a third of them negative.
        int64_t value = static_cast<int64_t>(random() >> (random() % 60 + 4));
        out += std::to_string(random() % 3 == 0 ? -value : value);
    }
    out += "]";
    return out;
}

struct Document {
    const char* name;
    std::string (*make)();
};
const Document kDocuments[] = {
    { "records", repetitiveRecords },
    { "unique", uniqueRecords },
    { "doubles", flatDoubles },
    { "integers", flatIntegers },
};

const std::string& documentText(size_t kind) {
    static std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (const Document& document : kDocuments) {
            made.push_back(document.make());
        }
        return made;
    }();
    return texts[kind];
}

void parseJsonCodec(benchmark::State& state, size_t kind) {
    const std::string& text = documentText(kind);
    for (auto _ : state) {
        auto tree = objectFromJSONString(text);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parseNlohmann(benchmark::State& state, size_t kind) {
    const std::string& text = documentText(kind);
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void serializeJsonCodec(benchmark::State& state, size_t kind) {
    auto tree = objectFromJSONString(documentText(kind));
    size_t bytes = 0;
    for (auto _ : state) {
        // What the JSONString category of arrays and dictionaries calls.
        auto text = JcSerializer::serializeObject(tree.get(), JcSerializeOptionNone,
                                                  JcEncodeToString | JcEncodeRequireCollection, nullptr, nullptr,
                                                  nullptr, nullptr);
        bytes += text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void serializeNlohmann(benchmark::State& state, size_t kind) {
    auto tree = nlohmann::json::parse(documentText(kind));
    size_t bytes = 0;
    for (auto _ : state) {
        auto text = tree.dump();
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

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
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t kind = 0; kind < std::size(kDocuments); ++kind) {
        const std::string name = kDocuments[kind].name;
        const std::string& text = documentText(kind);
        size_t ours = treeBytes([&] { return objectFromJSONString(text); });
        size_t peer = treeBytes([&] { return nlohmann::json::parse(text); });
        std::printf("%-8s document %.1f MB; parsed tree: JsonCodec %.1f MB, nlohmann %.1f MB, ratio %.2f\n",
                    name.c_str(), static_cast<double>(text.size()) / 1048576, static_cast<double>(ours) / 1048576,
                    static_cast<double>(peer) / 1048576, static_cast<double>(ours) / static_cast<double>(peer));

        struct Side {
            const char* operation;
            const char* library;
            void (*run)(benchmark::State&, size_t);
        };
        const Side sides[] = { { "Parse", "JsonCodec", parseJsonCodec },
                               { "Parse", "Nlohmann", parseNlohmann },
                               { "Serialize", "JsonCodec", serializeJsonCodec },
                               { "Serialize", "Nlohmann", serializeNlohmann } };
        for (const Side& side : sides) {
            std::string benchmarkName = std::string("BM_") + side.operation + "_" + side.library + "/" + name;
            benchmark::RegisterBenchmark(benchmarkName.c_str(), side.run, kind)->Unit(benchmark::kMillisecond);
        }
        pairs.emplace_back("BM_Parse_JsonCodec/" + name, "BM_Parse_Nlohmann/" + name);
        pairs.emplace_back("BM_Serialize_JsonCodec/" + name, "BM_Serialize_Nlohmann/" + name);
    }
    return benchratio::runWithRatios(argc, argv, pairs);
}
