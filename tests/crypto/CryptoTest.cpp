/*
 * Checks the ciphers, digests, keyed digests and random source against known answers and against
 * the openssl command line, which must be installed for the tests that call it. Keys, inputs and
 * expected results are written as hex and converted by small helpers. Cipher tests encrypt,
 * compare, decrypt and compare again, then feed in wrong key lengths and broken padding to see
 * them refused with an empty result. The bit-sliced DES code is also called directly and compared
 * block by block with the ordinary path.
 */
#include "platform/crypto/Crypto.h"
#include "platform/crypto/DesSliced.h"
#include "tests/support/TestSupport.h"

#include <atomic>
#include <thread>

using fnd::Data;

namespace {

// Takes two digits per byte and drops a single digit left at the end. Text that is not hex makes
// stoi throw. An empty string gives empty data, which is how the ECB cases end up with no
// initialisation vector.
Data fromHex(const std::string& hex) {
    Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hexOf(const Data& data) {
    return fnd::hexString(data);
}

// Digests come back as fixed-size arrays, whose length differs between MD5 and SHA-1, so the size
// is left to the template.
template <std::size_t N>
std::string hexOf(const std::array<std::uint8_t, N>& digest) {
    return fnd::hexString(digest.data(), digest.size());
}

// The cipher output of the openssl command line for the same key, IV and input, as hex.
std::string opensslCipherHex(const fwtest::TempDir& dir, const std::string& cipherName, const std::string& keyHex,
                             const std::string& ivHex, const Data& input, bool decrypt = false) {
    // Every call reuses the same two file names and overwrites them, so calls sharing a directory
    // must not run at the same time.
    std::string in = dir.file("in.bin");
    std::string out = dir.file("out.bin");
    fwtest::writeFile(in, fnd::stringFromData(input));
    // OpenSSL 3 keeps single DES in its legacy provider, and naming one provider stops the default
    // one from loading by itself, so both are named. The error stream is merged in so that a
    // failure message shows the reason.
    std::string command = "openssl enc -" + cipherName + " -provider legacy -provider default -K " + keyHex +
                          (ivHex.empty() ? "" : " -iv " + ivHex) + (decrypt ? " -d" : "") + " -in " + in + " -out " +
                          out + " 2>&1";
    auto result = fwtest::runCommand(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return fnd::hexString(fnd::dataFromString(fwtest::readFile(out)));
}

// Single DES takes 8 bytes, triple DES three such keys in a row, 24 bytes, and AES-128 takes 16
// for the key and 16 for the vector. The refusal test relies on these lengths differing.
const char* kDesKey = "133457799bbcdff1";
const char* kTripleDesKey = "0123456789abcdeffedcba987654321089abcdef01234567";
const char* kAesKey = "2b3f4c92420bce57e3989dce43c2c7c5";
const char* kAesIv = "000102030405060708090a0b0c0d0e0f";

// The lengths are chosen around block edges: 0, 1, exactly one DES block, 36 bytes, and 5000,
// which is 625 whole DES blocks but ends halfway through an AES block.
std::vector<Data> cipherInputs() {
    Data large(5000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The cast keeps the low 8 bits, so the values run 7, 38, 69 and wrap after 255 to 30.
        large[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return { {},
             fnd::dataFromString("a"),
             fnd::dataFromString("12345678"),
             fnd::dataFromString("{\"code\":\"100021\",\"name\":\"%E4%B8%AD\"}"),
             large };
}

} // namespace

TEST(CryptoTest, DesMatchesThePublishedVectorAndAddsAFullPaddingBlock) {
    auto cipher = pcrypto::desEcbEncrypt(fromHex(kDesKey), fromHex("0123456789abcdef"));
    ASSERT_TRUE(cipher);
    ASSERT_EQ(cipher->size(), 16u) << "a whole block of input gets a whole block of padding";
    // Only the first 8 bytes belong to the known vector; the other 8 are the encrypted padding.
    EXPECT_EQ(hexOf(Data(cipher->begin(), cipher->begin() + 8)), "85e813540f0ab405");
}

TEST(CryptoTest, CiphersAgreeWithTheOpensslCommandLineBothWays) {
    fwtest::TempDir dir;
    struct Case {
        const char* name;
        const char* keyHex;
        const char* ivHex;
    };
    // To openssl, des-ede3 with no mode named means ECB, which matches the triple DES call below.
    const Case cases[] = { { "des-ecb", kDesKey, "" },
                           { "des-ede3", kTripleDesKey, "" },
                           { "aes-128-cbc", kAesKey, kAesIv } };
    for (const auto& c : cases) {
        for (const auto& input : cipherInputs()) {
            SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(input.size()) + " bytes");
            Data key = fromHex(c.keyHex);
            Data iv = fromHex(c.ivHex);
            std::optional<Data> cipher;
            if (std::string(c.name) == "des-ecb") {
                cipher = pcrypto::desEcbEncrypt(key, input);
            } else if (std::string(c.name) == "des-ede3") {
                cipher = pcrypto::tripleDesEcbEncrypt(key, input);
            } else {
                cipher = pcrypto::aes128CbcEncrypt(key, iv, input);
            }
            ASSERT_TRUE(cipher);
            // The command pads by default, so equal output shows that the padding agrees as well
            // as the cipher.
            EXPECT_EQ(hexOf(*cipher), opensslCipherHex(dir, c.name, c.keyHex, c.ivHex, input));

            std::optional<Data> plain;
            if (std::string(c.name) == "des-ecb") {
                plain = pcrypto::desEcbDecrypt(key, *cipher);
            } else if (std::string(c.name) == "des-ede3") {
                plain = pcrypto::tripleDesEcbDecrypt(key, *cipher);
            } else {
                plain = pcrypto::aes128CbcDecrypt(key, iv, *cipher);
            }
            ASSERT_TRUE(plain);
            EXPECT_EQ(*plain, input);
            // The command also has to open our cipher text, which checks the opposite direction
            // independently of our own decryption.
            EXPECT_EQ(hexOf(*plain), opensslCipherHex(dir, c.name, c.keyHex, c.ivHex, *cipher, true));
        }
    }
}

TEST(CryptoTest, AesMatchesThePublishedCbcVector) {
    auto cipher =
        pcrypto::aes128CbcEncrypt(fromHex(kAesKey), fromHex(kAesIv), fromHex("6bab9f191f9d36096ec4b868c9800f92"));
    ASSERT_TRUE(cipher);
    ASSERT_EQ(cipher->size(), 32u);
    // The first CBC block depends only on the key, the vector and the first 16 bytes of input, so
    // the padding block behind it does not disturb the comparison.
    EXPECT_EQ(hexOf(Data(cipher->begin(), cipher->begin() + 16)), "7649abac8119b246cee98e9b12e9197d");
}

TEST(CryptoTest, CiphersRefuseBadKeysAndBadCipherTexts) {
    Data desKey = fromHex(kDesKey);
    auto good = pcrypto::desEcbEncrypt(desKey, fnd::dataFromString("hello"));
    ASSERT_TRUE(good);

    EXPECT_FALSE(pcrypto::desEcbEncrypt(fromHex("13345779"), fnd::dataFromString("x"))) << "short key";
    // A 24 byte key is refused outright, not cut down to its first 8 bytes.
    EXPECT_FALSE(pcrypto::desEcbEncrypt(fromHex(kTripleDesKey), fnd::dataFromString("x"))) << "long key";
    EXPECT_FALSE(pcrypto::tripleDesEcbEncrypt(desKey, fnd::dataFromString("x")));
    EXPECT_FALSE(pcrypto::aes128CbcEncrypt(fromHex(kAesKey), fromHex("0001"), fnd::dataFromString("x")))
        << "short initialisation vector";

    EXPECT_FALSE(pcrypto::desEcbDecrypt(desKey, Data {})) << "no block at all";
    // Five bytes of input seal to one block of 8, so dropping the last byte leaves 7.
    EXPECT_FALSE(pcrypto::desEcbDecrypt(desKey, Data(good->begin(), good->end() - 1))) << "partial block";
    // Eight bytes of input seal to 16, the second block being pure padding. Cutting that off
    // leaves a last block that holds only data.
    Data badPadding = *pcrypto::desEcbEncrypt(desKey, fromHex("0102030405060709"));
    badPadding.resize(8); // the last block now ends in 0x09, which is no padding
    EXPECT_FALSE(pcrypto::desEcbDecrypt(desKey, badPadding));
}

// Long DES inputs take the bit-sliced form where the processor has it: every block must
// come out as libcrypto makes it (short inputs still go there), across the batch edges,
// for the published key, a weak key and a key whose parity bits are wrong.
TEST(CryptoTest, SlicedDesAgreesWithLibcryptoOnEveryBlock) {
    if (!pcrypto::sliced::available()) {
        GTEST_SKIP() << "this processor has no AVX-512";
    }
    // A fixed seed makes every run use the same bytes, so a failure can be repeated. The
    // multiplication wraps at 32 bits by design, and the byte is taken from bit 16 upwards because
    // the lowest bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    auto nextByte = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (const char* keyHex : { kDesKey, "0101010101010101", "fedcba9876543211" }) {
        Data key = fromHex(keyHex);
        // 511, 512 and 513 lie on both sides of a 512 block batch, and 1100 is two full batches
        // plus 76 blocks.
        for (std::size_t blocks : { 1, 9, 64, 511, 512, 513, 1100 }) {
            Data plain(blocks * 8);
            for (auto& byte : plain) {
                byte = nextByte();
            }
            Data cipher(plain.size());
            // This call works on whole blocks and adds no padding, so the output buffer is exactly
            // as long as the input. The flag is false to encrypt and true to decrypt.
            pcrypto::sliced::desEcb(key.data(), false, plain.data(), cipher.data(), blocks);
            for (std::size_t b = 0; b < blocks; ++b) {
                // ECB encrypts each block on its own, so block b can be sealed alone and compared.
                // The reference call appends a padding block, which is why only its first 8 bytes
                // are used.
                auto one = pcrypto::desEcbEncrypt(key, Data(plain.begin() + b * 8, plain.begin() + b * 8 + 8));
                ASSERT_TRUE(one);
                ASSERT_EQ(hexOf(Data(one->begin(), one->begin() + 8)),
                          hexOf(Data(cipher.begin() + b * 8, cipher.begin() + b * 8 + 8)))
                    << keyHex << ", block " << b << " of " << blocks;
            }
            Data back(cipher.size());
            pcrypto::sliced::desEcb(key.data(), true, cipher.data(), back.data(), blocks);
            ASSERT_EQ(back, plain) << keyHex << ", " << blocks << " blocks";
        }
    }
}

// The sliced path adds and checks the padding itself: a long cipher text whose last block
// opens to no valid padding is refused as libcrypto refuses a short one.
TEST(CryptoTest, LongDesCipherTextsWithBadPaddingAreRefused) {
    Data key = fromHex(kDesKey);
    // 400 bytes are 50 whole blocks, so the padding adds a full block and gives 408.
    Data plain(400, 'p');
    auto sealed = pcrypto::desEcbEncrypt(key, plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 408u);
    EXPECT_EQ(pcrypto::desEcbDecrypt(key, *sealed), plain);
    // Padding of length n means n bytes of value n, with n from 1 to 8. These tails break that in
    // turn: 0 is too small, 9 is more than a block, 3 is preceded by 2 instead of two more 3s, and
    // 8 needs all eight bytes but the first is 7.
    const std::vector<Data> badTails = {
        { 1, 2, 3, 4, 5, 6, 7, 0 }, { 1, 2, 3, 4, 5, 6, 7, 9 }, { 1, 2, 3, 4, 5, 6, 2, 3 }, { 7, 8, 8, 8, 8, 8, 8, 8 }
    };
    for (const auto& tail : badTails) {
        Data padded(plain);
        padded.insert(padded.end(), tail.begin(), tail.end());
        auto cipher = pcrypto::desEcbEncrypt(key, padded);
        ASSERT_TRUE(cipher);
        cipher->resize(padded.size()); // drop the padding block the encryption added
        EXPECT_FALSE(pcrypto::desEcbDecrypt(key, *cipher)) << hexOf(tail);
    }
}

TEST(CryptoTest, DigestsMatchPublishedVectors) {
    struct Case {
        std::string input;
        const char* md5;
        const char* sha1;
    };
    // The last input is 56 bytes long. With the marker byte there is no room left in a 64 byte
    // block for the 8 byte length, so padding runs into a second block.
    const Case cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0", "c12252ceda8be8994d5fa0290a47231c1d16aae3" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
          "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexOf(pcrypto::md5(pcrypto::bytesOf(c.input))), c.md5) << c.input;
        EXPECT_EQ(hexOf(pcrypto::sha1(pcrypto::bytesOf(c.input))), c.sha1) << c.input;
    }
}

// Besides the 62 byte case, the 80 byte one fills a whole 64 byte block and carries 16 bytes into
// the next.
TEST(CryptoTest, Md4MatchesTheRfcVectorsAcrossBlockBoundaries) {
    const std::pair<std::string, const char*> cases[] = {
        { "", "31d6cfe0d16ae931b73c59d7e0c089c0" },
        { "a", "bde52cb31de33e46245e05fbdbd6fb24" },
        { "abc", "a448017aaf21d8525fc10ae87aa6729d" },
        { "message digest", "d9130a8164549fe818874806e1c7014b" },
        { "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9" },
        // 62 bytes: the length no longer fits the last block, a second padding block follows.
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "e33b4ddc9c38f2199c3e7b164fcc0536" },
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(hexOf(pcrypto::md4(pcrypto::bytesOf(input))), expected) << input;
    }
}

// Both keys are shorter than the 64 byte block, so HMAC fills them up with zeros instead of
// hashing them.
TEST(CryptoTest, HmacMd5MatchesTheRfcVectors) {
    EXPECT_EQ(hexOf(pcrypto::hmacMd5(Data(16, 0x0b), pcrypto::bytesOf("Hi There"))),
              "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(hexOf(pcrypto::hmacMd5(pcrypto::bytesOf("Jefe"), pcrypto::bytesOf("what do ya want for nothing?"))),
              "750c783e6ab0b503eaa86e310a5db738");
}

TEST(CryptoTest, IncrementalMd5EqualsOneShotAtEverySplit) {
    // In UTF-8 this is 66 bytes, 45 of ASCII and 7 characters of 3 bytes each, so the splits fall
    // on both sides of the 64 byte block edge and some cut a character in two. That does no harm
    // because only bytes are hashed.
    std::string text = "The quick brown fox jumps over the lazy dog, 快速的棕色狐狸";
    std::string expected = hexOf(pcrypto::md5(pcrypto::bytesOf(text)));
    // The first and last splits make one of the two updates empty, which must leave the digest
    // unchanged.
    for (std::size_t split = 0; split <= text.size(); ++split) {
        pcrypto::Md5 md5;
        md5.update(pcrypto::bytesOf(std::string_view(text).substr(0, split)));
        md5.update(pcrypto::bytesOf(std::string_view(text).substr(split)));
        ASSERT_EQ(hexOf(md5.finish()), expected) << "split at " << split;
    }
    pcrypto::Md5 md5;
    md5.update(pcrypto::bytesOf(text));
    auto first = md5.finish();
    // Once finished, the object keeps its digest and further input has no effect.
    md5.update(pcrypto::bytesOf("ignored"));
    EXPECT_EQ(md5.finish(), first) << "finish answers the same digest again";
}

TEST(CryptoTest, HmacSha1MatchesPublishedVectorsAndTheCommandLine) {
    EXPECT_EQ(hexOf(pcrypto::hmacSha1(Data(20, 0x0b), pcrypto::bytesOf("Hi There"))),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hexOf(pcrypto::hmacSha1(pcrypto::bytesOf("Jefe"), pcrypto::bytesOf("what do ya want for nothing?"))),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // At 80 bytes this key is longer than the 64 byte block and is hashed down to 20 bytes first.
    EXPECT_EQ(hexOf(pcrypto::hmacSha1(Data(80, 0xaa),
                                      pcrypto::bytesOf("Test Using Larger Than Block-Size Key - Hash Key First"))),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
    // The message is empty here as well as the key.
    EXPECT_EQ(hexOf(pcrypto::hmacSha1({}, {})), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d") << "empty key";

    fwtest::TempDir dir;
    std::string message = "GET\n\n\nThu, 01 Jan 2015 00:00:00 GMT\n/bucket/avatar.png";
    fwtest::writeFile(dir.file("m.txt"), message);
    // The -r option prints the digest first and the file name after it, so the first 40 characters
    // are the 20 digest bytes in hex.
    auto result = fwtest::runCommand("openssl dgst -sha1 -hmac secretkey -r " + dir.file("m.txt"));
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.output.substr(0, 40),
              hexOf(pcrypto::hmacSha1(pcrypto::bytesOf("secretkey"), pcrypto::bytesOf(message))));
}

TEST(CryptoTest, RandomBytesHaveTheAskedLengthAndDiffer) {
    // An empty result inside a filled optional tells a request for nothing apart from a failure.
    auto none = pcrypto::randomBytes(0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto a = pcrypto::randomBytes(32);
    auto b = pcrypto::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two honest 32 byte draws match with a chance of 1 in 2 to the power 256, so equality would
    // mean a broken source.
    EXPECT_NE(*a, *b);
}

// Eight threads of 200 rounds each make 1600 comparisons against values computed once before any
// thread starts. State shared between calls would show up as a wrong cipher text or digest.
TEST(CryptoTest, CallsFromManyThreadsAgree) {
    Data key = fromHex(kDesKey);
    Data plain = fnd::dataFromString("same input on every thread");
    Data expected = *pcrypto::desEcbEncrypt(key, plain);
    std::string expectedMd5 = hexOf(pcrypto::md5(plain));
    // Atomic because several threads may count at once; the total is judged once, on the main
    // thread.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto cipher = pcrypto::desEcbEncrypt(key, plain);
                if (!cipher || *cipher != expected || hexOf(pcrypto::md5(plain)) != expectedMd5) {
                    ++mismatches;
                }
            }
        });
    }
    // The threads use this function's locals by reference, so all must finish before it returns
    // and before the count is read.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}
