/*
 * Compares the digests of MD5Encryption with known values and with the openssl program, for texts,
 * files and raw data.
 */
#include "core/MD5Encryption.h"
#include "tests/support/TestSupport.h"

namespace {

// With -r the digest comes first on the line, so its 32 hex digits can be cut off the front.
std::string commandLineMd5(const std::string& path) {
    auto result = fwtest::runCommand("openssl dgst -md5 -r " + path);
    EXPECT_EQ(result.status, 0);
    return result.output.substr(0, 32);
}

} // namespace

TEST(MD5EncryptionTest, TextDigestsInLowerAndUpperCase) {
    EXPECT_EQ(MD5Encryption::md5by32("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5Encryption().md5("abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(MD5Encryption::md5by32(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5Encryption::md5by32("中文"), "a7bac2239fcdcb3a067903d8077c4a07");
}

TEST(MD5EncryptionTest, FileDigestIsTheFirstHalfOfTheWholeFilesDigest) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("abc"), "abc");
    EXPECT_EQ(MD5Encryption::fileMD5(dir.file("abc")), "900150983cd24fb0");

    // Several 8,192-byte chunks and a short tail, checked against the command line.
    std::string contents;
    // The loop overshoots and the resize trims to 24,581 bytes: three full chunks and five bytes
    // over. The numbered lines make every chunk different, so a skipped or repeated one changes
    // the digest.
    for (int i = 0; contents.size() < 3 * 8192 + 5; ++i) {
        contents += "line " + std::to_string(i) + "\n";
    }
    contents.resize(3 * 8192 + 5);
    fwtest::writeFile(dir.file("big"), contents);
    EXPECT_EQ(MD5Encryption::fileMD5(dir.file("big")), commandLineMd5(dir.file("big")).substr(0, 16));

    fwtest::writeFile(dir.file("empty"), "");
    EXPECT_EQ(MD5Encryption::fileMD5(dir.file("empty")), "d41d8cd98f00b204");
}

TEST(MD5EncryptionTest, UnreadableFileGivesTheErrorText) {
    fwtest::TempDir dir;
    EXPECT_EQ(MD5Encryption::fileMD5(dir.file("missing")), "ERROR GETTING FILE MD5");
    EXPECT_EQ(MD5Encryption::fileMD5(dir.path().string()), "ERROR GETTING FILE MD5") << "a directory";
}

TEST(MD5EncryptionTest, DataDigestCoversBytesAfterAZeroByte) {
    fwtest::TempDir dir;
    // The explicit length keeps all five bytes; built from the bare literal, the string would end
    // at the zero byte and equal "ab".
    const std::string bytes("ab\0cd", 5);
    fwtest::writeFile(dir.file("data"), bytes);
    std::string digest = MD5Encryption::getMD5WithData(fnd::dataFromString(bytes));
    EXPECT_EQ(digest, commandLineMd5(dir.file("data")));
    EXPECT_NE(digest, MD5Encryption::md5by32("ab"));
}
