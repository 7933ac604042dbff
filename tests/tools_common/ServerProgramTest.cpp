#include "tools/common/ServerProgram.h"

#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

// A stop signal that comes while the servers start (held up here for good, as by a database
// another process holds locked) ends the program at once, as the signal would by itself; once
// the servers are serving, the same signal is waitForStop()'s and the program ends as it
// chooses. Before, the signal stayed blocked behind a start that never ended.
TEST(ServerProgramTest, AStopSignalEndsAStartHeldUpAndIsTheStopsOnceServing) {
    for (bool serving : { false, true }) {
        SCOPED_TRACE(serving ? "serving" : "starting");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            {
                tools::ServerProgram program;
                if (serving) {
                    program.serving();
                }
                (void)!::write(ready[1], "r", 1);
                while (!serving) {
                    ::pause();
                }
                program.waitForStop();
            }
            _exit(7);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGTERM);
        std::optional<int> status = fwtest::reapChild(child);
        ASSERT_TRUE(status);
        if (serving) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7) << *status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        }
    }
}
