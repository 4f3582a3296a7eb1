/*
 * Reads the tool's own options from the full argv before any Qt application exists, and later
 * replays them as the operator's first clicks on the main dialog. ParseCommandLine resets the
 * LaunchOptions, registers the tool's options plus Qt's own hidden ones, and returns an outcome
 * that either lets the run go on or carries text and an exit code for main to print.
 * RunLaunchSteps takes the validated options and drives the dialog's controls in a fixed order:
 * trend window, port choice, open, start.
 */
#include "app/CommandLine.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>

#include "app/AppInfo.h"
#include "app/CTelvarDlg.h"
#include "app/resource.h"

namespace {

const QString PORT = QStringLiteral("port");
const QString OPEN = QStringLiteral("open");
const QString START = QStringLiteral("start");
const QString TREND = QStringLiteral("trend");
const QString VIEW = QStringLiteral("view");

// Qt's own options (QGuiApplication, QApplication, the xcb plugin): accepted
// here and left in argv for Qt, as before the tool had a command line.
const char* const QT_VALUE_OPTIONS[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "display", "name", "style", "stylesheet",
    "session", "qmljsdebugger",
};
const char* const QT_FLAG_OPTIONS[] = {"reverse", "testability", "nograb", "dograb", "widgetcount"};

// Falls back to "telvar" when argv is empty or its first entry has no file name part.
QString ProgramName(const QStringList& arguments)
{
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("telvar") : name;
}

// The option as the operator typed it (-x or --x), for the error message.
QString AsTyped(const QStringList& arguments, const QString& name)
{
    // Starts at 1 to skip the program name, and cuts any "=value" so that "--port=9" matches the
    // name "port".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString a = arguments[i].section(QLatin1Char('='), 0, 0);
        if (a == QLatin1Char('-') + name || a == QStringLiteral("--") + name)
            return a;
    }
    // When the option cannot be found as typed, the long form is shown.
    return QStringLiteral("--") + name;
}

// Exit code 2 marks a usage error, as against 0 for help and version; run is false, so main prints
// err and stops.
CommandLineOutcome UsageError(const QString& program, const QString& message)
{
    CommandLineOutcome outcome;
    outcome.run = false;
    outcome.exitCode = 2;
    outcome.err = QStringLiteral("%1: %2\n请用“%1 --help”查看可用的选项。\n").arg(program, message).toStdString();
    return outcome;
}

} // namespace

CommandLineOutcome ParseCommandLine(const QStringList& arguments, LaunchOptions& options)
{
    // Reset first, so that fields from an earlier call never survive a refused command line.
    options = LaunchOptions{};
    const QString program = ProgramName(arguments);

    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform xcb); so are ours then.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral("监视串口上的双通道绝对角度编码器接口盒。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示本帮助并退出。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("显示版本并退出。"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(QCommandLineOption(PORT, QStringLiteral("启动时在串口框中选择串口N（1到%1）。").arg(LAUNCH_PORT_COUNT),
                                        QStringLiteral("N")));
    parser.addOption(QCommandLineOption(OPEN, QStringLiteral("然后打开该串口，如同点击“打开串口”。")));
    parser.addOption(QCommandLineOption(START, QStringLiteral("然后以窗口中的设置开始采集，如同点击“开始”；需要 --open。")));
    parser.addOption(QCommandLineOption(TREND, QStringLiteral("同时打开趋势图窗口，如同选择右键菜单的“趋势图…”。")));
    parser.addOption(QCommandLineOption(VIEW, QStringLiteral("只在记录查看窗口中打开记录文件FILE（可多次给出），不打开主窗口和串口。"),
                                        QStringLiteral("FILE")));
    // Qt's options are registered, hidden from help, only so that the parser accepts them; their
    // values are ignored here and stay in argv for Qt.
    for (const char* name : QT_VALUE_OPTIONS) {
        QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }
    for (const char* name : QT_FLAG_OPTIONS) {
        QCommandLineOption o(QString::fromLatin1(name));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(o);
    }

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return UsageError(program, QStringLiteral("未知的选项“%1”。").arg(AsTyped(arguments, unknown.first())));
        // The only other refusal of the parser: an option without its value.
        const QString error = parser.errorText();
        // Takes the option name from between the first two single quotes of the parser's text; any
        // other wording is passed on unchanged.
        const qsizetype quote = error.indexOf(QLatin1Char('\''));
        if (error.startsWith(QStringLiteral("Missing value")) && quote >= 0)
            return UsageError(program, QStringLiteral("选项“%1”缺少数值。").arg(error.mid(quote + 1).section(QLatin1Char('\''), 0, 0)));
        return UsageError(program, error);
    }
    if (parser.isSet(help)) {
        CommandLineOutcome outcome;
        outcome.run = false;
        QString text = parser.helpText();
        // The first line names the program as Qt sees it; ours names it plainly.
        const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
        // Only the first line is replaced; if the help text has no line break, the usage line
        // stands alone.
        text = QStringLiteral("用法：%1 [选项]").arg(program) + (firstBreak < 0 ? QString() : text.mid(firstBreak));
        text.replace(QStringLiteral("Options:"), QStringLiteral("选项："));
        text += QStringLiteral("\n不带选项时，窗口照常打开，串口保持关闭。\n");
        outcome.out = text.toStdString();
        return outcome;
    }
    if (parser.isSet(version)) {
        CommandLineOutcome outcome;
        outcome.run = false;
        // TELVAR_VERSION is a string literal joined at compile time with the space and newline.
        outcome.out = program.toStdString() + " " TELVAR_VERSION "\n";
        return outcome;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError(program, QStringLiteral("多余的参数“%1”。").arg(parser.positionalArguments().first()));
    if (parser.isSet(PORT)) {
        const QString value = parser.value(PORT);
        bool ok = false;
        // Base 10 only; for example "3" gives port 3, while "0", "5", "x" or "0x2" are all refused
        // with the bounds in the message.
        const int port = value.toInt(&ok, 10);
        if (!ok || port < 1 || port > LAUNCH_PORT_COUNT)
            return UsageError(program,
                              QStringLiteral("--port 需要1到%1的串口号，而不是“%2”。").arg(LAUNCH_PORT_COUNT).arg(value));
        options.port = port;
    }
    options.open = parser.isSet(OPEN);
    options.start = parser.isSet(START);
    options.trend = parser.isSet(TREND);
    options.view = parser.values(VIEW);
    // Record viewing excludes every dialog option, because with --view neither the main window nor
    // the port opens.
    if (!options.view.isEmpty() && options.Any())
        return UsageError(program, QStringLiteral("--view 只打开记录，不能与 --port、--open、--start、--trend 同用。"));
    if (options.start && !options.open)
        return UsageError(program, QStringLiteral("--start 需要 --open：串口打开之后才能开始。"));
    // A default outcome has run set to true, so main goes on.
    return CommandLineOutcome{};
}

void RunLaunchSteps(CTelvarDlg& dlg, const LaunchOptions& options)
{
    // Yields nullptr for an id the dialog lacks; qobject_cast then yields nullptr too, so that
    // step is skipped.
    auto widget = [&dlg](int id) -> QWidget* {
        CDlgItem* item = dlg.GetDlgItem(id);
        return item ? item->Widget() : nullptr;
    };
    auto click = [&widget](int id) {
        // A disabled button ignores the click, as it ignores the operator's.
        if (auto* button = qobject_cast<QAbstractButton*>(widget(id)))
            button->click();
    };
    // First, so that the window sees the run from its start.
    if (options.trend)
        dlg.OpenTrendWindow();
    if (options.port) {
        auto* combo = qobject_cast<QComboBox*>(widget(IDC_PORT));
        // Port numbers count from 1 and combo indices from 0: --port 3 selects index 2, and
        // nothing happens if the combo has fewer than three entries.
        const int index = *options.port - 1;
        if (combo && combo->isEnabled() && index < combo->count()) {
            combo->setCurrentIndex(index);
            // setCurrentIndex alone does not emit activated, so the signal is raised by hand to
            // reach the handler that the operator's choice would reach.
            emit combo->activated(index); // the operator's choice, as the combo reports it
        }
    }
    if (options.open)
        click(IDC_OPEN_PORT);
    if (options.start)
        click(IDC_START);
}
