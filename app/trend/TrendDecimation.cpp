/*
 * Forwards to the generic column decimation template, instantiated for the trend store and its
 * series.
 */
#include "app/trend/TrendDecimation.h"

std::vector<TrendPoint> DecimateColumns(const CTrendStore& store, TrendSeries series, double t0, double t1,
                                        int columns)
{
    return DecimateColumns<CTrendStore, TrendSeries>(store, series, t0, t1, columns);
}
