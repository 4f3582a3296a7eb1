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

    // Records to view instead of running the dialog.
    void SetViewFiles(const QStringList& files) { m_viewFiles = files; }

private:
    QStringList m_viewFiles;
};

extern CTelvarApp theApp;
