// SPDX-License-Identifier: GPL-3.0-or-later
// Pop-up menus: the point of a context-menu request and the tracking of a menu resource.
#include "framework/PopupMenu.h"

#include "framework/WinApp.h"

// Turns a context-menu request into a screen point; TrackPopupMenuResource then loads, shows and
// destroys the menu within one call, so no menu handle outlives it.
POINT ContextMenuPoint(HWND hControl, LPARAM lParam)
{
    // LOWORD and HIWORD give 0 to 65535, so the casts restore the sign: 0xFFFF becomes -1, and
    // monitors left of or above the primary one keep their negative coordinates.
    POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    if (point.x != -1 || point.y != -1)
        return point;
    point = POINT{0, 0};
    char className[16] = {};
    ::GetClassNameA(hControl, className, sizeof className);
    if (lstrcmpiA(className, "ListBox") == 0)
    {
        LRESULT caret = ::SendMessageA(hControl, LB_GETCARETINDEX, 0, 0);
        RECT item = {};
        // If either message fails, the point stays at the client origin.
        if (caret != LB_ERR && ::SendMessageA(hControl, LB_GETITEMRECT, static_cast<WPARAM>(caret),
                                              reinterpret_cast<LPARAM>(&item)) != LB_ERR)
            point = POINT{item.left, item.bottom};
    }
    ::ClientToScreen(hControl, &point);
    return point;
}

bool TrackPopupMenuResource(UINT nMenuId, POINT screenPoint, HWND hwndOwner)
{
    HMENU hMenu = ::LoadMenuA(AppInstance(), MAKEINTRESOURCEA(nMenuId));
    if (hMenu == nullptr)
        return false;
    // The pop-up belongs to hMenu, so destroying hMenu frees both.
    HMENU hPopup = ::GetSubMenu(hMenu, 0);
    bool shown = hPopup != nullptr && ::TrackPopupMenu(hPopup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON,
                                                       screenPoint.x, screenPoint.y, 0, hwndOwner, nullptr) != 0;
    ::DestroyMenu(hMenu);
    return shown;
}
