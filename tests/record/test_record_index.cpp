// Reading records for the viewer: the files the dialog and telvar-record
// write (made here by their real writers), read on one and two threads in
// chunks of several sizes, and every kind of bad input refused with its line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "RecordWriters.h"
#include "measurement/record/RecordIndex.h"
#include "measurement/series/ColumnDecimation.h"
#include "measurement/series/SeriesStatistics.h"

namespace {

// Gives each test its own new temporary folder and deletes it afterwards, so files written by one
// test never meet another.
class RecordIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the trailing XXXXXX in place, so the template has to be a writable
        // array, not a string literal.
        char tmpl[] = "/tmp/telvar-view-XXXXXX";
        // Stops the test here if no folder could be made, before dir is ever used.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Deletes the folder and everything in it through the shell, with the path in single quotes.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string File(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// Reads the whole file with the given thread count and chunk size and blocks until reading ends.
// An ASSERT failing here returns only from this helper, not from the test, so callers check
// Failed() themselves where it matters.
void ReadWhole(CRecordIndex& index, const std::string& path, int threads, std::uint64_t chunk)
{
    ASSERT_TRUE(index.Open(path)) << index.Error();
    // Start is only reached after Open has succeeded; Wait then blocks until reading has ended.
    index.Start(threads, chunk);
    index.Wait();
    ASSERT_TRUE(index.Finished());
}

// Subtracts one turn at most once, so a value in [360, 720) lands in [0, 360): 361.5 becomes 1.5,
// while 725 would become 365.
double Fold(double rel) { return rel >= 360.0 ? rel - 360.0 : rel; }

// One writer, the format the index should detect in that writer's output, and the file name it is
// written under.
struct FormatCase {
    Writer writer;
    RecordFormat format;
    const char* name;
};

class RecordFormats : public RecordIndexTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecordFormats, EveryLineReadOnOneAndTwoThreadsInChunksOfAnySize)
{
    const std::string path = File(GetParam().name);
    // Writes 20000 data lines; the returned Expected holds the totals, relative values and times
    // that were written, one entry per line.
    const Expected e = WriteRecord(GetParam().writer, path, 20'000);
    // The bytes and modification time are taken before any reading so the end of the test can show
    // that the reader changed nothing.
    const std::string before = ReadFile(path);
    struct stat st0{};
    ASSERT_EQ(stat(path.c_str(), &st0), 0);
    // Chunk sizes are 4096, an odd 65549 that puts chunk edges at places no power of two would,
    // and the default, each on one and two threads.
    for (int threads : {1, 2})
        for (std::uint64_t chunk : {std::uint64_t{4096}, std::uint64_t{65536 + 13}, CRecordIndex::DEFAULT_CHUNK}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, chunks of " << chunk);
            CRecordIndex index;
            ReadWhole(index, path, threads, chunk);
            ASSERT_FALSE(index.Failed()) << index.Error();
            EXPECT_EQ(index.Format(), GetParam().format);
            EXPECT_FALSE(index.TornLastLine());
            // BytesDone counts data bytes only: for a 1000-byte file whose first newline is at
            // offset 39, it must be 1000 - 40 = 960.
            EXPECT_EQ(index.BytesDone(), index.FileSize() - (before.find('\n') + 1)); // all but the header
            CRecordView v = index.View();
            // Exactly one view line per data line written.
            ASSERT_EQ(v.Lines(), e.total[0].size());
            for (std::uint64_t i = 0; i < v.Lines(); ++i) {
                // Totals are compared exactly, so the parsed doubles must equal the written ones
                // bit for bit.
                ASSERT_EQ(v.Value(RECORD_TOTAL1, i), e.total[0][i]) << i;
                ASSERT_EQ(v.Value(RECORD_TOTAL2, i), e.total[1][i]) << i;
                // The relative angle is the total folded into one turn.
                ASSERT_NEAR(v.Value(RECORD_REL1, i), Fold(e.rel[0][i]), 1.5e-4) << i;
                // Unlike the totals, the relative values are only checked to within 1.5e-4.
                ASSERT_NEAR(v.Value(RECORD_REL2, i), Fold(e.rel[1][i]), 1.5e-4) << i;
                if (GetParam().format == RecordFormat::Csv)
                    ASSERT_EQ(v.X(i), e.t[i]) << i;
                else
                    ASSERT_EQ(v.X(i), static_cast<double>(i + 1));
            }
        }
    // Nothing was written to the file.
    struct stat st1{};
    ASSERT_EQ(stat(path.c_str(), &st1), 0);
    EXPECT_EQ(ReadFile(path), before);
    // Seconds and nanoseconds of the modification time must also match, since equal bytes alone
    // would not show that the file was rewritten with the same content.
    EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
    EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
}

// Three writers, two of them producing dat files, each run through the whole test above.
INSTANTIATE_TEST_SUITE_P(Writers, RecordFormats,
                         ::testing::Values(FormatCase{Writer::Dialog, RecordFormat::Dat, "Telvar-Record.dat"},
                                           FormatCase{Writer::ToolDat, RecordFormat::Dat, "tool.dat"},
                                           FormatCase{Writer::ToolCsv, RecordFormat::Csv, "tool.csv"}),
                         [](const auto& info) {
                             // Turns each case's writer into the suffix of the test name; gtest
                             // needs names made only of letters, digits and underscores.
                             return std::string(info.param.writer == Writer::Dialog    ? "Dialog"
                                                : info.param.writer == Writer::ToolDat ? "ToolDat"
                                                                                       : "ToolCsv");
                         });

TEST_F(RecordIndexTest, WholeFileStatisticsEqualADirectComputation)
{
    // One dat writer and one csv writer, so both the case with times and the case without are
    // covered.
    for (Writer w : {Writer::Dialog, Writer::ToolCsv}) {
        const std::string path = File(w == Writer::Dialog ? "a.dat" : "a.csv");
        // 30001 data lines, read in 8192-byte chunks on two threads.
        const Expected e = WriteRecord(w, path, 30'001, 3);
        CRecordIndex index;
        ReadWhole(index, path, 2, 8192);
        const CRecordView v = index.View();
        for (int s = 0; s < RECORD_SERIES_COUNT; ++s) {
            const auto series = static_cast<RecordSeries>(s);
            std::vector<double> xs;
            for (std::uint64_t i = 0; i < v.Lines(); ++i)
                xs.push_back(v.Value(series, i));
            double sum = 0;
            for (double x : xs)
                sum += x;
            // The mean and the sum of squares below give the population standard deviation
            // (divided by n, not n - 1), which StatisticsOf must match.
            const double mean = sum / xs.size();
            double ss = 0;
            for (double x : xs)
                ss += (x - mean) * (x - mean);
            // StatisticsOf combines a summary of the whole line range with the duration of that
            // range.
            const SeriesStatistics st = StatisticsOf(v.Summarize(series, 0, v.Lines()), v.Duration(0, v.Lines()));
            EXPECT_EQ(st.frames, xs.size());
            // Min and max are values taken from the file, so they are compared exactly.
            EXPECT_EQ(st.min, *std::min_element(xs.begin(), xs.end()));
            EXPECT_EQ(st.max, *std::max_element(xs.begin(), xs.end()));
            // The tolerance scales with the mean's size but never drops below an absolute 1e-9.
            EXPECT_NEAR(st.mean, mean, 1e-9 * std::max(1.0, std::fabs(mean)));
            EXPECT_NEAR(st.stdDev, std::sqrt(ss / xs.size()), 1e-7 * std::max(1.0, std::sqrt(ss / xs.size())));
            if (w == Writer::ToolCsv)
                EXPECT_DOUBLE_EQ(st.framesPerSecond, (xs.size() - 1) / (e.t.back() - e.t.front()));
            else
                EXPECT_EQ(st.framesPerSecond, 0.0); // a dat file has no times
            // A range inside: against the values directly.
            const std::uint64_t a = 1234, b = 17'777;
            // The range is half-open: line b is left out, just as xs.begin() + b is.
            const SeriesSummary part = v.Summarize(series, a, b);
            EXPECT_EQ(part.min, *std::min_element(xs.begin() + a, xs.begin() + b));
            EXPECT_EQ(part.max, *std::max_element(xs.begin() + a, xs.begin() + b));
            // minIndex and maxIndex are whole-record line numbers, not offsets into [a, b), since
            // they index xs directly.
            EXPECT_EQ(xs[part.minIndex], part.min);
            EXPECT_EQ(xs[part.maxIndex], part.max);
        }
        // With a rate the frames per second are that rate.
        CRecordView rated = index.View();
        if (w == Writer::Dialog) {
            // With a rate of 1000 on a dat record, frames per second must come out as 1000 even
            // though the file holds no times.
            rated.SetRate(1000);
            const SeriesStatistics st = StatisticsOf(rated.Summarize(RECORD_TOTAL1, 0, rated.Lines()),
                                                     rated.Duration(0, rated.Lines()));
            EXPECT_NEAR(st.framesPerSecond, 1000.0, 1e-9);
        }
    }
}

TEST_F(RecordIndexTest, DecimationKeepsEveryColumnsExtremes)
{
    const std::string path = File("d.dat");
    // 50000 dat lines, read in 16384-byte chunks on two threads.
    WriteRecord(Writer::ToolDat, path, 50'000, 5);
    CRecordIndex index;
    ReadWhole(index, path, 2, 16384);
    CRecordView v = index.View();
    // Decimation is checked with a rate of 0 and with a rate of 1000.
    for (double rate : {0.0, 1000.0}) {
        v.SetRate(rate);
        const double x0 = v.X(999), x1 = v.X(41'234);
        const int columns = 701;
        const auto points = DecimateColumns(v, RECORD_REL1, x0, x1, columns);
        // The range is split into 701 columns of equal width; the reference binning below and the
        // decimated points use this same rule.
        const double width = (x1 - x0) / columns;
        // The sentinels mean the first value binned into a column always replaces them.
        std::vector<double> lo(columns, 1e300), hi(columns, -1e300);
        for (std::uint64_t i = 999; i <= 41'234; ++i) {
            // The line at x1 gives exactly 701, so it is clamped into the last column, 700.
            const int c = std::min(columns - 1, static_cast<int>((v.X(i) - x0) / width));
            lo[c] = std::min(lo[c], v.Value(RECORD_REL1, i));
            hi[c] = std::max(hi[c], v.Value(RECORD_REL1, i));
        }
        std::vector<double> seenLo(columns, 1e300), seenHi(columns, -1e300);
        // Each decimated point is binned with the same rule as the lines.
        for (const SeriesPoint& p : points) {
            const int c = std::min(columns - 1, static_cast<int>((p.x - x0) / width));
            seenLo[c] = std::min(seenLo[c], p.value);
            seenHi[c] = std::max(seenHi[c], p.value);
        }
        // Decimation may drop points, but every column's min and max must survive exactly. A
        // column holding no line keeps its sentinels, so no point may land there either.
        for (int c = 0; c < columns; ++c) {
            EXPECT_EQ(seenLo[c], lo[c]) << c;
            EXPECT_EQ(seenHi[c], hi[c]) << c;
        }
    }
}

TEST_F(RecordIndexTest, FirstAndLastTimesOfACsvRecord)
{
    for (Writer w : {Writer::Dialog, Writer::ToolCsv}) {
        const std::string path = File(w == Writer::Dialog ? "r.dat" : "r.csv");
        WriteRecord(w, path, 3000);
        std::vector<std::string> lines;
        // The file's own lines, against which the index's time strings are compared.
        std::istringstream in(ReadFile(path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        CRecordIndex index;
        ReadWhole(index, path, 2, 4096);
        const CRecordView v = index.View();
        if (w == Writer::ToolCsv) {
            // lines[0] is the header, so lines[1] is the first data line; its first 27 characters
            // are the time text.
            EXPECT_EQ(index.FirstTime(v), lines[1].substr(0, 27));
            EXPECT_EQ(index.LastTime(v), lines.back().substr(0, 27));
        } else {
            EXPECT_EQ(index.FirstTime(v), ""); // a dat record has no times
            EXPECT_EQ(index.LastTime(v), "");
        }
    }
}

// A good file's bytes, changed to one kind of bad input.
struct BadCase {
    // Name of the case, used as the gtest test name.
    const char* name;
    Writer writer;
    // Turns the bytes of a good file into the bad input.
    std::function<std::string(const std::string&)> spoil;
    std::uint64_t line; // the line named; 0: the file opens (torn last line)
    // A piece of text the error message must contain.
    const char* says;
};

// Byte offset of the start of file line n (1 is the header).
std::size_t LineStart(const std::string& bytes, int n)
{
    std::size_t at = 0;
    for (int i = 1; i < n; ++i)
        at = bytes.find('\n', at) + 1;
    return at;
}

// Replaces line n together with its line end, so the replacement has to bring its own line end.
std::string ReplaceLine(const std::string& bytes, int n, const std::string& with)
{
    const std::size_t a = LineStart(bytes, n);
    const std::size_t b = bytes.find('\n', a) + 1;
    return bytes.substr(0, a) + with + bytes.substr(b);
}

// Keeps the line end, so a change can either keep it or alter it.
std::string LineOf(const std::string& bytes, int n)
{
    const std::size_t a = LineStart(bytes, n);
    return bytes.substr(a, bytes.find('\n', a) + 1 - a);
}

// The header's column names written in UTF-8, for the case in which a UTF-8 header must be
// refused.
const std::string UTF8_HEADER =
    "通道1光栅  通道1光栅(原码)  通道1光栅(含圈数)  通道2光栅  通道2光栅(原码)  通道2光栅(含圈数)\r\n";

std::vector<BadCase> BadCases()
{
    // at(n, change) builds a spoiler that rewrites only line n and leaves every other byte as it
    // was.
    auto at = [](int n, std::function<std::string(std::string)> change) {
        return [n, change](const std::string& b) { return ReplaceLine(b, n, change(LineOf(b, n))); };
    };
    return {
        {"NulByte", Writer::Dialog, at(5, [](std::string l) { l[3] = '\0'; return l; }), 5, "0x00"},
        {"BinaryFile", Writer::Dialog,
         [](const std::string&) {
             std::string b;
             // Because 7919 is odd, the first 256 bytes are all different and the pattern then
             // repeats.
             for (int i = 0; i < 5000; ++i)
                 b += static_cast<char>((i * 7919) % 256);
             return b;
         },
         1, "0x"},
        {"FewerColumns", Writer::Dialog, at(7, [](std::string l) { return l.substr(0, l.rfind('\t')) + "\r\n"; }), 7,
         "有5列，记录行应有6列"},
        {"MoreColumnsCsv", Writer::ToolCsv, at(1200, [](std::string l) { return l.substr(0, l.size() - 1) + ",1\n"; }),
         1200, "有9列，记录行应有8列"},
        {"EmptyLine", Writer::ToolDat, at(30, [](std::string) { return std::string("\r\n"); }), 30, "空行"},
        {"NotANumber", Writer::Dialog,
         at(2345, [](std::string l) { return l.replace(l.find('\t') + 1, 1, "x"); }), 2345,
         "第2列“x"},
        {"ThreeDecimals", Writer::ToolDat,
         at(11, [](std::string l) { return l.erase(l.find('.') + 4, 1); }), 11, "第1列"},
        {"CodeTooLarge", Writer::Dialog,
         at(4, [](std::string l) { return l.replace(l.find('\t'), 1, "\t4294967296"); }), 4, "不是0到4294967295的整数"},
        {"BadTime", Writer::ToolCsv, at(9, [](std::string l) { return l.replace(10, 1, " "); }), 9, "UTC"},
        {"TimeGoesBack", Writer::ToolCsv,
         [](const std::string& b) {
             // Line 2500's time set to that of line 3 (it lies in a later chunk).
             std::string l = LineOf(b, 2500);
             const std::string early = LineOf(b, 3);
             // c1 and c2 bracket the field after the first comma, taken with its leading comma.
             const std::size_t c1 = early.find(','), c2 = early.find(',', c1 + 1);
             const std::size_t d1 = l.find(','), d2 = l.find(',', d1 + 1);
             l.replace(d1, d2 - d1, early.substr(c1, c2 - c1));
             return ReplaceLine(b, 2500, l);
         },
         2500, "时间比上一行早"},
        {"NoHeader", Writer::Dialog, [](const std::string& b) { return b.substr(LineStart(b, 2)); }, 1, "缺少标题行"},
        {"HeaderInUtf8", Writer::Dialog,
         [](const std::string& b) { return UTF8_HEADER + b.substr(LineStart(b, 2)); }, 1, "UTF-8"},
        {"OtherHeader", Writer::ToolCsv,
         [](const std::string& b) { return "time,a,b\n" + b.substr(LineStart(b, 2)); }, 1, "不是记录文件的标题行"},
        {"EmptyFile", Writer::Dialog, [](const std::string&) { return std::string(); }, 1, "文件是空的"},
        {"LfInCrLfFile", Writer::Dialog,
         at(3000, [](std::string l) { return l.substr(0, l.size() - 2) + "\n"; }), 3000, "行尾混用"},
        {"CrLfInLfFile", Writer::ToolCsv,
         at(17, [](std::string l) { return l.substr(0, l.size() - 1) + "\r\n"; }), 17, "行尾混用"},
        {"GarbageAfterLastLine", Writer::ToolDat,
         [](const std::string& b) { return b + "\x01\x02garbage"; }, 4002, "0x01"},
        {"TornLastLine", Writer::Dialog,
         [](const std::string& b) { return b.substr(0, b.size() - 9); }, 0, ""},
        {"TornLastLineCsv", Writer::ToolCsv,
         [](const std::string& b) { return b.substr(0, b.size() - 40); }, 0, ""},
    };
}

// The parameter is an index into BadCases, so each case runs as its own named test.
class BadInput : public RecordIndexTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(BadInput, RefusedWithTheLineNamedOrTheTornLineLeftOut)
{
    // BadCases is rebuilt for each test and the case is copied out of it.
    const BadCase c = BadCases()[GetParam()];
    const std::string good = File("good");
    // 4000 data lines, so with the header the file has 4001 lines.
    WriteRecord(c.writer, good, 4000);
    const std::string bad = File("bad");
    WriteFile(bad, c.spoil(ReadFile(good)));
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        CRecordIndex index;
        // Open may refuse the file itself, for example an empty one or one with a bad header.
        // Start is then skipped, and Finished must still report true.
        if (index.Open(bad)) {
            index.Start(threads, 4096);
            index.Wait();
        }
        ASSERT_TRUE(index.Finished());
        if (c.line == 0) {
            ASSERT_FALSE(index.Failed()) << index.Error();
            EXPECT_TRUE(index.TornLastLine());
            EXPECT_EQ(index.TornLine(), 4001u);
            EXPECT_EQ(index.View().Lines(), 3999u); // the torn line is left out
            continue;
        }
        ASSERT_TRUE(index.Failed());
        EXPECT_EQ(index.ErrorLine(), c.line);
        const std::string error = index.Error();
        // rfind(..., 0) returning 0 means the message starts with the line marker for c.line.
        EXPECT_EQ(error.rfind("第" + std::to_string(c.line) + "行", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// One test per index, named by each case's name.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::Range<std::size_t>(0, BadCases().size()),
                         [](const auto& info) { return std::string(BadCases()[info.param].name); });

TEST_F(RecordIndexTest, HeaderOnlyIsAnEmptyRecord)
{
    const std::string path = File("h.dat");
    // A record with zero lines: the header is all the reader gets.
    WriteRecord(Writer::Dialog, path, 0);
    CRecordIndex index;
    ReadWhole(index, path, 2, 4096);
    EXPECT_FALSE(index.Failed());
    EXPECT_EQ(index.View().Lines(), 0u);
    EXPECT_FALSE(index.TornLastLine());
}

TEST_F(RecordIndexTest, NoFileAndNoRegularFile)
{
    // Open fails for a path that does not exist; ErrorLine is 0 because no line is involved.
    CRecordIndex missing;
    EXPECT_FALSE(missing.Open(File("none")));
    EXPECT_TRUE(missing.Failed());
    EXPECT_EQ(missing.ErrorLine(), 0u);
    EXPECT_EQ(missing.Error(), "文件不存在。");
    // A file cut short after its header was read (a new run truncating it):
    // said so, not shown.
    const std::string path = File("cut.dat");
    // 3000 lines, far more than the 200 bytes left after truncating.
    WriteRecord(Writer::Dialog, path, 3000);
    CRecordIndex cut;
    ASSERT_TRUE(cut.Open(path));
    // The file is cut short after Open has read the header but before Start begins reading lines.
    ASSERT_EQ(truncate(path.c_str(), 200), 0);
    cut.Start(2, 4096);
    cut.Wait();
    EXPECT_TRUE(cut.Failed());
    EXPECT_NE(cut.Error().find("文件在读取过程中变短了"), std::string::npos) << cut.Error();
    CRecordIndex folder;
    // A folder is refused at Open already.
    EXPECT_FALSE(folder.Open(dir));
    EXPECT_NE(folder.Error().find("不是普通文件"), std::string::npos);
}

} // namespace
