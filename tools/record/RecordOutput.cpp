/*
 * Writes a run's record, either through the record file object (dat) or as csv lines of six
 * channel fields behind a UTC time and a seconds offset, plus a timestamps csv that ties each
 * record line number to UTC and monotonic time. Both classes are used in the same order: Create
 * makes the file (refusing an existing one unless forced) and writes any csv header, rows are
 * added, then Finish syncs and closes or Discard closes and unlinks. A failed row write does not
 * stop later ones; it is counted as lost.
 */
#include "tools/record/RecordOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace record
{

// Splits the time into whole seconds and microseconds. Before the epoch the remainder is negative
// and is borrowed from the seconds: -1500000 us gives secs -1 and frac -500000, corrected to secs
// -2 and frac 500000, printed as ...23:59:58.500000Z.
std::string IsoUtc(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(us / 1000000);
    long frac = static_cast<long>(us % 1000000);
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    // Many lines share a second: its text is made once.
    thread_local std::time_t cachedSecond = -1;
    // Per-thread, so concurrent callers never overwrite each other's cached date text.
    thread_local char cached[32];
    if (secs != cachedSecond) {
        std::tm tm{};
        gmtime_r(&secs, &tm);
        std::strftime(cached, sizeof cached, "%Y-%m-%dT%H:%M:%S", &tm);
        cachedSecond = secs;
    }
    char text[48];
    // %06ld pads the microseconds to six digits, so 5 us prints as .000005.
    std::snprintf(text, sizeof text, "%s.%06ldZ", cached, frac);
    return text;
}

std::string SecondsText(double seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

bool IsNonRegularFile(const std::string& path)
{
    struct stat st {};
    // A path that does not exist makes stat fail and yields false, so a new file name passes.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool CreateNewFile(CFile& file, const std::string& path, bool force)
{
    // With O_EXCL the create fails with EEXIST when anything is already at path, so the CFile open
    // below only reaches the empty file just made. With force, CFile opens path directly and
    // nothing is unlinked on failure.
    if (!force) {
        // Made here and only here, so nothing that existed is ever emptied.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    if (file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive))
        return true;
    // errno is saved around unlink so the caller still sees the open's error, not unlink's.
    const int err = errno;
    if (!force)
        ::unlink(path.c_str());
    errno = err;
    return false;
}

bool RecordOutput::Create(const std::string& path, OutputFormat format, bool force)
{
    // Format and path are stored before anything can fail, so Discard, LinesLost and FirstError
    // follow the chosen format even after a failed Create.
    m_format = format;
    m_path = path;
    m_nWritten = 0;
    if (format == OutputFormat::Dat) {
        if (!force) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
            if (fd < 0)
                return false;
            ::close(fd);
        }
        if (m_dat.Create(path))
            return true;
        const int err = errno;
        if (!force)
            ::unlink(path.c_str());
        // A failure that left errno at 0 is reported as EIO, so the caller never gets a zero
        // error.
        errno = err ? err : EIO;
        return false;
    }
    if (!CreateNewFile(m_csv, path, force))
        return false;
    static const std::string header = "time_utc,t_s,ch1_angle,ch1_code,ch1_total,ch2_angle,ch2_code,ch2_total\n";
    // On a failed header write the half-made file is unlinked whether or not force was given.
    if (!m_csv.Write(header.data(), header.size())) {
        const int err = errno;
        m_csv.Close();
        ::unlink(path.c_str());
        errno = err;
        return false;
    }
    return true;
}

bool RecordOutput::Append(MeasureState& s, std::chrono::system_clock::time_point utc, double tSeconds)
{
    if (m_format == OutputFormat::Dat) {
        if (!m_dat.Append(s))
            return false;
        ++m_nWritten;
        return true;
    }
    // The whole line is built in the reused m_line member and goes out in one Write; the state's
    // strings are joined as they are, without quoting.
    m_line = IsoUtc(utc);
    m_line += ',';
    m_line += SecondsText(tSeconds);
    for (const std::string* field : {&s.m_strAngle1, &s.m_strCode1, &s.m_strTotalAngle1, &s.m_strAngle2,
                                     &s.m_strCode2, &s.m_strTotalAngle2}) {
        m_line += ',';
        m_line += *field;
    }
    m_line += '\n';
    if (m_csv.Write(m_line.data(), m_line.size())) {
        ++m_nWritten;
        return true;
    }
    // Only the errno of the first lost csv line is kept; later failures only raise the count.
    if (m_nCsvLost == 0)
        m_nCsvError = errno;
    ++m_nCsvLost;
    return false;
}

std::uint64_t RecordOutput::LinesLost() const
{
    // In dat mode the counts come from the record file object and the csv counters stay zero.
    return m_format == OutputFormat::Dat ? m_dat.LostLines() : m_nCsvLost;
}

int RecordOutput::FirstError() const
{
    return m_format == OutputFormat::Dat ? m_dat.FirstError() : m_nCsvError;
}

namespace
{

bool SyncAndClose(CFile& file)
{
    // A file that was never opened counts as success, so Finish after a failed or skipped Create
    // reports no error.
    if (!file.IsOpen())
        return true;
    const bool ok = ::fsync(file.Handle()) == 0;
    // The file is closed even when fsync fails; the result reports only the fsync.
    file.Close();
    return ok;
}

} // namespace

bool RecordOutput::Finish()
{
    if (m_format == OutputFormat::Csv)
        return SyncAndClose(m_csv);
    if (!m_dat.IsOpen())
        return true;
    // The record file object has no flush of its own: reopen it for one.
    CFile again;
    bool ok = true;
    // m_dat is closed first, then a separate CFile opens the same path just to fsync it. If that
    // reopen fails, ok stays true.
    m_dat.Close();
    if (again.Open(m_path, CFile::modeWrite))
        ok = SyncAndClose(again);
    return ok;
}

void RecordOutput::Discard()
{
    m_dat.Close();
    m_csv.Close();
    // An empty path, meaning Create was never called, unlinks nothing.
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

bool TimestampFile::Create(const std::string& path, bool force)
{
    m_path = path;
    // Same create rule as the csv record; then the four-column header goes out in one write.
    if (!CreateNewFile(m_file, path, force))
        return false;
    static const std::string header = "line,time_utc,monotonic_s,event\n";
    if (!m_file.Write(header.data(), header.size())) {
        const int err = errno;
        m_file.Close();
        ::unlink(path.c_str());
        errno = err;
        return false;
    }
    return true;
}

void TimestampFile::Write(std::string_view row)
{
    if (!m_file.Write(row.data(), row.size()))
        ++m_nLost;
}

void TimestampFile::Line(std::uint64_t fileLine, const std::chrono::system_clock::time_point& utc,
                         const std::chrono::steady_clock::time_point& mono)
{
    // The line number fills the first column and the event column stays empty; Event rows do the
    // reverse.
    Row(std::to_string(fileLine).c_str(), utc, mono, "");
}

void TimestampFile::Event(const char* what)
{
    Event(what, std::chrono::system_clock::now(), std::chrono::steady_clock::now());
}

void TimestampFile::Event(const char* what, const std::chrono::system_clock::time_point& utc,
                          const std::chrono::steady_clock::time_point& mono)
{
    Row("", utc, mono, what);
}

void TimestampFile::LinesLost(std::uint64_t count, const std::chrono::system_clock::time_point& utc,
                              const std::chrono::steady_clock::time_point& mono)
{
    // The temporary string lives until the end of the full expression, long enough for Event to
    // format its c_str.
    Event(("lines-lost " + std::to_string(count)).c_str(), utc, mono);
}

void TimestampFile::Row(const char* line, const std::chrono::system_clock::time_point& utc,
                        const std::chrono::steady_clock::time_point& mono, const char* event)
{
    // Without a created file every row is skipped, so callers may write timestamps whether or not
    // a timestamps path was given.
    if (!m_file.IsOpen())
        return;
    // One formatting call: the row goes out with one write.
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s,%s,%.6f,%s\n", line, IsoUtc(utc).c_str(),
                                std::chrono::duration<double>(mono.time_since_epoch()).count(), event);
    // snprintf returns the length it needed; a result of 160 or more means the text was cut, and
    // the row is counted lost instead of written partly.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof text)
        Write(std::string_view(text, static_cast<std::size_t>(n)));
    else
        ++m_nLost; // longer than any row we make
}

bool TimestampFile::Finish()
{
    return SyncAndClose(m_file);
}

void TimestampFile::Discard()
{
    m_file.Close();
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

} // namespace record
