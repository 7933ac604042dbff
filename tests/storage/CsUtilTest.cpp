/*
 * Pins the exact output of the storage helpers, mostly as tables of input and expected text: URL
 * encoding, digests, media types, request bodies, host checks, range headers and bucket queries.
 * XML is checked in both directions, since a body that the helpers build is read back with the
 * parser that the last test covers. The proxy checks change an environment variable of the whole
 * process and remove it again.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "storage/CsModels.h"
#include "storage/CsUtil.h"
#include "storage/CsXml.h"
#include "tests/support/TestSupport.h"

namespace {

// A blank becomes a plus and a slash is escaped, while letters, digits and - . _ ~ stay. Other
// text is escaped per UTF-8 byte, so one Chinese character gives three escapes.
TEST(CsUtilTest, EncodesUrlTextByteByByte) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "a b/c~d", "a+b%2Fc~d" }, { "", "" }, { "x+y", "x%2By" }, { "中", "%E4%B8%AD" }, { "A-z.0_9", "A-z.0_9" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsUtil::encodeURL(c.in), c.out) << c.in;
    }
    // The path form differs in two ways: slashes stay as separators and a blank becomes %20, not a
    // plus.
    EXPECT_EQ(csEncodeURLPath("dir/a b+c.png"), "dir/a%20b%2Bc.png");
}

TEST(CsUtilTest, DigestsMatchKnownVectors) {
    auto abc = fnd::dataFromString("abc");
    // The hexadecimal form is in upper case. The base64 form encodes the 16 raw digest bytes and
    // not that text, hence its 24 characters.
    EXPECT_EQ(CsUtil::dataMD5String(abc), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(CsUtil::base64Md5ForData(abc), "kAFQmDzST7DWlj99KOF/cg==");
    EXPECT_EQ(CsUtil::calBase64Sha1WithData("The quick brown fox jumps over the lazy dog", "key"),
              "3nybhbi3iqa8ino29wqQcBydtNk=");
    EXPECT_FALSE(CsUtil::dataMD5String(std::nullopt));
    EXPECT_FALSE(CsUtil::fileMD5String("/nonexistent/file"));

    fwtest::TempDir dir;
    // Longer than one 8 KiB slice, so slicing cannot change the digest.
    std::string big(20000, 'q');
    fwtest::writeFile(dir.file("big"), big);
    // In 8 KiB slices the file makes two full ones and a last one of 20000 - 16384 = 3616 bytes,
    // so a short final read is covered too.
    EXPECT_EQ(CsUtil::fileMD5String(dir.file("big")), CsUtil::dataMD5String(fnd::dataFromString(big)));
}

// The path's extension decides; the upload name counts when the path is absent or has no
// extension. Both spellings of jpg give the same general type as no names at all.
TEST(CsUtilTest, MediaTypeComesFromTheFileThenTheUploadName) {
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> name;
        const char* type;
    } cases[] = {
        { "avatar.png", std::nullopt, "image/png" },
        { "photo.JPG", std::nullopt, "application/octet-stream" },
        { "photo.jpg", std::nullopt, "application/octet-stream" },
        { "/tmp/noextension", "a.txt", "text/plain" },
        { std::nullopt, "dir/a.json", "application/json" },
        { std::nullopt, std::nullopt, "application/octet-stream" },
        { "x.apk", std::nullopt, "application/vnd.android.package-archive" },
        { "x.ice", std::nullopt, "x-conference/x-cooltalk" },
        { "x.yaml", std::nullopt, "text/yaml" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CsUtil::detemineMimeTypeForFilePath(c.path, c.name), c.type) << c.path.value_or("-");
    }
}

TEST(CsUtilTest, RequestBodies) {
    EXPECT_EQ(fnd::stringFromData(CsUtil::constructHttpBodyFromPartInfos({})),
              "<CompleteMultipartUpload>\n</CompleteMultipartUpload>\n");
    // The null entry is skipped without leaving an empty Part, and an ETag is written as given,
    // with or without quotes.
    auto body = CsUtil::constructHttpBodyFromPartInfos(
        { CsPartInfo::partInfoWithPartNum(1, "\"e1\"", 5), nullptr, CsPartInfo::partInfoWithPartNum(2, "e2", 5) });
    EXPECT_EQ(fnd::stringFromData(body), "<CompleteMultipartUpload>\n<Part>\n<PartNumber>1</PartNumber>\n<ETag>\"e1\"</"
                                         "ETag>\n</Part>\n<Part>\n<PartNumber>2</PartNumber>\n<ETag>e2</ETag>\n</"
                                         "Part>\n</CompleteMultipartUpload>\n");
    auto xml = dictionaryWithXMLData(CsUtil::constructHttpBodyForCreateBucketWithLocation("cn-east"));
    ASSERT_TRUE(xml);
    EXPECT_EQ((*xml)["LocationConstraint"], "cn-east");
}

TEST(CsUtilTest, OriginHostsAndSystemProxy) {
    EXPECT_TRUE(CsUtil::isOssOriginBucketHost("cs-east.FLOWCLOUD.cn"));
    EXPECT_TRUE(CsUtil::isOssOriginBucketHost("a.flowcloud-internal.cn"));
    EXPECT_FALSE(CsUtil::isOssOriginBucketHost("flowcloud.cn.example.com"));
    EXPECT_FALSE(CsUtil::isOssOriginBucketHost("127.0.0.1"));

    // A usable proxy counts as a delegate, and the host name is then returned unresolved.
    setenv("http_proxy", "http://proxy.local:3128", 1);
    EXPECT_TRUE(CsUtil::isNetworkDelegateState());
    EXPECT_EQ(CsUtil::getIpByHost("bucket.cs.flowcloud.cn"), "bucket.cs.flowcloud.cn");
    setenv("http_proxy", "proxy.local", 1); // no port: not a usable proxy
    EXPECT_FALSE(CsUtil::isNetworkDelegateState());
    // The variable belongs to the process, so later tests would see it if it stayed.
    unsetenv("http_proxy");
}

TEST(CsModelsTest, RangeHeaderAndQueries) {
    // -1 leaves that side open: (100, -1) reads from byte 100 to the end, and (-1, 500) asks for
    // the last 500 bytes.
    EXPECT_EQ(CsRange(0, 99).toHeaderString(), "bytes=0-99");
    EXPECT_EQ(CsRange(100, -1).toHeaderString(), "bytes=100-");
    EXPECT_EQ(CsRange(-1, 500).toHeaderString(), "bytes=-500");

    CsGetBucketRequest bucket;
    EXPECT_TRUE(bucket.getQueryDict().empty());
    bucket.setMaxKeys(100);
    // A prefix set to an empty string is still sent, whereas fields that were not set do not
    // appear in the query.
    bucket.setPrefix(std::string());
    bucket.setDelimiter(std::string("/"));
    EXPECT_EQ(bucket.getQueryDict(), (CsHeaderMap { { "max-keys", "100" }, { "prefix", "" }, { "delimiter", "/" } }));

    CsPutObjectRequest put;
    EXPECT_TRUE(put.objectMeta().empty());
    CsResumableUploadRequest resumable;
    EXPECT_EQ(resumable.partSize(), 262144);
    resumable.cancel();
    EXPECT_TRUE(resumable.isCancelled());
    resumable.setRequestDelegate(nullptr);
    // The qualified name calls the base class version directly, even if the derived class
    // overrides it.
    resumable.CsRequest::cancel(); // no delegate: nothing happens
}

TEST(CsXmlTest, ReadsNestedRepeatedAndMissingElements) {
    auto map = dictionaryWithXMLString("<?xml version=\"1.0\"?><ListAllMyBucketsResult><Owner><ID>o1</ID>"
                                       "<DisplayName>me</DisplayName></Owner><Buckets><Bucket><Name>a</Name></Bucket>"
                                       "<Bucket><Name>b</Name></Bucket></Buckets><Empty/><Esc>a&amp;b</Esc>"
                                       "</ListAllMyBucketsResult>");
    ASSERT_TRUE(map);
    // The root element's name is dropped, so its children are the top-level keys. Siblings of the
    // same name become an array, and an empty element gives an empty string.
    EXPECT_EQ((*map)["Owner"]["ID"], "o1");
    ASSERT_TRUE((*map)["Buckets"]["Bucket"].is_array());
    EXPECT_EQ((*map)["Buckets"]["Bucket"][1]["Name"], "b");
    EXPECT_EQ((*map)["Empty"], "");
    EXPECT_EQ((*map)["Esc"], "a&b");
    // Asked with contains, because operator[] on a JSON object that is not const would insert the
    // missing key.
    EXPECT_FALSE(map->contains("Prefix"));

    for (const char* bad : { "", "not xml", "<a><b></a>", "<?xml version=\"1.0\"?>" }) {
        EXPECT_FALSE(dictionaryWithXMLString(bad)) << bad;
    }
    // Entity expansion is refused rather than followed.
    EXPECT_FALSE(dictionaryWithXMLString("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a><b>&e;</b></a>")
                     .value_or(nlohmann::json::object())
                     .dump()
                     .find("root:") != std::string::npos);
}

} // namespace
