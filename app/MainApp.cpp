// SPDX-License-Identifier: GPL-3.0-or-later
// CMainApp: start-up and the command line.
#include "app/MainApp.h"

#include <cstdlib>
#include <cstring>

#include "app/MainDialog.h"

std::string ListFileFromArguments(int argc, char** argv)
{
    if (argc >= 3 && argv[1] != nullptr && argv[2] != nullptr && _stricmp(argv[1], "/x") == 0)
        return argv[2];
    return std::string();
}

BOOL CMainApp::InitInstance()
{
    // Dialogs have the three-dimensional look by default on every Windows this program runs on.
    {
        CMainDialog dialog;
        m_pMainWnd = &dialog;
        // The run time's own splitting: blanks separate, double quotes group and are removed.
        dialog.m_strListFile = ListFileFromArguments(__argc, __argv);
        dialog.DoModal();
        m_pMainWnd = nullptr;
    } // the dialog's destruction saves the settings
    return FALSE;
}
