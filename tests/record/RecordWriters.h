// Records written by the real writers, as test fixtures: the dialog's record
// file and telvar-record's dat and csv outputs, from decoded frames.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "measurement/RecordFile.h"
#include "measurement/SampleDecoder.h"
#include "tools/record/RecordOutput.h"

enum class Writer { Dialog, ToolDat, ToolCsv };

struct Expected {
    std::vector<double> total[2];
    std::vector<double> rel[2]; // as the dialog shows it, from its own text
    std::vector<std::string> lines;
    std::vector<double> t;
};

// Every decoded frame goes to the writer under test, as in the dialog and in telvar-record.
struct WriterSink : IFrameSink {
    std::function<void(MeasureState&)> append;
    void ShowGauges(const MeasureState&) override {}
    void AppendRecord(MeasureState& s) override { append(s); }
    void ShowLabels(const MeasureState&) override {}
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Channel 1 turns forward through many turns with a zero point set, channel 2
// backward; with noise and spikes of a few codes.
inline Expected WriteRecord(Writer writer, const std::string& path, std::size_t frames, unsigned seed = 7)
{
    Expected e;
    MeasureState s;
    s.m_nBitWidth1 = 17;
    s.m_nBitWidth2 = 26;
    s.m_dZeroAngle1 = 100.25;
    s.m_bRecording = true;
    CRecordFile dialogFile;
    record::RecordOutput tool;
    WriterSink sink;
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    double t = 0.0;
    if (writer == Writer::Dialog) {
        EXPECT_TRUE(dialogFile.Create(path));
        sink.append = [&](MeasureState& st) { EXPECT_TRUE(dialogFile.Append(st)); };
    } else {
        EXPECT_TRUE(tool.Create(path, writer == Writer::ToolCsv ? record::OutputFormat::Csv : record::OutputFormat::Dat,
                                true));
        sink.append = [&](MeasureState& st) {
            EXPECT_TRUE(tool.Append(st, start + std::chrono::microseconds(static_cast<long long>(t * 1e6)), t));
        };
    }
    std::mt19937 rng(seed);
    DWORD c1 = 5000;
    DWORD c2 = 60'000'000;
    for (std::size_t i = 0; i < frames; ++i) {
        c1 = (c1 + 4000 + rng() % 50) & CodeMask(17);
        c2 = (c2 - 100'000 - rng() % 1000) & CodeMask(26);
        DWORD w1 = c1;
        if (rng() % 501 == 0)
            w1 ^= 1u << (rng() % 10); // a spike
        for (int b = 3; b >= 0; --b) {
            s.m_arrChannel1.Add(static_cast<BYTE>(w1 >> (8 * b)));
            s.m_arrChannel2.Add(static_cast<BYTE>(c2 >> (8 * b)));
        }
        t += (rng() % 4 == 0) ? 0.0 : 0.001 + (rng() % 100) * 1e-6;
        DecodeFrame(s, sink);
        e.total[0].push_back(std::strtod(s.m_strTotalAngle1.c_str(), nullptr));
        e.total[1].push_back(std::strtod(s.m_strTotalAngle2.c_str(), nullptr));
        e.rel[0].push_back(std::strtod(s.m_strRelAngle1.c_str(), nullptr));
        e.rel[1].push_back(std::strtod(s.m_strRelAngle2.c_str(), nullptr));
        e.t.push_back(std::strtod(record::SecondsText(t).c_str(), nullptr));
    }
    if (writer == Writer::Dialog)
        EXPECT_TRUE(dialogFile.Close());
    else
        EXPECT_TRUE(tool.Finish());
    return e;
}

