/*
 * Exercises the file streams on real files inside a temporary directory that each test makes for
 * itself. Building a stream only names the path; open() is a separate step, and failures are read
 * back from status() and error() rather than thrown. Reads are driven through to the end of the
 * data, while writes are checked by reading the file back once the streams are gone.
 */
#include "platform/foundation/FileStream.h"
#include "tests/support/TestSupport.h"

#include <cerrno>

using fnd::FileInputStream;
using fnd::FileOutputStream;
using fnd::StreamStatus;

TEST(FileStreamTest, InputReadsInPiecesThenReportsTheEnd) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("a.txt"), "0123456789");
    FileInputStream in(dir.file("a.txt"));
    EXPECT_EQ(in.status(), StreamStatus::NotOpen);
    in.open();
    EXPECT_EQ(in.status(), StreamStatus::Open);

    std::uint8_t buffer[4];
    std::string seen;
    std::ptrdiff_t n;
    // Ten bytes cannot fit a four-byte buffer, so several reads are needed. Only n bytes are
    // appended each time, since the last piece may be shorter than the buffer.
    while ((n = in.read(buffer, sizeof buffer)) > 0) {
        seen.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seen, "0123456789");
    EXPECT_EQ(in.status(), StreamStatus::AtEnd);
    EXPECT_FALSE(in.error());
    in.close();
    EXPECT_EQ(in.status(), StreamStatus::Closed);
}

TEST(FileStreamTest, FailuresLeaveTheStreamInTheErrorStateWithTheSystemError) {
    fwtest::TempDir dir;
    struct Case {
        std::string path;
        int errnoValue;
    };
    // On Linux a directory can be opened for reading and fails only at the read, with EISDIR,
    // whereas a missing file already fails at open. The checks therefore come after the first
    // read, where both cases must look alike.
    const Case cases[] = { { dir.file("missing"), ENOENT }, { dir.path().string(), EISDIR } };
    for (const auto& c : cases) {
        FileInputStream in(c.path);
        in.open();
        std::uint8_t buffer[8];
        EXPECT_EQ(in.read(buffer, sizeof buffer), -1) << c.path;
        EXPECT_EQ(in.status(), StreamStatus::Error) << c.path;
        EXPECT_ERROR(in.error(), fnd::kPosixErrorDomain, c.errnoValue);
        EXPECT_EQ(in.read(buffer, sizeof buffer), -1) << "the error state is sticky";
    }

    FileInputStream neverOpened(dir.file("x"));
    std::uint8_t byte;
    EXPECT_EQ(neverOpened.read(&byte, 1), -1);
    EXPECT_EQ(neverOpened.status(), StreamStatus::Error);
}

TEST(FileStreamTest, OutputReplacesOrAppendsAndReportsAFullDevice) {
    fwtest::TempDir dir;
    std::string path = dir.file("out.txt");
    fwtest::writeFile(path, "old contents");
    {
        // No close() here: leaving the scope has to be enough for "new" to be in the file before
        // the next block appends to it.
        FileOutputStream out(path);
        out.open();
        const std::string text = "new";
        EXPECT_EQ(out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 3);
    }
    {
        FileOutputStream out(path, FileOutputStream::Mode::Append);
        out.open();
        const std::string text = "+more";
        out.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        out.close();
        EXPECT_EQ(out.status(), StreamStatus::Closed);
    }
    EXPECT_EQ(fwtest::readFile(path), "new+more");

    FileOutputStream noDirectory(dir.file("no/such/dir/file"));
    noDirectory.open();
    EXPECT_EQ(noDirectory.status(), StreamStatus::Error);
    EXPECT_ERROR(noDirectory.error(), fnd::kPosixErrorDomain, ENOENT);

    // Linux lets /dev/full be opened like any file and fails writes to it with ENOSPC, which gives
    // a write error without filling a disk.
    FileOutputStream full("/dev/full");
    full.open();
    ASSERT_EQ(full.status(), StreamStatus::Open);
    std::uint8_t byte = 1;
    EXPECT_EQ(full.write(&byte, 1), -1);
    EXPECT_ERROR(full.error(), fnd::kPosixErrorDomain, ENOSPC);
}
