#include "app/CTelvarApp.h"

#include <memory>

#include <QApplication>

#include "app/CTelvarDlg.h"
#include "app/DialogTemplates.h"
#include "app/viewer/CRecordViewer.h"
#include "platform/draw/Fonts.h"

// Message boxes carry the main window's title, so the operator sees they
// belong to it.
CTelvarApp::CTelvarApp() : CWinApp(TelvarDialogTemplate().caption) {}

CTelvarApp::~CTelvarApp() = default;

BOOL CTelvarApp::InitInstance()
{
    CWinApp::InitInstance();
    // The faces the dialogs ask for by their original names.
    InstallFontSubstitutions();

    if (!m_viewFiles.isEmpty()) {
        // No port, no box: the viewers alone, each file in its own window.
        bool any = false;
        for (const QString& file : m_viewFiles)
            any = CRecordViewer::Open(file, nullptr) != nullptr || any;
        if (any)
            QApplication::exec();
        // A script learns that a record was refused (the reason was shown).
        m_nExitCode = CRecordViewer::Refused() > 0 ? 1 : 0;
        return FALSE;
    }

    auto dlg = std::make_unique<CTelvarDlg>();
    m_pMainWnd = dlg.get();
    dlg->DoModal();
    // Destroying the dialog stops the serial worker and closes the record file.
    m_pMainWnd = nullptr;
    dlg.reset();
    return FALSE;
}

int CTelvarApp::ExitInstance() { return m_nExitCode; }
