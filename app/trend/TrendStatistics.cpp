/*
 * Turns the time span into held indices by binary search, then summarises those frames over their
 * covered duration.
 */
#include "app/trend/TrendStatistics.h"

TrendStatistics SpanStatistics(const CTrendStore& store, TrendSeries series, double t0, double t1)
{
    const std::uint64_t a = store.LowerBound(t0);
    const std::uint64_t b = store.UpperBound(t1);
    if (b <= a)
        return TrendStatistics{};
    return StatisticsOf(store.Summarize(series, a, b), store.Time(b - 1) - store.Time(a));
}
