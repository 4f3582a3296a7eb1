// Minimum/maximum decimation: at most two points per pixel column, so that a
// long span draws as fast as a short one and no spike is lost. Shared by every
// plot over a store of frames ordered by their position on the x axis.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "measurement/series/SeriesSummary.h"

struct SeriesPoint {
    double x;
    double value;
};

// Store: Empty(), X(i), Value(series, i), LowerBound(x), UpperBound(x),
// LowerBoundAfter(x, from, to) and Extremes(series, a, b) giving a summary
// with the count and the extremes' indices of [a, b).
//
// Splits [x0, x1] into `columns` equal columns (the last one includes x1) and
// gives, for each column holding frames, its minimum and its maximum where
// they occur, in order (one point when they are the same frame).
template <class Store, class Series>
std::vector<SeriesPoint> DecimateColumns(const Store& store, Series series, double x0, double x1, int columns)
{
    std::vector<SeriesPoint> points;
    if (columns <= 0 || !(x1 >= x0) || store.Empty())
        return points;
    points.reserve(static_cast<std::size_t>(columns) * 2);
    const double width = (x1 - x0) / columns;
    std::uint64_t a = store.LowerBound(x0);
    const std::uint64_t end = store.UpperBound(x1);
    for (int c = 0; c < columns && a < end; ++c) {
        const std::uint64_t b =
            c == columns - 1 ? end : std::min(end, store.LowerBoundAfter(x0 + width * (c + 1), a, end));
        if (b > a) {
            const SeriesSummary s = store.Extremes(series, a, b);
            const std::uint64_t first = std::min(s.minIndex, s.maxIndex);
            const std::uint64_t second = std::max(s.minIndex, s.maxIndex);
            points.push_back({store.X(first), store.Value(series, first)});
            if (second != first)
                points.push_back({store.X(second), store.Value(series, second)});
        }
        a = b;
    }
    return points;
}
