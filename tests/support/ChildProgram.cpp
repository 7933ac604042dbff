#include "tests/support/ChildProgram.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fwtest {

ChildProgram::ChildProgram(const std::string& binary, std::vector<std::string> arguments,
                           std::vector<std::string> environment) {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls are allowed.
    std::string path = binary;
    std::vector<char*> argv { path.data() };
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> variables;
    for (std::string& variable : environment) {
        variables.push_back(variable.data());
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        for (char* variable : variables) {
            putenv(variable);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    m_output = fds[0];
}

ChildProgram::~ChildProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0) {
        close(m_output);
    }
}

std::string ChildProgram::readLine(double timeoutSeconds) {
    std::string line;
    while (true) {
        pollfd entry { m_output, POLLIN, 0 };
        if (poll(&entry, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) {
            ADD_FAILURE() << "watchdog: no output line within " << timeoutSeconds << " s";
            return {};
        }
        char c = 0;
        if (read(m_output, &c, 1) != 1 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

int ChildProgram::readListeningPort(double timeoutSeconds) {
    std::string line = readLine(timeoutSeconds);
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(listening on [0-9.]+:(\d+))"))) {
        ADD_FAILURE() << "not a listening line: " << line;
        return 0;
    }
    return std::stoi(match[1]);
}

int ChildProgram::signalAndWait(int signal, double timeoutSeconds) {
    kill(m_pid, signal);
    return wait(timeoutSeconds);
}

int ChildProgram::wait(double timeoutSeconds) {
    int status = 0;
    for (int waited = 0; waitpid(m_pid, &status, WNOHANG) == 0; waited += 10) {
        if (waited >= timeoutSeconds * 1000) {
            ADD_FAILURE() << "watchdog: the program did not end within " << timeoutSeconds << " s";
            return -1;
        }
        poll(nullptr, 0, 10);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace fwtest
