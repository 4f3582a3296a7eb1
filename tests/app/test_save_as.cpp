// The save-as dialog the tool shows: the name it offers and the suffix it adds.
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "QtApp.h"
#include "platform/core/MessageBox.h"
#include "platform/window/QtMessagePresenter.h"

namespace {

// Description and pattern alternate, separated by '|' and ending with '|'. This gives three types
// in the order dat, txt, all files, which the filter indexes in the cases below refer to.
const char* const kDatFilter = "DAT文件(*.dat)|*.dat|TXT文件(*.txt)|*.txt|All Files|*.*|";

// Runs the Qt presenter's save-as dialog; `answer` acts on it once it shows.
std::optional<std::string> RunSaveAs(const SaveFileRequest& request, const std::function<void(QFileDialog&)>& answer)
{
    TestApp();
    UseQtMessagePresenter();
    // With no scripted presenter set, the call below reaches the Qt presenter chosen just above,
    // so a real QFileDialog appears.
    SetMessagePresenter(nullptr);
    // GetSaveFileName blocks inside the modal dialog, so the answer is given from a timer that
    // checks every 10 ms. The timer stops itself at the first dialog it finds, so the answer runs
    // once.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            answer(*dialog);
        }
    });
    poll->start(10);
    const std::optional<std::string> path = MessagePresenter().GetSaveFileName(nullptr, request);
    delete poll;
    return path;
}

// fileNameEdit is the object name of the name field inside Qt's own dialog. The lookup returns
// null if that field is absent, which the first test asserts.
QLineEdit* NameField(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

} // namespace

TEST(SaveAs, OffersTheSuggestedName)
{
    QTemporaryDir dir;
    SaveFileRequest request;
    request.filter = kDatFilter;
    request.suggestedPath = "Telvar-Record-20261211-101010.dat";
    QString offered;
    const auto path = RunSaveAs(request, [&](QFileDialog& d) {
        ASSERT_NE(NameField(d), nullptr);
        offered = NameField(d)->text();
        d.reject();
    });
    EXPECT_FALSE(path.has_value());
    EXPECT_EQ(offered, QStringLiteral("Telvar-Record-20261211-101010.dat"));
}

TEST(SaveAs, AddsTheChosenTypesSuffixToANameWithoutOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* filter;
        int filterIndex;
        const char* typed;
        const char* written;
    };
    // A suffix is added only when the typed name has none, and "All Files" adds none.
    const Case cases[] = {
        {kDatFilter, 0, "run1", "run1.dat"},
        {kDatFilter, 1, "run2", "run2.txt"},
        {kDatFilter, 2, "run3", "run3"},         // all files: the name as typed
        {kDatFilter, 0, "run4.log", "run4.log"}, // a suffix of its own stays
        {"PNG 图像 (*.png)|*.png|", 0, "trend1", "trend1.png"},
        {"CSV 文件 (*.csv)|*.csv|", 0, "trend1", "trend1.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SaveFileRequest request;
        request.filter = c.filter;
        const auto path = RunSaveAs(request, [&](QFileDialog& d) {
            const QStringList filters = d.nameFilters();
            ASSERT_GT(filters.size(), c.filterIndex);
            d.selectNameFilter(filters[c.filterIndex]);
            // selectNameFilter alone does not emit filterSelected, so the signal is emitted by
            // hand, as a choice by the user would emit it.
            emit d.filterSelected(filters[c.filterIndex]);
            NameField(d)->setText(dir.filePath(QString::fromUtf8(c.typed)));
            // Return accepts the dialog with the name as typed.
            QTest::keyClick(NameField(d), Qt::Key_Return);
        });
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, dir.filePath(QString::fromUtf8(c.written)).toStdString());
    }
}

TEST(SaveAs, TimestampedNamesReadBackAsTheirTime)
{
    // The stamp is parsed back as local time, with tm_isdst set to -1 so that mktime decides
    // daylight saving. It must give back the same second, so the name carries local time to the
    // second.
    const std::time_t when = 1'796'000'000;
    const std::string name = TimestampedFileName("趋势图", "png", when);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, std::regex("趋势图-([0-9]{8}-[0-9]{6})\\.png")));
    std::tm parsed{};
    ASSERT_NE(strptime(m[1].str().c_str(), "%Y%m%d-%H%M%S", &parsed), nullptr);
    parsed.tm_isdst = -1;
    EXPECT_EQ(std::mktime(&parsed), when);
}
