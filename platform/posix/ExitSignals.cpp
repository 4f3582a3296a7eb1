#include "platform/posix/ExitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace exit_signals
{

namespace
{

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

int g_pipe[2] = {-1, -1};
// Lock-free, so safe in a handler; two signals handled at once by two
// threads still find one of them first.
std::atomic<int> g_first{0};
std::atomic<bool> g_taken{false};
static_assert(std::atomic<int>::is_always_lock_free);

// Only async-signal-safe calls: the first signal is written to the pipe, a
// later one takes the default action at once.
void Handler(int signal)
{
    int none = 0;
    if (!g_first.compare_exchange_strong(none, signal))
        Die(signal);
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int Install()
{
    if (g_pipe[0] >= 0)
        return g_pipe[0];
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action {
    };
    action.sa_handler = &Handler;
    sigemptyset(&action.sa_mask);
    // One handler runs at a time: a second signal waits for the first
    // handler to have recorded its own.
    for (int s : kSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals)
        ::sigaction(s, &action, nullptr);
    return g_pipe[0];
}

int Take()
{
    if (g_pipe[0] < 0)
        return 0;
    unsigned char buffer[16];
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    const int first = g_first.load();
    if (first == 0 || g_taken.exchange(true))
        return 0;
    return first;
}

int Received()
{
    return g_first.load();
}

void Die(int signal)
{
    // Async-signal-safe throughout: called from the handler too.
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

} // namespace exit_signals
