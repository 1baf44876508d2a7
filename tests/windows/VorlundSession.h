// One run of Vorlund.exe for the end-to-end tests of its dialogs: started with a list file of
// paths, its main dialog found, its dialogs and menus opened and operated from this process as
// a user would, and ended by Exit. Every wait is bounded (GuiDriver.h).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/resource.h"
#include "tests/TestSupport.h"
#include "tests/windows/GuiDriver.h"

class CVorlundSession
{
public:
    // Starts the program with a list file of the lines (none: no list file), working in the
    // folder, and waits until it has read it.
    bool Start(const CTempFolder& folder, const std::vector<std::string>& lines = {})
    {
        std::vector<std::string> args;
        if (!lines.empty())
        {
            std::string text;
            for (const std::string& line : lines)
                text += line + "\n";
            args = {"/x", folder.Write("Vorlund.tmp", Bytes(text.begin(), text.end()))};
        }
        if (!m_program.Start(VorlundExe(), args, folder.Path()))
            return false;
        m_hDlg = m_program.WaitForMainWindow("Vorlund");
        if (m_hDlg == nullptr)
            return false;
        if (!lines.empty())
            return WaitUntil([&] { return ControlText(m_hDlg, IDOK) == "Begin"; });
        return m_program.WaitForIdle();
    }

    // Presses Exit and waits for the program to end (its settings are then saved).
    void Exit()
    {
        PressButton(m_hDlg, IDCANCEL);
        DWORD exitCode = 1;
        ASSERT_TRUE(m_program.WaitForExit(kGuiTimeoutMs, &exitCode)) << "Exit did not end the program";
        EXPECT_EQ(exitCode, 0u);
    }

    std::vector<std::string> Entries() const { return ListBoxItems(m_hDlg, IDC_FILE_LIST); }
    std::string Counter() const { return ControlText(m_hDlg, IDC_FILE_COUNT); }

    // A window of the program with the caption, owned by hwndOwner (the main dialog unless
    // given).
    HWND WaitForOwned(const std::string& caption, HWND hwndOwner = nullptr) const
    {
        return m_program.WaitForWindow(caption, hwndOwner != nullptr ? hwndOwner : m_hDlg);
    }
    // Waits until the window is gone.
    static bool WaitClosed(HWND hWnd)
    {
        return WaitUntil([&] { return !IsWindow(hWnd) || !IsWindowVisible(hWnd); });
    }

    // The program's pop-up menu while one is open; null after the timeout.
    HWND WaitForPopupMenu(DWORD timeoutMs = kGuiTimeoutMs) const
    {
        HWND found = nullptr;
        WaitUntil(
            [&] {
                for (HWND hWnd : m_program.Windows())
                {
                    if (WindowClass(hWnd) == "#32768")
                        found = hWnd;
                }
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }

    // Selects the entries and right-clicks the scan list: the request the list gets for it.
    void RightClickScanList(const std::vector<int>& selected) const
    {
        SelectListBoxItems(m_hDlg, IDC_FILE_LIST, selected);
        HWND hList = GetDlgItem(m_hDlg, IDC_FILE_LIST);
        RECT rect = {};
        GetWindowRect(hList, &rect);
        PostMessageW(hList, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hList), MAKELPARAM(rect.left + 20, rect.top + 10));
    }

    // Picks an item of the open pop-up menu by its underlined letter.
    void ChooseFromMenu(HWND hMenu, char mnemonic) const
    {
        PostMessageW(hMenu, WM_CHAR, static_cast<WPARAM>(mnemonic), 1);
    }

    // Right-clicks the scan list with the entries selected and picks the command.
    void UseContextMenu(const std::vector<int>& selected, char mnemonic) const
    {
        RightClickScanList(selected);
        HWND hMenu = WaitForPopupMenu();
        ASSERT_NE(hMenu, nullptr) << "the scan list opened no menu";
        ChooseFromMenu(hMenu, mnemonic);
        ASSERT_TRUE(WaitClosed(hMenu)) << "the menu stays open";
    }

    HWND m_hDlg = nullptr;
    CGuiProgram m_program;
};
