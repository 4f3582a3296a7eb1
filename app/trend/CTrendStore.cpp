/*
 * Keeps the newest frames in ring arrays, one for times and one per series, addressed by a frame
 * number that only grows until Clear, with a running summary per block of 64 frames. The searches
 * rely on times never decreasing; span summaries merge whole block summaries and add the ragged
 * ends frame by frame.
 */
#include "app/trend/CTrendStore.h"

#include <algorithm>

#include "measurement/series/Bisect.h"

// Rounding up keeps each block of frames within one summary slot and one run of slots: 100 becomes
// 128 with 2 blocks, and 0 becomes 64.
CTrendStore::CTrendStore(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(BLOCK, (capacity + BLOCK - 1) / BLOCK * BLOCK)),
      m_blocks(m_capacity / BLOCK)
{
    // new[] without () leaves the memory untouched until it is written.
    m_time.reset(new double[m_capacity]);
    for (int s = 0; s < TREND_SERIES_COUNT; ++s) {
        m_value[s].reset(new double[m_capacity]);
        m_summary[s].reset(new TrendSummary[m_blocks]);
    }
}

std::size_t CTrendStore::ReservedBytes() const
{
    return m_capacity * sizeof(double) * (1 + TREND_SERIES_COUNT)
           + m_blocks * sizeof(TrendSummary) * TREND_SERIES_COUNT;
}

void CTrendStore::Clear()
{
    // Old values stay in memory but fall outside [Begin, End) and are overwritten as frames
    // arrive.
    m_end = 0;
}

void CTrendStore::Append(double t, double rel1, double rel2, double total1, double total2)
{
    // Clamping keeps times non-decreasing, which every binary search below relies on.
    if (m_end > 0)
        t = std::max(t, Time(m_end - 1));
    const std::uint64_t i = m_end;
    const std::size_t slot = static_cast<std::size_t>(i % m_capacity);
    const std::size_t block = static_cast<std::size_t>((i / BLOCK) % m_blocks);
    const double values[TREND_SERIES_COUNT] = {rel1, rel2, total1, total2};
    m_time[slot] = t;
    for (int s = 0; s < TREND_SERIES_COUNT; ++s) {
        m_value[s][slot] = values[s];
        // A block's summary starts afresh on its first frame, so once the ring wraps it drops the
        // frames it held before.
        if (i % BLOCK == 0)
            m_summary[s][block] = TrendSummary{};
        m_summary[s][block].Add(values[s], i);
    }
    ++m_end;
}

std::uint64_t CTrendStore::Bisect(double t, std::uint64_t lo, std::uint64_t hi) const
{
    return ::Bisect(lo, hi, [this, t](std::uint64_t i) { return Time(i) < t; });
}

std::uint64_t CTrendStore::LowerBound(double t) const
{
    return Bisect(t, Begin(), m_end);
}

std::uint64_t CTrendStore::UpperBound(double t) const
{
    return ::Bisect(Begin(), m_end, [this, t](std::uint64_t i) { return Time(i) <= t; });
}

std::uint64_t CTrendStore::LowerBoundAfter(double t, std::uint64_t from, std::uint64_t to) const
{
    std::uint64_t lo = std::max(from, Begin());
    to = std::min(to, m_end);
    if (lo >= to)
        return to;
    // Steps doubling from `from` until one passes t, then halving back.
    std::uint64_t hi = lo;
    // From 10 with the answer at 15: hi goes 10, 12, 15 and lo to 13, so only [13, 15) is
    // bisected.
    std::uint64_t step = 1;
    while (hi < to && Time(hi) < t) {
        lo = hi + 1;
        hi = std::min(to, lo + step);
        step *= 2;
    }
    return Bisect(t, lo, hi);
}

TrendSummary CTrendStore::Summarize(TrendSeries s, std::uint64_t a, std::uint64_t b) const
{
    a = std::max(a, Begin());
    b = std::min(b, m_end);
    TrendSummary sum;
    // Whole blocks inside [a, b) are held entirely and their summary slots
    // are not reused yet; the frames around them are added one by one.
    const std::uint64_t firstWhole = std::min(b, (a + BLOCK - 1) / BLOCK * BLOCK);
    // With a = 100 and b = 300: frames 100 to 127 one by one, blocks 128 and 192 by their
    // summaries, then frames 256 to 299.
    std::uint64_t i = a;
    for (; i < firstWhole; ++i)
        sum.Add(Value(s, i), i);
    for (; i + BLOCK <= b; i += BLOCK)
        sum.Merge(m_summary[s][static_cast<std::size_t>((i / BLOCK) % m_blocks)]);
    for (; i < b; ++i)
        sum.Add(Value(s, i), i);
    return sum;
}

TrendSummary CTrendStore::Extremes(TrendSeries s, std::uint64_t a, std::uint64_t b) const
{
    a = std::max(a, Begin());
    b = std::min(b, m_end);
    TrendSummary sum;
    // As Summarize: whole blocks by their summaries, the rest frame by frame.
    const std::uint64_t firstWhole = std::min(b, (a + BLOCK - 1) / BLOCK * BLOCK);
    std::uint64_t i = a;
    for (; i < firstWhole; ++i)
        sum.AddExtremes(Value(s, i), i);
    for (; i + BLOCK <= b; i += BLOCK)
        sum.MergeExtremes(m_summary[s][static_cast<std::size_t>((i / BLOCK) % m_blocks)]);
    for (; i < b; ++i)
        sum.AddExtremes(Value(s, i), i);
    return sum;
}
