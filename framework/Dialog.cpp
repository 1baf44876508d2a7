// SPDX-License-Identifier: GPL-3.0-or-later
// CDialog: the dialog procedure, the base handlers and the data exchange.
#include "framework/Dialog.h"

#include "framework/WinApp.h"

// Runs a modal dialog and turns its messages into calls of virtual handlers. DoModal passes the
// object's address to the platform, and DialogProc stores it with the window at WM_INITDIALOG, so
// that later messages find the same object and reach OnMessage. UpdateData carries values through
// DoDataExchange, into the controls at the start and back into the members on OK. The window
// handle is set from WM_INITDIALOG until DoModal returns, and code that touches controls must run
// within that span.
CDialog::CDialog(UINT nTemplateId, HWND hwndParent) : m_hwndParent(hwndParent), m_nTemplateId(nTemplateId)
{
}

INT_PTR CDialog::DoModal()
{
    // The owner is worked out in a local copy, so m_hwndParent stays null and each run looks it up
    // afresh.
    HWND hwndParent = m_hwndParent;
    CWinApp* pApp = CWinApp::Current();
    // A dialog without a parent of its own is owned by the main window (unless it is that one),
    // or by the dialog last active over it: Credits, opened from About, is About's.
    if (hwndParent == nullptr && pApp != nullptr && pApp->m_pMainWnd != nullptr && pApp->m_pMainWnd != this)
    {
        hwndParent = pApp->m_pMainWnd->GetSafeHwnd();
        if (hwndParent != nullptr)
            hwndParent = ::GetLastActivePopup(hwndParent);
    }
    INT_PTR result = ::DialogBoxParamA(AppInstance(), MAKEINTRESOURCEA(m_nTemplateId), hwndParent, &CDialog::DialogProc,
                                       reinterpret_cast<LPARAM>(this));
    // The window is gone by now; clearing the handle keeps later calls from addressing it.
    m_hWnd = nullptr;
    return result;
}

bool CDialog::UpdateData(bool bSaveAndValidate)
{
    CDataExchange dx(m_hWnd, bSaveAndValidate);
    DoDataExchange(dx);
    return true;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(false);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

bool CDialog::OnCommand(UINT nId, UINT nCode, HWND)
{
    // Enter, Escape and the close button also arrive as clicks of IDOK or IDCANCEL, so they take
    // the same path as the buttons.
    if (nCode != BN_CLICKED)
        return false;
    if (nId == IDOK)
    {
        OnOK();
        return true;
    }
    if (nId == IDCANCEL)
    {
        OnCancel();
        return true;
    }
    return false;
}

INT_PTR CDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)) ? TRUE : FALSE;
    case WM_MEASUREITEM: {
        // Also sent while the dialog creates its controls, before any wrapper is bound: the
        // control then keeps its own item height until its wrapper sets one.
        auto* pMeasure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        // This message names its control by ID only, unlike WM_DRAWITEM, which carries the window
        // handle.
        CWnd* pControl = pMeasure != nullptr ? FromHandle(GetDlgItem(static_cast<int>(pMeasure->CtlID))) : nullptr;
        return pControl != nullptr && pControl->OnMeasureItem(*pMeasure) ? SetMessageResult(TRUE) : FALSE;
    }
    case WM_DRAWITEM: {
        auto* pDraw = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        CWnd* pControl = pDraw != nullptr ? FromHandle(pDraw->hwndItem) : nullptr;
        return pControl != nullptr && pControl->OnDrawItem(*pDraw) ? SetMessageResult(TRUE) : FALSE;
    }
    default:
        return FALSE;
    }
}

// The dialog procedure's own return value only says whether the message was handled; the platform
// takes the actual result from DWLP_MSGRESULT. Call this last, since messages sent in between can
// overwrite that slot.
INT_PTR CDialog::SetMessageResult(LRESULT result) const
{
    ::SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    CDialog* pDialog = nullptr;
    if (message == WM_INITDIALOG)
    {
        pDialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrA(hDlg, DWLP_USER, lParam);
        pDialog->m_hWnd = hDlg;
    }
    else
    {
        pDialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrA(hDlg, DWLP_USER));
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG, when no object is stored
    // yet. They get default processing.
    if (pDialog == nullptr)
        return FALSE;
    // An exception must not travel through the platform's window code, so it ends here and the
    // message counts as not handled.
    try
    {
        return pDialog->OnMessage(message, wParam, lParam);
    }
    catch (...)
    {
        return FALSE;
    }
}

void DdxText(CDataExchange& dx, int nId, std::string& value)
{
    HWND hControl = ::GetDlgItem(dx.m_hDlg, nId);
    if (dx.m_bSaveAndValidate)
        value = GetWindowTextOf(hControl);
    else
        ::SetWindowTextA(hControl, value.c_str());
}

// Only BST_CHECKED reads as TRUE; the indeterminate state of a three-state box reads as FALSE.
void DdxCheck(CDataExchange& dx, int nId, BOOL& value)
{
    HWND hControl = ::GetDlgItem(dx.m_hDlg, nId);
    if (dx.m_bSaveAndValidate)
        value = ::SendMessageA(hControl, BM_GETCHECK, 0, 0) == BST_CHECKED ? TRUE : FALSE;
    else
        ::SendMessageA(hControl, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
}

void DdxControl(CDataExchange& dx, int nId, CWnd& control)
{
    // DoDataExchange runs on every UpdateData, in both directions, so a wrapper that already has
    // its window is left alone.
    if (control.GetSafeHwnd() == nullptr)
        control.AttachControl(::GetDlgItem(dx.m_hDlg, nId));
}
