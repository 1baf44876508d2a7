// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd: text access and the subclassing that lets a control wrapper see its control's messages.
#include "framework/Wnd.h"

#include <vector>

namespace
{
// The window property that leads a subclassed window's messages to its wrapper.
const char kWrapperProperty[] = "Vorlund.CWnd";

// The window's device context with the window's font selected, both put back when it ends.
class CWindowFontDC
{
public:
    explicit CWindowFontDC(HWND hWnd) : m_hWnd(hWnd), m_hDC(::GetDC(hWnd))
    {
        // A null font means the control uses the system font, which a fresh device context already
        // has selected.
        auto font = reinterpret_cast<HFONT>(::SendMessageA(hWnd, WM_GETFONT, 0, 0));
        if (m_hDC != nullptr && font != nullptr)
            m_hOldFont = ::SelectObject(m_hDC, font);
    }
    ~CWindowFontDC()
    {
        if (m_hDC == nullptr)
            return;
        // The window's font must not stay selected when the context is released, so the old one
        // goes back first.
        if (m_hOldFont != nullptr)
            ::SelectObject(m_hDC, m_hOldFont);
        ::ReleaseDC(m_hWnd, m_hDC);
    }
    CWindowFontDC(const CWindowFontDC&) = delete;
    CWindowFontDC& operator=(const CWindowFontDC&) = delete;
    HDC Get() const { return m_hDC; }

private:
    HWND m_hWnd;
    HDC m_hDC;
    HGDIOBJ m_hOldFont = nullptr;
};
} // namespace

CWnd::~CWnd()
{
    // m_pfnSuper is set only while the window is subclassed, so a wrapper that was merely attached
    // leaves its window alone. Without this step a surviving window would keep a property pointing
    // to a destroyed wrapper.
    if (m_pfnSuper != nullptr && m_hWnd != nullptr && ::IsWindow(m_hWnd))
    {
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        ::RemovePropA(m_hWnd, kWrapperProperty);
    }
}

bool CWnd::SubclassWindow(HWND hWnd)
{
    // The property goes in before the procedure is swapped, because SubclassProc finds the wrapper
    // through it from the first message on.
    if (hWnd == nullptr || !::SetPropA(hWnd, kWrapperProperty, this))
        return false;
    m_hWnd = hWnd;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProc)));
    return m_pfnSuper != nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    return hWnd != nullptr ? static_cast<CWnd*>(::GetPropA(hWnd, kWrapperProperty)) : nullptr;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The earlier procedure must be called through CallWindowProcA: the value may be a special
    // handle rather than a plain function address.
    return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
}

LRESULT CALLBACK CWnd::SubclassProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pWnd = static_cast<CWnd*>(::GetPropA(hWnd, kWrapperProperty));
    if (pWnd == nullptr)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    // This is the last message a window receives. It bypasses WindowProc, so overrides never see
    // it.
    if (message == WM_NCDESTROY)
    {
        // The window goes; give it back its own procedure and forget it.
        WNDPROC pfnSuper = pWnd->m_pfnSuper;
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pfnSuper));
        ::RemovePropA(hWnd, kWrapperProperty);
        // Clearing both members keeps the destructor from touching the dead window; the local copy
        // of the procedure still serves the final call.
        pWnd->m_pfnSuper = nullptr;
        pWnd->m_hWnd = nullptr;
        return ::CallWindowProcA(pfnSuper, hWnd, message, wParam, lParam);
    }
    // An exception must not unwind through the system code that called this procedure; the message
    // then counts as answered with 0.
    try
    {
        return pWnd->WindowProc(message, wParam, lParam);
    }
    catch (...)
    {
        return 0;
    }
}

std::string CWnd::GetWindowText() const
{
    return GetWindowTextOf(m_hWnd);
}

std::string GetWindowTextOf(HWND hWnd)
{
    int length = ::GetWindowTextLengthA(hWnd);
    if (length <= 0)
        return std::string();
    // The reported length may be larger than the text, so it only sizes the buffer, with one more
    // for the terminator; the count actually copied sets the string's length.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    int copied = ::GetWindowTextA(hWnd, buffer.data(), length + 1);
    return std::string(buffer.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

int CWnd::GetFontLineHeight() const
{
    CWindowFontDC dc(m_hWnd);
    if (dc.Get() == nullptr)
        return 0;
    TEXTMETRICA metrics = {};
    ::GetTextMetricsA(dc.Get(), &metrics);
    // tmHeight is ascent plus descent, without external leading. It stays 0 if the metrics cannot
    // be read.
    return metrics.tmHeight;
}

int CWnd::GetFontTextWidth(const std::wstring& text) const
{
    CWindowFontDC dc(m_hWnd);
    if (dc.Get() == nullptr)
        return 0;
    SIZE size = {};
    ::GetTextExtentPoint32W(dc.Get(), text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}
