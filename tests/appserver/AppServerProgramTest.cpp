#include "tests/appserver/AppClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The appserver program as a child process whose standard output the test reads.
class Program {
public:
    explicit Program(std::vector<std::string> arguments) : m_arguments(std::move(arguments)) {
        // Everything the child needs is made before the fork: after it, only
        // async-signal-safe calls are allowed.
        std::vector<char*> argv { const_cast<char*>(FW_APPSERVER_BINARY) };
        for (std::string& argument : m_arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execv(FW_APPSERVER_BINARY, argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_output = fds[0];
    }

    ~Program() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) {
            close(m_output);
        }
    }

    // The next line of standard output; empty after `timeoutSeconds` (the watchdog).
    std::string readLine(double timeoutSeconds = 20) {
        std::string line;
        while (true) {
            pollfd entry { m_output, POLLIN, 0 };
            if (poll(&entry, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) {
                ADD_FAILURE() << "watchdog: no output line within " << timeoutSeconds << " s";
                return {};
            }
            char c = 0;
            if (read(m_output, &c, 1) != 1) {
                return line;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }

    // Sends SIGTERM and answers the exit status.
    int terminate() {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::vector<std::string> m_arguments;
    pid_t m_pid { -1 };
    int m_output { -1 };
};

} // namespace

TEST(AppServerProgramTest, PrintsItsPortServesAndStopsOnTerm) {
    fwtest::TempDir dir;
    Program program({ "--port", "0", "--seed-demo", "--db", dir.file("demo.db") });
    std::string line = program.readLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;
    int port = std::stoi(match[1]);

    fwtest::AppClient client(port);
    EXPECT_EQ(client.login("13800138000", "demo1234")["mc"], "DELIVRD");
    // Verification codes stand in for text messages on standard output.
    EXPECT_EQ(client.sealed("100011", { { "uphone", "13900001111" } })["mc"], "DELIVRD");
    EXPECT_TRUE(std::regex_match(program.readLine(), std::regex(R"(sms to 13900001111: verification code \d{6})")));
    EXPECT_EQ(program.terminate(), 0);
}

TEST(AppServerProgramTest, RefusesBadOptions) {
    auto result = fwtest::runCommand(std::string(FW_APPSERVER_BINARY) + " --key-lifetime never 2>&1");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("--key-lifetime"), std::string::npos);
}
