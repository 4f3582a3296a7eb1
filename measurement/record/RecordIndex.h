// A record file read for viewing: the dialog's record (GBK header, TSV) or
// telvar-record's dat and csv. The file is opened read-only and read in
// pieces, never whole (with pread, not mapped: the dialog's next start
// truncates its record, which would end a mapping's reader with SIGBUS); its lines are checked and parsed on several threads
// (the file split at line boundaries into chunks) into both channels' total
// angles (and the csv's times) with a summary per block of lines, so that any
// range is drawn and summarised quickly. Chunks become visible in file order
// as soon as every chunk before them is done: a viewer can draw the beginning
// while the rest is still being read. No GUI.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "measurement/series/SeriesSummary.h"

enum class RecordFormat { Dat, Csv };

// In the order of the trend window's series.
enum RecordSeries : int {
    RECORD_REL1 = 0,   // channel 1 relative angle: the total folded into [0, 360)
    RECORD_REL2 = 1,
    RECORD_TOTAL1 = 2, // channel 1 total angle
    RECORD_TOTAL2 = 3,
    RECORD_SERIES_COUNT = 4
};

class CRecordIndex;

// The lines visible at one moment: every method works on the chunks that were
// complete when it was taken, which never change again.
class CRecordView {
public:
    CRecordView() = default;

    std::uint64_t Lines() const { return m_nLines; }
    bool Empty() const { return m_nLines == 0; }
    // The x axis: the csv's time column; for dat the frame number (1 for the
    // first line) or, with a rate set, seconds since the first line.
    void SetRate(double framesPerSecond) { m_dRate = framesPerSecond; }
    bool HasTime() const;
    double X(std::uint64_t i) const;
    double Value(RecordSeries s, std::uint64_t i) const;

    // First line whose x is >= x (Lines() when none); > x for UpperBound.
    std::uint64_t LowerBound(double x) const;
    std::uint64_t UpperBound(double x) const;
    std::uint64_t LowerBoundAfter(double x, std::uint64_t from, std::uint64_t to) const;

    SeriesSummary Summarize(RecordSeries s, std::uint64_t a, std::uint64_t b) const;
    // Count and extremes only, with their line indices: cheaper.
    SeriesSummary Extremes(RecordSeries s, std::uint64_t a, std::uint64_t b) const;
    // Seconds from line a to line b (0 when times are unknown).
    double Duration(std::uint64_t a, std::uint64_t b) const;

private:
    friend class CRecordIndex;
    struct Segment;
    const Segment& SegmentOf(std::uint64_t i, std::uint64_t& local) const;
    template <bool Full>
    SeriesSummary Collect(RecordSeries s, std::uint64_t a, std::uint64_t b) const;

    const CRecordIndex* m_index = nullptr;
    std::size_t m_nSegments = 0;
    std::uint64_t m_nLines = 0;
    double m_dRate = 0.0;
};

class CRecordIndex {
public:
    static constexpr std::size_t BLOCK = 256;
    // Bytes of file per chunk (a chunk is one thread's piece of work).
    static constexpr std::uint64_t DEFAULT_CHUNK = 8u << 20;

    CRecordIndex();
    ~CRecordIndex(); // stops the threads
    CRecordIndex(const CRecordIndex&) = delete;
    CRecordIndex& operator=(const CRecordIndex&) = delete;

    // Opens read-only and checks the header line. False with Error() set.
    bool Open(const std::string& path);
    // Reads the rest on `threads` threads in the background.
    void Start(int threads, std::uint64_t chunkBytes = DEFAULT_CHUNK);
    // Waits until the whole file is read or reading stopped at an error.
    void Wait();

    RecordFormat Format() const { return m_format; }
    const std::string& Path() const { return m_path; }
    std::uint64_t FileSize() const { return m_nSize; }
    // Bytes of the file read so far (for a progress bar).
    std::uint64_t BytesDone() const { return m_nBytesDone.load(std::memory_order_relaxed); }
    bool Finished() const { return m_bFinished.load(std::memory_order_acquire); }

    // After an error nothing of the file is to be shown. The text is Chinese
    // and names the line; ErrorLine is that line (1 is the header; 0 when the
    // file could not be read at all).
    bool Failed() const { return m_bFailed.load(std::memory_order_acquire); }
    std::string Error() const;
    std::uint64_t ErrorLine() const;

    // Valid once Finished() and not Failed(): a last line without its line
    // end (as left by a pulled plug), left out; its line number.
    bool TornLastLine() const { return m_nTornLine != 0; }
    std::uint64_t TornLine() const { return m_nTornLine; }

    CRecordView View() const;
    // The csv's UTC times of the first and last line shown (empty for dat).
    std::string FirstTime(const CRecordView& view) const;
    std::string LastTime(const CRecordView& view) const;

private:
    friend class CRecordView;
    struct Chunk;
    void Work();
    void ParseChunk(std::size_t k, std::vector<char>& buffer);
    void Publish(std::size_t k);
    void Fail(std::uint64_t line, const std::string& text);
    std::uint64_t LineStartAtOrAfter(std::uint64_t pos) const;
    void Finish();

    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_nSize = 0;
    RecordFormat m_format = RecordFormat::Dat;
    bool m_bCrLf = true;
    std::uint64_t m_nDataStart = 0; // after the header
    std::uint64_t m_nDataEnd = 0;   // after the last line end
    std::uint64_t m_nChunkBytes = DEFAULT_CHUNK;

    std::vector<std::unique_ptr<CRecordView::Segment>> m_segments;
    std::atomic<std::size_t> m_nNextChunk{0};
    std::atomic<std::size_t> m_nPublished{0};
    std::atomic<std::uint64_t> m_nPublishedLines{0};
    std::atomic<std::uint64_t> m_nBytesDone{0};
    std::atomic<std::size_t> m_nStopAt{~std::size_t{0}}; // no chunk from here on is needed
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bFinished{false};
    std::uint64_t m_nTornLine = 0;

    mutable std::mutex m_mutex; // publishing, the error
    std::string m_strError;
    std::uint64_t m_nErrorLine = 0;
    std::vector<std::thread> m_threads;
};

// Line numbers are counted from 1 (the header).
// The message for a record that cannot be opened: "无法打开记录“NAME”：TEXT".
std::string RecordOpenFailureText(const std::string& path, const std::string& error);
