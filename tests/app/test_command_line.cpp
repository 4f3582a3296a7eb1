// The command line: what it accepts and refuses, and that its start-up steps
// do exactly what the operator's clicks do.
#include "TelvarFixture.h"

#include "app/AppInfo.h"
#include "app/CommandLine.h"
#include "measurement/RecordFile.h"

namespace {

// Builds an argument list whose first element stands for the program, as argv[0] does, followed by
// the given options in order.
QStringList Args(std::initializer_list<const char*> args)
{
    QStringList list{QStringLiteral("/usr/bin/telvar")};
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return list;
}

// One row of the parse table: the arguments after the program name, whether the tool goes on to
// run and with what exit code, the options expected when it runs, and a fragment expected in
// stderr.
struct ParseCase {
    std::vector<const char*> args;
    bool run;
    int exitCode;
    std::optional<int> port;
    bool open;
    bool start;
    const char* errPart; // in stderr when not null
};

} // namespace

TEST(CommandLine, AcceptsOurOptionsAndQtsOwnAndRefusesTheRest)
{
    // Accepted rows expect exit 0 and an empty stderr. Refused rows expect exit code 2 and a
    // message naming the fault. The port must be 1 to 4, so 0, 5, "1x" and "-1" are all refused;
    // the last three are checked only by the quoted value in the message. --start without --open
    // is refused even when --port is given.
    const std::vector<ParseCase> cases = {
        {{}, true, 0, std::nullopt, false, false, nullptr},
        {{"--port", "3"}, true, 0, 3, false, false, nullptr},
        {{"--port=4", "--open"}, true, 0, 4, true, false, nullptr},
        {{"--port", "1", "--open", "--start"}, true, 0, 1, true, true, nullptr},
        {{"--open"}, true, 0, std::nullopt, true, false, nullptr},
        // Qt's options are left for Qt, as before there was a command line.
        {{"-platform", "offscreen", "-style=fusion", "-reverse", "--port", "2"}, true, 0, 2, false, false, nullptr},
        {{"--frob"}, false, 2, std::nullopt, false, false, "未知的选项“--frob”"},
        {{"-x"}, false, 2, std::nullopt, false, false, "未知的选项“-x”"},
        {{"--port"}, false, 2, std::nullopt, false, false, "选项“--port”缺少数值"},
        {{"--port", "0"}, false, 2, std::nullopt, false, false, "--port 需要1到4的串口号"},
        {{"--port", "5"}, false, 2, std::nullopt, false, false, "“5”"},
        {{"--port", "1x"}, false, 2, std::nullopt, false, false, "“1x”"},
        {{"--port", "-1"}, false, 2, std::nullopt, false, false, "“-1”"},
        {{"--start"}, false, 2, std::nullopt, false, false, "--start 需要 --open"},
        {{"--port", "1", "--start"}, false, 2, std::nullopt, false, false, "--start 需要 --open"},
        {{"extra"}, false, 2, std::nullopt, false, false, "多余的参数“extra”"},
    };
    for (const ParseCase& c : cases) {
        // The list is built here rather than with Args so that the same arguments can be joined
        // into the trace text.
        QStringList args{QStringLiteral("telvar")};
        std::string shown;
        for (const char* a : c.args) {
            args << QString::fromUtf8(a);
            shown += std::string(" ") + a;
        }
        // Every failure inside the loop is labelled with the command line, for example "telvar
        // --port 3".
        SCOPED_TRACE("telvar" + shown);
        LaunchOptions options;
        // The row {"--port", "3"} expects open to be false, which holds only if ParseCommandLine
        // clears this preset value rather than keeping it.
        options.open = true; // every parse starts from nothing
        const CommandLineOutcome out = ParseCommandLine(args, options);
        EXPECT_EQ(out.run, c.run);
        EXPECT_EQ(out.exitCode, c.exitCode);
        // None of these rows prints to stdout; only help and version do.
        EXPECT_TRUE(out.out.empty());
        if (c.errPart) {
            EXPECT_NE(out.err.find(c.errPart), std::string::npos) << out.err;
            // Every refusal also points the user at "telvar --help".
            EXPECT_NE(out.err.find("telvar --help"), std::string::npos) << out.err;
        } else {
            EXPECT_TRUE(out.err.empty()) << out.err;
        }
        // Options are compared only for accepted lines; after a refusal their contents are not
        // checked.
        if (c.run) {
            EXPECT_EQ(options.port, c.port);
            EXPECT_EQ(options.open, c.open);
            EXPECT_EQ(options.start, c.start);
        }
    }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithSuccess)
{
    for (const char* opt : {"--help", "-h"}) {
        LaunchOptions options;
        const CommandLineOutcome out = ParseCommandLine(Args({opt}), options);
        EXPECT_FALSE(out.run);
        EXPECT_EQ(out.exitCode, 0);
        EXPECT_TRUE(out.err.empty());
        // rfind with position 0 returns 0 only when the output begins with the usage line.
        EXPECT_EQ(out.out.rfind("用法：telvar [选项]\n", 0), 0u) << out.out;
        for (const char* listed : {"--help", "--version", "--port <N>", "--open", "--start", "--trend", "--view <FILE>"})
            EXPECT_NE(out.out.find(listed), std::string::npos) << listed;
        EXPECT_EQ(out.out.find("platform"), std::string::npos); // Qt's options stay out of it
    }
    for (const char* opt : {"--version", "-v"}) {
        LaunchOptions options;
        const CommandLineOutcome out = ParseCommandLine(Args({opt}), options);
        EXPECT_FALSE(out.run);
        EXPECT_EQ(out.exitCode, 0);
        // TELVAR_VERSION is joined to the literals at compile time, so the whole output must be
        // exactly one line.
        EXPECT_EQ(out.out, "telvar " TELVAR_VERSION "\n");
    }
    // A usage error counts even beside --help.
    LaunchOptions options;
    // --help together with an unknown option gives exit 2, not the 0 that help alone gives.
    EXPECT_EQ(ParseCommandLine(Args({"--help", "--frob"}), options).exitCode, 2);
}

using LaunchStepsTest = TelvarFixture;

TEST_F(LaunchStepsTest, NoOptionsLeaveTheStartUpStateAlone)
{
    // A default LaunchOptions has nothing set, so the dialog must stay exactly as Create left it:
    // first port chosen, port closed, start disabled, no message and nothing written to the port.
    RunLaunchSteps(*dlg, LaunchOptions{});
    PumpFor(20);
    EXPECT_EQ(ComboOf(IDC_PORT).currentIndex(), 0);
    EXPECT_EQ(Text(IDC_PORT_STATUS), "串口未打开");
    EXPECT_EQ(Text(IDC_OPEN_PORT), "打开串口");
    EXPECT_FALSE(Enabled(IDC_START));
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_TRUE(writes.Snapshot().empty());
}

TEST(CommandLine, TrendIsReadAloneAndWithTheOthers)
{
    // --trend is accepted on its own and beside the dialog options, and in both cases Any() counts
    // it as a step for the dialog.
    for (const auto& args : {Args({"--trend"}), Args({"--port", "2", "--open", "--start", "--trend"})}) {
        LaunchOptions options;
        const CommandLineOutcome out = ParseCommandLine(args, options);
        EXPECT_TRUE(out.run) << out.err;
        EXPECT_TRUE(options.trend);
        EXPECT_TRUE(options.Any());
    }
    LaunchOptions options;
    // This is a fresh options object, so parsing without --trend must leave trend false.
    ParseCommandLine(Args({"--open"}), options);
    EXPECT_FALSE(options.trend);
}

TEST(CommandLine, ViewTakesFilesAndNothingOfTheDialog)
{
    LaunchOptions options;
    // Both the "--view FILE" and the "--view=FILE" forms collect files in order, and the space in
    // "b 2.csv" stays part of the name.
    CommandLineOutcome out = ParseCommandLine(Args({"--view", "a.dat", "--view=b 2.csv"}), options);
    EXPECT_TRUE(out.run) << out.err;
    EXPECT_EQ(options.view, (QStringList{QStringLiteral("a.dat"), QStringLiteral("b 2.csv")}));
    // The dialog's steps are not run for it.
    EXPECT_FALSE(options.Any());
    // The same options object is reused for each of these. Combining --view with --trend, --port
    // or --open is refused with exit 2.
    for (const auto& args : {Args({"--view", "a.dat", "--trend"}), Args({"--port", "1", "--view", "a.dat"}),
                             Args({"--open", "--view", "a.dat"})}) {
        out = ParseCommandLine(args, options);
        EXPECT_FALSE(out.run);
        EXPECT_EQ(out.exitCode, 2);
        EXPECT_NE(out.err.find("--view 只打开记录"), std::string::npos) << out.err;
    }
    // --view without a file is refused in the same way as --port without a number.
    out = ParseCommandLine(Args({"--view"}), options);
    EXPECT_EQ(out.exitCode, 2);
    EXPECT_NE(out.err.find("选项“--view”缺少数值"), std::string::npos) << out.err;
    // options still holds the two files from the first parse. An empty view afterwards shows that
    // each parse replaces the list instead of adding to it.
    ParseCommandLine(Args({"--open"}), options);
    EXPECT_TRUE(options.view.isEmpty());
}

TEST_F(LaunchStepsTest, TrendOpensTheTrendWindowOnceAndNothingElse)
{
    ASSERT_EQ(dlg->TrendWindow(), nullptr);
    LaunchOptions options;
    options.trend = true;
    RunLaunchSteps(*dlg, options);
    ASSERT_NE(dlg->TrendWindow(), nullptr);
    EXPECT_TRUE(dlg->TrendWindow()->isVisible());
    EXPECT_EQ(Text(IDC_PORT_STATUS), "串口未打开");
    EXPECT_TRUE(presenter.shown.empty());
    // Asked again (by the menu, say), it is the same window.
    CTrendWindow* first = dlg->TrendWindow();
    // Opening the window a second time must give back the same pointer, and the dialog's widget
    // must have only one CTrendWindow child, so the window is reused rather than built again.
    dlg->OpenTrendWindow();
    EXPECT_EQ(dlg->TrendWindow(), first);
    EXPECT_EQ(dlg->GetSafeHwnd()->findChildren<CTrendWindow*>().size(), 1);
}

TEST_F(LaunchStepsTest, PortOnlySelectsItWithoutOpening)
{
    LaunchOptions options;
    // Option port 4 selects the entry "串口4" at index 3: the combo box and PortIndex count from 0,
    // while the option counts from 1.
    options.port = 4;
    RunLaunchSteps(*dlg, options);
    EXPECT_EQ(ComboOf(IDC_PORT).currentText().toStdString(), "串口4");
    EXPECT_EQ(dlg->PortIndex(), 3);
    EXPECT_EQ(Text(IDC_PORT_STATUS), "串口未打开");
    EXPECT_TRUE(presenter.shown.empty());
}

TEST_F(LaunchStepsTest, OpeningAnAbsentPortShowsWhatAClickShows)
{
    LaunchOptions options;
    options.port = 3;
    options.open = true;
    options.start = true; // 开始 stays disabled after a failed open: no run, no file
    RunLaunchSteps(*dlg, options);
    // The state left by the launch steps is captured here so it can be compared with the state
    // after clicks on a fresh dialog.
    const std::vector<ScriptedPresenter::Shown> fromOptions = presenter.shown;
    const std::string status = Text(IDC_PORT_STATUS);
    const std::string caption = Text(IDC_OPEN_PORT);
    const bool startEnabled = Enabled(IDC_START);
    const bool portEnabled = Enabled(IDC_PORT);
    EXPECT_FALSE(FileExists(RecordPath()));
    EXPECT_EQ(Text(IDC_START), "开始");

    // The same by hand on a fresh dialog.
    dlg.reset();
    presenter.shown.clear();
    dlg = std::make_unique<CTelvarDlg>();
    ASSERT_TRUE(dlg->Create());
    // Index 2 is port 3, matching options.port = 3 above (index = port − 1).
    Choose(IDC_PORT, 2);
    Click(IDC_OPEN_PORT);
    Click(IDC_START);

    // There is exactly one message, shown for the failed open. The click on 开始 adds none because
    // the button stays disabled.
    ASSERT_EQ(fromOptions.size(), 1u);
    EXPECT_EQ(fromOptions[0].text, "没有发现串口3或被占用");
    EXPECT_EQ(fromOptions[0].type & MB_ICONMASK, MB_ICONERROR);
    ASSERT_EQ(presenter.shown.size(), fromOptions.size());
    EXPECT_EQ(presenter.shown[0].text, fromOptions[0].text);
    EXPECT_EQ(presenter.shown[0].caption, fromOptions[0].caption);
    EXPECT_EQ(presenter.shown[0].type, fromOptions[0].type);
    EXPECT_EQ(presenter.shown[0].blocking, fromOptions[0].blocking);
    EXPECT_EQ(status, "串口3打开失败");
    EXPECT_EQ(Text(IDC_PORT_STATUS), status);
    EXPECT_EQ(Text(IDC_OPEN_PORT), caption);
    EXPECT_EQ(Enabled(IDC_START), startEnabled);
    EXPECT_EQ(Enabled(IDC_PORT), portEnabled);
}

TEST_F(LaunchStepsTest, OpenAndStartSendWhatTheClicksSendAndRecordFrames)
{
    // TELVAR_COM1 is set to the pseudo-terminal's path, which gives port 1 a device to open, so
    // this open succeeds where the absent port 3 failed.
    box = std::make_unique<PtyBox>();
    ::setenv("TELVAR_COM1", box->Path().c_str(), 1);
    LaunchOptions options;
    options.port = 1;
    options.open = true;
    options.start = true;
    RunLaunchSteps(*dlg, options);
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_EQ(Text(IDC_PORT_STATUS), "串口1已打开");
    EXPECT_EQ(Text(IDC_OPEN_PORT), "关闭串口");
    EXPECT_EQ(Text(IDC_START), "停止");
    EXPECT_FALSE(Enabled(IDC_OPEN_PORT)); // as during any run
    // Open-time command, then the start sequence of continuous mode with the
    // settings shown: widths 26, clock 0.5 M, 100 Hz, start.
    ASSERT_TRUE(PumpUntil([&] { return writes.Snapshot().size() >= 6; }));
    // After the sixth write the loop is pumped a while longer, then exactly six writes are
    // required, so no extra write may follow the start command.
    PumpFor(30);
    const auto w = writes.Snapshot();
    ASSERT_EQ(w.size(), 6u);
    // Only the first and last writes are compared byte for byte. The four in between are counted,
    // but their contents are not checked here.
    EXPECT_EQ(w[0].bytes, Bytes(protocol::OPEN_CMD.begin(), protocol::OPEN_CMD.end()));
    EXPECT_EQ(w.back().bytes, Bytes(protocol::START_CMD.begin(), protocol::START_CMD.end()));

    // Three frames are sent, then the test waits until the record holds at least three line ends
    // before checking that the record begins with the header bytes.
    SendFrames({Frame(0, 0), Frame(0x100, 0x200), Frame(0x300, 0x400)});
    ASSERT_TRUE(PumpUntil([&] {
        const std::string text = ReadFileBytes(RecordPath());
        return std::count(text.begin(), text.end(), '\n') >= 3;
    }));
    EXPECT_EQ(ReadFileBytes(RecordPath()).rfind(RecordHeaderBytes(), 0), 0u);
}
