// The pieces the trend window and the record viewer share: the light
// palette, one channel's plot with its axes scaled to the data shown, the
// statistics table, and the alignment of two plots over one x axis.
#pragma once

#include <QPalette>
#include <QPointF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "measurement/series/ColumnDecimation.h"
#include "measurement/series/SeriesStatistics.h"

class QChart;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QChartView;
class QLineSeries;
class QTableWidget;
class QValueAxis;
class QWidget;

// The dialog's light colours, whatever the desktop's theme.
QPalette LightPalette();

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks.
double NiceStep(double range);
// Enough decimals to show the step, no more.
int StepDecimals(double step);
QString Fixed(double v, int decimals = 4);

// One channel's plot: channel 1 blue, channel 2 red.
struct ChannelPlot {
    QChart* chart = nullptr;
    QChartView* view = nullptr;
    QLineSeries* series = nullptr;
    QValueAxis* x = nullptr;
    QValueAxis* y = nullptr;
    int extraLeft = 0; // margin added to line up with the other plot
};
ChannelPlot MakeChannelPlot(int channel, const QString& xTitle, QWidget* parent);

// Shows the points over [x0, x1]. The value axis spans the points (or
// [emptyLow, 360] without any), padded, with ends on fifths of a tick step so
// that it keeps still while the data stays inside it; a pinned range, when
// pinLow < pinHigh, is used as it is.
void ShowPoints(ChannelPlot& plot, const std::vector<SeriesPoint>& points, double x0, double x1, double emptyLow,
                double pinLow = 0.0, double pinHigh = 0.0);

// The value under a point of the plot's view (viewport coordinates); false
// outside its plot area.
bool PlotValueAt(const ChannelPlot& plot, const QPointF& pos, QPointF& value);

// Both plots' areas start at the same x.
void AlignPlots(ChannelPlot& a, ChannelPlot& b);

const int STATISTICS_COLUMNS = 7; // 帧数 帧/秒 最小值 最大值 平均值 标准差 峰峰值
QTableWidget* MakeStatisticsTable(const QStringList& rows, QWidget* parent);
// Exactly its rows: no scrolling, no empty band.
void FitStatisticsTable(QTableWidget* table);
// frames per second shown only when known (> 0) or when showRate.
void ShowStatistics(QTableWidget* table, int row, const SeriesStatistics& st, bool showRate = true);

// Writes rows [a, b) as a UTF-8 CSV file with a byte order mark (so that
// spreadsheet programs read the Chinese header), replacing the file only once
// it is whole. row(i, buffer, size) formats one row, newline included, and
// returns its length.
bool WriteCsv(const QString& path, const QString& header, std::uint64_t a, std::uint64_t b,
              const std::function<int(std::uint64_t, char*, std::size_t)>& row);

// 显示(&D): 相对角度 or 总角度, with its label, added to the row.
QComboBox* AddQuantityBox(QHBoxLayout* row, QWidget* parent);
// 保存图像(&I)… and 保存数据(&C)…, added to the row.
struct SaveButtons {
    QPushButton* png;
    QPushButton* csv;
};
SaveButtons AddSaveButtons(QHBoxLayout* row, QWidget* parent);
// Shows a readout in the label and as a tooltip at pos of the plot's view.
void ShowReadout(QLabel* label, const ChannelPlot& plot, const QPoint& pos, const QString& text);
