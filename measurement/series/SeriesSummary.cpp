/*
 * Keeps a running count, extremes, mean and sum of squared deviations one value at a time, and
 * combines two summaries with the pairwise form of the same update. Strict comparisons keep the
 * earlier index when values tie.
 */
#include "measurement/series/SeriesSummary.h"

void SeriesSummary::Add(double x, std::uint64_t index)
{
    if (n == 0) {
        n = 1;
        min = max = mean = x;
        minIndex = maxIndex = index;
        m2 = 0.0;
        return;
    }
    ++n;
    if (x < min) {
        min = x;
        minIndex = index;
    }
    if (x > max) {
        max = x;
        maxIndex = index;
    }
    // Worked: after 2, adding 4 gives n=2, d=2, mean=3, m2 += 2*(4-3) = 2, so Variance() is 1.
    const double d = x - mean;
    mean += d / static_cast<double>(n);
    m2 += d * (x - mean);
}

void SeriesSummary::Merge(const SeriesSummary& o)
{
    if (o.n == 0)
        return;
    if (n == 0) {
        *this = o;
        return;
    }
    const double na = static_cast<double>(n);
    const double nb = static_cast<double>(o.n);
    const double total = na + nb;
    const double d = o.mean - mean;
    mean += d * nb / total;
    m2 += o.m2 + d * d * na * nb / total;
    // MergeExtremes adds o.n to n, so the mean and m2 steps above must run first, while n still
    // counts only this summary.
    MergeExtremes(o);
}

void SeriesSummary::MergeExtremes(const SeriesSummary& o)
{
    if (o.n == 0)
        return;
    if (n == 0) {
        n = o.n;
        min = o.min;
        max = o.max;
        minIndex = o.minIndex;
        maxIndex = o.maxIndex;
        return;
    }
    if (o.min < min) {
        min = o.min;
        minIndex = o.minIndex;
    }
    if (o.max > max) {
        max = o.max;
        maxIndex = o.maxIndex;
    }
    n += o.n;
}
