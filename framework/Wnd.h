// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd: one window handle and the few operations the programs use on it. Control wrappers do not
// own their window (the dialog does); a wrapper that handles messages of its own subclasses it.
#pragma once

#include <windows.h>

#include <string>

class CWnd
{
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }

    // Binds the wrapper to a control of a dialog; a wrapper that handles messages of its own
    // overrides this to subclass the control as well.
    virtual void AttachControl(HWND hWnd) { m_hWnd = hWnd; }
    // Routes the window's messages through WindowProc until the window is destroyed.
    bool SubclassWindow(HWND hWnd);
    // The wrapper that subclassed the window; null for a window no wrapper subclassed.
    static CWnd* FromHandle(HWND hWnd);

    // An owner-drawn control's part of WM_MEASUREITEM and WM_DRAWITEM, which its dialog
    // forwards to it; false: not handled.
    virtual bool OnMeasureItem(MEASUREITEMSTRUCT&) { return false; }
    virtual bool OnDrawItem(const DRAWITEMSTRUCT&) { return false; }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }

    void SetWindowText(const char* pszText) const { ::SetWindowTextA(m_hWnd, pszText); }
    void SetWindowText(const std::string& text) const { SetWindowText(text.c_str()); }
    std::string GetWindowText() const;
    BOOL EnableWindow(BOOL bEnable = TRUE) const { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL ShowWindow(int nCmdShow) const { return ::ShowWindow(m_hWnd, nCmdShow); }
    HWND SetFocus() const { return ::SetFocus(m_hWnd); }
    HWND GetDlgItem(int nId) const { return ::GetDlgItem(m_hWnd, nId); }
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    // The height of a line, and the width of a text, in the window's own font (0 without a
    // device context).
    int GetFontLineHeight() const;
    int GetFontTextWidth(const std::wstring& text) const;

protected:
    // Messages of a subclassed window; the default passes them to the window's own procedure.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

    WNDPROC m_pfnSuper = nullptr;
};

// The text of any window (also of another process's, where the platform copies it).
std::string GetWindowTextOf(HWND hWnd);
