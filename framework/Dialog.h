// SPDX-License-Identifier: GPL-3.0-or-later
// CDialog: a modal dialog from a template of the program's resources, with one static dialog
// procedure that dispatches to virtual handlers, a small command table per dialog and data
// exchange between controls and members.
#pragma once

#include <windows.h>

#include <string>

#include "framework/Wnd.h"

// One direction of a data exchange: controls into members (save) or members into controls.
class CDataExchange
{
public:
    CDataExchange(HWND hDlg, bool bSaveAndValidate) : m_hDlg(hDlg), m_bSaveAndValidate(bSaveAndValidate) {}

    HWND m_hDlg;
    bool m_bSaveAndValidate;
};

// Exchanges of one control each.
void DdxText(CDataExchange& dx, int nId, std::string& value);
void DdxCheck(CDataExchange& dx, int nId, BOOL& value);
// Binds a control wrapper to its control (once, when the controls are written).
void DdxControl(CDataExchange& dx, int nId, CWnd& control);

class CDialog : public CWnd
{
public:
    explicit CDialog(UINT nTemplateId, HWND hwndParent = nullptr);

    // Runs the dialog modally; returns the value given to EndDialog, or -1 when the dialog could
    // not be created.
    INT_PTR DoModal();
    void EndDialog(INT_PTR nResult) const { ::EndDialog(m_hWnd, nResult); }

    // true: controls into members; false: members into controls.
    bool UpdateData(bool bSaveAndValidate = true);

    UINT GetTemplateId() const { return m_nTemplateId; }

protected:
    // One entry of a dialog's command table: control or command ID, handler, notification code.
    template <class TDialog> struct CommandEntry
    {
        UINT nId;
        void (TDialog::*pfnHandler)();
        UINT nCode = BN_CLICKED;
    };

    // Calls the handler of the first entry for id and code; false when there is none.
    template <class TDialog, size_t N>
    static bool DispatchCommand(TDialog* pDialog, const CommandEntry<TDialog> (&table)[N], UINT nId, UINT nCode)
    {
        for (const CommandEntry<TDialog>& entry : table)
        {
            if (entry.nId == nId && entry.nCode == nCode)
            {
                (pDialog->*entry.pfnHandler)();
                return true;
            }
        }
        return false;
    }

    // The base writes the members into the controls; returning TRUE lets the platform set the
    // initial focus.
    virtual BOOL OnInitDialog();
    // The base reads the controls into the members and ends the dialog with IDOK.
    virtual void OnOK();
    // The base ends the dialog with IDCANCEL.
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange&) {}
    // A dialog's own commands (its table); false passes the command to the base, which handles
    // IDOK and IDCANCEL.
    virtual bool OnCommand(UINT nId, UINT nCode, HWND hwndControl);
    // Every message; returns what the dialog procedure returns (FALSE: default processing).
    // The base forwards WM_MEASUREITEM and WM_DRAWITEM to the wrapper of the control they name.
    virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // For a handled message that has a result of its own: stores it and returns TRUE.
    INT_PTR SetMessageResult(LRESULT result) const;

    HWND m_hwndParent;

private:
    static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_nTemplateId;
};
