// SPDX-License-Identifier: GPL-3.0-or-later
// CMainApp: Vorlund's application object. It runs the main dialog once and ends with it.
#pragma once

#include <string>

#include "framework/WinApp.h"

class CMainApp : public CWinApp
{
public:
    BOOL InitInstance() override;
};

// The list file named by the command line: argument 1 "/x" (any case) and argument 2 present;
// empty for every other form.
std::string ListFileFromArguments(int argc, char** argv);
