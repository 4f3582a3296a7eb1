/*
 * Indexes a record file for viewing, and only reads it. Open checks the header line, takes the
 * file's line end style from it, and finds the last line end, so that anything after it is treated
 * as a torn last line. Start cuts the data into chunks that worker threads parse into per-line
 * totals, CSV times and per-block summaries. Publish then links finished chunks in file order and
 * numbers their lines, and Finish checks the torn tail once all of them are in. CRecordView is a
 * snapshot of the published chunks that answers values, times, bound searches and range summaries.
 * The first failure stops every worker and keeps its message and line.
 */
#include "measurement/record/RecordIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "measurement/RecordFile.h"
#include "measurement/series/Bisect.h"

namespace {

// A value such as 12.3456 is held as 123456.
constexpr std::int64_t FIXED_ONE = 10000;           // angles are kept in units of 0.0001°
// One turn is 3,600,000 units; ValueAt wraps a total by it to get an angle.
constexpr std::int64_t FULL_TURN = 360 * FIXED_ONE;
constexpr int MAX_INTEGER_DIGITS = 14;              // |value| < 1e14 keeps the fixed value in 63 bits
constexpr std::size_t MAX_TORN_LENGTH = 512;        // longer than any record line
// Open looks backwards for the last line end in pieces of this size, 65,536 bytes.
constexpr std::size_t PIECE = 64 * 1024;

// The CSV header line, compared whole with the file's first line.
const char* const CSV_HEADER = "time_utc,t_s,ch1_angle,ch1_code,ch1_total,ch2_angle,ch2_code,ch2_total";
// This is matched only so that a DAT header saved as UTF-8 gets its own message; a DAT file must
// start with the bytes of RecordHeaderBytes.
const char* const DAT_HEADER_UTF8 =
    "通道1光栅  通道1光栅(原码)  通道1光栅(含圈数)  通道2光栅  通道2光栅(原码)  通道2光栅(含圈数)";

// Column kinds in file order, which Diagnose checks one by one: six columns for a DAT line, eight
// for a CSV line, where a UTC time and seconds come first.
enum Field { F_FIXED4, F_FIXED6, F_CODE, F_UTC };
const Field DAT_FIELDS[] = {F_FIXED4, F_CODE, F_FIXED4, F_FIXED4, F_CODE, F_FIXED4};
const Field CSV_FIELDS[] = {F_UTC, F_FIXED6, F_FIXED4, F_CODE, F_FIXED4, F_FIXED4, F_CODE, F_FIXED4};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "-?digits.dddd" with exactly `decimals` decimals, as printf("%.Nf") writes
// it; the value in units of the last decimal.
bool ParseFixed(const char*& p, int decimals, std::int64_t& value)
{
    // p moves only on success, so a failed parse leaves the caller where it was. Example with 4
    // decimals: "-12.3400" gives -123400; "12.34" fails for lack of decimals; "12.34000" fails
    // because a fifth decimal follows.
    const char* q = p;
    const bool negative = *q == '-';
    if (negative)
        ++q;
    std::int64_t v = 0;
    int digits = 0;
    // The loop reads at most one digit past the limit, which the check below then refuses, so v
    // cannot keep growing on a long run of digits.
    while (IsDigit(*q) && digits <= MAX_INTEGER_DIGITS) {
        v = v * 10 + (*q - '0');
        ++q;
        ++digits;
    }
    if (digits == 0 || digits > MAX_INTEGER_DIGITS || *q != '.')
        return false;
    ++q;
    for (int d = 0; d < decimals; ++d, ++q) {
        if (!IsDigit(*q))
            return false;
        v = v * 10 + (*q - '0');
    }
    // A digit after the required decimals means another precision, and it is refused.
    if (IsDigit(*q))
        return false;
    value = negative ? -v : v;
    p = q;
    return true;
}

// An unsigned decimal of at most 32 bits.
bool ParseCode(const char*& p)
{
    // This only checks the code; the value is not returned. Reading stops after 11 digits, so v
    // stays well inside 64 bits for the 32-bit check: "4294967295" passes and "4294967296" fails.
    const char* q = p;
    std::uint64_t v = 0;
    int digits = 0;
    while (IsDigit(*q) && digits <= 10) {
        v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        ++q;
        ++digits;
    }
    if (digits == 0 || digits > 10 || v > 0xFFFFFFFFull)
        return false;
    p = q;
    return true;
}

// "2026-12-10T16:30:00.123456Z"
constexpr std::size_t UTC_LENGTH = 27;
bool ParseUtc(const char*& p)
{
    // A 'd' position needs a digit and every other position needs exactly the pattern's character,
    // so only the shape is checked, not whether the date exists. The loop stops at the first
    // mismatch, so a NUL or newline inside the 27 bytes ends it before anything past them is read.
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    for (std::size_t i = 0; i < UTC_LENGTH; ++i) {
        const char c = p[i];
        if (pattern[i] == 'd' ? !IsDigit(c) : c != pattern[i])
            return false;
    }
    p += UTC_LENGTH;
    return true;
}

std::string Num(std::uint64_t v) { return std::to_string(v); }

std::string Hex(unsigned char c)
{
    // Example: byte 0xC3 gives "0xC3".
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[c >> 4] + digits[c & 15];
}

// A byte that no text line of a record holds.
bool IsBinary(unsigned char c) { return (c < 0x20 && c != '\t') || c >= 0x7F; }

// Why a line (without its line end) is no record line; the text follows
// "第N行". Only called once the quick parse has refused the line.
std::string Diagnose(const char* p, const char* end, bool crLf, bool lineCrLf, RecordFormat format)
{
    // The checks go from the coarsest fault to the finest, and the first one found is the answer:
    // mixed line ends, then a byte that no text line holds, an empty line, a wrong column count,
    // and last the first column that does not parse.
    if (lineCrLf != crLf)
        return crLf ? "：行尾是LF，而文件的行尾是CR LF（行尾混用）。" : "：行尾是CR LF，而文件的行尾是LF（行尾混用）。";
    for (const char* q = p; q < end; ++q)
        if (IsBinary(static_cast<unsigned char>(*q)))
            return "：含有字节" + Hex(static_cast<unsigned char>(*q)) + "，不是文本记录行。";
    const char separator = format == RecordFormat::Dat ? '\t' : ',';
    const Field* kinds = format == RecordFormat::Dat ? DAT_FIELDS : CSV_FIELDS;
    const std::size_t expected = format == RecordFormat::Dat ? std::size(DAT_FIELDS) : std::size(CSV_FIELDS);
    // A line with N separators gives N + 1 fields, so a DAT line needs exactly five tabs.
    std::vector<std::string> fields(1);
    for (const char* q = p; q < end; ++q) {
        if (*q == separator)
            fields.emplace_back();
        else
            fields.back() += *q;
    }
    // An empty line still gives one empty field, so it is caught here before the column count.
    if (p == end)
        return "：空行，记录行应有" + Num(expected) + "列。";
    if (fields.size() != expected)
        return "：有" + Num(fields.size()) + "列，记录行应有" + Num(expected) + "列（" +
               (format == RecordFormat::Dat ? "以TAB分隔" : "以逗号分隔") + "）。";
    for (std::size_t i = 0; i < expected; ++i) {
        std::string text = fields[i];
        // The NUL ends the copied field. A parse that stops early leaves q short of it, and the
        // check below counts that as a bad column.
        text.push_back('\0');
        const char* q = text.data();
        std::int64_t v = 0;
        bool ok = false;
        const char* what = "";
        switch (kinds[i]) {
        case F_FIXED4:
            ok = ParseFixed(q, 4, v);
            what = "带4位小数的数值";
            break;
        case F_FIXED6:
            ok = ParseFixed(q, 6, v);
            what = "带6位小数的秒数";
            break;
        case F_CODE:
            ok = ParseCode(q);
            what = "0到4294967295的整数";
            break;
        case F_UTC:
            ok = fields[i].size() == UTC_LENGTH && ParseUtc(q);
            what = "UTC时间（如2026-01-31T08:00:00.000000Z）";
            break;
        }
        if (!ok || *q != '\0') {
            // At most 24 bytes of the field are shown, with an ellipsis when it is cut.
            std::string shown = fields[i].substr(0, 24);
            if (fields[i].size() > 24)
                shown += "…";
            return "第" + Num(i + 1) + "列“" + shown + "”不是" + what + "。";
        }
    }
    // Reached when every column parses on its own even though the quick parse in ParseChunk
    // refused the line.
    return "：无法读取。";
}

// Reads exactly length bytes at offset, picking up after short reads and retrying on EINTR. On
// failure errno tells why, and it is 0 when the file ended early; ReadFailure reports that as a
// file that became shorter.
bool ReadAll(int fd, char* buffer, std::size_t length, std::uint64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = 0; // the file became shorter while it was read
            return false;
        }
        buffer += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Why a read failed, after ReadAll.
std::string ReadFailure()
{
    // This must run right after the failing read, before anything else can change errno.
    switch (errno) {
    case 0:
        return "文件在读取过程中变短了（可能正被重新记录）。";
    case ENOENT:
        return "文件不存在。";
    case EACCES:
    case EPERM:
        return "没有读取该文件的权限。";
    default:
        return std::string("无法读取文件：") + std::strerror(errno) + "。";
    }
}

} // namespace

// One chunk of the data. A worker fills it, and it is only read once published. begin and end are
// byte offsets that both lie on line starts.
struct CRecordView::Segment {
    std::uint64_t begin = 0; // bytes of the file
    std::uint64_t end = 0;
    std::uint64_t firstLine = 0; // set when published
    std::uint64_t n = 0;
    // Per line, the fixed-point totals of channel 1 and channel 2. Angle series are derived from
    // these, so the file's angle columns are never kept.
    std::vector<std::int64_t> total[2];
    // The t_s column in seconds, one per line, for CSV records only.
    std::vector<double> time;
    std::vector<SeriesSummary> blocks[RECORD_SERIES_COUNT]; // indices local to the segment
    std::string firstUtc;
    std::string lastUtc;
    // Stored with release after every other field is written, so a reader that loads it with
    // acquire sees them all.
    std::atomic<int> state{0}; // 0 to do, 1 read, 2 stopped at a bad line or a read error
    // Tells Publish to report the failure without a line number.
    bool readError = false;
    std::uint64_t errorLocalLine = 0; // 0 the segment's first line
    std::string errorText;

    // The low bit of s picks the channel's totals. Series from RECORD_TOTAL1 up give the total in
    // degrees; the others wrap it into [0, 360). Example: a total of -10000 units (-1.0°) leaves
    // remainder -10000, which becomes 3590000, that is 359.0°.
    double ValueAt(RecordSeries s, std::uint64_t i) const
    {
        const std::int64_t t = total[s & 1][i];
        if (s >= RECORD_TOTAL1)
            return static_cast<double>(t) / FIXED_ONE;
        std::int64_t r = t % FULL_TURN;
        if (r < 0)
            r += FULL_TURN;
        return static_cast<double>(r) / FIXED_ONE;
    }

    // Two passes per series over local lines [a, b): first the sum and extremes, then the squared
    // distances from that mean into m2. Indices stay local; Collect adds firstLine when it uses a
    // block. The callers always pass b > a, so the mean never divides by zero.
    void SummarizeBlock(std::uint64_t a, std::uint64_t b)
    {
        for (int s = 0; s < RECORD_SERIES_COUNT; ++s) {
            const auto series = static_cast<RecordSeries>(s);
            SeriesSummary sum;
            double total = 0.0;
            for (std::uint64_t i = a; i < b; ++i) {
                const double x = ValueAt(series, i);
                total += x;
                sum.AddExtremes(x, i);
            }
            sum.mean = total / static_cast<double>(sum.n);
            double m2 = 0.0;
            for (std::uint64_t i = a; i < b; ++i) {
                const double d = ValueAt(series, i) - sum.mean;
                m2 += d * d;
            }
            sum.m2 = m2;
            blocks[s].push_back(sum);
        }
    }
};

CRecordIndex::CRecordIndex() = default;

// Stop is set first so workers leave at their next check, and they are joined before the
// descriptor they read from is closed.
CRecordIndex::~CRecordIndex()
{
    m_bStop = true;
    for (std::thread& t : m_threads)
        t.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CRecordIndex::Fail(std::uint64_t line, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bFailed)
            return;
        m_nErrorLine = line;
        m_strError = line ? "第" + Num(line) + "行" + text : text;
        m_bFailed.store(true, std::memory_order_release);
    }
    m_bStop = true;
    m_bFinished.store(true, std::memory_order_release);
}

// Read under the mutex because a worker's Fail may write it at the same time.
std::string CRecordIndex::Error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strError;
}

std::uint64_t CRecordIndex::ErrorLine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nErrorLine;
}

bool CRecordIndex::Open(const std::string& path)
{
    m_path = path;
    // Read only: nothing is ever written to a record being viewed.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        Fail(0, ReadFailure());
        return false;
    }
    struct stat st{};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(0, "不是普通文件。");
        return false;
    }
    m_nSize = static_cast<std::uint64_t>(st.st_size);
    if (m_nSize == 0) {
        Fail(1, "：文件是空的，没有记录文件的标题行。");
        return false;
    }
    // The header is looked for in the first 4096 bytes only, so a longer first line never matches
    // and is refused.
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(m_nSize, 4096)), '\0');
    if (!ReadAll(m_fd, head.data(), head.size(), 0)) {
        Fail(0, ReadFailure());
        return false;
    }
    const std::size_t nl = head.find('\n');
    std::string line = head.substr(0, nl == std::string::npos ? head.size() : nl);
    // The file's line end style comes from the header alone. ParseChunk then requires every data
    // line to match it.
    m_bCrLf = !line.empty() && line.back() == '\r';
    if (m_bCrLf)
        line.pop_back();
    const std::string& gbk = RecordHeaderBytes();
    // The DAT header is compared with RecordHeaderBytes minus its last two bytes.
    if (line == gbk.substr(0, gbk.size() - 2))
        m_format = RecordFormat::Dat;
    else if (line == CSV_HEADER)
        m_format = RecordFormat::Csv;
    else if (line == DAT_HEADER_UTF8) {
        Fail(1, "：标题行是UTF-8编码，记录文件的标题行应为GBK编码。");
        return false;
    } else {
        // Bytes from 0x80 up pass, since a GBK header holds them; only control bytes other than
        // tab, and DEL, mark the file as binary.
        for (char c : line)
            if (IsBinary(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80) {
                Fail(1, "：含有字节" + Hex(static_cast<unsigned char>(c)) + "，不是文本记录文件。");
                return false;
            }
        std::string probe = line + '\0';
        const char* q = probe.data();
        std::int64_t v = 0;
        // A first line that starts with a 4-decimal number and a tab looks like a DAT data line,
        // so the header is reported as missing rather than wrong.
        if (ParseFixed(q, 4, v) && *q == '\t')
            Fail(1, "：缺少标题行，第1行已是数据行。");
        else
            Fail(1, "：不是记录文件的标题行（telvar的GBK标题行或telvar-record的CSV标题行）。");
        return false;
    }
    if (nl == std::string::npos) {
        Fail(1, "：标题行不完整，没有行尾。");
        return false;
    }
    m_nDataStart = nl + 1;
    // The last line end; what follows it is a torn last line.
    m_nDataEnd = m_nDataStart;
    std::vector<char> piece(PIECE);
    // Scans backwards from the file's end in 64 KiB pieces, never going before the data start, and
    // stops at the first newline found. Example: size 200000 with data start 100 reads [134464,
    // 200000) first, then [100, 134464) if the first piece held no newline. If no data line ends,
    // the data end stays at the data start.
    for (std::uint64_t to = m_nSize; to > m_nDataStart;) {
        const std::uint64_t from = std::max<std::uint64_t>(m_nDataStart, to >= PIECE ? to - PIECE : 0);
        if (!ReadAll(m_fd, piece.data(), static_cast<std::size_t>(to - from), from)) {
            Fail(0, ReadFailure());
            return false;
        }
        const char* base = piece.data();
        const char* found = nullptr;
        for (const char* q = base + (to - from); q > base; --q)
            if (q[-1] == '\n') {
                found = q - 1;
                break;
            }
        if (found) {
            m_nDataEnd = from + static_cast<std::uint64_t>(found - base) + 1;
            break;
        }
        to = from;
    }
    return true;
}

// Snaps a byte offset to a line start. That is pos itself when the byte before it is a newline,
// else the byte after the next newline. Neighbouring chunks call this with the same offset, so one
// chunk's end is the next one's begin. A read failure gives the data end.
std::uint64_t CRecordIndex::LineStartAtOrAfter(std::uint64_t pos) const
{
    if (pos <= m_nDataStart)
        return m_nDataStart;
    if (pos >= m_nDataEnd)
        return m_nDataEnd;
    // The line that holds pos - 1 ends somewhere; the next starts after it.
    char piece[4096];
    for (std::uint64_t at = pos - 1; at < m_nDataEnd;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, m_nDataEnd - at));
        if (!ReadAll(m_fd, piece, want, at))
            return m_nDataEnd;
        if (const void* nl = std::memchr(piece, '\n', want))
            return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - piece) + 1;
        at += want;
    }
    return m_nDataEnd;
}

// Chunks are at least 4096 bytes and their count rounds up; for example, 10,000,000 data bytes in
// 4,194,304-byte chunks make 3. Every segment exists before any thread starts, so workers never
// see m_segments change size. With no data lines, Finish runs at once to check a torn tail.
void CRecordIndex::Start(int threads, std::uint64_t chunkBytes)
{
    if (Failed() || m_fd < 0)
        return;
    m_nChunkBytes = std::max<std::uint64_t>(4096, chunkBytes);
    const std::uint64_t bytes = m_nDataEnd - m_nDataStart;
    const std::size_t chunks = static_cast<std::size_t>((bytes + m_nChunkBytes - 1) / m_nChunkBytes);
    m_segments.reserve(chunks);
    for (std::size_t k = 0; k < chunks; ++k)
        m_segments.push_back(std::make_unique<CRecordView::Segment>());
    if (chunks == 0) {
        Finish();
        return;
    }
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // At least one thread, and no more than the chunk count or 64.
    threads = std::clamp(threads, 1, static_cast<int>(std::min<std::size_t>(chunks, 64)));
    for (int t = 0; t < threads; ++t)
        m_threads.emplace_back([this] { Work(); });
}

// Blocks until every worker has returned; segments they never reached stay unpublished.
void CRecordIndex::Wait()
{
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

// Each worker takes the next chunk number from a shared counter, so chunks are started in rising
// order but may finish in any order. A worker ends when the chunks run out, when it reaches a
// chunk at or after the first failed one, or on stop.
void CRecordIndex::Work()
{
    std::vector<char> buffer;
    for (;;) {
        const std::size_t k = m_nNextChunk.fetch_add(1);
        if (k >= m_segments.size() || k >= m_nStopAt.load() || m_bStop.load())
            return;
        ParseChunk(k, buffer);
        Publish(k);
    }
}

void CRecordIndex::ParseChunk(std::size_t k, std::vector<char>& buffer)
{
    CRecordView::Segment& seg = *m_segments[k];
    // Both edges go through LineStartAtOrAfter, so a segment ends just past a newline and the
    // memchr below finds one for each line.
    seg.begin = LineStartAtOrAfter(m_nDataStart + k * m_nChunkBytes);
    seg.end = LineStartAtOrAfter(m_nDataStart + (k + 1) * m_nChunkBytes);
    const std::size_t length = static_cast<std::size_t>(seg.end - seg.begin);
    // One extra byte holds a NUL, so a parser that looks one byte past a field stops there.
    buffer.resize(length + 1);
    if (!ReadAll(m_fd, buffer.data(), length, seg.begin)) {
        seg.readError = true;
        seg.errorText = ReadFailure();
        seg.state.store(2, std::memory_order_release);
        return;
    }
    buffer[length] = '\0';
    const bool csv = m_format == RecordFormat::Csv;
    // No record line is shorter than this: the arrays are reserved once and
    // only the part filled is ever touched.
    const std::size_t most = length / (csv ? 60 : 24) + 1;
    seg.total[0].reserve(most);
    seg.total[1].reserve(most);
    if (csv)
        seg.time.reserve(most);
    const char separator = csv ? ',' : '\t';
    const char* p = buffer.data();
    const char* const end = p + length;
    std::int64_t previousTime = 0;
    std::uint64_t n = 0;
    const char* lastLine = nullptr;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        // Stop is checked every 65,536 lines, which keeps the atomic load off the path taken for
        // each line.
        if ((n & 0xFFFF) == 0 && m_bStop.load(std::memory_order_relaxed))
            break;
        const char* q = p;
        std::int64_t a = 0, t1 = 0, t2 = 0, ts = 0;
        bool ok = true;
        if (csv) {
            // The UTC time and seconds columns come first. Each *q++ steps past a separator only
            // when every earlier test in the && chain has passed.
            ok = ParseUtc(q) && *q++ == ',' && ParseFixed(q, 6, ts) && *q++ == ',';
            // Inside a chunk the seconds may not go back; Publish checks across chunk edges.
            if (ok && n > 0 && ts < previousTime) {
                seg.errorLocalLine = n;
                seg.errorText = "：时间比上一行早。";
                seg.state.store(2, std::memory_order_release);
                return;
            }
        }
        // For each channel: the angle, parsed into a and dropped because ValueAt derives it; the
        // code, which is only checked; and the total, which is kept.
        ok = ok && ParseFixed(q, 4, a) && *q++ == separator && ParseCode(q) && *q++ == separator
             && ParseFixed(q, 4, t1) && *q++ == separator && ParseFixed(q, 4, a) && *q++ == separator
             && ParseCode(q) && *q++ == separator && ParseFixed(q, 4, t2);
        // The line must end right here, with a CR first when the header had one.
        ok = ok && (m_bCrLf ? (q + 1 == nl && *q == '\r') : q == nl);
        if (!ok) {
            // Diagnose gets the line without its line end, plus whether this line had a CR, so
            // that it can report mixed line ends.
            const bool lineCrLf = nl > p && nl[-1] == '\r';
            seg.errorLocalLine = n;
            seg.errorText = Diagnose(p, lineCrLf ? nl - 1 : nl, m_bCrLf, lineCrLf, m_format);
            seg.state.store(2, std::memory_order_release);
            return;
        }
        seg.total[0].push_back(t1);
        seg.total[1].push_back(t2);
        if (csv) {
            seg.time.push_back(static_cast<double>(ts) / 1e6);
            previousTime = ts;
            // The first 27 bytes of a CSV line are its UTC time.
            if (n == 0)
                seg.firstUtc.assign(p, UTC_LENGTH);
            lastLine = p;
        }
        ++n;
        // A summary is made for each full BLOCK of lines as soon as it is complete, and one more
        // after the loop for the partial rest.
        if (n % BLOCK == 0)
            seg.SummarizeBlock(n - BLOCK, n);
        p = nl + 1;
    }
    if (n % BLOCK != 0)
        seg.SummarizeBlock(n - n % BLOCK, n);
    if (lastLine)
        seg.lastUtc.assign(lastLine, UTC_LENGTH);
    seg.n = n;
    m_nBytesDone.fetch_add(length, std::memory_order_relaxed);
    // State 2 with no error text means the chunk was stopped from outside, which Publish tells
    // apart from a bad line.
    seg.state.store(p < end ? 2 : 1, std::memory_order_release);
}

// Any worker that finishes a chunk publishes, under the mutex, the run of finished segments that
// starts at the first unpublished one. Segments therefore go live strictly in file order, and
// later ones wait for a slower earlier one. Each gets its first line from the lines of those
// before it.
void CRecordIndex::Publish(std::size_t)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t published = m_nPublished.load(std::memory_order_relaxed);
    std::uint64_t lines = published ? m_segments[published - 1]->firstLine + m_segments[published - 1]->n : 0;
    while (published < m_segments.size() && !m_bFailed) {
        CRecordView::Segment& seg = *m_segments[published];
        const int state = seg.state.load(std::memory_order_acquire);
        if (state == 0)
            break;
        if (state == 2) {
            m_nStopAt = published;
            lock.unlock();
            if (m_bStop && seg.errorText.empty())
                return; // stopped from outside
            Fail(seg.readError ? 0 : lines + seg.errorLocalLine + 2, seg.errorText);
            return;
        }
        if (seg.n > 0 && m_format == RecordFormat::Csv) {
            // Times must not go back across a chunk boundary either.
            for (std::size_t j = published; j-- > 0;)
                if (m_segments[j]->n > 0) {
                    // Compared with the nearest earlier segment that has lines, since empty ones
                    // are skipped. The line reported is this segment's first.
                    if (m_segments[j]->time.back() > seg.time.front()) {
                        m_nStopAt = published;
                        lock.unlock();
                        Fail(lines + 2, "：时间比上一行早。");
                        return;
                    }
                    break;
                }
        }
        seg.firstLine = lines;
        lines += seg.n;
        ++published;
        // The release store pairs with View's acquire, so a view that sees this count sees every
        // field of those segments.
        m_nPublished.store(published, std::memory_order_release);
    }
    const bool all = published == m_segments.size();
    lock.unlock();
    // The worker that published the last segment runs Finish. It does so outside the lock because
    // Finish may call Fail, which takes the lock.
    if (all && !m_bFailed)
        Finish();
}

void CRecordIndex::Finish()
{
    // Bytes after the last newline; the torn line's number is the data lines plus 2.
    const std::uint64_t torn = m_nSize - m_nDataEnd;
    if (torn > 0) {
        const CRecordView view = View();
        const std::uint64_t line = view.Lines() + 2;
        // What a pulled plug leaves: the start of a record line.
        std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(torn, MAX_TORN_LENGTH + 1)), '\0');
        if (!ReadAll(m_fd, tail.data(), tail.size(), m_nDataEnd)) {
            Fail(0, ReadFailure());
            return;
        }
        // A torn tail may hold only characters that a record line holds, and a CR only as its last
        // byte.
        const char* allowed = m_format == RecordFormat::Dat ? "0123456789.-\t\r" : "0123456789.-,:TZ\r";
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const auto c = static_cast<unsigned char>(tail[i]);
            if (IsBinary(c) && c != '\r') {
                Fail(line, "：含有字节" + Hex(c) + "，不是文本记录行。");
                return;
            }
            if (!std::strchr(allowed, tail[i]) || (tail[i] == '\r' && i + 1 != tail.size())) {
                Fail(line, "：末行没有行尾，也不像被截断的记录行。");
                return;
            }
        }
        if (torn > MAX_TORN_LENGTH) {
            Fail(line, "：末行没有行尾，也不像被截断的记录行。");
            return;
        }
        m_nTornLine = line;
    }
    // Set last, with release, once the torn line number is in place.
    m_bFinished.store(true, std::memory_order_release);
}

// A snapshot: segments published later are not seen, and the ones it covers no longer change. Its
// line count is the last covered segment's first line plus its line count.
CRecordView CRecordIndex::View() const
{
    CRecordView v;
    v.m_index = this;
    v.m_nSegments = m_nPublished.load(std::memory_order_acquire);
    if (v.m_nSegments > 0) {
        const CRecordView::Segment& last = *m_segments[v.m_nSegments - 1];
        v.m_nLines = last.firstLine + last.n;
    }
    return v;
}

std::string CRecordIndex::FirstTime(const CRecordView& view) const
{
    // Empty for DAT records, which never fill the UTC times, and for a view with no lines.
    for (std::size_t k = 0; k < view.m_nSegments; ++k)
        if (m_segments[k]->n > 0)
            return m_segments[k]->firstUtc;
    return {};
}

std::string CRecordIndex::LastTime(const CRecordView& view) const
{
    for (std::size_t k = view.m_nSegments; k-- > 0;)
        if (m_segments[k]->n > 0)
            return m_segments[k]->lastUtc;
    return {};
}

// The view.

const CRecordView::Segment& CRecordView::SegmentOf(std::uint64_t i, std::uint64_t& local) const
{
    const auto& segs = m_index->m_segments;
    // The last segment whose first line is <= i.
    const std::size_t after = static_cast<std::size_t>(
        Bisect(1, m_nSegments, [&segs, i](std::uint64_t k) { return segs[k]->firstLine <= i; }));
    const std::size_t lo = after - 1;
    local = i - segs[lo]->firstLine;
    return *segs[lo];
}

bool CRecordView::HasTime() const
{
    // Times exist for CSV records, and for DAT records once a rate is set.
    return m_index && (m_index->Format() == RecordFormat::Csv || m_dRate > 0);
}

double CRecordView::X(std::uint64_t i) const
{
    if (m_index->Format() == RecordFormat::Csv) {
        std::uint64_t local = 0;
        return SegmentOf(i, local).time[local];
    }
    return m_dRate > 0 ? static_cast<double>(i) / m_dRate : static_cast<double>(i + 1);
}

double CRecordView::Value(RecordSeries s, std::uint64_t i) const
{
    std::uint64_t local = 0;
    return SegmentOf(i, local).ValueAt(s, local);
}

std::uint64_t CRecordView::LowerBound(double x) const
{
    return LowerBoundAfter(x, 0, m_nLines);
}

// Returns the first line whose x is greater than x.
std::uint64_t CRecordView::UpperBound(double x) const
{
    std::uint64_t lo = 0;
    std::uint64_t hi = m_nLines;
    if (m_index && m_index->Format() == RecordFormat::Dat && std::isfinite(x)) {
        // The frame number or seconds grow evenly: start from the estimate.
        const double guess = m_dRate > 0 ? std::floor(x * m_dRate) + 1 : std::floor(x);
        const std::uint64_t g = guess <= 0 ? 0 : guess >= static_cast<double>(m_nLines) ? m_nLines
                                                                                           : static_cast<std::uint64_t>(guess);
        lo = g > 2 ? g - 2 : 0;
        hi = std::min(m_nLines, g + 2);
        if (lo > 0 && X(lo - 1) > x)
            lo = 0;
        if (hi < m_nLines && X(hi) <= x)
            hi = m_nLines;
    }
    return Bisect(lo, hi, [this, x](std::uint64_t i) { return X(i) <= x; });
}

// Returns the first line in [from, to) whose x is at least x.
std::uint64_t CRecordView::LowerBoundAfter(double x, std::uint64_t from, std::uint64_t to) const
{
    std::uint64_t lo = std::min(from, m_nLines);
    std::uint64_t hi = std::min(to, m_nLines);
    if (m_index && m_index->Format() == RecordFormat::Dat && std::isfinite(x) && lo < hi) {
        // The DAT estimate is ceil(x·rate), or ceil(x - 1) by frame number. Its window of four is
        // used only when both neighbours confirm the answer lies inside; otherwise the whole range
        // is searched.
        const double guess = m_dRate > 0 ? std::ceil(x * m_dRate) : std::ceil(x - 1);
        const std::uint64_t g = guess <= 0 ? 0 : guess >= static_cast<double>(m_nLines) ? m_nLines
                                                                                           : static_cast<std::uint64_t>(guess);
        const std::uint64_t a = std::max(lo, g > 2 ? g - 2 : 0);
        const std::uint64_t b = std::min(hi, g + 2);
        if (a < b && (a == lo || X(a - 1) < x) && (b == hi || X(b) >= x)) {
            lo = a;
            hi = b;
        }
    }
    return Bisect(lo, hi, [this, x](std::uint64_t i) { return X(i) < x; });
}

template <bool Full>
SeriesSummary CRecordView::Collect(RecordSeries s, std::uint64_t a, std::uint64_t b) const
{
    SeriesSummary sum;
    b = std::min(b, m_nLines);
    constexpr std::uint64_t BLOCK = CRecordIndex::BLOCK;
    while (a < b) {
        std::uint64_t local = 0;
        const Segment& seg = SegmentOf(a, local);
        const std::uint64_t localEnd = std::min(seg.n, local + (b - a));
        auto add = [&](std::uint64_t from, std::uint64_t to) {
            for (std::uint64_t i = from; i < to; ++i) {
                if constexpr (Full)
                    sum.Add(seg.ValueAt(s, i), seg.firstLine + i);
                else
                    sum.AddExtremes(seg.ValueAt(s, i), seg.firstLine + i);
            }
        };
        const std::uint64_t firstWhole = std::min(localEnd, (local + BLOCK - 1) / BLOCK * BLOCK);
        add(local, firstWhole);
        std::uint64_t i = std::max(local, firstWhole);
        for (; i + BLOCK <= localEnd; i += BLOCK) {
            // Stored block indices are local to the segment, so they are moved to file lines
            // before the merge.
            SeriesSummary block = seg.blocks[s][i / BLOCK];
            block.minIndex += seg.firstLine;
            block.maxIndex += seg.firstLine;
            if constexpr (Full)
                sum.Merge(block);
            else
                sum.MergeExtremes(block);
        }
        add(i, localEnd);
        // Continues at the first line after what this segment gave.
        a = seg.firstLine + localEnd;
    }
    return sum;
}

SeriesSummary CRecordView::Summarize(RecordSeries s, std::uint64_t a, std::uint64_t b) const
{
    return Collect<true>(s, a, b);
}

SeriesSummary CRecordView::Extremes(RecordSeries s, std::uint64_t a, std::uint64_t b) const
{
    return Collect<false>(s, a, b);
}

double CRecordView::Duration(std::uint64_t a, std::uint64_t b) const
{
    // Zero for fewer than two lines or without times; otherwise the last line's x minus the first
    // line's x.
    if (b <= a + 1 || !HasTime())
        return 0.0;
    return X(b - 1) - X(a);
}

std::string RecordOpenFailureText(const std::string& path, const std::string& error)
{
    // Only the part after the last slash is shown.
    const std::size_t slash = path.rfind('/');
    return "无法打开记录“" + (slash == std::string::npos ? path : path.substr(slash + 1)) + "”：\n" + error;
}
