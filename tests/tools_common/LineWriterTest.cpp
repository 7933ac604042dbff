#include "tools/common/LineWriter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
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
        // A clock that stands still: the end gives up on nobody reading by its clock alone, and
        // here what is held must arrive however long the reader takes to be scheduled.
        tools::LineWriter writer(ends[1], 64 * 1024, [] { return 0.0; });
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
    // Every line arrives whole and in its place, or stands in the count of those dropped
    // there.
    int next = 0;
    int dropped = 0;
    for (size_t at = 0; at < written.size();) {
        size_t end = written.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = written.substr(at, end - at);
        if (line.rfind("line ", 0) == 0) {
            ASSERT_EQ(line, "line " + std::to_string(next));
            ++next;
        } else {
            int count = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "(%d lines dropped: the output was not read in time)", &count), 1)
                << line;
            next += count;
            dropped += count;
        }
        at = end + 1;
    }
    EXPECT_EQ(next, kLines);
    EXPECT_GT(dropped, 0);
    EXPECT_GT(kLines - dropped, 1000);
}

// Once a line is dropped, so is every line after it until those held leave, however short:
// a line that went out before the count of those dropped ahead of it would stand in their
// place. The writer's thread is held in a full pipe with "first" before the others come, so
// that it cannot take the count between them.
TEST(LineWriterTest, ALineAfterADroppedOneIsCountedWithIt) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // The pipe is full before the writer begins: whatever it takes waits in it.
    const std::string filler(63, 'p');
    while (write(ends[1], (filler + "\n").data(), filler.size() + 1) > 0) {
    }
    const std::thread::id tester = std::this_thread::get_id();
    std::atomic<bool> waitingForRoom { false };
    std::string written;
    std::thread reader;
    {
        // The thread looks at the clock only once it has taken what is held and the pipe has
        // had no room for it; the clock stands still, so the end waits for the reader.
        tools::LineWriter writer(ends[1], 100, [&] {
            if (std::this_thread::get_id() != tester) {
                waitingForRoom = true;
            }
            return 0.0;
        });
        writer.write("first");
        EXPECT_TRUE(fwtest::waitUntil([&] { return waitingForRoom.load(); }));
        writer.write(std::string(200, 'l')); // more than it may hold
        writer.write("after");
        reader = std::thread([&] { written = readAll(ends[0]); });
    }
    close(ends[1]);
    reader.join();
    close(ends[0]);
    size_t at = written.find_first_not_of(filler + "\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(written.substr(at), "first\n(2 lines dropped: the output was not read in time)\n");
}

// At its end a writer whose descriptor takes nothing gives up once it has taken nothing for
// a quarter of a second, not at the end's second: a server whose output nobody reads stops
// about as soon as one whose output is read. Its clock here moves on only as the writer
// waits for the descriptor after the end, a tenth of a second a look.
TEST(LineWriterTest, AtItsEndADescriptorThatTakesNothingIsGivenUpOnAfterAQuarterOfASecond) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    while (write(ends[1], "full\n", 5) > 0) {
    }
    const std::thread::id ender = std::this_thread::get_id();
    std::mutex mutex;
    std::optional<double> endedAt; // the clock as the end came
    double now = 0;
    {
        tools::LineWriter writer(ends[1], 1024, [&] {
            std::lock_guard lock(mutex);
            if (std::this_thread::get_id() == ender) {
                if (!endedAt) {
                    endedAt = now;
                }
            } else if (endedAt) {
                now += 0.1;
            }
            return now;
        });
        writer.write("held");
    }
    close(ends[1]);
    close(ends[0]);
    ASSERT_TRUE(endedAt);
    EXPECT_GE(now - *endedAt, 0.25);
    EXPECT_LT(now - *endedAt, 0.4) << "it waited for the end's deadline";
}
