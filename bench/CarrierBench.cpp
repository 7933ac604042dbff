// The carrier token request's build: the parameter text of about 1 KB form-escaped,
// XXTEA-encrypted (the plain length as a last word) and written as hex, then the
// HMAC-SHA1 signature over the fields and the hex in upper case, against a peer that does
// the same work written plainly: the same escaping loop, the cipher as published (with the
// same framing), lower-case hex, OpenSSL's HMAC() and the same fields. The two must build
// the same fields; the program checks that before it measures.

#include "bench/BenchRatio.h"
#include "carrier/MDirectFlowProcess.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kAppKey = "appkey";
const std::string kSecret = "dx-secret-0123456789";
const std::string kAppSign = "com.example.flowwallet.a";

// A number field long enough that the parameter text is about 1 KB.
const std::string& longNumber() {
    static const std::string number(1024 - 64, '7');
    return number;
}

// --- the peer ----------------------------------------------------------------------------

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void appendEscaped(std::string& out, const std::string& text) {
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kUpperHex[c >> 4];
            out += kUpperHex[c & 15];
        }
    }
}

// XXTEA as published: delta 0x9E3779B9, 6 + 52 / n cycles.
void xxteaEncrypt(std::vector<uint32_t>& v, const uint32_t key[4]) {
    const size_t n = v.size();
    uint32_t rounds = 6 + 52 / static_cast<uint32_t>(n);
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    while (rounds-- > 0) {
        sum += 0x9E3779B9u;
        const uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p < n; ++p) {
            const uint32_t y = v[p + 1 == n ? 0 : p + 1];
            z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
        }
    }
}

Fields peerFields() {
    std::string parameters;
    for (const auto& [name, value] : Fields {
             { "clientId", kAppKey }, { "mobile", longNumber() }, { "proxyType", "1" }, { "appSign", kAppSign } }) {
        if (!parameters.empty()) {
            parameters += '&';
        }
        appendEscaped(parameters, name);
        parameters += '=';
        appendEscaped(parameters, value);
    }
    // Little-endian words, the length last; the key's first 16 bytes, zero-padded.
    std::vector<uint32_t> words((parameters.size() + 3) / 4 + 1, 0);
    for (size_t i = 0; i < parameters.size(); ++i) {
        words[i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(parameters[i])) << (8 * (i % 4));
    }
    words.back() = static_cast<uint32_t>(parameters.size());
    uint32_t key[4] = {};
    for (size_t i = 0; i < 16 && i < kSecret.size(); ++i) {
        key[i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(kSecret[i])) << (8 * (i % 4));
    }
    xxteaEncrypt(words, key);
    std::string paras;
    paras.reserve(words.size() * 8);
    for (uint32_t word : words) {
        for (int b = 0; b < 4; ++b) {
            const auto byte = static_cast<unsigned char>(word >> (8 * b));
            paras += kLowerHex[byte >> 4];
            paras += kLowerHex[byte & 15];
        }
    }
    const std::string signed_ = kAppKey + "2" + "json" + "v1.0" + paras;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), kSecret.data(), static_cast<int>(kSecret.size()),
         reinterpret_cast<const unsigned char*>(signed_.data()), signed_.size(), digest, &length);
    std::string sign;
    for (unsigned int i = 0; i < length; ++i) {
        sign += kUpperHex[digest[i] >> 4];
        sign += kUpperHex[digest[i] & 15];
    }
    return Fields { { "appId", kAppKey },  { "clientType", "2" },         { "format", "json" },
                    { "version", "v1.0" }, { "paras", std::move(paras) }, { "sign", std::move(sign) } };
}

// -----------------------------------------------------------------------------------------

void BM_TeleRequestBuildOurs(benchmark::State& state) {
    auto fields = MDirectFlowProcess::teleTokenFields(kAppKey, kSecret, longNumber(), kAppSign);
    if (!fields || *fields != peerFields()) {
        state.SkipWithError("ours and the peer build different fields");
        return;
    }
    for (auto _ : state) {
        fields = MDirectFlowProcess::teleTokenFields(kAppKey, kSecret, longNumber(), kAppSign);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

void BM_TeleRequestBuildPeer(benchmark::State& state) {
    for (auto _ : state) {
        Fields fields = peerFields();
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

BENCHMARK(BM_TeleRequestBuildOurs);
BENCHMARK(BM_TeleRequestBuildPeer);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv, { { "BM_TeleRequestBuildOurs", "BM_TeleRequestBuildPeer" } });
}
