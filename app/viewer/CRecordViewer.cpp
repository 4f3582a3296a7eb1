#include "app/viewer/CRecordViewer.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRubberBand>
#include <QScreen>
#include <QShortcut>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "measurement/series/Bisect.h"
#include "platform/core/MessageBox.h"

namespace {

// While the file is read: its progress, and a new picture of what is read.
constexpr int POLL_MS = 50;
constexpr int LOADING_PICTURE_MS = 250;

int ReadingThreads()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

QString Size(std::uint64_t bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(Fixed(bytes / 1024.0, 1));
    return QStringLiteral("%1 MB").arg(Fixed(bytes / (1024.0 * 1024.0), 1));
}

int g_refused = 0; // user-interface thread only

void Refuse(QWidget* owner, const QString& path, const std::string& error)
{
    ++g_refused;
    MessageBoxA(owner, RecordOpenFailureText(path.toStdString(), error), AfxGetAppTitle(), MB_OK | MB_ICONERROR);
}

} // namespace

int CRecordViewer::Refused() { return g_refused; }

CRecordViewer* CRecordViewer::Open(const QString& path, QWidget* parent)
{
    auto index = std::make_unique<CRecordIndex>();
    if (!index->Open(path.toStdString())) {
        Refuse(parent, path, index->Error());
        return nullptr;
    }
    auto* viewer = new CRecordViewer(path, std::move(index), parent);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

CRecordViewer::CRecordViewer(const QString& path, std::unique_ptr<CRecordIndex> index, QWidget* parent)
    : QWidget(parent, Qt::Window), m_path(path), m_index(std::move(index))
{
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(QStringLiteral("记录 %1").arg(name));
    setAccessibleName(windowTitle());
    if (parent)
        setWindowIcon(parent->windowIcon());
    setPalette(LightPalette());
    setAutoFillBackground(true);
    const bool csv = m_index->Format() == RecordFormat::Csv;

    auto* top = new QHBoxLayout;
    m_cbQuantity = AddQuantityBox(top, this);
    auto* rateLabel = new QLabel(QStringLiteral("采样频率(&R)："), this);
    m_rate = new QDoubleSpinBox(this);
    m_rate->setRange(0.0, 1'000'000.0);
    m_rate->setDecimals(1);
    m_rate->setSuffix(QStringLiteral(" Hz"));
    m_rate->setSpecialValueText(QStringLiteral("未知"));
    m_rate->setAccessibleName(QStringLiteral("采样频率"));
    m_rate->setToolTip(QStringLiteral("已知记录的采样频率时，横轴以秒计；未知时以帧序号计"));
    rateLabel->setBuddy(m_rate);
    // A csv file has its own times.
    rateLabel->setVisible(!csv);
    m_rate->setVisible(!csv);
    top->addSpacing(12);
    top->addWidget(rateLabel);
    top->addWidget(m_rate);
    auto* btnAll = new QPushButton(QStringLiteral("全部(&A)"), this);
    btnAll->setAccessibleName(QStringLiteral("全部"));
    btnAll->setToolTip(QStringLiteral("显示整个文件"));
    top->addSpacing(12);
    top->addWidget(btnAll);
    top->addStretch(1);
    const SaveButtons save = AddSaveButtons(top, this);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setAccessibleName(QStringLiteral("读取进度"));
    m_progress->setFormat(QStringLiteral("正在读取 %p%"));

    m_plots = new QWidget(this);
    m_plots->setAutoFillBackground(true);
    auto* plotsLayout = new QVBoxLayout(m_plots);
    plotsLayout->setContentsMargins(0, 0, 0, 0);
    plotsLayout->setSpacing(0);
    const QString xTitle = csv ? QStringLiteral("时间 (s)") : QStringLiteral("帧序号");
    for (int ch = 0; ch < 2; ++ch) {
        ChannelPlot& plot = m_plot[ch];
        plot = MakeChannelPlot(ch, xTitle, m_plots);
        plot.view->setAccessibleName(QStringLiteral("通道%1记录图").arg(ch + 1));
        plot.view->viewport()->installEventFilter(this);
        plotsLayout->addWidget(plot.view);
        connect(plot.chart, &QChart::plotAreaChanged, this, [this] { AlignPlots(m_plot[0], m_plot[1]); });
    }

    m_cursor = new QLabel(QStringLiteral("滚轮缩放，左键拖动平移，右键拖出矩形放大；将鼠标移到图上可读出行号和角度"), this);
    m_cursor->setAccessibleDescription(QStringLiteral("光标读数"));
    m_table = MakeStatisticsTable({QStringLiteral("通道1 显示范围"), QStringLiteral("通道2 显示范围"),
                                   QStringLiteral("通道1 整个文件"), QStringLiteral("通道2 整个文件")},
                                  this);
    m_file = new QLabel(this);
    m_file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_file->setAccessibleDescription(QStringLiteral("文件"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_progress);
    layout->addWidget(m_plots, 1);
    layout->addWidget(m_cursor);
    layout->addWidget(m_table);
    layout->addWidget(m_file);

    connect(m_cbQuantity, &QComboBox::activated, this, [this](int i) { SetTotalAngle(i == 1); });
    connect(m_rate, &QDoubleSpinBox::valueChanged, this, [this](double r) { SetRate(r); });
    connect(btnAll, &QPushButton::clicked, this, [this] { ShowAll(); });
    connect(save.png, &QPushButton::clicked, this, [this] { OnSave(true); });
    connect(save.csv, &QPushButton::clicked, this, [this] { OnSave(false); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    QSize size(1000, 780);
    if (const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    resize(size);

    m_index->Start(ReadingThreads());
    m_view = m_index->View();
    UpdateFileLine();
    connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
    m_poll.start(POLL_MS);
    m_sinceDraw.start();
}

CRecordViewer::~CRecordViewer() = default;

void CRecordViewer::Poll()
{
    const std::uint64_t bytes = m_index->FileSize();
    m_progress->setValue(bytes ? static_cast<int>(1000.0 * static_cast<double>(m_index->BytesDone()) / bytes) : 0);
    if (m_index->Failed()) {
        m_poll.stop();
        hide();
        Refuse(parentWidget(), m_path, m_index->Error());
        close();
        return;
    }
    const bool finished = m_index->Finished();
    const std::uint64_t before = m_view.Lines();
    // The beginning is drawn as soon as it is read, then a picture now and then.
    if (!finished && before > 0 && m_sinceDraw.elapsed() < LOADING_PICTURE_MS)
        return;
    m_view = m_index->View();
    m_view.SetRate(m_dRate);
    if (finished) {
        m_poll.stop();
        m_bLoaded = true;
        m_progress->hide();
        for (int ch = 0; ch < 2; ++ch)
            m_stats[2 + ch] =
                StatisticsOf(m_view.Summarize(SeriesOf(ch), 0, m_view.Lines()), m_view.Duration(0, m_view.Lines()));
    }
    if (m_bWhole)
        FullRange(m_x0, m_x1);
    if (finished || m_view.Lines() != before)
        DrawPlots();
    UpdateFileLine();
}

RecordSeries CRecordViewer::SeriesOf(int channel) const
{
    if (m_bTotal)
        return channel == 0 ? RECORD_TOTAL1 : RECORD_TOTAL2;
    return channel == 0 ? RECORD_REL1 : RECORD_REL2;
}

void CRecordViewer::FullRange(double& x0, double& x1) const
{
    if (m_view.Empty()) {
        x0 = 0.0;
        x1 = 1.0;
        return;
    }
    x0 = m_view.X(0);
    x1 = m_view.X(m_view.Lines() - 1);
    if (!(x1 > x0)) {
        x0 -= 0.5;
        x1 += 0.5;
    }
}

void CRecordViewer::SetRange(double x0, double x1)
{
    double f0 = 0.0;
    double f1 = 1.0;
    FullRange(f0, f1);
    // A few frames at least, and never beyond the file.
    const double least = std::max((f1 - f0) / std::max<double>(1.0, static_cast<double>(m_view.Lines())) * 4.0,
                                  (f1 - f0) * 1e-12);
    if (x1 - x0 < least) {
        const double mid = (x0 + x1) / 2;
        x0 = mid - least / 2;
        x1 = mid + least / 2;
    }
    if (x1 - x0 >= f1 - f0) {
        x0 = f0;
        x1 = f1;
    } else if (x0 < f0) {
        x1 += f0 - x0;
        x0 = f0;
    } else if (x1 > f1) {
        x0 -= x1 - f1;
        x1 = f1;
    }
    m_x0 = x0;
    m_x1 = x1;
    m_bWhole = false;
    DrawPlots();
}

void CRecordViewer::ShowAll()
{
    m_bWhole = true;
    for (int ch = 0; ch < 2; ++ch)
        m_pinLow[ch] = m_pinHigh[ch] = 0.0;
    FullRange(m_x0, m_x1);
    DrawPlots();
}

void CRecordViewer::ZoomAt(double x, double factor)
{
    SetRange(x - (x - m_x0) * factor, x + (m_x1 - x) * factor);
}

void CRecordViewer::SetTotalAngle(bool total)
{
    m_bTotal = total;
    m_cbQuantity->setCurrentIndex(total ? 1 : 0);
    for (int ch = 0; ch < 2; ++ch)
        m_pinLow[ch] = m_pinHigh[ch] = 0.0;
    if (m_bLoaded)
        for (int ch = 0; ch < 2; ++ch)
            m_stats[2 + ch] =
                StatisticsOf(m_view.Summarize(SeriesOf(ch), 0, m_view.Lines()), m_view.Duration(0, m_view.Lines()));
    DrawPlots();
}

void CRecordViewer::SetRate(double rate)
{
    if (m_index->Format() == RecordFormat::Csv)
        return;
    if (m_rate->value() != rate)
        m_rate->setValue(rate); // comes back here once
    // The same frames stay in view on the new axis.
    const double oldRate = m_dRate;
    auto frameOf = [oldRate](double x) { return oldRate > 0 ? x * oldRate : x - 1.0; };
    const double f0 = frameOf(m_x0);
    const double f1 = frameOf(m_x1);
    m_dRate = rate;
    m_view.SetRate(rate);
    auto xOf = [rate](double f) { return rate > 0 ? f / rate : f + 1.0; };
    m_x0 = xOf(f0);
    m_x1 = xOf(f1);
    const QString title = rate > 0 ? QStringLiteral("时间 (s)") : QStringLiteral("帧序号");
    for (ChannelPlot& plot : m_plot)
        plot.x->setTitleText(title);
    if (m_bLoaded)
        for (int ch = 0; ch < 2; ++ch)
            m_stats[2 + ch] =
                StatisticsOf(m_view.Summarize(SeriesOf(ch), 0, m_view.Lines()), m_view.Duration(0, m_view.Lines()));
    DrawPlots();
}

int CRecordViewer::PlotWidth(int ch) const
{
    return std::max(1, static_cast<int>(m_plot[ch].chart->plotArea().width() * devicePixelRatioF()));
}

void CRecordViewer::DrawPlots()
{
    m_sinceDraw.restart();
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<SeriesPoint> points = DecimateColumns(m_view, SeriesOf(ch), m_x0, m_x1, PlotWidth(ch));
        ShowPoints(m_plot[ch], points, m_x0, m_x1, m_bTotal ? -360.0 : 0.0, m_pinLow[ch], m_pinHigh[ch]);
    }
    const std::uint64_t a = m_view.LowerBound(m_x0);
    const std::uint64_t b = m_view.UpperBound(m_x1);
    for (int ch = 0; ch < 2; ++ch) {
        m_stats[ch] = b > a ? StatisticsOf(m_view.Summarize(SeriesOf(ch), a, b), m_view.Duration(a, b))
                            : SeriesStatistics{};
        ShowStatistics(m_table, ch, m_stats[ch], m_view.HasTime());
        if (m_bLoaded)
            ShowStatistics(m_table, 2 + ch, m_stats[2 + ch], m_view.HasTime());
    }
    ++m_nPictures;
}

QString CRecordViewer::FileLine() const
{
    return m_file->text();
}

void CRecordViewer::UpdateFileLine()
{
    QString text = QStringLiteral("文件 %1    %2").arg(QFileInfo(m_path).fileName(), Size(m_index->FileSize()));
    if (!m_bLoaded) {
        text += QStringLiteral("    正在读取：已读 %1 行").arg(m_view.Lines());
    } else {
        text += QStringLiteral("    %1 行数据").arg(m_view.Lines());
        const std::string first = m_index->FirstTime(m_view);
        if (!first.empty())
            text += QStringLiteral("    首行 %1    末行 %2")
                        .arg(QString::fromStdString(first), QString::fromStdString(m_index->LastTime(m_view)));
        if (m_index->TornLastLine())
            text += QStringLiteral("    末行（第%1行）不完整，已略去").arg(m_index->TornLine());
    }
    if (m_file->text() != text)
        m_file->setText(text);
}

void CRecordViewer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FitStatisticsTable(m_table);
}

void CRecordViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // After the layout has given the plots their new size.
    QTimer::singleShot(0, this, [this] { DrawPlots(); });
}

double CRecordViewer::ValueAt(int ch, const QPoint& pos, bool vertical) const
{
    QPointF value;
    PlotValueAt(m_plot[ch], pos, value);
    return vertical ? value.y() : value.x();
}

bool CRecordViewer::eventFilter(QObject* watched, QEvent* event)
{
    int ch = -1;
    for (int c = 0; c < 2; ++c)
        if (watched == m_plot[c].view->viewport())
            ch = c;
    if (ch < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const double steps = wheel->angleDelta().y() / 120.0;
        if (steps != 0)
            ZoomAt(ValueAt(ch, wheel->position().toPoint(), false), std::pow(0.8, steps));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        m_nDragPlot = ch;
        m_dragStart = mouse->position().toPoint();
        m_dragX0 = m_x0;
        m_dragX1 = m_x1;
        if (mouse->button() == Qt::RightButton
            || (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ShiftModifier))) {
            m_drag = Drag::Zoom;
            if (!m_band)
                m_band = new QRubberBand(QRubberBand::Rectangle, m_plot[ch].view->viewport());
            m_band->setParent(m_plot[ch].view->viewport());
            m_band->setGeometry(QRect(m_dragStart, QSize()));
            m_band->show();
        } else if (mouse->button() == Qt::LeftButton) {
            m_drag = Drag::Pan;
            m_plot[ch].view->viewport()->setCursor(Qt::ClosedHandCursor);
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        if (m_drag == Drag::Pan && ch == m_nDragPlot) {
            const double perPixel = (m_dragX1 - m_dragX0) / std::max(1.0, m_plot[ch].chart->plotArea().width());
            const double dx = (pos.x() - m_dragStart.x()) * perPixel;
            SetRange(m_dragX0 - dx, m_dragX1 - dx);
        } else if (m_drag == Drag::Zoom && m_band) {
            m_band->setGeometry(QRect(m_dragStart, pos).normalized());
        }
        ShowCursor(ch, pos);
        return m_drag != Drag::None;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint pos = mouse->position().toPoint();
        if (m_drag == Drag::Zoom && m_band) {
            m_band->hide();
            if (std::abs(pos.x() - m_dragStart.x()) > 4) {
                const double a = ValueAt(ch, m_dragStart, false);
                const double b = ValueAt(ch, pos, false);
                if (std::abs(pos.y() - m_dragStart.y()) > 4) {
                    const double lo = ValueAt(ch, m_dragStart, true);
                    const double hi = ValueAt(ch, pos, true);
                    m_pinLow[ch] = std::min(lo, hi);
                    m_pinHigh[ch] = std::max(lo, hi);
                }
                SetRange(std::min(a, b), std::max(a, b));
            }
        }
        m_plot[ch].view->viewport()->unsetCursor();
        m_drag = Drag::None;
        m_nDragPlot = -1;
        return true;
    }
    case QEvent::ContextMenu:
        return true; // the right button zooms
    case QEvent::Leave:
        QToolTip::hideText();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void CRecordViewer::ShowCursor(int ch, const QPoint& pos)
{
    QPointF value;
    if (!PlotValueAt(m_plot[ch], pos, value) || m_view.Empty()) {
        QToolTip::hideText();
        return;
    }
    const double x = value.x();
    const std::uint64_t first = m_view.LowerBound(m_x0);
    const std::uint64_t end = m_view.UpperBound(m_x1);
    if (first >= end)
        return;
    const std::uint64_t i = NearestIndex(m_view, x, first, end);
    QString text = QStringLiteral("第%1行  帧%2").arg(i + 2).arg(i + 1);
    if (m_view.HasTime())
        text += QStringLiteral("  时间 %1 s").arg(Fixed(m_view.X(i), 6));
    const QString quantity = m_bTotal ? QStringLiteral("总角度") : QStringLiteral("相对角度");
    text += QStringLiteral("  %1  通道1 %2°  通道2 %3°")
                .arg(quantity, Fixed(m_view.Value(SeriesOf(0), i)), Fixed(m_view.Value(SeriesOf(1), i)));
    ShowReadout(m_cursor, m_plot[ch], pos, text);
}

bool CRecordViewer::SavePng(const QString& path)
{
    DrawPlots();
    const QPixmap picture = m_plots->grab();
    return !picture.isNull() && picture.save(path, "PNG");
}

bool CRecordViewer::SaveCsv(const QString& path)
{
    const QString quantity = m_bTotal ? QStringLiteral("总角度") : QStringLiteral("相对角度");
    const bool time = m_view.HasTime();
    const QString xName = time ? QStringLiteral("时间(s)") : QStringLiteral("帧序号");
    const RecordSeries s1 = SeriesOf(0);
    const RecordSeries s2 = SeriesOf(1);
    // The file's line number first, so that a row leads back to the record.
    return WriteCsv(path, QStringLiteral("行号,%1,通道1%2(°),通道2%2(°)\n").arg(xName, quantity),
                    m_view.LowerBound(m_x0), m_view.UpperBound(m_x1),
                    [this, s1, s2, time](std::uint64_t i, char* line, std::size_t size) {
                        return std::snprintf(line, size, time ? "%llu,%.6f,%.4f,%.4f\n" : "%llu,%.0f,%.4f,%.4f\n",
                                             static_cast<unsigned long long>(i + 2), m_view.X(i),
                                             m_view.Value(s1, i), m_view.Value(s2, i));
                    });
}

QString CRecordViewer::SuggestedPath(const char* suffix) const
{
    const QFileInfo info(m_path);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("-视图.")
           + QLatin1String(suffix);
}

void CRecordViewer::OnSave(bool png)
{
    SaveFileRequest request;
    request.filter = png ? "PNG 图像 (*.png)|*.png|" : "CSV 文件 (*.csv)|*.csv|";
    request.suggestedPath = SuggestedPath(png ? "png" : "csv").toStdString();
    // The save-as dialog adds the suffix to a name typed without one.
    const auto chosen = MessagePresenter().GetSaveFileName(this, request);
    if (!chosen)
        return;
    const QString path = QString::fromStdString(*chosen);
    if (!(png ? SavePng(path) : SaveCsv(path)))
        MessageBoxA(this, png ? "保存图像失败！" : "保存数据失败！", AfxGetAppTitle(), MB_OK | MB_ICONERROR);
}
