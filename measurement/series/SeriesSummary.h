// The summary of a run of values that plots and statistics share: count,
// extremes (with the index where each first occurs), mean and the sum of
// squared deviations, merged without losing precision.
#pragma once

#include <cstdint>

struct SeriesSummary {
    std::uint64_t n = 0;
    double min = 0.0;
    double max = 0.0;
    std::uint64_t minIndex = 0;
    std::uint64_t maxIndex = 0;
    double mean = 0.0;
    double m2 = 0.0;

    void Add(double x, std::uint64_t index);
    // The count and the extremes only (mean and m2 left alone): for decimation.
    void AddExtremes(double x, std::uint64_t index)
    {
        if (n++ == 0) {
            min = max = x;
            minIndex = maxIndex = index;
        } else if (x < min) {
            min = x;
            minIndex = index;
        } else if (x > max) {
            max = x;
            maxIndex = index;
        }
    }
    // other covers indices after this one's.
    void Merge(const SeriesSummary& other);
    // Only the extremes of other (its count added): for decimation.
    void MergeExtremes(const SeriesSummary& other);
    double Variance() const { return n > 0 ? m2 / static_cast<double>(n) : 0.0; }
};
