// SPDX-License-Identifier: GPL-3.0-or-later
// The one application object of Vorlund.exe.
#include "app/MainApp.h"

CMainApp theApp;
