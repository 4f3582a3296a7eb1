// How long a stop takes while the line keeps streaming: what 停止 does on the
// serial port (every byte that reached the port delivered, then the stop
// command out, then the thread ended), timed in-process on a
// pseudo-terminal fed by a writer thread.
//
//   bench_serial_stop [1khz|burst] [rounds]     (default 1khz, 10)
//
// 1khz: a 10-byte frame every millisecond, as the box at its fastest rate;
// burst: as fast as the line takes bytes. A step that has not ended after
// 20 s is reported as hung and the program ends.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "BenchPty.h"
#include "serial/CSerialPort.h"
#include "tests/serial/Watchdog.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The port's byte owner for these runs; it only counts what arrives.
class CountingWnd : public CWnd
{
public:
    unsigned long received = 0;
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override
    {
        if (message == WM_SERIAL_BYTE)
            ++received;
        return 0;
    }
};

// Runs the event loop until done() holds and returns false after timeoutMs. The 1 ms timer wakes
// the blocking wait at least every millisecond, so done() and the elapsed time are checked even
// when nothing else is posted.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(1);
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Summary(const char* what, std::vector<double> v)
{
    // The median is the upper middle value for an even count: of 10 rounds, the sixth smallest.
    std::sort(v.begin(), v.end());
    std::printf("%-34s median %8.2f ms   max %8.2f ms\n", what, v[v.size() / 2], v.back());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "1khz";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    if ((mode != "1khz" && mode != "burst") || rounds < 1) {
        std::fprintf(stderr, "usage: bench_serial_stop [1khz|burst] [rounds]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::vector<double> deliver, stopOut, ended, total;
    const BYTE stop[3] = {0x7E, 0x03, 0x7E};

    for (int round = 0; round < rounds; ++round) {
        // Non-blocking, so the writer's drain loop returns once nothing is left, and a full line
        // makes a burst write fail with EAGAIN instead of hanging; quit is still noticed.
        const int master = OpenPtyAsPort1(true);
        if (master < 0)
            return 2;

        CountingWnd owner;
        // Held by pointer so that its destruction, which ends the port's thread, can be timed on
        // its own.
        auto port = std::make_unique<CSerialPort>();
        if (!port->OpenPort(&owner, 1) || !port->StartMonitor()) {
            std::fprintf(stderr, "cannot open %s\n", std::getenv("TELVAR_COM1"));
            return 2;
        }
        std::atomic<bool> quit{false};
        std::thread writer([&] {
            const unsigned char frame[10] = {0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 0x7E};
            std::vector<unsigned char> block(4096, 0x55);
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            unsigned char sink[256];
            while (!quit) {
                // Drains what the port sends, the stop command among it, so the port's writes do
                // not stall on a full line.
                while (read(master, sink, sizeof sink) > 0) {
                }
                if (mode == "burst") {
                    if (write(master, block.data(), block.size()) < 0 && errno == EAGAIN)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                (void)!write(master, frame, sizeof frame);
                // Absolute deadlines one millisecond apart keep the frame rate from drifting,
                // however long a write took.
                next.tv_nsec += 1'000'000;
                if (next.tv_nsec >= 1'000'000'000) {
                    next.tv_nsec -= 1'000'000'000;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
        });
        // 300 ms of streaming first, so the line is busy when the stop begins.
        PumpUntil([] { return false; }, 300);

        Clock::time_point t0, t1, t2, t3;
        {
            // Each step runs under a watchdog that reports it as hung after 20 s.
            Watchdog dog("DeliverPendingInput", 20);
            t0 = Clock::now();
            port->DeliverPendingInput();
            t1 = Clock::now();
        }
        // The length is set first, then the bytes are queued, as the dialog's SendCommand does.
        port->m_nWriteLength = 3;
        port->QueueWrite(stop);
        bool left;
        {
            Watchdog dog("the stop command leaving", 20);
            // The stop counts as sent once the port holds no pending writes; the 30 s limit lies
            // beyond the watchdog's 20 s.
            left = PumpUntil([&] { return port->PendingWrites() == 0; }, 30000);
            t2 = Clock::now();
        }
        {
            Watchdog dog("the thread ending", 20);
            const auto before = Clock::now();
            port.reset();
            // t3 is t2 plus the reset's own duration, which leaves out the time spent making the
            // watchdog.
            t3 = t2 + (Clock::now() - before);
        }
        // The writer is stopped only after the port is gone, so the line keeps streaming through
        // the whole stop.
        quit = true;
        writer.join();
        close(master);
        if (!left) {
            std::printf("the stop command did not leave\n");
            return 1;
        }
        deliver.push_back(Ms(t1 - t0));
        stopOut.push_back(Ms(t2 - t1));
        ended.push_back(Ms(t3 - t2));
        total.push_back(Ms(t3 - t0));
    }
    std::printf("%s stream, %d stops:\n", mode.c_str(), rounds);
    Summary("DeliverPendingInput", deliver);
    Summary("then the stop command left", stopOut);
    Summary("then the thread ended", ended);
    Summary("the whole stop", total);
    return 0;
}
