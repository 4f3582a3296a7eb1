// The signals that end the tool from outside become bytes on a pipe for the
// event loop; a second one ends the process by its default action at once.
// Each case runs in a child process of its own, whose dispositions it sets
// through the code under test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/ExitSignals.h"

namespace
{

// Runs body in a child; returns its wait status and what it wrote.
int RunChild(void (*body)(int out, int first, int second), int first, int second, std::string& said)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1], first, second);
        ::_exit(0);
    }
    ::close(fds[1]);
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void Say(int out, const char* text)
{
    [[maybe_unused]] auto n = ::write(out, text, std::strlen(text));
}

void FirstThenSecond(int out, int first, int second)
{
    const int fd = exit_signals::Install();
    if (fd < 0 || exit_signals::Install() != fd)
        ::_exit(3);
    ::raise(first);
    // Still alive: the first signal is a byte on the pipe.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1)
        ::_exit(4);
    if (exit_signals::Received() != first || exit_signals::Take() != first || exit_signals::Take() != 0)
        ::_exit(5);
    if (::poll(&p, 1, 0) != 0)
        ::_exit(6);
    Say(out, "first taken;");
    ::raise(second);
    Say(out, "survived the second;");
}

void DieAfterTheEnding(int out, int first, int)
{
    exit_signals::Install();
    ::raise(first);
    const int signal = exit_signals::Take();
    Say(out, "ending;");
    exit_signals::Die(signal);
}

} // namespace

TEST(ExitSignals, TheFirstSignalWaitsOnThePipeAndASecondEndsTheProcessAtOnce)
{
    const int cases[][2] = {{SIGTERM, SIGINT}, {SIGHUP, SIGTERM}, {SIGINT, SIGINT}};
    for (const auto& c : cases) {
        std::string said;
        const int status = RunChild(&FirstThenSecond, c[0], c[1], said);
        EXPECT_EQ(said, "first taken;") << c[0] << " then " << c[1];
        ASSERT_TRUE(WIFSIGNALED(status)) << c[0] << " then " << c[1] << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), c[1]);
    }
}

TEST(ExitSignals, DieEndsTheProcessByTheSignalItself)
{
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        std::string said;
        const int status = RunChild(&DieAfterTheEnding, signal, 0, said);
        EXPECT_EQ(said, "ending;");
        ASSERT_TRUE(WIFSIGNALED(status)) << signal << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
    }
}
