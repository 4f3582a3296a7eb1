// The record viewer on a long record:
//
//  A 10,000,000-line dat record (BENCH_VIEW_LINES) is written to /tmp by the
//  dialog's own line builder from decoded frames (channel 1 turning forward,
//  channel 2 backward, noise and spikes), and deleted at the end.
//  Side by side in one run, each BENCH_VIEW_ROUNDS (3) times in turn, with the
//  file in the page cache for all of them:
//    wc -l; a pandas read_csv of the same file plus the four columns'
//    min/max/mean/std (python3-pandas); the record index reading the whole
//    file and summarising it on one thread and on two.
//  Then the real viewer window in this process (offscreen): time to the
//  first picture and to the whole file's statistics shown, resident memory
//  with it open; each picture of 20 zoom steps and 20 pans (laid out and
//  painted). Last, the real `telvar --view` process: its resident memory once
//  the file is read.
//
// Prints figures; asserts nothing.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "app/viewer/CRecordViewer.h"
#include "measurement/RecordFile.h"
#include "measurement/SampleDecoder.h"
#include "measurement/record/RecordIndex.h"

namespace {

using bench::Clock;
using bench::Seconds;

struct NoSink : IFrameSink {
    void ShowGauges(const MeasureState&) override {}
    void AppendRecord(MeasureState&) override {}
    void ShowLabels(const MeasureState&) override {}
};

std::uint64_t WriteRecord(const std::string& path, long lines)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const std::string& header = RecordHeaderBytes();
    std::fwrite(header.data(), 1, header.size(), f);
    MeasureState s;
    s.m_nBitWidth1 = 17;
    s.m_nBitWidth2 = 26;
    NoSink sink;
    std::mt19937 rng(11);
    DWORD c1 = 0;
    DWORD c2 = 50'000'000;
    std::string buffer;
    buffer.reserve(1 << 22);
    for (long i = 0; i < lines; ++i) {
        c1 = (c1 + 7 + rng() % 5) & CodeMask(17);
        c2 = (c2 - 900 - rng() % 200) & CodeMask(26);
        DWORD w1 = c1;
        if (rng() % 100'003 == 0)
            w1 ^= 1u << 15; // a spike
        for (int b = 3; b >= 0; --b) {
            s.m_arrChannel1.Add(static_cast<BYTE>(w1 >> (8 * b)));
            s.m_arrChannel2.Add(static_cast<BYTE>(c2 >> (8 * b)));
        }
        DecodeFrame(s, sink);
        BuildRecordLine(s); // the dialog's own line
        buffer += s.m_strRecordLine;
        if (buffer.size() > (1 << 22) - 128) {
            std::fwrite(buffer.data(), 1, buffer.size(), f);
            buffer.clear();
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), f);
    std::fclose(f);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return static_cast<std::uint64_t>(in.tellg());
}

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

long StatusKb(const std::string& file, const char* key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double RunChild(const std::vector<std::string>& argv, const std::string& out, rusage* usage = nullptr)
{
    const auto t0 = Clock::now();
    bench::Child child(argv, out);
    child.Wait();
    if (usage)
        *usage = child.Usage();
    return Seconds(Clock::now() - t0);
}

struct IndexRun {
    double seconds = 0;
    double cpu = 0; // CPU seconds of all threads: cpu / seconds is how many cores it had
    std::uint64_t lines = 0;
    double mean1 = 0;
};

IndexRun ReadIndex(const std::string& path, int threads)
{
    IndexRun r;
    const double cpu0 = bench::CpuSeconds(bench::Usage(RUSAGE_SELF));
    const auto t0 = Clock::now();
    CRecordIndex index;
    if (!index.Open(path))
        return r;
    index.Start(threads);
    index.Wait();
    const CRecordView v = index.View();
    for (int s = 0; s < RECORD_SERIES_COUNT; ++s) {
        const SeriesSummary sum = v.Summarize(static_cast<RecordSeries>(s), 0, v.Lines());
        if (s == RECORD_TOTAL1)
            r.mean1 = sum.mean;
    }
    r.seconds = Seconds(Clock::now() - t0);
    r.cpu = bench::CpuSeconds(bench::Usage(RUSAGE_SELF)) - cpu0;
    r.lines = v.Lines();
    return r;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

const char* const PANDAS = R"(import sys, time, resource
t0 = time.monotonic()
import pandas as pd
t1 = time.monotonic()
df = pd.read_csv(sys.argv[1], sep="\t", skiprows=1, header=None, encoding="latin-1",
                 names=["a1", "c1", "t1", "a2", "c2", "t2"])
t2 = time.monotonic()
s = df[["a1", "t1", "a2", "t2"]].agg(["min", "max", "mean"])
d = df[["a1", "t1", "a2", "t2"]].std(ddof=0)
t3 = time.monotonic()
print("%.3f %.3f %.3f %d %d %.6f" % (t1 - t0, t2 - t1, t3 - t2, len(df),
      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, s["t1"]["mean"]))
)";

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const long lines = bench::EnvLong("BENCH_VIEW_LINES", 10'000'000);
    const long rounds = bench::EnvLong("BENCH_VIEW_ROUNDS", 3);
    bench::TempDir dir;
    const std::string path = dir.Path() + "/long.dat";
    const std::string script = dir.Path() + "/stats.py";
    std::ofstream(script) << PANDAS;

    auto t0 = Clock::now();
    const std::uint64_t size = WriteRecord(path, lines);
    std::printf("record: %ld lines, %.1f MB (%llu bytes), written in %.1f s\n", lines, size / 1e6,
                static_cast<unsigned long long>(size), Seconds(Clock::now() - t0));
    // The page cache holds the file for every reader alike.
    RunChild({"/bin/cat", path}, "/dev/null");
    std::printf("load average before: %s\n", Load().c_str());

    std::vector<double> wc, pandasAll, pandasRead, one, two;
    for (long r = 0; r < rounds; ++r) {
        wc.push_back(RunChild({"/usr/bin/wc", "-l", path}, "/dev/null"));
        rusage usage{};
        const std::string out = dir.Path() + "/pandas.out";
        pandasAll.push_back(RunChild({"/usr/bin/python3", script, path}, out, &usage));
        std::ifstream in(out);
        double imp = 0, read = 0, stats = 0, mean = 0;
        long n = 0, rss = 0;
        in >> imp >> read >> stats >> n >> rss >> mean;
        pandasRead.push_back(read + stats);
        const IndexRun a = ReadIndex(path, 1);
        const IndexRun b = ReadIndex(path, 2);
        one.push_back(a.seconds);
        two.push_back(b.seconds);
        std::printf("round %ld: wc -l %.2f s | pandas %.2f s in all (import %.2f, read_csv %.2f, stats %.2f; "
                    "%ld rows, peak %.0f MB) | index 1 thread %.2f s (CPU %.2f s) | 2 threads %.2f s (CPU %.2f s, %.2f "
                    "cores busy) (%llu lines; means %.4f %.4f %.4f) | load %s\n",
                    r + 1, wc.back(), pandasAll.back(), imp, read, stats, n, rss / 1024.0, a.seconds, a.cpu,
                    b.seconds, b.cpu, b.cpu / b.seconds,
                    static_cast<unsigned long long>(b.lines), mean, a.mean1, b.mean1, Load().c_str());
    }
    std::printf("median: wc -l %.2f s, pandas %.2f s (read_csv + stats %.2f s), index 1 thread %.2f s, "
                "2 threads %.2f s: two threads %.2fx faster than one\n",
                Median(wc), Median(pandasAll), Median(pandasRead), Median(one), Median(two),
                Median(one) / Median(two));

    // The real window.
    const long rssBefore = StatusKb("/proc/self/status", "VmRSS:");
    QElapsedTimer clock;
    clock.start();
    CRecordViewer* viewer = CRecordViewer::Open(QString::fromStdString(path), nullptr);
    if (!viewer)
        return 1;
    double firstPicture = -1;
    while (!viewer->Loaded()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (firstPicture < 0 && viewer->View().Lines() > 0) {
            viewer->repaint();
            firstPicture = clock.nsecsElapsed() / 1e9;
            std::printf("viewer: first picture after %.3f s, %llu lines read\n", firstPicture,
                        static_cast<unsigned long long>(viewer->View().Lines()));
        }
    }
    viewer->repaint();
    const double whole = clock.nsecsElapsed() / 1e9;
    std::printf("viewer: the whole file's statistics shown after %.3f s (%llu lines; channel 1 relative angle mean %.4f)\n",
                whole, static_cast<unsigned long long>(viewer->View().Lines()), viewer->Statistics(2).mean);
    QApplication::processEvents();
    const long rss = StatusKb("/proc/self/status", "VmRSS:");
    std::printf("viewer: resident %.0f MB with the window open (%.0f MB before it; the file %.0f MB): "
                "%.2f x the file size in all, %.2f x for the viewer\n",
                rss / 1024.0, rssBefore / 1024.0, size / 1048576.0, rss * 1024.0 / size,
                (rss - rssBefore) * 1024.0 / size);

    std::vector<double> zoom, pan;
    viewer->ShowAll();
    for (int k = 0; k < 20; ++k) {
        const double mid = (viewer->ViewStart() + viewer->ViewEnd()) / 2 + (k % 3) * 1000.0;
        clock.restart();
        viewer->ZoomAt(mid, k < 15 ? 0.6 : 1.5);
        viewer->repaint();
        zoom.push_back(clock.nsecsElapsed() / 1e6);
    }
    viewer->ShowAll();
    viewer->ZoomAt((viewer->ViewStart() + viewer->ViewEnd()) / 2, 0.3);
    for (int k = 0; k < 20; ++k) {
        const double span = viewer->ViewEnd() - viewer->ViewStart();
        const double shift = (k < 10 ? 0.07 : -0.05) * span;
        clock.restart();
        viewer->SetRange(viewer->ViewStart() + shift, viewer->ViewEnd() + shift);
        viewer->repaint();
        pan.push_back(clock.nsecsElapsed() / 1e6);
    }
    clock.restart();
    viewer->ShowAll();
    viewer->repaint();
    const double all = clock.nsecsElapsed() / 1e6;
    std::printf("viewer pictures (laid out and painted): zoom median %.1f ms, max %.1f ms; pan median %.1f ms, "
                "max %.1f ms; 全部 %.1f ms\n",
                Median(zoom), *std::max_element(zoom.begin(), zoom.end()), Median(pan),
                *std::max_element(pan.begin(), pan.end()), all);
    viewer->close();
    QApplication::processEvents();

    // The real tool: its memory once the file is read (its CPU time stops growing).
    {
        bench::Child tool({TELVAR_EXE_PATH, "--view", path}, "/dev/null", {"QT_QPA_PLATFORM=offscreen"});
        const std::string status = "/proc/" + std::to_string(tool.Pid()) + "/status";
        const auto start = Clock::now();
        double cpu = -1;
        auto still = Clock::now();
        while (Seconds(Clock::now() - start) < 60) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double now = bench::ProcessCpu(tool.Pid());
            if (now > cpu + 0.01) {
                cpu = now;
                still = Clock::now();
            } else if (cpu > 0 && Seconds(Clock::now() - still) > 1.5) {
                break;
            }
        }
        std::printf("telvar --view: resident %.0f MB, peak %.0f MB once read (%.2f x, peak %.2f x the file)\n",
                    StatusKb(status, "VmRSS:") / 1024.0, StatusKb(status, "VmHWM:") / 1024.0,
                    StatusKb(status, "VmRSS:") * 1024.0 / size, StatusKb(status, "VmHWM:") * 1024.0 / size);
        ::kill(tool.Pid(), SIGTERM);
        tool.Wait();
    }
    std::printf("load average after: %s\n", Load().c_str());
    return 0;
}
