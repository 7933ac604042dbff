// The China Telecom token request's build: the parameter text of about 1 KB escaped,
// XXTEA-encrypted and written as hex, then the signature over the fields, against
// OpenSSL's HMAC-SHA1 of the same 1 KB alone (the floor any signing of it costs).

#include "bench/BenchRatio.h"
#include "carrier/MDirectFlowProcess.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace {

const std::string kSecret = "dx-secret-0123456789";
const std::string kAppSign = "com.example.flowwallet.a";

// A number field long enough that the parameter text is about 1 KB.
const std::string& longNumber() {
    static const std::string number(1024 - 64, '7');
    return number;
}

void BM_TeleRequestBuildOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto fields = MDirectFlowProcess::teleTokenFields("appkey", kSecret, longNumber(), kAppSign);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_TeleRequestBuildPeerHmacOnly(benchmark::State& state) {
    std::string text = "clientId=appkey&mobile=" + longNumber() + "&proxyType=1&appSign=" + kAppSign;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha1(), kSecret.data(), static_cast<int>(kSecret.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

BENCHMARK(BM_TeleRequestBuildOurs);
BENCHMARK(BM_TeleRequestBuildPeerHmacOnly);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv, { { "BM_TeleRequestBuildOurs", "BM_TeleRequestBuildPeerHmacOnly" } });
}
