// The request envelope: percent-escape a 4 KB JSON text, encrypt it with DES (ECB, PKCS#7)
// under a Base64 key text, and Base64 the cipher bytes. Ours goes through KQEnDecryption;
// the peer writes the same steps directly on OpenSSL's EVP interface and EVP_EncodeBlock.
// Both use the same local percent escape, so the comparison is of the codec steps.

#include "bench/BenchRatio.h"
#include "core/KQEnDecryption.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

const std::string kKeyText = "Rk4dPq7WmZs=";

// Percent escape by the RFC 2396 URL character set: letters, digits, the marks
// "-_.!~*'()" and the reserved ";/?:@&=+$," stay; every other byte becomes %XX.
std::string escape(const std::string& text) {
    static const std::string kKept = "-_.!~*'();/?:@&=+$,";
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c < 0x80 && kKept.find(static_cast<char>(c)) != std::string::npos)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string sampleJson() {
    std::string json = "{\"code\":\"200011\",\"list\":[";
    for (int i = 0; json.size() < 4000; ++i) {
        json += "{\"phone\":\"1380013" + std::to_string(1000 + i) +
                "\",\"name\":\"流量红包\",\"volume\":\"100\",\"isp\":\"1\",\"note\":\"送给你 <3\"},";
    }
    json.resize(4094);
    json += "]}";
    return json;
}

struct EvpDes {
    OSSL_LIB_CTX* context { OSSL_LIB_CTX_new() };
    EVP_CIPHER* cipher { nullptr };
    EvpDes() {
        OSSL_PROVIDER_load(context, "default");
        OSSL_PROVIDER_load(context, "legacy");
        cipher = EVP_CIPHER_fetch(context, "DES-ECB", nullptr);
        if (!cipher) {
            throw std::runtime_error("DES-ECB is unavailable");
        }
    }
};

std::string evpEnvelope(const EvpDes& des, const std::string& plain, const std::string& keyText) {
    unsigned char key[16];
    int keyLength =
        EVP_DecodeBlock(key, reinterpret_cast<const unsigned char*>(keyText.data()), static_cast<int>(keyText.size()));
    if (keyLength < 8) {
        return {};
    }
    std::string cipher(plain.size() + 8, '\0');
    auto* out = reinterpret_cast<unsigned char*>(cipher.data());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalWritten = 0;
    EVP_EncryptInit_ex2(ctx, des.cipher, key, nullptr, nullptr);
    EVP_EncryptUpdate(ctx, out, &written, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out + written, &finalWritten);
    EVP_CIPHER_CTX_free(ctx);
    int cipherLength = written + finalWritten;
    std::string text(static_cast<std::size_t>((cipherLength + 2) / 3 * 4 + 1), '\0');
    int textLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), out, cipherLength);
    text.resize(static_cast<std::size_t>(textLength));
    return text;
}

void BM_EnvelopeOurs(benchmark::State& state) {
    const std::string json = sampleJson();
    for (auto _ : state) {
        auto envelope = KQEnDecryption::encryptUseDES(escape(json), kKeyText);
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}

void BM_EnvelopeEvp(benchmark::State& state) {
    static const EvpDes des;
    const std::string json = sampleJson();
    if (evpEnvelope(des, escape(json), kKeyText) != KQEnDecryption::encryptUseDES(escape(json), kKeyText)) {
        state.SkipWithError("the two envelopes differ");
        return;
    }
    for (auto _ : state) {
        auto envelope = evpEnvelope(des, escape(json), kKeyText);
        benchmark::DoNotOptimize(envelope);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}

BENCHMARK(BM_EnvelopeOurs);
BENCHMARK(BM_EnvelopeEvp);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv, { { "BM_EnvelopeOurs", "BM_EnvelopeEvp" } });
}
