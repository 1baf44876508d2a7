// SPDX-License-Identifier: GPL-3.0-or-later
// Pop-up menus from the program's resources, opened by a control's WM_CONTEXTMENU.
#pragma once

#include <windows.h>

// The screen point of a WM_CONTEXTMENU's lParam. The keyboard's menu key (and Shift+F10) sends
// (-1, -1): then the top left of the control's focused list item, or of the control.
POINT ContextMenuPoint(HWND hControl, LPARAM lParam);

// Loads menu resource nMenuId, tracks its first pop-up with its top left corner at the screen
// point (either mouse button chooses), and destroys it when tracking ends. The chosen command
// goes to hwndOwner as WM_COMMAND. False when the menu could not be loaded or shown.
bool TrackPopupMenuResource(UINT nMenuId, POINT screenPoint, HWND hwndOwner);
