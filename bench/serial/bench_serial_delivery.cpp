// Sustained throughput of the serial link: bytes written into a
// pseudo-terminal as fast as it takes them, read by CSerialPort's thread and
// handed one by one to a handler on the Qt user-interface thread.
//
//   bench_serial_delivery [megabytes]     (default 8)
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include "BenchPty.h"
#include "serial/CSerialPort.h"

namespace
{

// CPU time of the whole process with every thread included: the port's reading thread, the writer
// and the event loop.
double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Checks that every byte is the next of a counter mod 251 (a period that does
// not line up with any buffer size).
class CountingWnd : public CWnd
{
public:
    // Bytes handed over so far, which is also the value mod 251 that the next byte must equal.
    unsigned long received = 0;
    unsigned long outOfOrder = 0;
    unsigned long wrongPort = 0;
    // The count at which the event loop is ended; main sets it to the number of bytes the writer
    // sends.
    unsigned long target = 0;

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_SERIAL_BYTE)
            return 0;
        // The port number arrives in lParam and must be 1, the port the pseudo-terminal was opened
        // as.
        if (lParam != 1)
            ++wrongPort;
        if (wParam != received % 251)
            ++outOfOrder;
        // Quitting on the last byte lets main stop the clock as soon as every byte has arrived.
        if (++received == target)
            QCoreApplication::quit();
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const unsigned long megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
    // Megabytes are decimal, so the default 8 sends 8,000,000 bytes.
    const unsigned long total = megabytes * 1000UL * 1000UL;
    QCoreApplication app(argc, argv);

    // Blocking, so the writer waits in write() while the line is full instead of spinning.
    const int master = OpenPtyAsPort1(false);
    if (master < 0)
        return 2;

    CountingWnd owner;
    owner.target = total;
    CSerialPort port;
    if (!port.OpenPort(&owner, 1) || !port.StartMonitor()) {
        std::fprintf(stderr, "cannot open %s\n", std::getenv("TELVAR_COM1"));
        return 2;
    }

    std::atomic<bool> writerFailed{false};
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    // The counter runs on across buffers, so byte k of the stream is k mod 251, which is what
    // WindowProc checks against its own count.
    std::thread writer([&] {
        unsigned char buf[4096];
        unsigned long sent = 0;
        unsigned counter = 0;
        while (sent < total) {
            const std::size_t n = std::min<unsigned long>(sizeof buf, total - sent);
            for (std::size_t i = 0; i < n; ++i) {
                buf[i] = static_cast<unsigned char>(counter);
                counter = (counter + 1) % 251;
            }
            std::size_t done = 0;
            // write() may take only part of the buffer; the rest is written from where it stopped.
            while (done < n) {
                const ssize_t w = write(master, buf + done, n - done);
                if (w < 0 && errno == EINTR)
                    continue;
                // Any other error, or a write of zero bytes, ends the writer and fails the run.
                if (w <= 0) {
                    writerFailed = true;
                    return;
                }
                done += static_cast<std::size_t>(w);
            }
            sent += n;
        }
    });

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, &QCoreApplication::quit);
    // A 120-second cap ends the event loop when bytes go missing and the target is never reached.
    deadline.start(120000);
    app.exec();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;

    port.RequestStop();
    close(master); // unblocks a writer stuck on a full line
    writer.join();

    const bool complete = owner.received == total && owner.outOfOrder == 0 && owner.wrongPort == 0 && !writerFailed;
    std::printf("bytes delivered          %lu of %lu\n", owner.received, total);
    std::printf("out of order / wrong port %lu / %lu\n", owner.outOfOrder, owner.wrongPort);
    // The rate is over wall time from just before the writer started; for example, 8,000,000 bytes
    // in 4 s is 2,000,000 bytes/s.
    std::printf("sustained                %.0f bytes/s\n", static_cast<double>(owner.received) / seconds);
    std::printf("CPU per million bytes    %.3f s\n", cpu / (static_cast<double>(owner.received) / 1e6));
    std::printf("result                   %s\n", complete ? "every byte, in order" : "FAILED");
    return complete ? 0 : 1;
}
