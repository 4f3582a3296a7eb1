// The statistics table's figures for one series over a range of frames,
// shared by the trend window and the record viewer.
#pragma once

#include <cmath>
#include <cstdint>

#include "measurement/series/SeriesSummary.h"

struct SeriesStatistics {
    std::uint64_t frames = 0;
    double framesPerSecond = 0.0; // between the first and the last frame; 0 when times are unknown
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double stdDev = 0.0; // population standard deviation
    double peakToPeak = 0.0;
};

// duration: seconds from the first to the last frame summarised (<= 0: unknown).
inline SeriesStatistics StatisticsOf(const SeriesSummary& s, double duration)
{
    SeriesStatistics st;
    st.frames = s.n;
    if (s.n == 0)
        return st;
    st.framesPerSecond = s.n > 1 && duration > 0 ? static_cast<double>(s.n - 1) / duration : 0.0;
    st.min = s.min;
    st.max = s.max;
    st.mean = s.mean;
    st.stdDev = std::sqrt(s.Variance());
    st.peakToPeak = s.max - s.min;
    return st;
}
