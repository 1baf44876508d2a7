// SPDX-License-Identifier: GPL-3.0-or-later
// Resource IDs of Tolvane.dll.
#pragma once

#define IDS_MENU_TEXT 1     // the context-menu item
#define IDS_HELP_TEXT 2     // its help text
#define IDS_VERB 3          // its canonical verb
#define IDS_APP_TITLE 57344 // caption of every message box of the DLL
