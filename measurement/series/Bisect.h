// The search every store ordered along an axis needs.
#pragma once

#include <cstdint>

// The first index in [lo, hi) for which before(i) is false (hi when none);
// before must hold for a prefix of the range only.
template <class Before>
std::uint64_t Bisect(std::uint64_t lo, std::uint64_t hi, Before before)
{
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (before(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Among [first, end) (not empty), the index whose x is nearest to x; the
// earlier one on a tie. Store: X(i) and LowerBound(x).
template <class Store>
std::uint64_t NearestIndex(const Store& store, double x, std::uint64_t first, std::uint64_t end)
{
    std::uint64_t i = store.LowerBound(x);
    i = i < first ? first : i >= end ? end - 1 : i;
    const double d = store.X(i) - x;
    if (i > first && x - store.X(i - 1) <= (d < 0 ? -d : d))
        --i;
    return i;
}
