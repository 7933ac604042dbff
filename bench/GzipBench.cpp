// Inflating a 1 MB gzip body: ours through HcDataDecompressor::uncompressData, which does
// not know the inflated size and grows its buffer, against zlib's inflate into a buffer of
// the exact size read from the gzip trailer.

#include "bench/BenchRatio.h"
#include "net/HcDataCompressor.h"
#include "net/HcDataDecompressor.h"

#include <zlib.h>

#include <random>
#include <string>

namespace {

// Builds a body of exactly 1 MB, compresses it once and times both inflaters on those same gzip
// bytes. gzippedBody() holds the compressed copy for the whole run, so neither loop pays for
// making it. Before its loop the zlib side rebuilds the body and compares, and main prints our
// time divided by zlib's.
constexpr std::size_t kBodySize = 1 << 20;

// A server-reply-like JSON text: compresses about as well as the real ones.
fnd::Data sampleBody() {
    // The fixed seed makes each call return the same bytes, which BM_InflateZlib needs: it
    // compares against a body built anew.
    std::mt19937 random(42);
    std::string text = "{\"code\":\"200110\",\"mc\":\"DELIVRD\",\"his\":[";
    while (text.size() < kBodySize) {
        text += "{\"phone\":\"13" + std::to_string(100000000 + random() % 900000000) + "\",\"volume\":\"" +
                std::to_string(random() % 2048) + "\",\"isp\":\"" + std::to_string(1 + random() % 3) +
                "\",\"fname\":\"流量包\",\"createTime\":\"2015-0" + std::to_string(1 + random() % 9) + "-1" +
                std::to_string(random() % 10) + "\"},";
    }
    text.resize(kBodySize);
    return fnd::Data(text.begin(), text.end());
}

const fnd::Data& gzippedBody() {
    static const fnd::Data gz = *HcDataCompressor::compressData(sampleBody());
    return gz;
}

fnd::Data zlibInflate(const fnd::Data& gz) {
    const std::uint8_t* trailer = gz.data() + gz.size() - 4;
    // The last four bytes hold the inflated size, low byte first: 1 MB is stored as 00 00 10 00,
    // and 0x10 << 16 = 1,048,576.
    std::size_t size = trailer[0] | (trailer[1] << 8) | (trailer[2] << 16) | (std::size_t(trailer[3]) << 24);
    fnd::Data out(size);
    z_stream z {};
    // 47 is 15 + 32: a 32 KB window, with the gzip or zlib header detected by inflate.
    inflateInit2(&z, 47);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // This one call must reach the stream's end; any other status empties the result, so the
    // caller's comparison fails.
    int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
        out.clear();
    }
    return out;
}

void BM_InflateOurs(benchmark::State& state) {
    const fnd::Data& gz = gzippedBody();
    for (auto _ : state) {
        auto body = HcDataDecompressor::uncompressData(gz);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
    // A body that shrinks to 256 KB shows as 4.
    state.counters["compression"] = static_cast<double>(kBodySize) / static_cast<double>(gz.size());
}

void BM_InflateZlib(benchmark::State& state) {
    const fnd::Data& gz = gzippedBody();
    if (zlibInflate(gz) != sampleBody()) {
        state.SkipWithError("zlib does not give the body back");
        return;
    }
    for (auto _ : state) {
        auto body = zlibInflate(gz);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodySize));
}

BENCHMARK(BM_InflateOurs);
BENCHMARK(BM_InflateZlib);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv, { { "BM_InflateOurs", "BM_InflateZlib" } });
}
