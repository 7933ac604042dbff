#pragma once

#include "net/HcDataCompressor.h"
#include "platform/foundation/Data.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <random>
#include <string>

namespace gziptest {

inline constexpr const char* kDomain = "HcHTTPRequestErrorDomain";
inline constexpr int64_t kCompressionErrorCode = 11;

// Text that compresses well but not trivially, like a server reply.
inline fnd::Data sampleText(std::size_t length, unsigned seed = 1) {
    static const char* words[] = { "{\"code\":\"200080\",",
                                   "\"mc\":\"DELIVRD\",",
                                   "\"isp\":\"1\",",
                                   "流量",
                                   "\"volume\":\"1024\",",
                                   "岚币",
                                   "\"createTime\":\"2015-06-01\"}," };
    std::mt19937 random(seed);
    fnd::Data data;
    data.reserve(length + 32);
    while (data.size() < length) {
        std::string word = words[random() % 7];
        word += std::to_string(random() % 1000);
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(length);
    return data;
}

inline fnd::Data randomData(std::size_t length, unsigned seed = 2) {
    std::mt19937 random(seed);
    fnd::Data data(length);
    for (auto& b : data) {
        b = static_cast<std::uint8_t>(random());
    }
    return data;
}

// The system gzip program's compressed form of the data.
inline fnd::Data commandLineGzip(const fwtest::TempDir& dir, const fnd::Data& data) {
    fwtest::writeFile(dir.file("plain.bin"), fnd::stringFromData(data));
    auto result = fwtest::runCommand("gzip -c -n " + dir.file("plain.bin"));
    EXPECT_EQ(result.status, 0);
    return fnd::dataFromString(result.output);
}

// A small gzip member that inflates to `inflatedSize` zero bytes, made a megabyte at a
// time so the plain form never sits in memory.
inline fnd::Data zeroBomb(std::uint64_t inflatedSize) {
    auto compressor = HcDataCompressor::compressor();
    const fnd::Data zeros(1 << 20, 0);
    fnd::Data out;
    for (std::uint64_t left = inflatedSize;;) {
        std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        left -= length;
        auto piece = compressor->compressBytes(zeros.data(), length, nullptr, left == 0);
        EXPECT_TRUE(piece);
        out.insert(out.end(), piece->begin(), piece->end());
        if (left == 0) {
            return out;
        }
    }
}

// What the system gzip program makes of gzip data; exit status 0 only for whole members.
inline fwtest::CommandResult commandLineGunzipFile(const std::string& path) {
    return fwtest::runCommand("gzip -dc < " + path + " 2>/dev/null");
}

inline fwtest::CommandResult commandLineGunzip(const fwtest::TempDir& dir, const fnd::Data& gzipped) {
    fwtest::writeFile(dir.file("packed.gz"), fnd::stringFromData(gzipped));
    return commandLineGunzipFile(dir.file("packed.gz"));
}

} // namespace gziptest
