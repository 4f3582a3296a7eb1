/*
 * Builds and updates the pieces shared by the plot windows: a two-axis line chart per channel, its
 * axis scaling and tick choice, hover value lookup, a statistics table, CSV export and a few
 * toolbar widgets. MakeChannelPlot creates the chart objects that ShowPoints then refills on each
 * picture, while AlignPlots keeps two such charts' plot areas lined up through the extraLeft
 * field. MakeStatisticsTable creates every cell up front, so that ShowStatistics may read and
 * rewrite cells without checking for missing items. NiceStep and StepDecimals pick the tick
 * spacing and the label precision that goes with it.
 */
#include "app/plot/PlotParts.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolTip>
#include <QGraphicsLayout>
#include <QHeaderView>
#include <QLineSeries>
#include <QSaveFile>
#include <QStyle>
#include <QTableWidget>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {
const char* const STAT_HEADERS[] = {"帧数", "帧/秒", "最小值", "最大值", "平均值", "标准差", "峰峰值"};
}

// A fixed light palette, whatever the desktop theme, to match the charts' light theme.
QPalette LightPalette()
{
    QPalette p = QApplication::style()->standardPalette();
    const QColor face(240, 240, 240);
    p.setColor(QPalette::Window, face);
    p.setColor(QPalette::Button, face);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, Qt::black);
    return p;
}

// Aims at about five ticks, rounded to 1, 2, 5 or 10 times a power of ten: range 37 gives raw 7.4,
// f 7.4 and a step of 5. Zero, negative and NaN ranges give 1.
double NiceStep(double range)
{
    if (!(range > 0))
        return 1.0;
    const double raw = range / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * power;
}

int StepDecimals(double step)
{
    // Decimals needed to tell ticks apart: step 0.05 gives 2, step 5 gives 0. The 1e-9 keeps a
    // step such as 0.1, whose logarithm may land a hair above 1, at one decimal. The result is
    // clamped to 0 through 6.
    return std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 6);
}

QString Fixed(double v, int decimals) { return QString::number(v, 'f', decimals); }

// Channel 0 is drawn in blue, any other channel in red, and the title counts channels from 1. The
// y axis starts at 0 to 360 until ShowPoints sets it.
ChannelPlot MakeChannelPlot(int ch, const QString& xTitle, QWidget* parent)
{
    ChannelPlot p;
    p.chart = new QChart;
    p.chart->setTheme(QChart::ChartThemeLight);
    p.chart->setAnimationOptions(QChart::NoAnimation);
    p.chart->legend()->hide();
    p.chart->setTitle(QStringLiteral("通道%1").arg(ch + 1));
    p.chart->setMargins(QMargins(4, 0, 12, 0));
    p.series = new QLineSeries;
    QPen pen(ch == 0 ? QColor(21, 101, 192) : QColor(198, 40, 40));
    pen.setWidthF(1.0);
    pen.setCosmetic(true);
    p.series->setPen(pen);
    p.chart->addSeries(p.series);
    p.x = new QValueAxis;
    p.x->setTitleText(xTitle);
    p.x->setLabelFormat(QStringLiteral("%.1f"));
    p.y = new QValueAxis;
    p.y->setTitleText(QStringLiteral("角度 (°)"));
    p.y->setTickType(QValueAxis::TicksDynamic);
    p.x->setTickType(QValueAxis::TicksDynamic);
    p.x->setTickAnchor(0.0);
    p.chart->addAxis(p.x, Qt::AlignBottom);
    p.chart->addAxis(p.y, Qt::AlignLeft);
    p.series->attachAxis(p.x);
    p.series->attachAxis(p.y);
    p.y->setRange(0, 360);
    p.view = new QChartView(p.chart, parent);
    // The whole chart changes with each picture anyway.
    p.view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    p.view->setMinimumHeight(160);
    // Tracking on the viewport as well delivers mouse moves without a button held, for hover
    // readouts.
    p.view->setMouseTracking(true);
    p.view->viewport()->setMouseTracking(true);
    return p;
}

// Refills one channel's plot and scales both axes. A pin range with pinLow < pinHigh fixes the y
// axis; otherwise the y axis follows the data with 5% padding, or runs from emptyLow to 360 when
// there are no points.
void ShowPoints(ChannelPlot& plot, const std::vector<SeriesPoint>& points, double x0, double x1, double emptyLow,
                double pinLow, double pinHigh)
{
    QList<QPointF> list;
    list.reserve(static_cast<qsizetype>(points.size()));
    // The value axis spans the data shown: the extremes of every column.
    double lo = 0.0;
    double hi = 0.0;
    for (const SeriesPoint& p : points) {
        if (list.isEmpty()) {
            lo = hi = p.value;
        } else {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
        list.append(QPointF(p.x, p.value));
    }
    // Qt Charts works out a series' whole outline again on every change
    // of its points and of each axis range: with the series empty while
    // the axes move, that happens once a picture instead of three times.
    plot.series->clear();
    // The factor 5/8 makes NiceStep aim at about eight x ticks: a 10-second span gives raw 1.25
    // and a step of 1.
    const double xStep = NiceStep((x1 - x0) * 5.0 / 8.0);
    plot.x->setTickInterval(xStep);
    plot.x->setLabelFormat(QStringLiteral("%.%1f").arg(StepDecimals(xStep)));
    plot.x->setRange(x0, x1);

    double step = 0.0;
    if (pinLow < pinHigh) {
        lo = pinLow;
        hi = pinHigh;
        step = NiceStep(hi - lo);
    } else {
        if (points.empty()) {
            lo = emptyLow;
            hi = 360.0;
        } else {
            // Flat data would give a zero range, so it gets a tiny pad instead: all values at 100
            // give a pad of 1e-4 each way.
            const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(1e-4, std::fabs(hi) * 1e-6);
            lo -= pad;
            hi += pad;
        }
        step = NiceStep(hi - lo);
        // Ends on whole fifths of a tick step: the axis stays still while the
        // data keeps inside it, rather than being laid out anew each picture.
        const double grain = step / 5.0;
        // Example: data from 10 to 30 pads to 9 to 31, NiceStep(22) is 5 and the grain is 1, so
        // the range stays 9 to 31. A pinned range is not snapped.
        lo = std::floor(lo / grain) * grain;
        hi = std::ceil(hi / grain) * grain;
    }
    plot.y->setLabelFormat(QStringLiteral("%.%1f").arg(StepDecimals(step)));
    // Anchoring on a multiple of the step puts ticks on round values: for lo 9 and step 5 the
    // anchor is 5, so ticks fall at 10, 15 and so on.
    plot.y->setTickAnchor(std::floor(lo / step) * step);
    plot.y->setTickInterval(step);
    plot.y->setRange(lo, hi);
    plot.series->replace(list);
    // Lay the chart out now, so that the changes make one repaint.
    if (QGraphicsLayout* layout = plot.chart->layout())
        layout->activate();
}

// value is always filled, even outside the plot area; the return value tells whether the point
// lies inside it.
bool PlotValueAt(const ChannelPlot& plot, const QPointF& pos, QPointF& value)
{
    const QPointF inChart = plot.chart->mapFromScene(plot.view->mapToScene(pos.toPoint()));
    value = plot.chart->mapToValue(inChart, plot.series);
    return plot.chart->plotArea().contains(inChart);
}

// natural is where each plot area would begin without the added margin; the narrower one gets
// extra left margin until both plot areas begin at the same x. Margins change only when the extra
// changes, since each change lays the chart out again.
void AlignPlots(ChannelPlot& a, ChannelPlot& b)
{
    ChannelPlot* plots[2] = {&a, &b};
    double natural[2];
    for (int i = 0; i < 2; ++i)
        natural[i] = plots[i]->chart->plotArea().left() - plots[i]->extraLeft;
    const double target = std::max(natural[0], natural[1]);
    for (int i = 0; i < 2; ++i) {
        const int extra = static_cast<int>(std::lround(target - natural[i]));
        if (extra != plots[i]->extraLeft) {
            plots[i]->extraLeft = extra;
            QMargins m = plots[i]->chart->margins();
            // 4 is the base left margin that MakeChannelPlot sets.
            m.setLeft(4 + extra);
            plots[i]->chart->setMargins(m);
        }
    }
}

QTableWidget* MakeStatisticsTable(const QStringList& rows, QWidget* parent)
{
    auto* table = new QTableWidget(static_cast<int>(rows.size()), STATISTICS_COLUMNS, parent);
    table->setAccessibleName(QStringLiteral("统计"));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    QStringList headers;
    for (const char* h : STAT_HEADERS)
        headers << QString::fromUtf8(h);
    table->setHorizontalHeaderLabels(headers);
    table->setVerticalHeaderLabels(rows);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Every cell gets an item here because ShowStatistics dereferences table->item without a null
    // check.
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < STATISTICS_COLUMNS; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, c, item);
        }
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    FitStatisticsTable(table);
    return table;
}

void FitStatisticsTable(QTableWidget* table)
{
    table->resizeRowsToContents();
    // The height fits the header, all rows and the frame exactly, which is why the vertical scroll
    // bar is turned off.
    table->setFixedHeight(table->horizontalHeader()->sizeHint().height() + table->verticalHeader()->length()
                          + 2 * table->frameWidth());
}

void ShowStatistics(QTableWidget* table, int row, const SeriesStatistics& st, bool showRate)
{
    // With no frames, the value cells are left blank; the rate shows a dash unless showRate is set
    // or the rate is positive.
    const bool any = st.frames > 0;
    const QString cells[STATISTICS_COLUMNS] = {
        QString::number(st.frames),
        showRate || st.framesPerSecond > 0 ? Fixed(st.framesPerSecond, 1) : QStringLiteral("—"),
        any ? Fixed(st.min) : QString(), any ? Fixed(st.max) : QString(),
        any ? Fixed(st.mean) : QString(), any ? Fixed(st.stdDev) : QString(),
        any ? Fixed(st.peakToPeak) : QString()};
    for (int c = 0; c < STATISTICS_COLUMNS; ++c)
        if (table->item(row, c)->text() != cells[c])
            table->item(row, c)->setText(cells[c]);
}

// Writes rows a up to but not including b through the row callback, which fills a 160-byte buffer
// and returns its length. When a is not below b, only the header is written.
bool WriteCsv(const QString& path, const QString& header, std::uint64_t a, std::uint64_t b,
              const std::function<int(std::uint64_t, char*, std::size_t)>& row)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an early
    // return leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The file starts with the UTF-8 byte order mark.
    QByteArray out("\xEF\xBB\xBF");
    out += header.toUtf8();
    char line[160];
    for (std::uint64_t i = a; i < b; ++i) {
        out.append(line, row(i, line, sizeof line));
        // The buffer is written out whenever it passes 1 MiB, which bounds memory for long
        // exports.
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size())
                return false;
            out.clear();
        }
    }
    if (file.write(out) != out.size())
        return false;
    return file.commit();
}

QComboBox* AddQuantityBox(QHBoxLayout* row, QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("显示(&D)："), parent);
    auto* box = new QComboBox(parent);
    // Index 0 is relative angle and index 1 is total angle; callers read the choice by index.
    box->addItem(QStringLiteral("相对角度"));
    box->addItem(QStringLiteral("总角度"));
    box->setAccessibleName(QStringLiteral("显示"));
    label->setBuddy(box);
    row->addWidget(label);
    row->addWidget(box);
    return box;
}

SaveButtons AddSaveButtons(QHBoxLayout* row, QWidget* parent)
{
    SaveButtons b{new QPushButton(QStringLiteral("保存图像(&I)…"), parent),
                  new QPushButton(QStringLiteral("保存数据(&C)…"), parent)};
    b.png->setAccessibleName(QStringLiteral("保存图像…"));
    b.csv->setAccessibleName(QStringLiteral("保存数据…"));
    row->addWidget(b.png);
    row->addWidget(b.csv);
    return b;
}

void ShowReadout(QLabel* label, const ChannelPlot& plot, const QPoint& pos, const QString& text)
{
    label->setText(text);
    // The readout is shown both in the label and as a tooltip at the cursor's screen position.
    QToolTip::showText(plot.view->viewport()->mapToGlobal(pos), text, plot.view->viewport());
}
