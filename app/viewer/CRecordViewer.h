// The record viewer: a whole record file, both channels against the frame
// number or time, zoomed with the wheel or a dragged rectangle and panned by
// dragging, with the statistics of the range shown and of the whole file.
// The file is read on both cores while the window is already usable.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "app/plot/PlotParts.h"
#include "measurement/record/RecordIndex.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QRubberBand;
class QTableWidget;

class CRecordViewer : public QWidget {
    Q_OBJECT
public:
    // Opens the file and shows a new viewer window for it (deleted when
    // closed). A file that cannot be read or has no record header is refused
    // at once with one message box, and nothing is shown (nullptr).
    static CRecordViewer* Open(const QString& path, QWidget* parent);
    // Records refused so far, at their open or while being read.
    static int Refused();
    ~CRecordViewer() override;

    bool Loaded() const { return m_bLoaded; } // the whole file read and shown
    const CRecordIndex& Index() const { return *m_index; }
    const CRecordView& View() const { return m_view; }

    void SetTotalAngle(bool total);
    // Frames per second of a dat file (0: unknown, the frame number is shown).
    void SetRate(double framesPerSecond);
    void SetRange(double x0, double x1);
    void ShowAll();
    // factor < 1 zooms in around x.
    void ZoomAt(double x, double factor);
    double ViewStart() const { return m_x0; }
    double ViewEnd() const { return m_x1; }

    // Rows 0 and 1: channels 1 and 2 over the range shown; 2 and 3: the whole file.
    SeriesStatistics Statistics(int row) const { return m_stats[row]; }
    QString FileLine() const;
    bool SavePng(const QString& path);
    bool SaveCsv(const QString& path);
    unsigned long Pictures() const { return m_nPictures; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    CRecordViewer(const QString& path, std::unique_ptr<CRecordIndex> index, QWidget* parent);
    void Poll();
    void DrawPlots();
    void UpdateFileLine();
    void FullRange(double& x0, double& x1) const;
    RecordSeries SeriesOf(int channel) const;
    void ShowCursor(int channel, const QPoint& pos);
    double ValueAt(int channel, const QPoint& pos, bool vertical) const;
    int PlotWidth(int channel) const;
    void OnSave(bool png);
    QString SuggestedPath(const char* suffix) const;

    QString m_path;
    std::unique_ptr<CRecordIndex> m_index;
    CRecordView m_view;
    bool m_bLoaded = false;
    bool m_bTotal = false;
    double m_dRate = 0.0;
    bool m_bWhole = true; // follows the whole file as it is read
    double m_x0 = 0.0;
    double m_x1 = 1.0;
    double m_pinLow[2] = {0.0, 0.0}; // a dragged rectangle's value range
    double m_pinHigh[2] = {0.0, 0.0};
    SeriesStatistics m_stats[4];
    unsigned long m_nPictures = 0;
    QTimer m_poll;
    QElapsedTimer m_sinceDraw;

    enum class Drag { None, Pan, Zoom };
    Drag m_drag = Drag::None;
    int m_nDragPlot = -1;
    QPoint m_dragStart;
    double m_dragX0 = 0.0;
    double m_dragX1 = 0.0;
    QRubberBand* m_band = nullptr;

    QComboBox* m_cbQuantity = nullptr;
    QDoubleSpinBox* m_rate = nullptr;
    QProgressBar* m_progress = nullptr;
    QWidget* m_plots = nullptr;
    ChannelPlot m_plot[2];
    QLabel* m_cursor = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_file = nullptr;
};
