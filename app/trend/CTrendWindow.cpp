/*
 * Plots both channels' angles from a CTrendStore fed by AddFrame, with a statistics table and line
 * counters below. AddFrame and the user's choices only mark the picture dirty; the timer redraws
 * at most once per tick, and less often on long spans, while statistics and counters refresh every
 * 250 ms. Drawing works out the visible time range, reduces each series to a minimum and maximum
 * per pixel column, and marks the statistics for that range. A changed run number, seen by
 * AddFrame, the timer or Refresh, clears the store and restarts the counters.
 */
#include "app/trend/CTrendWindow.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTableWidget>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/plot/PlotParts.h"
#include "app/trend/TrendDecimation.h"
#include "measurement/series/Bisect.h"
#include "measurement/MeasureState.h"
#include "platform/core/MessageBox.h"

namespace {

// Indexed by Span; ComputeView uses these only for the fixed spans and measures the whole run from
// the data.
constexpr double SPAN_SECONDS[] = {10.0, 60.0, 600.0, 0.0};
// 34 ms: never more than 30 pictures a second.
constexpr int REFRESH_MS = 34;
// The statistics and line counts, four times a second.
constexpr int TEXT_MS = 250;
// On long spans a picture once the time axis has moved this many pixel columns.
constexpr double COLUMNS_PER_PICTURE = 3.0;

} // namespace

CTrendWindow::CTrendWindow(const MeasureState& state, QWidget* parent)
    : QWidget(parent, Qt::Window), m_state(state)
{
    setWindowTitle(QStringLiteral("趋势图"));
    setAccessibleName(QStringLiteral("趋势图"));
    if (parent)
        setWindowIcon(parent->windowIcon());
    setPalette(LightPalette());
    setAutoFillBackground(true);

    // Bases taken from the state's present counts make the line counts read zero when the window
    // opens.
    m_nRun = state.m_nRuns;
    m_nBaseAccepted = state.m_nAcceptedFrames;
    m_nBaseRefused = state.m_nRefusedFrames;
    m_nBaseResyncs = state.m_nResyncs;

    auto* top = new QHBoxLayout;
    m_cbQuantity = AddQuantityBox(top, this);
    auto* spanLabel = new QLabel(QStringLiteral("时间跨度(&S)："), this);
    m_cbSpan = new QComboBox(this);
    for (const char* text : {"10 秒", "1 分钟", "10 分钟", "整个运行"})
        m_cbSpan->addItem(QString::fromUtf8(text));
    m_cbSpan->setCurrentIndex(m_span);
    m_cbSpan->setAccessibleName(QStringLiteral("时间跨度"));
    spanLabel->setBuddy(m_cbSpan);
    m_btnPause = new QPushButton(QStringLiteral("暂停(&P)"), this);
    m_btnPause->setAccessibleName(QStringLiteral("暂停"));
    top->addSpacing(12);
    top->addWidget(spanLabel);
    top->addWidget(m_cbSpan);
    top->addSpacing(12);
    top->addWidget(m_btnPause);
    top->addStretch(1);
    const SaveButtons save = AddSaveButtons(top, this);

    m_plots = new QWidget(this);
    m_plots->setAutoFillBackground(true);
    auto* plotsLayout = new QVBoxLayout(m_plots);
    plotsLayout->setContentsMargins(0, 0, 0, 0);
    plotsLayout->setSpacing(0);
    for (int ch = 0; ch < 2; ++ch) {
        ChannelPlot& plot = m_plot[ch];
        plot = MakeChannelPlot(ch, QStringLiteral("时间 (s)"), m_plots);
        // m_span starts as SPAN_1MIN, so the empty time axis first shows 0 to 60 s with a tick
        // every 15 s.
        plot.x->setTickInterval(SPAN_SECONDS[m_span] / 4);
        plot.x->setRange(0, SPAN_SECONDS[m_span]);
        plot.view->setAccessibleName(QStringLiteral("通道%1趋势图").arg(ch + 1));
        plot.view->viewport()->installEventFilter(this);
        plotsLayout->addWidget(plot.view);
        connect(plot.chart, &QChart::plotAreaChanged, this, [this] { AlignPlots(m_plot[0], m_plot[1]); });
    }

    m_cursor = new QLabel(QStringLiteral("将鼠标移到图上可读出时间和角度"), this);
    // Named by their texts, which a screen reader reads out; described by what they are.
    m_cursor->setAccessibleDescription(QStringLiteral("光标读数"));

    m_table = MakeStatisticsTable({QStringLiteral("通道1"), QStringLiteral("通道2")}, this);

    m_line = new QLabel(this);
    m_line->setAccessibleDescription(QStringLiteral("线路统计"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_plots, 1);
    layout->addWidget(m_cursor);
    layout->addWidget(m_table);
    layout->addWidget(m_line);

    // activated fires only on a user's choice; the setters also set the box, so calls from code
    // keep it in step.
    connect(m_cbQuantity, &QComboBox::activated, this, [this](int i) { SetTotalAngle(i == 1); });
    connect(m_cbSpan, &QComboBox::activated, this, [this](int i) { SetSpan(static_cast<Span>(i)); });
    connect(m_btnPause, &QPushButton::clicked, this, [this] { SetPaused(!m_bPaused); });
    connect(save.png, &QPushButton::clicked, this, [this] { OnSavePng(); });
    connect(save.csv, &QPushButton::clicked, this, [this] { OnSaveCsv(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    resize(900, 720);
    UpdateLineStats();
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    m_timer.start(REFRESH_MS);
    m_sinceDraw.start();
    m_sinceText.start();
}

CTrendWindow::~CTrendWindow() = default;

void CTrendWindow::NewRun(const MeasureState& s, bool inFrame)
{
    m_nRun = s.m_nRuns;
    m_store.Clear();
    m_bDirty = true;
    // From here the counter line says its counts cover this run.
    m_bSinceOpening = false;
    // Inside a frame, that frame is already counted and belongs to the run.
    m_nBaseAccepted = s.m_nAcceptedFrames - (inFrame ? 1 : 0);
    m_nBaseRefused = s.m_nRefusedFrames;
    m_nBaseResyncs = s.m_nResyncs;
    m_bHaveOrigin = false;
}

void CTrendWindow::AddFrame(const MeasureState& s, std::chrono::steady_clock::time_point readTime)
{
    if (s.m_nRuns != m_nRun)
        NewRun(s, true);
    if (!m_bHaveOrigin) {
        m_bHaveOrigin = true;
        m_origin = readTime;
    }
    // Seconds since the run's first frame; the store clamps any earlier time to the last one.
    const double t = std::chrono::duration<double>(readTime - m_origin).count();
    m_store.Append(t, s.m_dRelAngle1, s.m_dRelAngle2, s.m_dTotalAngle1, s.m_dTotalAngle2);
    // While paused, frames are still stored but the frozen picture is not redrawn for them.
    if (!m_bPaused)
        m_bDirty = true;
}

std::pair<double, double> CTrendWindow::ValueAxisRange(int channel) const
{
    return {m_plot[channel].y->min(), m_plot[channel].y->max()};
}

std::uint64_t CTrendWindow::LineAccepted() const { return m_state.m_nAcceptedFrames - m_nBaseAccepted; }
std::uint64_t CTrendWindow::LineRefused() const { return m_state.m_nRefusedFrames - m_nBaseRefused; }
std::uint64_t CTrendWindow::LineResyncs() const { return m_state.m_nResyncs - m_nBaseResyncs; }

void CTrendWindow::SetSpan(Span span)
{
    m_span = span;
    m_cbSpan->setCurrentIndex(span);
    m_bDirty = true;
    // Draws at once rather than waiting for a tick.
    Refresh();
}

void CTrendWindow::SetTotalAngle(bool total)
{
    m_bTotal = total;
    m_cbQuantity->setCurrentIndex(total ? 1 : 0);
    m_bDirty = true;
    Refresh();
}

void CTrendWindow::SetPaused(bool paused)
{
    // The end is frozen only on the change into pause, so pausing again keeps it while the store
    // goes on filling.
    if (paused && !m_bPaused)
        m_tFrozenEnd = m_store.Empty() ? 0.0 : m_store.Time(m_store.End() - 1);
    m_bPaused = paused;
    m_btnPause->setText(paused ? QStringLiteral("继续(&P)") : QStringLiteral("暂停(&P)"));
    m_btnPause->setAccessibleName(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    m_bDirty = true;
    Refresh();
}

TrendSeries CTrendWindow::SeriesOf(int channel) const
{
    if (m_bTotal)
        return channel == 0 ? TREND_TOTAL1 : TREND_TOTAL2;
    return channel == 0 ? TREND_REL1 : TREND_REL2;
}

void CTrendWindow::ComputeView()
{
    const double newest = m_store.Empty() ? 0.0 : m_store.Time(m_store.End() - 1);
    m_tViewEnd = m_bPaused ? m_tFrozenEnd : newest;
    // From the oldest held frame to the newest, at least 1 s wide: a run of 0.4 s starting at 0 is
    // shown over [0, 1].
    if (m_span == SPAN_RUN) {
        m_tViewStart = m_store.Empty() ? 0.0 : m_store.Time(m_store.Begin());
        if (m_tViewEnd - m_tViewStart < 1.0)
            m_tViewEnd = m_tViewStart + 1.0;
    } else {
        // A 10 s span with the newest frame at 25 s shows [15, 25]; at 4 s it shows [0, 10].
        const double span = SPAN_SECONDS[m_span];
        m_tViewStart = m_tViewEnd - span;
        // Before a whole span has gone by the data starts at the left edge.
        if (m_tViewStart < 0.0) {
            m_tViewStart = 0.0;
            m_tViewEnd = span;
        }
    }
}

void CTrendWindow::Tick()
{
    // A run begun with no frame yet: its counts start now.
    if (m_state.m_nRuns != m_nRun)
        NewRun(m_state, false);
    // Hidden, nothing is drawn or written; showEvent marks the picture dirty so the next tick
    // catches up.
    if (!isVisible())
        return;
    // A new picture when something changed, at most 30 a second, and no
    // more often than the time axis moves by three pixel columns (to the
    // nearest tick): on a long span the pictures between would show next to
    // nothing new, and each costs as much as the decoding of a hundred frames.
    const qint64 elapsed = m_sinceDraw.elapsed();
    // One millisecond under the tick lets a slightly early tick still draw; half a tick rounds the
    // column wait to the nearest tick. With a column of 1 s (10 minutes over 600 columns) a
    // picture waits about 3 s; with one of 16.7 ms (10 s over 600) the wait is 50 ms and 34 + 17
    // passes it every tick.
    if (m_bDirty && elapsed >= REFRESH_MS - 1
        && elapsed + REFRESH_MS / 2 >= std::llround(COLUMNS_PER_PICTURE * m_dColumnSeconds * 1000))
        DrawPlots();
    // Numbers changing 30 times a second cannot be read.
    if (m_sinceText.elapsed() >= TEXT_MS) {
        // Statistics recompute only after a new picture; the counters are reread each time.
        UpdateStatistics();
        UpdateLineStats();
    }
}

void CTrendWindow::Refresh()
{
    if (m_state.m_nRuns != m_nRun)
        NewRun(m_state, false);
    // Unlike Tick, no rate limit, and the numbers are set regardless of TEXT_MS.
    if (m_bDirty && isVisible())
        DrawPlots();
    UpdateStatistics();
    UpdateLineStats();
}

void CTrendWindow::DrawPlots()
{
    m_bDirty = false;
    m_sinceDraw.restart();
    ComputeView();
    const double dpr = devicePixelRatioF();
    for (int ch = 0; ch < 2; ++ch) {
        const TrendSeries series = SeriesOf(ch);
        // One column per device pixel, at least one: a 500-pixel plot area at ratio 2 gives 1000
        // columns.
        const int columns = std::max(1, static_cast<int>(m_plot[ch].chart->plotArea().width() * dpr));
        // Overwritten per channel, so Tick's wait uses the second plot's column width.
        m_dColumnSeconds = (m_tViewEnd - m_tViewStart) / columns;
        const std::vector<TrendPoint> points = DecimateColumns(m_store, series, m_tViewStart, m_tViewEnd, columns);
        // Without points the value axis spans [-360, 360] for total angle and [0, 360] for
        // relative angle.
        ShowPoints(m_plot[ch], points, m_tViewStart, m_tViewEnd, m_bTotal ? -360.0 : 0.0);
    }
    m_bStatsDirty = true;
    ++m_nPictures;
}

void CTrendWindow::UpdateStatistics()
{
    // Only after a new picture, so the numbers always describe the span drawn.
    if (!m_bStatsDirty)
        return;
    m_bStatsDirty = false;
    for (int ch = 0; ch < 2; ++ch) {
        const TrendStatistics st = SpanStatistics(m_store, SeriesOf(ch), m_tViewStart, m_tViewEnd);
        m_stats[ch] = st;
        ShowStatistics(m_table, ch, st);
    }
}

void CTrendWindow::UpdateLineStats()
{
    m_sinceText.restart();
    // The scope reads since this window opened until a run begins while it is open, then this run.
    const QString text =
        QStringLiteral("线路（%1）：已接收帧 %2    收集器拒收帧 %3    重新同步 %4")
            .arg(m_bSinceOpening ? QStringLiteral("自打开本窗口起") : QStringLiteral("本次运行"))
            .arg(LineAccepted())
            .arg(LineRefused())
            .arg(LineResyncs());
    if (text != m_lastLineText) {
        m_lastLineText = text;
        m_line->setText(text);
    }
}

void CTrendWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Hidden ticks draw nothing, so the picture is marked for the next tick after showing.
    FitStatisticsTable(m_table);
    m_bDirty = true;
}

void CTrendWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_bDirty = true;
}

bool CTrendWindow::eventFilter(QObject* watched, QEvent* event)
{
    for (int ch = 0; ch < 2; ++ch) {
        if (watched != m_plot[ch].view->viewport())
            continue;
        // Moves over either viewport give a readout; leaving hides the tooltip; the event is
        // passed on in both cases.
        if (event->type() == QEvent::MouseMove)
            ShowCursor(ch, static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::Leave)
            QToolTip::hideText();
    }
    return QWidget::eventFilter(watched, event);
}

void CTrendWindow::ShowCursor(int ch, const QPoint& pos)
{
    QPointF value;
    // Outside the plot area or with no frames the tooltip is hidden and the label keeps its last
    // text.
    if (!PlotValueAt(m_plot[ch], pos, value) || m_store.Empty()) {
        QToolTip::hideText();
        return;
    }
    const double t = value.x();
    // The frame nearest in time, among those shown.
    const std::uint64_t first = m_store.LowerBound(m_tViewStart);
    const std::uint64_t end = m_store.UpperBound(m_tViewEnd);
    if (first >= end)
        return;
    const std::uint64_t i = NearestIndex(m_store, t, first, end);
    const QString text = QStringLiteral("通道%1  时间 %2 s  %3 %4°")
                             .arg(ch + 1)
                             .arg(Fixed(m_store.Time(i), 3))
                             .arg(m_bTotal ? QStringLiteral("总角度") : QStringLiteral("相对角度"))
                             .arg(Fixed(m_store.Value(SeriesOf(ch), i)));
    ShowReadout(m_cursor, m_plot[ch], pos, text);
}

bool CTrendWindow::SavePng(const std::string& path)
{
    // Redraws first (when visible) so the image has the latest frames even between ticks; grabs
    // the plots only, not the controls.
    m_bDirty = true;
    Refresh();
    const QPixmap picture = m_plots->grab();
    return !picture.isNull() && picture.save(QString::fromStdString(path), "PNG");
}

bool CTrendWindow::SaveCsv(const std::string& path)
{
    // Working the range out now makes the file match the present span and pause state, even before
    // the next picture.
    ComputeView();
    const QString quantity = m_bTotal ? QStringLiteral("总角度") : QStringLiteral("相对角度");
    const TrendSeries s1 = SeriesOf(0);
    const TrendSeries s2 = SeriesOf(1);
    return WriteCsv(QString::fromStdString(path), QStringLiteral("时间(s),通道1%1(°),通道2%1(°)\n").arg(quantity),
                    m_store.LowerBound(m_tViewStart), m_store.UpperBound(m_tViewEnd),
                    [this, s1, s2](std::uint64_t i, char* line, std::size_t size) {
                        // Time to the microsecond and angles to four decimals; snprintf's return
                        // value serves as the row length WriteCsv takes.
                        return std::snprintf(line, size, "%.6f,%.4f,%.4f\n", m_store.Time(i),
                                             m_store.Value(s1, i), m_store.Value(s2, i));
                    });
}

void CTrendWindow::Fail(const char* text)
{
    MessageBoxA(this, text, AfxGetAppTitle(), MB_OK | MB_ICONERROR);
}

void CTrendWindow::OnSavePng()
{
    SaveFileRequest request;
    // The filter is written as description|pattern| pairs; with no path back nothing is written,
    // and only a failed write shows an error.
    request.filter = "PNG 图像 (*.png)|*.png|";
    request.suggestedPath = TimestampedFileName("趋势图", "png", std::time(nullptr));
    const auto path = MessagePresenter().GetSaveFileName(this, request);
    if (path && !SavePng(*path))
        Fail("保存图像失败！");
}

void CTrendWindow::OnSaveCsv()
{
    SaveFileRequest request;
    request.filter = "CSV 文件 (*.csv)|*.csv|";
    request.suggestedPath = TimestampedFileName("趋势图", "csv", std::time(nullptr));
    const auto path = MessagePresenter().GetSaveFileName(this, request);
    if (path && !SaveCsv(*path))
        Fail("保存数据失败！");
}
