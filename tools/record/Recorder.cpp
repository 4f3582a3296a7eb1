/*
 * Runs a recording without a window: Run creates the outputs, opens the serial port, sends the
 * start sequence and spins a local event loop until FinishRun quits it. Received bytes arrive as
 * window messages in WindowProc and are decoded into m_state by HandleReceivedByte; AppendRecord
 * writes the record line and its timestamp row for each frame. Timers drive polling, the duration
 * limit, the status line, reopening a lost device and the wait for the tail at the end. Duration,
 * frame count, signal and device loss all end the run through EndRun, which may wait for the last
 * bytes before FinishRun flushes the files, prints a summary and sets the exit status.
 */
#include "tools/record/Recorder.h"

#include <QEventLoop>

#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "measurement/Protocol.h"
#include "measurement/StartSequence.h"
#include "platform/posix/SerialDevice.h"
#include "platform/core/UiHandOver.h"
#include "platform/posix/SerialAccess.h"
#include "tools/record/StableDevice.h"

namespace record
{
namespace
{

using Clock = std::chrono::steady_clock;

// How long the end waits for the stop command to leave before it gives up.
constexpr std::chrono::seconds kStopWriteLimit{5};
// In response mode: how long the end waits for bytes already received to be
// handed over (the worker gathers input for a few milliseconds).
constexpr std::chrono::milliseconds kTailLimit{200};
// Status refreshes: at most four a second.
constexpr int kStatusMs = 250;
// Interval between attempts to reopen a lost device while waiting for it.
constexpr int kReopenMs = 250;
// A QTimer takes an int of milliseconds; long runs are timed in steps.
constexpr long long kLongestTimerMs = 3600LL * 1000;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string Elapsed(double seconds)
{
    const long long s = static_cast<long long>(seconds);
    char text[48];
    // Hours do not wrap at 24, so 90061 s prints as 25:01:01.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "?";
    }
}

} // namespace

Recorder::Recorder(const RecordOptions& options, int signalFd) : m_options(options), m_signalFd(signalFd)
{
    // Channel types and bit widths go into m_state before any byte can be decoded.
    m_state.m_nDataType1 = options.dataType1;
    m_state.m_nDataType2 = options.dataType2;
    m_state.m_nBitWidth1 = options.bitWidth1;
    m_state.m_nBitWidth2 = options.bitWidth2;
    // The in-place status line is drawn only on a terminal, and not in quiet mode.
    m_bStatusLine = !options.quiet && ::isatty(STDERR_FILENO);

    // The dialog's poll timer is a precise window timer; so is this one.
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_pollTimer, &QTimer::timeout, [this] {
        // Behind whatever is still going out, never doubled.
        m_port.QueuePoll(protocol::POLL_CMD.data(), static_cast<int>(protocol::COMMAND_LENGTH));
    });
    m_durationTimer.setTimerType(Qt::PreciseTimer);
    m_durationTimer.setSingleShot(true);
    // Each expiry recomputes the time left from m_start and rearms at most an hour ahead: a 2.5 h
    // run fires at 1 h and 2 h, then after the remaining 1800000 ms it ends.
    QObject::connect(&m_durationTimer, &QTimer::timeout, [this] {
        const double left = m_options.durationSeconds - Seconds(Clock::now() - m_start);
        if (left <= 0) {
            EndRun("时长已到", EXIT_OK);
            return;
        }
        m_durationTimer.start(static_cast<int>(std::min<double>(std::ceil(left * 1000), kLongestTimerMs)));
    });
    QObject::connect(&m_statusTimer, &QTimer::timeout, [this] { ShowStatus(); });
    QObject::connect(&m_reopenTimer, &QTimer::timeout, [this] { TryReopen(); });
    m_tailTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tailTimer, &QTimer::timeout, [this] { CheckTail(); });
    if (m_signalFd >= 0) {
        // Signals arrive through the signal descriptor and are handled inside the event loop like
        // any other event.
        m_signals = std::make_unique<QSocketNotifier>(m_signalFd, QSocketNotifier::Read);
        QObject::connect(m_signals.get(), &QSocketNotifier::activated, [this] { OnSignal(); });
    }
}

Recorder::~Recorder()
{
    // Undoes the registration made in Run, so later message boxes do not reach a destroyed object.
    SetMessagePresenter(nullptr);
}

int Recorder::Run()
{
    SetMessagePresenter(this);
    if (!CreateOutputs())
        return EXIT_OUTPUT_FAILED;
    if (!OpenPort(true)) {
        // Nothing was recorded: leave no empty files behind.
        m_output.Discard();
        m_timestamps.Discard();
        return EXIT_OPEN_FAILED;
    }
    // m_start is taken after the port opened, so t_s and the elapsed time count from the start of
    // acquisition.
    m_start = Clock::now();
    m_lastStatus = m_start;
    StartAcquisition();
    if (m_options.durationSeconds > 0)
        m_durationTimer.start(
            static_cast<int>(std::min<double>(std::ceil(m_options.durationSeconds * 1000), kLongestTimerMs)));
    if (m_bStatusLine) {
        m_statusTimer.start(kStatusMs);
        ShowStatus();
    }
    QEventLoop loop;
    m_quit = [&loop] { loop.quit(); };
    // The loop is entered only if start-up has not already finished the run, since a quit before
    // exec would be lost.
    if (!m_bFinished)
        loop.exec();
    m_quit = nullptr;
    return m_nStatus;
}

bool Recorder::CreateOutputs()
{
    std::string path = m_options.output;
    if (path.empty())
        path = DefaultOutputName(static_cast<std::int64_t>(std::time(nullptr)), m_options.format);
    // A FIFO would hold the open until a reader comes; a device or a folder
    // keeps no record. Refused before anything is opened.
    for (const std::string* target : {&path, &m_options.timestamps}) {
        if (!target->empty() && IsNonRegularFile(*target)) {
            Say("telvar-record: 创建文件失败: " + *target + ": 不是普通文件 (管道、设备或目录)，只能写入普通文件");
            return false;
        }
    }
    if (!m_output.Create(path, m_options.format, m_options.force)) {
        const int err = errno;
        Say("telvar-record: 创建文件失败: " + path + ": "
            + (err == EEXIST ? std::string("文件已存在 (用 --force 覆盖)") : std::string(std::strerror(err))));
        return false;
    }
    if (!m_options.timestamps.empty() && !m_timestamps.Create(m_options.timestamps, m_options.force)) {
        const int err = errno;
        Say("telvar-record: 创建文件失败: " + m_options.timestamps + ": "
            + (err == EEXIST ? std::string("文件已存在 (用 --force 覆盖)") : std::string(std::strerror(err))));
        // The record file already made is removed, so a failed start leaves neither file behind.
        m_output.Discard();
        return false;
    }
    return true;
}

bool Recorder::OpenPort(bool first)
{
    if (first) {
        std::string path = m_options.device;
        // A device option always uses port number 1; otherwise the port option picks the device
        // path.
        m_nPort = path.empty() ? m_options.port : 1;
        if (path.empty())
            path = SerialPortDevice(static_cast<UINT>(m_nPort));
        if (path.empty()) {
            SerialOpenFailure none;
            none.kind = SerialOpenFailure::Kind::NoDevice;
            SayOpenFailure(none, ENOENT);
            return false;
        }
        // The port number stands for this device for the whole run, also when
        // it comes back under another name beside its stable one.
        m_device = StableDevicePath(path);
        ::setenv(("TELVAR_COM" + std::to_string(m_nPort)).c_str(), m_device.c_str(), 1);
    }
    // errno is cleared so that a failure which sets none is reported as EIO.
    ClearSerialOpenFailure();
    errno = 0;
    if (!m_port.OpenPort(this, static_cast<UINT>(m_nPort))) {
        // A failed reopen stays silent, so the reopen timer can retry every 250 ms without filling
        // the terminal.
        if (first)
            SayOpenFailure(LastSerialOpenFailure(), errno ? errno : EIO);
        return false;
    }
    m_port.StartMonitor();
    // The open command is queued with its own length before any start command.
    m_port.m_nWriteLength = static_cast<int>(protocol::OPEN_COMMAND_LENGTH);
    m_port.QueueWrite(protocol::OPEN_CMD.data());
    return true;
}

void Recorder::SayOpenFailure(const SerialOpenFailure& failure, int err)
{
    // The dialog's reason, as its status tooltip gives it: the device, and
    // the program or lock file that holds it.
    std::string reason = SerialOpenReasonText(failure, static_cast<unsigned>(m_nPort));
    // Falls back to the device path and strerror text when the failure has no reason text of its
    // own.
    if (reason.empty())
        reason = "原因：打开 " + m_device + " 失败：" + std::strerror(err);
    Say("telvar-record: 没有发现串口" + std::to_string(m_nPort) + "或被占用。" + reason);
}

void Recorder::StartAcquisition()
{
    // Used at the start and again after each reconnect. Every start command is queued with
    // m_nWriteLength set to its own length just before QueueWrite.
    const StartCommands commands = MakeStartCommands(m_options.bitWidth1, m_options.bitWidth2, m_options.clockIndex,
                                                     m_options.rateIndex, m_options.continuous);
    SendStartSequence(commands, [this](const BYTE* bytes, int length) {
        m_port.m_nWriteLength = length;
        m_port.QueueWrite(bytes);
    });
    m_state.m_bRecording = true;
    // In continuous mode the device sends without being polled, so the poll timer runs only in the
    // other mode, at the interval option.
    if (!m_options.continuous)
        m_pollTimer.start(m_options.intervalMs);
}

LRESULT Recorder::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SERIAL_BYTE: {
        // Judged before HandleReceivedByte changes the frame buffer: a byte on our port while
        // collecting, with the frame one byte short, is the frame's last byte. If that byte is not
        // accepted, the frame counts as refused.
        const bool completes = static_cast<int>(lParam) == m_nPort && m_state.m_bCollecting
                               && m_state.m_arrFrame.GetSize() == protocol::FRAME_LENGTH - 1;
        const bool accepted = HandleReceivedByte(m_state, m_nPort - 1, static_cast<BYTE>(wParam),
                                                 static_cast<UINT>(lParam), *this);
        if (completes && !accepted)
            ++m_nRefused;
        return 0;
    }
    case WM_SERIAL_BATCH_DONE:
        // A batch handed over after m_end shows that input received up to the end has been
        // delivered; CheckTail waits for this in polled mode.
        if (m_bEnding && !m_bTailSeen && UiHandOver::HandedOverAt().steady > m_end)
            m_bTailSeen = true;
        return 0;
    case WM_SERIAL_DEVICE_LOST:
        if (static_cast<int>(lParam) == m_nPort)
            OnDeviceLost();
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

void Recorder::AppendRecord(MeasureState& state)
{
    // Each line is stamped with its hand-over time, not with the time it is written.
    const UiHandOver::Stamp stamp = UiHandOver::HandedOverAt();
    ++m_nFrames;
    if (m_output.Append(state, stamp.utc, Seconds(stamp.steady - m_start))) {
        // Any pending lost-lines row is written first, so a hole appears in the timestamps file
        // before the line that ended it.
        MarkLostLines();
        m_timestamps.Line(m_output.FileLine(), stamp.utc, stamp.steady);
    } else {
        // A lost count one above the marked count means this is the first line of a new hole; for
        // example, marked 3 and lost 4. Its time is kept for the lost-lines row.
        if (m_output.LinesLost() == m_nLostMarked + 1)
            m_holeBegan = stamp; // the first line of a hole
        // Only the first loss of the whole run is reported at once; the total appears in the
        // summary.
        if (m_output.LinesLost() == 1)
            Say(std::string("telvar-record: 记录文件写入失败，数据行正在丢失: ")
                + std::strerror(m_output.FirstError()));
    }
    if (m_options.frames > 0 && m_nFrames >= m_options.frames) {
        m_state.m_bRecording = false;
        EndRun("已记录" + std::to_string(m_nFrames) + "帧", EXIT_OK);
    }
}

void Recorder::MarkLostLines()
{
    const std::uint64_t lost = m_output.LinesLost();
    // Writes one row for the lines lost since the last row, dated at the start of that hole; for
    // example, marked 2 and lost 7 writes lines-lost 5.
    if (lost == m_nLostMarked)
        return;
    m_timestamps.LinesLost(lost - m_nLostMarked, m_holeBegan.utc, m_holeBegan.steady);
    m_nLostMarked = lost;
}

int Recorder::ShowMessage(QWidget*, const MessageBoxRequest& request)
{
    Say("telvar-record: " + m_device + ": " + request.text);
    // Message boxes become stderr lines; a yes/no question is answered no and any other box OK, so
    // nothing waits for a user.
    return (request.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

void Recorder::OnDeviceLost()
{
    // During the end, a loss is not counted as a gap; CheckTail decides whether the end can finish
    // now.
    if (m_bEnding) {
        CheckTail();
        return;
    }
    ++m_nGaps;
    MarkLostLines(); // a hole before the loss, in the order it came
    m_timestamps.Event("device-lost");
    if (!m_options.reconnect) {
        EndRun("设备丢失", EXIT_DEVICE_LOST);
        return;
    }
    // A frame begun on the lost line cannot be finished by the device that
    // comes back, and its turns cannot be compared across the gap.
    m_state.m_arrFrame.RemoveAll();
    m_state.m_arrChannel1.RemoveAll();
    m_state.m_arrChannel2.RemoveAll();
    m_state.m_bCollecting = false;
    m_state.m_bSyncArmed = false;
    m_state.m_bNoPrevSample = true;
    // No polls are queued while the port is gone; StartAcquisition restarts them after the reopen.
    m_pollTimer.stop();
    m_bWaiting = true;
    Say("telvar-record: 设备丢失，等待 " + m_device + " 重新连接");
    m_reopenTimer.start(kReopenMs);
}

void Recorder::TryReopen()
{
    // Runs on each reopen tick; a failed OpenPort just waits for the next tick.
    if (m_bEnding || !m_bWaiting)
        return;
    if (!OpenPort(false))
        return;
    m_reopenTimer.stop();
    m_bWaiting = false;
    m_timestamps.Event("reconnected");
    Say("telvar-record: " + m_device + " 已重新连接，继续记录");
    // The device that comes back gets the full start sequence again.
    StartAcquisition();
}

void Recorder::OnSignal()
{
    signalfd_siginfo info{};
    // Every queued signal record is read; EndRun acts only on the first, so later signals change
    // neither the reason nor the status.
    while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        EndRun(std::string("收到") + SignalName(static_cast<int>(info.ssi_signo)), EXIT_OK);
}

void Recorder::EndRun(const std::string& reason, int status)
{
    // The first reason and status win; any later call returns here.
    if (m_bEnding)
        return;
    m_bEnding = true;
    m_end = Clock::now();
    m_endReason = reason;
    m_nStatus = status;
    // Stops the timers that would queue polls, end the run again or reopen the port.
    m_pollTimer.stop();
    m_durationTimer.stop();
    m_reopenTimer.stop();
    const bool alive = m_port.m_hPort.load() != nullptr && m_port.m_bAlive.load();
    if (!alive) {
        FinishRun();
        return;
    }
    // As 停止 does: the stop command in continuous mode, no more polls. The
    // frames that came before it keep being recorded until it has left.
    if (m_options.continuous) {
        m_port.m_nWriteLength = static_cast<int>(protocol::COMMAND_LENGTH);
        m_port.QueueWrite(protocol::STOP_CMD.data());
    }
    // Checks the tail every millisecond until CheckTail decides it is complete.
    m_tailTimer.start(1);
}

void Recorder::CheckTail()
{
    if (m_bFinished)
        return;
    const bool alive = m_port.m_hPort.load() != nullptr && m_port.m_bAlive.load();
    const auto waited = Clock::now() - m_end;
    bool done;
    // A dead port ends the wait at once. In continuous mode the end waits until the stop command
    // has been written, at most 5 s; otherwise it waits for a batch handed over after the end, at
    // most 200 ms.
    if (!alive)
        done = true;
    else if (m_options.continuous)
        done = m_port.PendingWrites() == 0 || waited > kStopWriteLimit;
    else
        done = m_bTailSeen || waited > kTailLimit;
    if (!done)
        return;
    m_tailTimer.stop();
    FinishRun();
}

void Recorder::FinishRun()
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    // Every frame that reached the port before now goes into the record,
    // also what the worker is still gathering for its next hand-over.
    if (m_port.m_hPort.load() != nullptr && m_port.m_bAlive.load())
        m_port.DeliverPendingInput();
    m_state.m_bRecording = false;
    m_port.RequestStop();
    m_statusTimer.stop();
    // Marked before the files are finished, so the last hole's row reaches the timestamps file
    // before it is closed.
    MarkLostLines(); // a hole the run ended in
    const bool flushed = m_output.Finish();
    const bool timesFlushed = m_timestamps.Finish();
    ClearStatus();

    std::fprintf(stderr, "telvar-record: 结束: %s\n", m_endReason.c_str());
    std::fprintf(stderr, "%s\n", StatusText(true).c_str());
    std::fprintf(stderr, "记录文件: %s (%llu 行)\n", m_output.Path().c_str(),
                 static_cast<unsigned long long>(m_output.LinesWritten()));
    if (m_output.LinesLost() > 0)
        std::fprintf(stderr, "有 %llu 行未能写入记录文件: %s\n",
                     static_cast<unsigned long long>(m_output.LinesLost()), std::strerror(m_output.FirstError()));
    if (m_timestamps.LinesLost() > 0)
        std::fprintf(stderr, "有 %llu 行未能写入时间戳文件\n",
                     static_cast<unsigned long long>(m_timestamps.LinesLost()));
    if (!flushed || !timesFlushed)
        std::fprintf(stderr, "文件未能写到磁盘上: %s\n", std::strerror(errno));
    // Write or flush failures only replace an OK status, so a device-lost status stays as it is.
    if (m_nStatus == EXIT_OK && (m_output.LinesLost() > 0 || m_timestamps.LinesLost() > 0 || !flushed || !timesFlushed))
        m_nStatus = EXIT_OUTPUT_FAILED;
    if (m_quit)
        m_quit();
}

std::string Recorder::StatusText(bool average) const
{
    const double elapsed = Seconds((m_bEnding ? m_end : Clock::now()) - m_start);
    // The summary uses frames over the whole run, for example 1200 in 60 s gives 20.0; the live
    // line uses the rate of the last status interval. Elapsed time stops at m_end once the run is
    // ending.
    const double rate = average ? (elapsed > 0 ? static_cast<double>(m_nFrames) / elapsed : 0.0) : m_dStatusRate;
    char text[512];
    std::snprintf(text, sizeof text,
                  "已运行 %s  帧 %llu  %.1f 帧/秒  错帧 %llu  丢行 %llu  通道1 %s° %d圈  通道2 %s° %d圈",
                  Elapsed(elapsed).c_str(), static_cast<unsigned long long>(m_nFrames), rate,
                  static_cast<unsigned long long>(m_nRefused), static_cast<unsigned long long>(m_output.LinesLost()),
                  m_state.m_strRelAngle1.empty() ? "-" : m_state.m_strRelAngle1.c_str(), m_state.m_nTurns1,
                  m_state.m_strRelAngle2.empty() ? "-" : m_state.m_strRelAngle2.c_str(), m_state.m_nTurns2);
    std::string s = text;
    if (m_bWaiting)
        s += "  等待设备重新连接: " + m_device;
    return s;
}

void Recorder::ShowStatus()
{
    const auto now = Clock::now();
    const double dt = Seconds(now - m_lastStatus);
    // For example, 25 new frames over 0.25 s gives 100.0 frames/s.
    if (dt > 0)
        m_dStatusRate = static_cast<double>(m_nFrames - m_nStatusFrames) / dt;
    m_lastStatus = now;
    m_nStatusFrames = m_nFrames;
    // \r returns to the start of the line and \033[K clears whatever a longer earlier status left
    // behind.
    std::fprintf(stderr, "\r%s\033[K", StatusText(false).c_str());
    std::fflush(stderr);
    m_bStatusShown = true;
}

void Recorder::ClearStatus()
{
    if (!m_bStatusShown)
        return;
    std::fputs("\r\033[K", stderr);
    m_bStatusShown = false;
}

void Recorder::Say(const std::string& line)
{
    // The status line is cleared first so the message does not run into it; the next ShowStatus
    // draws it again.
    ClearStatus();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

} // namespace record
