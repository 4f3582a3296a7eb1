// The record viewer window in this process: a record written by the dialog's
// writer read whole, its statistics against a direct computation, zoom and
// pan kept inside the file, the range shown saved as CSV and PNG under the
// names offered, and bad records refused with one message.
#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QPushButton>

#include <cmath>

#include "QtApp.h"
#include "RecordWriters.h"
#include "app/viewer/CRecordViewer.h"
#include "platform/core/MessageBox.h"

namespace {

// Each test gets the Qt application, a scripted presenter in place of real message boxes, and a
// fresh temporary folder that is removed afterwards.
class RecordViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        SetMessagePresenter(&presenter);
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/telvar-viewer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // viewer is a QPointer, which becomes null when the window deletes itself, as it does on a
        // bad record. Deleting null does nothing, so this line serves either case.
        delete viewer.data();
        // The presenter is unset before the presenter member is destroyed along with the fixture.
        SetMessagePresenter(nullptr);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    CRecordViewer* OpenLoaded(const std::string& path)
    {
        // Open returns null when it refuses a file at once. Otherwise loading goes on in the event
        // loop, so the wait pumps until Loaded, with a limit of 20000. The lambda checks viewer
        // again because the window can close itself while loading.
        viewer = CRecordViewer::Open(QString::fromStdString(path), nullptr);
        if (viewer) {
            EXPECT_TRUE(PumpUntil([&] { return viewer && viewer->Loaded(); }, 20000));
        }
        return viewer.data();
    }
    // Buttons are found by their accessible name, not by their visible text. A missing name fails
    // the test without stopping it.
    void Click(const QString& name)
    {
        for (QPushButton* b : viewer->findChildren<QPushButton*>())
            if (b->accessibleName() == name) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << name.toStdString();
    }

    ScriptedPresenter presenter;
    std::string dir;
    QPointer<CRecordViewer> viewer;
};

struct Direct {
    double min, max, mean, std;
};

// The reference statistics over the half-open range [a, b): minimum, maximum, mean and population
// standard deviation (dividing by n, not n − 1). It needs a < b, since v[a] seeds min and max. For
// example, {1, 3} gives mean 2 and standard deviation 1.
Direct Compute(const std::vector<double>& v, std::size_t a, std::size_t b)
{
    Direct d{v[a], v[a], 0, 0};
    for (std::size_t i = a; i < b; ++i) {
        d.min = std::min(d.min, v[i]);
        d.max = std::max(d.max, v[i]);
        d.mean += v[i];
    }
    d.mean /= static_cast<double>(b - a);
    for (std::size_t i = a; i < b; ++i)
        d.std += (v[i] - d.mean) * (v[i] - d.mean);
    d.std = std::sqrt(d.std / static_cast<double>(b - a));
    return d;
}

void ExpectStatistics(const SeriesStatistics& st, const std::vector<double>& v, std::size_t a, std::size_t b)
{
    const Direct d = Compute(v, a, b);
    // Min and max must match exactly. Mean and standard deviation must match within relative
    // tolerances of 1e-9 and 1e-7, with a floor of 1.0 so that values near zero get an absolute
    // tolerance.
    EXPECT_EQ(st.frames, b - a);
    EXPECT_EQ(st.min, d.min);
    EXPECT_EQ(st.max, d.max);
    EXPECT_NEAR(st.mean, d.mean, 1e-9 * std::max(1.0, std::fabs(d.mean)));
    EXPECT_NEAR(st.stdDev, d.std, 1e-7 * std::max(1.0, d.std));
}

TEST_F(RecordViewerTest, WholeFileAndRangeShownAgainstADirectComputation)
{
    const std::string path = dir + "/Telvar-Record.dat";
    const Expected e = WriteRecord(Writer::Dialog, path, 40'000);
    ASSERT_NE(OpenLoaded(path), nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("记录 Telvar-Record.dat"));
    EXPECT_TRUE(viewer->FileLine().contains(QStringLiteral("40000 行数据"))) << viewer->FileLine().toStdString();
    EXPECT_FALSE(viewer->FileLine().contains(QStringLiteral("不完整")));
    // The total angle: the table's whole-file rows, and the range shown (all of it).
    viewer->SetTotalAngle(true);
    for (int ch = 0; ch < 2; ++ch) {
        ExpectStatistics(viewer->Statistics(2 + ch), e.total[ch], 0, e.total[ch].size());
        ExpectStatistics(viewer->Statistics(ch), e.total[ch], 0, e.total[ch].size());
        EXPECT_EQ(viewer->Statistics(2 + ch).framesPerSecond, 0.0); // no times in a dat record
    }
    // Zoomed in on frames 10001 to 20000 (the x axis counts frames from 1).
    viewer->SetRange(10'001, 20'000);
    EXPECT_EQ(viewer->ViewStart(), 10'001);
    EXPECT_EQ(viewer->ViewEnd(), 20'000);
    for (int ch = 0; ch < 2; ++ch) {
        ExpectStatistics(viewer->Statistics(ch), e.total[ch], 10'000, 20'000);
        ExpectStatistics(viewer->Statistics(2 + ch), e.total[ch], 0, e.total[ch].size());
    }
    // With a rate, seconds: the same frames stay in view, frames per second are the rate.
    viewer->SetRate(1000);
    // At 1000 frames per second, frame 10001 lies at (10001 − 1) / 1000 = 10.0 s.
    EXPECT_DOUBLE_EQ(viewer->ViewStart(), 10.0);
    EXPECT_NEAR(viewer->Statistics(2).framesPerSecond, 1000.0, 1e-9);
    ExpectStatistics(viewer->Statistics(0), e.total[0], 10'000, 20'000);
}

TEST_F(RecordViewerTest, ZoomAndPanStayInsideTheFileAndAllShowsItWhole)
{
    const std::string path = dir + "/z.dat";
    WriteRecord(Writer::ToolDat, path, 5000);
    ASSERT_NE(OpenLoaded(path), nullptr);
    EXPECT_EQ(viewer->ViewStart(), 1.0);
    EXPECT_EQ(viewer->ViewEnd(), 5000.0);
    const unsigned long pictures = viewer->Pictures();
    // A factor of 0.5 around frame 1000 keeps 1000 fixed: the start becomes 1000 − (1000 − 1) ×
    // 0.5 = 500.5 and the end 1000 + (5000 − 1000) × 0.5 = 3000. Pictures must grow, which shows
    // that a redraw happened.
    viewer->ZoomAt(1000, 0.5); // around frame 1000: it stays where it was
    EXPECT_DOUBLE_EQ(viewer->ViewStart(), 500.5);
    EXPECT_DOUBLE_EQ(viewer->ViewEnd(), 3000.0);
    EXPECT_GT(viewer->Pictures(), pictures);
    // A pan past the end stops at the end, keeping the span.
    viewer->SetRange(4000, 6499.5);
    EXPECT_DOUBLE_EQ(viewer->ViewEnd(), 5000.0);
    EXPECT_DOUBLE_EQ(viewer->ViewStart(), 2500.5);
    viewer->SetRange(-100, 100);
    EXPECT_DOUBLE_EQ(viewer->ViewStart(), 1.0);
    EXPECT_DOUBLE_EQ(viewer->ViewEnd(), 201.0);
    // Never narrower than a few frames.
    viewer->SetRange(300, 300);
    EXPECT_GE(viewer->ViewEnd() - viewer->ViewStart(), 3.0);
    // The 全部 button restores the whole file, and the statistics cover all 5000 frames again.
    Click(QStringLiteral("全部"));
    EXPECT_EQ(viewer->ViewStart(), 1.0);
    EXPECT_EQ(viewer->ViewEnd(), 5000.0);
    EXPECT_EQ(viewer->Statistics(0).frames, 5000u);
}

TEST_F(RecordViewerTest, RangeShownSavedAsCsvAndPngUnderTheNamesOffered)
{
    const std::string path = dir + "/run.csv";
    const Expected e = WriteRecord(Writer::ToolCsv, path, 3000);
    ASSERT_NE(OpenLoaded(path), nullptr);
    // X maps a frame index to its axis value. LowerBound and UpperBound give the half-open index
    // range of the frames inside the view, which the CSV must contain exactly.
    const double x0 = viewer->View().X(100);
    const double x1 = viewer->View().X(199);
    viewer->SetRange(x0, x1);
    const std::uint64_t a = viewer->View().LowerBound(x0);
    const std::uint64_t b = viewer->View().UpperBound(x1);
    // The queued answers are used in order, first for the data save and then for the image save.
    presenter.saves = {dir + "/shown.csv", dir + "/picture.png"};
    Click(QStringLiteral("保存数据…"));
    Click(QStringLiteral("保存图像…"));
    ASSERT_EQ(presenter.saveRequests.size(), 2u);
    // Each offered name is the record's base name plus "-视图" and the type's suffix, in the
    // record's folder.
    EXPECT_EQ(presenter.saveRequests[0].suggestedPath, dir + "/run-视图.csv");
    EXPECT_EQ(presenter.saveRequests[1].suggestedPath, dir + "/run-视图.png");
    EXPECT_TRUE(presenter.shown.empty());

    std::istringstream csv(ReadFile(dir + "/shown.csv"));
    std::string line;
    std::getline(csv, line);
    // The header begins with the three bytes of a UTF-8 byte order mark, followed by the column
    // titles.
    EXPECT_EQ(line, "\xEF\xBB\xBF行号,时间(s),通道1相对角度(°),通道2相对角度(°)");
    std::uint64_t i = a;
    while (std::getline(csv, line)) {
        char expected[128];
        // Index i is written as file line i + 2, one for the header and one for counting from 1,
        // so index 100 becomes row 102. The time has six decimals and the angles four, and the
        // angles come from the viewer's own values.
        std::snprintf(expected, sizeof expected, "%llu,%.6f,%.4f,%.4f", static_cast<unsigned long long>(i + 2),
                      e.t[i], viewer->View().Value(RECORD_REL1, i), viewer->View().Value(RECORD_REL2, i));
        ASSERT_EQ(line, expected);
        ++i;
    }
    EXPECT_EQ(i, b);
    EXPECT_GE(b - a, 100u);
    const QImage png(QString::fromStdString(dir + "/picture.png"));
    EXPECT_FALSE(png.isNull());
    EXPECT_GT(png.width(), 100);
}

TEST_F(RecordViewerTest, BadRecordsAreRefusedWithOneMessageAndNoWindow)
{
    const std::string good = dir + "/good.dat";
    WriteRecord(Writer::Dialog, good, 2000);
    std::string bytes = ReadFile(good);
    // A header in another encoding: refused before any window.
    const std::string utf8 = dir + "/utf8.dat";
    // The good record's first line is replaced and its data lines are kept, so only the header
    // differs.
    WriteFile(utf8, "通道1光栅  通道1光栅(原码)  通道1光栅(含圈数)  通道2光栅  通道2光栅(原码)  通道2光栅(含圈数)\r\n"
                        + bytes.substr(bytes.find('\n') + 1));
    EXPECT_EQ(CRecordViewer::Open(QString::fromStdString(utf8), nullptr), nullptr);
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].text.rfind("无法打开记录“utf8.dat”：\n第1行：标题行是UTF-8编码", 0), 0u)
        << presenter.shown[0].text;
    EXPECT_EQ(presenter.shown[0].type & MB_ICONERROR, static_cast<UINT>(MB_ICONERROR));

    // A bad line far into the file: found while reading, the window goes.
    std::size_t at = 0;
    for (int n = 1; n < 1500; ++n)
        at = bytes.find('\n', at) + 1;
    bytes[at + 2] = '?';
    const std::string bad = dir + "/bad.dat";
    WriteFile(bad, bytes);
    viewer = CRecordViewer::Open(QString::fromStdString(bad), nullptr);
    ASSERT_NE(viewer, nullptr);
    // Open returns a window first. The error found while loading closes that window, so the
    // QPointer turns null and a second message appears.
    ASSERT_TRUE(PumpUntil([&] { return viewer.isNull(); }, 20000));
    ASSERT_EQ(presenter.shown.size(), 2u);
    EXPECT_EQ(presenter.shown[1].text.rfind("无法打开记录“bad.dat”：\n第1500行第1列", 0), 0u) << presenter.shown[1].text;
}

} // namespace
