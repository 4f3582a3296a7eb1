// Statistics of one series over a span of time.
#pragma once

#include "app/trend/CTrendStore.h"
#include "measurement/series/SeriesStatistics.h"

using TrendStatistics = SeriesStatistics;

// Over the frames whose time lies in [t0, t1].
TrendStatistics SpanStatistics(const CTrendStore& store, TrendSeries series, double t0, double t1);
