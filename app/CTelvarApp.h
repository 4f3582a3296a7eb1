// The application object: runs the main dialog once and ends, or only shows
// record viewers (telvar --view) until the last is closed.
#pragma once

#include <QStringList>

#include "platform/window/WinApp.h"

class CTelvarApp : public CWinApp {
public:
    CTelvarApp();
    ~CTelvarApp() override;

    BOOL InitInstance() override;
    // 1 when a record to view was refused (the reason was shown), else 0.
    int ExitInstance() override;

    // Records to view instead of running the dialog.
    void SetViewFiles(const QStringList& files) { m_viewFiles = files; }

private:
    QStringList m_viewFiles;
    int m_nExitCode = 0;
};

extern CTelvarApp theApp;
