/*
 * Proves HcDataCompressor's output from outside: what it packs in one call, in pieces or from file
 * to file is opened by the system gzip program and also by HcDataDecompressor, so a mistake shared
 * by the two classes would still show. The piecewise tests drive one stream through its life: set
 * up, feed, finish with the last flag, close, set up again. Failures are told by domain, code and
 * exact message, so a change of wording in the class breaks these tests.
 */
#include "net/HcDataCompressor.h"
#include "net/HcDataDecompressor.h"
#include "tests/net/GzipTestSupport.h"

#include <filesystem>

using fnd::Data;
using gziptest::kCompressionErrorCode;
using gziptest::kDomain;

TEST(HcDataCompressorTest, OneShotMakesGzipThatTheCommandLineOpens) {
    fwtest::TempDir dir;
    // The inputs range from ones too short to gain anything, through random bytes that deflate
    // cannot shrink, so the gzip form outgrows the plain one, to 2 MiB of one letter that shrinks
    // to almost nothing. An output buffer sized on a guess about the ratio would fail at one end
    // or the other.
    const Data inputs[] = { fnd::dataFromString("x"), fnd::dataFromString("ab"), gziptest::sampleText(100000),
                            gziptest::randomData(300000), Data(2 << 20, 'z') };
    for (const auto& input : inputs) {
        SCOPED_TRACE(std::to_string(input.size()) + " bytes");
        std::optional<fnd::Error> error;
        auto gzipped = HcDataCompressor::compressData(input, &error);
        ASSERT_TRUE(gzipped) << (error ? error->debugDescription() : "");
        // A gzip member has at least a 10-byte header and an 8-byte trailer. This is an ASSERT
        // because the next lines index the first two bytes.
        ASSERT_GE(gzipped->size(), 18u);
        EXPECT_EQ((*gzipped)[0], 0x1f);
        EXPECT_EQ((*gzipped)[1], 0x8b);
        auto unpacked = gziptest::commandLineGunzip(dir, *gzipped);
        EXPECT_EQ(unpacked.status, 0);
        EXPECT_EQ(unpacked.output, fnd::stringFromData(input));
        EXPECT_EQ(HcDataDecompressor::uncompressData(*gzipped), input);
    }
}

TEST(HcDataCompressorTest, EmptyInputGivesNothingAndNoError) {
    std::optional<fnd::Error> error;
    EXPECT_FALSE(HcDataCompressor::compressData({}, &error));
    EXPECT_FALSE(error);
    // Asking for the end of the member does not change the answer for an empty piece. A missing
    // result is therefore not proof of failure: a caller has to look at the error too.
    EXPECT_FALSE(HcDataCompressor::compressor()->compressBytes(nullptr, 0, &error, true));
    EXPECT_FALSE(error);
}

TEST(HcDataCompressorTest, PiecesJoinIntoOneMember) {
    fwtest::TempDir dir;
    const Data input = gziptest::sampleText(300000);
    for (std::size_t pieceSize : { std::size_t(1), std::size_t(333), std::size_t(65536) }) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        auto compressor = HcDataCompressor::compressor();
        Data joined;
        bool someEmpty = false;
        for (std::size_t at = 0; at < input.size(); at += pieceSize) {
            std::size_t length = std::min(pieceSize, input.size() - at);
            // Only the piece that reaches the end of the input may finish the member. With pieces
            // of 65536, four take 262144 bytes and the fifth takes the remaining 37856 with the
            // flag set.
            bool last = at + length == input.size();
            std::optional<fnd::Error> error;
            auto piece = compressor->compressBytes(input.data() + at, length, &error, last);
            // An empty piece passes here, because the optional holds a value; only a missing value
            // means failure.
            ASSERT_TRUE(piece) << (error ? error->debugDescription() : "");
            someEmpty = someEmpty || piece->empty();
            joined.insert(joined.end(), piece->begin(), piece->end());
        }
        EXPECT_TRUE(someEmpty) << "deflate holds back small pieces";
        auto unpacked = gziptest::commandLineGunzip(dir, joined);
        EXPECT_EQ(unpacked.status, 0);
        EXPECT_EQ(unpacked.output, fnd::stringFromData(input));
        EXPECT_EQ(HcDataDecompressor::uncompressData(joined), input);
    }
}

TEST(HcDataCompressorTest, MisusedStreamsReportTheZlibStatus) {
    const std::uint8_t byte = 'a';
    std::optional<fnd::Error> error;
    // Built by its constructor and not by compressor(), the object has no stream yet. The -2 in
    // the message is zlib's Z_STREAM_ERROR.
    HcDataCompressor notSetUp;
    EXPECT_FALSE(notSetUp.compressBytes(&byte, 1, &error, true));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription, "Compression of data failed with code -2");

    auto compressor = HcDataCompressor::compressor();
    ASSERT_TRUE(compressor->compressBytes(&byte, 1, nullptr, true));
    // The error is cleared before each new failure, so that one left by an earlier call cannot
    // satisfy the check.
    error.reset();
    EXPECT_FALSE(compressor->compressBytes(&byte, 1, &error, true)) << "the member is already finished";
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);

    // closeStream and setupStream answer the other way round from compressBytes: a false result
    // means that there is no error to report, as streamReady confirms after each.
    EXPECT_FALSE(compressor->closeStream());
    EXPECT_FALSE(compressor->streamReady());
    error.reset();
    EXPECT_FALSE(compressor->compressBytes(&byte, 1, &error, false)) << "a closed stream";
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_FALSE(compressor->setupStream());
    EXPECT_TRUE(compressor->streamReady());
    EXPECT_TRUE(compressor->compressBytes(&byte, 1, nullptr, true)) << "set up again, it starts a new member";
}

class HcDataCompressorFileTest : public ::testing::Test {
protected:
    // The two paths below are built from dir, and members are initialised in the order they are
    // declared, so dir has to stay first.
    fwtest::TempDir dir;
    std::string source = dir.file("body.txt");
    std::string destination = dir.file("body.gz");
};

TEST_F(HcDataCompressorFileTest, EverySourceLengthEndsInAFinishedMember) {
    // Has to equal the length the file functions read at a time, or the lengths below no longer
    // fall on the edges of a read. At 2 * chunk, 524288 bytes, two full reads are followed by an
    // empty one, and the member still has to be finished with no input left to carry the flag.
    const std::size_t chunk = 262144;
    // Empty and whole multiples of the chunk end on a read that finds nothing.
    const std::size_t lengths[] = { 0, 1, chunk - 1, chunk, chunk + 1, 2 * chunk, 2 * chunk + 17 };
    for (std::size_t length : lengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const Data input = gziptest::sampleText(length, static_cast<unsigned>(length));
        fwtest::writeFile(source, fnd::stringFromData(input));
        std::optional<fnd::Error> error;
        ASSERT_TRUE(HcDataCompressor::compressDataFromFile(source, destination, &error))
            << (error ? error->debugDescription() : "");
        auto unpacked = gziptest::commandLineGunzipFile(destination);
        EXPECT_EQ(unpacked.status, 0) << "a whole gzip member";
        EXPECT_EQ(unpacked.output, fnd::stringFromData(input));

        const std::string roundTrip = dir.file("round-trip.txt");
        ASSERT_TRUE(HcDataDecompressor::uncompressDataFromFile(destination, roundTrip));
        EXPECT_EQ(fwtest::readFile(roundTrip), fnd::stringFromData(input));
    }
}

TEST_F(HcDataCompressorFileTest, FileProblemsGiveTheirMessages) {
    fwtest::writeFile(source, "some body");
    std::optional<fnd::Error> error;

    // The source is looked for only after the destination has been made, so a failed call leaves a
    // file behind that the caller may have to remove.
    const std::string missing = dir.file("missing.txt");
    EXPECT_FALSE(HcDataCompressor::compressDataFromFile(missing, destination, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription, "Compression of " + missing + " failed the file does not exist");
    EXPECT_TRUE(std::filesystem::exists(destination)) << "the destination is created first";

    const std::string unwritable = dir.file("no-such-dir/out.gz");
    error.reset();
    EXPECT_FALSE(HcDataCompressor::compressDataFromFile(source, unwritable, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription,
              "Compression of " + source + " failed because we were to create a file at " + unwritable);

    error.reset();
    // On Linux a directory can be opened for reading but not read, which gets past the check for
    // existence and reaches the read error, EISDIR.
    const std::string directory = dir.path().string();
    EXPECT_FALSE(HcDataCompressor::compressDataFromFile(directory, destination, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription,
              "Compression of " + directory + " failed because we were unable to read from the source data file");
    ASSERT_TRUE(error->underlying);
    EXPECT_EQ(error->underlying->code, EISDIR);

    error.reset();
    // /dev/full opens like a normal file and refuses every write with ENOSPC, so this reaches the
    // write error without filling a disk.
    EXPECT_FALSE(HcDataCompressor::compressDataFromFile(source, "/dev/full", &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription,
              "Compression of " + source +
                  " failed because we were unable to write to the destination data file at /dev/full");
    ASSERT_TRUE(error->underlying);
    EXPECT_EQ(error->underlying->code, ENOSPC);
}
