/*
 * Routes every message box and save dialog to one presenter, chosen at each call: the installed
 * one, else the default, else a stderr fallback. The presenters are not owned. ScriptedPresenter
 * stands in for the operator by recording each request and handing out queued answers front first.
 */
#include "platform/core/MessageBox.h"

#include <cstdio>

namespace {

// Without a window layer nobody can answer: the text goes to stderr and the
// answer is the one that changes nothing.
class StderrPresenter : public IMessagePresenter {
public:
    int ShowMessage(QWidget*, const MessageBoxRequest& request) override
    {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        // Only the button bits decide. MB_YESNO | MB_ICONQUESTION is 0x24, which masks to 0x04, so
        // the answer is IDNO; every other button set gets IDOK.
        return (request.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    std::optional<std::string> GetSaveFileName(QWidget*, const SaveFileRequest&) override { return std::nullopt; }
};

StderrPresenter g_stderrPresenter;
IMessagePresenter* g_default = nullptr;
IMessagePresenter* g_presenter = nullptr;
std::string g_appTitle = "Telvar";

} // namespace

IMessagePresenter& MessagePresenter()
{
    if (g_presenter)
        return *g_presenter;
    return g_default ? *g_default : g_stderrPresenter;
}
void SetMessagePresenter(IMessagePresenter* presenter) { g_presenter = presenter; }
void SetDefaultMessagePresenter(IMessagePresenter* presenter) { g_default = presenter; }

std::string AfxGetAppTitle() { return g_appTitle; }
void AfxSetAppTitle(const std::string& title) { g_appTitle = title; }

int MessageBoxA(QWidget* owner, const std::string& text, const std::string& caption, UINT type)
{
    return MessagePresenter().ShowMessage(owner, MessageBoxRequest{text, caption, type, true});
}

int AfxMessageBox(const std::string& text, UINT type)
{
    return MessageBoxA(nullptr, text, AfxGetAppTitle(), type);
}

int ScriptedPresenter::ShowMessage(QWidget*, const MessageBoxRequest& request)
{
    shown.push_back({request.text, request.caption, request.type, request.blocking});
    // Answers are taken front first; once the script runs out, the same defaults as the stderr
    // presenter apply.
    if (!answers.empty()) {
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    return (request.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

std::optional<std::string> ScriptedPresenter::GetSaveFileName(QWidget*, const SaveFileRequest& request)
{
    saveRequests.push_back(request);
    // An empty script means the operator cancelled.
    if (saves.empty())
        return std::nullopt;
    auto s = saves.front();
    saves.erase(saves.begin());
    return s;
}

std::string TimestampedFileName(const std::string& stem, const std::string& suffix, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    // The stamp is 15 characters plus its terminator, within the 32-byte buffer. localtime_r fills
    // the caller's struct rather than shared static storage.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stem + "-" + stamp + "." + suffix;
}
