#include "tools/common/LineWriter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// What arrives on the pipe's reading end until it ends (or the watchdog's time passes).
std::string readAll(int fd) {
    std::string text;
    double deadline = fwtest::steadySeconds() + fwtest::kWatchdogSeconds;
    char buffer[4096];
    while (fwtest::steadySeconds() < deadline) {
        pollfd entry { fd, POLLIN, 100 };
        if (poll(&entry, 1, 100) <= 0) {
            continue;
        }
        ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

} // namespace

// Lines handed over while nobody reads never keep the caller waiting: what the writer may
// hold arrives whole and in order once someone reads, and what it could not hold is
// counted, not silently lost.
TEST(LineWriterTest, LinesNobodyReadsNeverHoldUpTheirWritersAndAreCountedWhenDropped) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    const int kLines = 50000;
    std::string written;
    std::thread reader;
    {
        tools::LineWriter writer(ends[1], 64 * 1024);
        // Far beyond the pipe and what the writer holds, with nobody reading: none of it waits
        // (a writer that waited would hang here).
        for (int i = 0; i < kLines; ++i) {
            writer.write("line " + std::to_string(i));
        }
        reader = std::thread([&] { written = readAll(ends[0]); });
    } // what it holds leaves now that someone reads
    close(ends[1]);
    reader.join();
    close(ends[0]);
    ASSERT_EQ(written.rfind("line 0\nline 1\nline 2\n", 0), 0u) << written.substr(0, 100);
    // The lines kept are a whole prefix, each one complete, and then how many were dropped.
    size_t kept = 0;
    size_t at = 0;
    for (; written.compare(at, 5, "line ") == 0; at = written.find('\n', at) + 1) {
        EXPECT_EQ(written.substr(at, written.find('\n', at) - at), "line " + std::to_string(kept));
        ++kept;
    }
    EXPECT_GT(kept, 1000u);
    EXPECT_EQ(written.substr(at),
              "(" + std::to_string(kLines - kept) + " lines dropped: the output was not read in time)\n");
}
