/*
 * Checks inflation against data packed by the system gzip program, damaged copies of it and small
 * members that inflate to huge sizes. In memory, a call gives the whole output of the first member
 * or nothing, and the output is bounded; from file to file it is streamed, with no bound on its
 * size. Three results have to be kept apart throughout: a value, nothing with an error, and
 * nothing without one, which is the answer to empty input. The memory limits are checked only
 * where AllocationMeter is available.
 */
#include "net/HcDataDecompressor.h"
#include "platform/foundation/Log.h"
#include "tests/net/GzipTestSupport.h"
#include "tests/support/AllocationMeter.h"

#include <filesystem>

using fnd::Data;
using gziptest::kCompressionErrorCode;
using gziptest::kDomain;

namespace {

// Takes two digits at a time, so an odd last digit is dropped: "cb48c" gives the bytes CB and 48.
// An empty string gives empty data.
Data fromHex(const std::string& hex) {
    Data out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The expected result for kZlibWrapped; the two have to be changed together.
const std::string kBody = "hello, zlib-wrapped body";
// kBody in the zlib wrapper, and as raw deflate data without any wrapper.
const char* kZlibWrapped = "789ccb48cdc9c9d751a8cac94cd22d2f4a2c28484d5148ca4fa904006f6a0900";
// The same bytes as in kZlibWrapped without its first two and last four, which are the wrapper's
// header and checksum. With these gone nothing marks the data as compressed, and it has to be
// refused.
const char* kRawDeflate = "cb48cdc9c9d751a8cac94cd22d2f4a2c28484d5148ca4fa90400";

} // namespace

TEST(HcDataDecompressorTest, InflatesGzipFromTheCommandLineAndZlibWrappedData) {
    fwtest::TempDir dir;
    // The random bytes hardly change in size, while 3 MiB of zeros come from a few kilobytes, so
    // the output may be about as long as the input or many hundred times longer.
    const Data inputs[] = { fnd::dataFromString("x"), gziptest::sampleText(100000), gziptest::randomData(70000),
                            Data(3 << 20, 0) };
    for (const auto& input : inputs) {
        std::optional<fnd::Error> error;
        auto output = HcDataDecompressor::uncompressData(gziptest::commandLineGzip(dir, input), &error);
        ASSERT_TRUE(output) << (error ? error->debugDescription() : "");
        EXPECT_EQ(*output, input);
    }
    // No setting tells the stream which wrapper to expect: it is recognised from the data. The
    // zlib wrapper ends in a checksum and holds no size, so here the output has to be right
    // without that hint.
    EXPECT_EQ(HcDataDecompressor::uncompressData(fromHex(kZlibWrapped)), fnd::dataFromString(kBody));
}

TEST(HcDataDecompressorTest, DataThatIsNotACompleteGzipMemberFailsWithCode11) {
    fwtest::TempDir dir;
    const Data gzipped = gziptest::commandLineGzip(dir, gziptest::sampleText(50000));
    // Each copy breaks one part of the member. The last eight bytes are the checksum and then the
    // plain size, four bytes each with the lowest byte first, so size - 6 falls in the checksum
    // and size - 2 and size - 3 in the size.
    Data corrupt = gzipped;
    corrupt[gzipped.size() / 2] ^= 0x55;
    Data badChecksum = gzipped;
    badChecksum[gzipped.size() - 6] ^= 0x01;
    Data badHeader = gzipped;
    badHeader[2] = 7; // no such compression method
    // The trailer's size is also a hint for the output buffer: a wrong one is still refused.
    Data claimsMore = gzipped;
    // The size is 50000, or 0xC350. Flipping bit 0 of its third byte adds 65536 and claims 115536.
    claimsMore[gzipped.size() - 2] ^= 0x01;
    Data claimsLess = gzipped;
    // Flipping the top bit of the second byte turns 0xC3 into 0x43, which takes away 32768 and
    // claims 17232.
    claimsLess[gzipped.size() - 3] ^= 0x80;

    struct Case {
        const char* what;
        Data input;
        // Tells damage from shortage: -3 is zlib's Z_DATA_ERROR, for bytes that are wrong, and -5
        // its Z_BUF_ERROR, for input that stops before the member is complete.
        int zlibStatus;
    };
    // The cuts move through the member. Taking off eight bytes leaves the whole body, and taking
    // off one leaves all but the end of the size; both still fail, so output is never handed over
    // before the trailer has been checked.
    const Case cases[] = {
        { "raw deflate", fromHex(kRawDeflate), -3 },
        { "plain text", fnd::dataFromString("this is not compressed at all"), -3 },
        { "corrupt body", corrupt, -3 },
        { "wrong checksum", badChecksum, -3 },
        { "unknown method", badHeader, -3 },
        { "trailer claims more", claimsMore, -3 },
        { "trailer claims less", claimsLess, -3 },
        { "cut inside the header", Data(gzipped.begin(), gzipped.begin() + 5), -5 },
        { "cut inside the body", Data(gzipped.begin(), gzipped.begin() + gzipped.size() / 2), -5 },
        { "cut before the trailer", Data(gzipped.begin(), gzipped.end() - 8), -5 },
        { "cut inside the trailer", Data(gzipped.begin(), gzipped.end() - 1), -5 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<fnd::Error> error;
        EXPECT_FALSE(HcDataDecompressor::uncompressData(c.input, &error));
        EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
        EXPECT_EQ(error->localizedDescription,
                  fnd::stringFormat("Decompression of data failed with code %d", c.zlibStatus));
        EXPECT_FALSE(HcDataDecompressor::uncompressData(c.input)) << "no error pointer";
    }
}

TEST(HcDataDecompressorTest, BytesAfterTheFirstMemberAreIgnored) {
    fwtest::TempDir dir;
    Data first = gziptest::commandLineGzip(dir, fnd::dataFromString("first member"));
    Data second = gziptest::commandLineGzip(dir, fnd::dataFromString("second member"));
    Data withGarbage = first;
    withGarbage.insert(withGarbage.end(), { 'j', 'u', 'n', 'k', 0, 1, 2 });
    // The gzip format lets members follow one another, and the gzip program would print both
    // texts. Here the second is dropped and the result shows no sign of it, so a caller with such
    // data gets only the beginning.
    Data twoMembers = first;
    twoMembers.insert(twoMembers.end(), second.begin(), second.end());
    EXPECT_EQ(HcDataDecompressor::uncompressData(withGarbage), fnd::dataFromString("first member"));
    EXPECT_EQ(HcDataDecompressor::uncompressData(twoMembers), fnd::dataFromString("first member"));
}

TEST(HcDataDecompressorTest, EmptyInputGivesNothingAndNoError) {
    std::optional<fnd::Error> error;
    EXPECT_FALSE(HcDataDecompressor::uncompressData({}, &error));
    EXPECT_FALSE(error);
    // decompressor() returns a stream already set up, so the empty answer below comes from the
    // empty input and not from a missing stream.
    auto decompressor = HcDataDecompressor::decompressor();
    EXPECT_FALSE(decompressor->uncompressBytes(nullptr, 0, &error));
    EXPECT_FALSE(error);
}

TEST(HcDataDecompressorTest, PiecesContinueOneStreamAndTellWhenTheMemberEnded) {
    fwtest::TempDir dir;
    const Data input = gziptest::sampleText(400000);
    const Data gzipped = gziptest::commandLineGzip(dir, input);
    // Pieces of one byte split the header, the body and the trailer at every place. The last size
    // leaves a single byte of the trailer for a second call.
    for (std::size_t pieceSize : { std::size_t(1), std::size_t(7), std::size_t(4096), gzipped.size() - 1 }) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        auto decompressor = HcDataDecompressor::decompressor();
        ASSERT_TRUE(decompressor->streamReady());
        Data output;
        for (std::size_t at = 0; at < gzipped.size(); at += pieceSize) {
            // Holds before every piece, even when one byte of the trailer is all that is left: the
            // stream counts as ended only once the whole trailer has been read.
            EXPECT_FALSE(decompressor->streamEnded());
            std::size_t length = std::min(pieceSize, gzipped.size() - at);
            std::optional<fnd::Error> error;
            auto piece = decompressor->uncompressBytes(gzipped.data() + at, length, &error);
            // Early pieces may hold only header bytes and give no output. That is an empty value,
            // not a missing one, and has to be accepted.
            ASSERT_TRUE(piece) << (error ? error->debugDescription() : "");
            output.insert(output.end(), piece->begin(), piece->end());
        }
        EXPECT_TRUE(decompressor->streamEnded());
        EXPECT_EQ(output, input);
        // These bytes look like the start of another gzip member, so the check also shows that a
        // finished stream does not begin a new one by itself.
        const std::uint8_t more[] = { 0x1f, 0x8b, 8, 0 };
        auto after = decompressor->uncompressBytes(more, sizeof more);
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->empty()) << "pieces after the end produce nothing";
    }
}

// The default bound is 64 * 1024 * 1024 = 67108864 bytes, and the body goes one byte past it. The
// call then gives no output at all, not the part that fitted.
TEST(HcDataDecompressorTest, OutputInMemoryIsBounded) {
    // Past the default bound of 64 MiB: a 65-kilobyte body.
    const Data bomb = gziptest::zeroBomb(HcDataDecompressor::kDefaultMaxOutputBytes + 1);
    ASSERT_LT(bomb.size(), 100000u);
    std::optional<fnd::Error> error;
    EXPECT_FALSE(HcDataDecompressor::uncompressData(bomb, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription, "Decompression of data failed: it inflates to more than 67108864 bytes");

    // A bound of its own holds across the pieces of one stream.
    const Data small = gziptest::zeroBomb(5000);
    auto decompressor = HcDataDecompressor::decompressor();
    decompressor->setMaxOutputBytes(4096);
    std::size_t inflated = 0;
    std::optional<fnd::Error> pieceError;
    // Stops at the first error. A call that returns nothing adds 0, so the sum is what a caller
    // would really have received.
    for (std::size_t at = 0; at < small.size() && !pieceError; at += 8) {
        auto piece =
            decompressor->uncompressBytes(small.data() + at, std::min<std::size_t>(8, small.size() - at), &pieceError);
        inflated += piece ? piece->size() : 0;
    }
    EXPECT_ERROR(pieceError, kDomain, kCompressionErrorCode);
    // Less than the bound is allowed, since what the failing piece inflated before it reached the
    // limit need not be handed over.
    EXPECT_LE(inflated, 4096u);
    // The bound is inclusive: 5000 bytes pass a bound of 5000, while the default bound above
    // refuses one byte more.
    EXPECT_EQ(HcDataDecompressor::uncompressData(small, nullptr, 5000), Data(5000, 0)) << "exactly at the bound";
}

TEST(HcDataDecompressorTest, TheTrailersSizeReservesOnlyWhatTheDataCanFill) {
    fwtest::TempDir dir;
    const Data text = gziptest::sampleText(300000);
    const Data honest = gziptest::commandLineGzip(dir, text);
    Data boasting = gziptest::commandLineGzip(dir, fnd::dataFromString("short"));
    // The last four bytes are the plain size, really 5. A reader that reserved what they say would
    // ask for 4294967295 bytes.
    std::fill(boasting.end() - 4, boasting.end(), 0xFF); // claims 4 GiB - 1

    std::size_t peak = 0;
    {
        // Each call is measured in a block of its own, so that the first meter and the first
        // output are gone before the second call begins.
        fwtest::AllocationMeter meter;
        EXPECT_EQ(HcDataDecompressor::uncompressData(honest), text);
        peak = meter.peakBytes();
    }
    if (fwtest::AllocationMeter::available()) {
        // The limit is 300000 + 65536 = 365536 bytes. A buffer that grew by doubling would hold
        // its old and new blocks together while copying, say 262144 and 524288, and go well past
        // it.
        EXPECT_LT(peak, text.size() + 64 * 1024) << "the output is sized once, not grown past it";
    }
    {
        fwtest::AllocationMeter meter;
        // The false claim costs no memory, but it still makes the member invalid, since the size
        // does not match the five bytes inflated.
        EXPECT_FALSE(HcDataDecompressor::uncompressData(boasting));
        peak = meter.peakBytes();
    }
    if (fwtest::AllocationMeter::available()) {
        // Deflate expands at most about 1032 to 1, so the few dozen bytes of this member could
        // fill only tens of kilobytes. A limit of 1 MiB leaves room for zlib's own state.
        EXPECT_LT(peak, 1024u * 1024) << "a claim the data cannot fill is not reserved";
    }
}

TEST(HcDataDecompressorTest, StreamStateFollowsSetupAndClose) {
    HcDataDecompressor decompressor;
    EXPECT_FALSE(decompressor.streamReady());
    // A correct first byte of a gzip header, so the failure below can come only from the state of
    // the stream and not from the data.
    const std::uint8_t byte = 0x1f;
    std::optional<fnd::Error> error;
    EXPECT_FALSE(decompressor.uncompressBytes(&byte, 1, &error)) << "a stream that was never set up";
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription, "Decompression of data failed with code -2");

    // No result means no error: set-up and closing return only what went wrong. Both may be
    // repeated, so a caller need not keep track of whether the stream is open.
    EXPECT_FALSE(decompressor.setupStream());
    EXPECT_TRUE(decompressor.streamReady());
    EXPECT_FALSE(decompressor.setupStream()) << "a second set-up does nothing";
    EXPECT_FALSE(decompressor.closeStream());
    EXPECT_FALSE(decompressor.streamReady());
    EXPECT_FALSE(decompressor.closeStream()) << "closing a closed stream does nothing";
}

class HcDataDecompressorFileTest : public ::testing::Test {
protected:
    // Must stay ahead of the two paths, whose initialisers use it. The source is the packed side
    // here and the destination the plain one.
    fwtest::TempDir dir;
    std::string source = dir.file("body.gz");
    std::string destination = dir.file("body.txt");
};

TEST_F(HcDataDecompressorFileTest, InflatesAFileOfManyChunks) {
    // Random bytes do not shrink, so the packed file needs three reads: two full chunks make
    // 524288 bytes and the rest comes in the third. One stream has to carry its state across them.
    const Data input = gziptest::randomData(700000); // stays larger than one 262,144-byte chunk once gzipped
    fwtest::writeFile(source, fnd::stringFromData(gziptest::commandLineGzip(dir, input)));
    std::optional<fnd::Error> error;
    ASSERT_TRUE(HcDataDecompressor::uncompressDataFromFile(source, destination, &error))
        << (error ? error->debugDescription() : "");
    EXPECT_EQ(fwtest::readFile(destination), fnd::stringFromData(input));
}

TEST_F(HcDataDecompressorFileTest, TruncatedOrCorruptFilesFail) {
    // More than one chunk once packed, so the missing end is noticed only in a later read, when
    // output has already been written.
    const Data gzipped = gziptest::commandLineGzip(dir, gziptest::randomData(300000));
    struct Case {
        const char* what;
        Data contents;
        const char* message;
    };
    Data corrupt = gzipped;
    corrupt[0] = 0;
    // An empty file is an error, unlike empty data in memory: it reaches its end without a
    // complete member and gets the same -5 as the truncated one.
    const Case cases[] = {
        { "truncated", Data(gzipped.begin(), gzipped.end() - 4), "Decompression of data failed with code -5" },
        { "empty", Data {}, "Decompression of data failed with code -5" },
        { "corrupt", corrupt, "Decompression of data failed with code -3" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fwtest::writeFile(source, fnd::stringFromData(c.contents));
        std::optional<fnd::Error> error;
        EXPECT_FALSE(HcDataDecompressor::uncompressDataFromFile(source, destination, &error));
        EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
        EXPECT_EQ(error->localizedDescription, c.message);
    }
}

TEST_F(HcDataDecompressorFileTest, FileProblemsGiveTheirMessages) {
    fwtest::writeFile(source, fnd::stringFromData(gziptest::commandLineGzip(dir, gziptest::sampleText(1000))));
    std::optional<fnd::Error> error;

    const std::string missing = dir.file("missing.gz");
    EXPECT_FALSE(HcDataDecompressor::uncompressDataFromFile(missing, destination, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription, "Decompression of " + missing + " failed the file does not exist");
    EXPECT_TRUE(std::filesystem::exists(destination)) << "the destination is created first";
    // A failed call leaves an empty file at the destination, so the file being there does not mean
    // that it was inflated.
    EXPECT_EQ(std::filesystem::file_size(destination), 0u);

    const std::string unwritable = dir.file("no-such-dir/out.txt");
    error.reset();
    EXPECT_FALSE(HcDataDecompressor::uncompressDataFromFile(source, unwritable, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription,
              "Decompression of " + source + " failed because we were to create a file at " + unwritable);

    error.reset();
    const std::string directory = dir.path().string();
    EXPECT_FALSE(HcDataDecompressor::uncompressDataFromFile(directory, destination, &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription,
              "Decompression of " + directory + " failed because we were unable to read from the source data file");
    // The read error is kept beneath the message, in the POSIX domain, for callers that need the
    // cause.
    ASSERT_TRUE(error->underlying);
    EXPECT_EQ(error->underlying->domain, fnd::kPosixErrorDomain);

    error.reset();
    // The output is only 1000 bytes, few enough for a buffered writer to hold until it flushes or
    // closes. The failure has to be reported even if it shows that late.
    EXPECT_FALSE(HcDataDecompressor::uncompressDataFromFile(source, "/dev/full", &error));
    EXPECT_ERROR(error, kDomain, kCompressionErrorCode);
    EXPECT_EQ(error->localizedDescription, "Decompression of " + source +
                                               " failed because we were unable to write to the destination data file "
                                               "at /dev/full");
    ASSERT_TRUE(error->underlying);
    EXPECT_EQ(error->underlying->code, ENOSPC);

    EXPECT_FALSE(HcDataDecompressor::uncompressDataFromFile(missing, destination)) << "no error pointer";
}

TEST_F(HcDataDecompressorFileTest, AFileStreamsWithoutBoundOrWholeOutputInMemory) {
    const Data bomb = gziptest::zeroBomb(HcDataDecompressor::kDefaultMaxOutputBytes + 1);
    fwtest::writeFile(source, fnd::stringFromData(bomb));
    // Started after the packed data has been built and written, so that only the call itself is
    // measured.
    fwtest::AllocationMeter meter;
    std::optional<fnd::Error> error;
    bool inflated = HcDataDecompressor::uncompressDataFromFile(source, destination, &error);
    // Read at once, before the messages and checks below can allocate anything.
    size_t peak = meter.peakBytes();
    ASSERT_TRUE(inflated) << (error ? error->debugDescription() : "");
    EXPECT_EQ(std::filesystem::file_size(destination), HcDataDecompressor::kDefaultMaxOutputBytes + 1);
    if (fwtest::AllocationMeter::available()) {
        // 4 MiB is a sixteenth of the output, so the call cannot have held the plain form whole.
        EXPECT_LT(peak, size_t(4) << 20);
    }
}
