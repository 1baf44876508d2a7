// SPDX-License-Identifier: GPL-3.0-or-later
// One run of Vorlund.exe for the end-to-end tests of its dialogs: started with a list file of
// paths, its main dialog found, its dialogs and menus opened and operated from this process as
// a user would, and ended by Exit. Every wait is bounded (GuiDriver.h).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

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
        return StartWith(args, !lines.empty(), folder.Path());
    }

    // Starts the program with these arguments, in the working folder (its own when none is
    // given), and waits until its main dialog is up and done with its start-up: the list file
    // read when bListFileRead (button 1 then reads "Begin").
    bool StartWith(const std::vector<std::string>& args, bool bListFileRead, const std::string& workingFolder = "")
    {
        if (!m_program.Start(VorlundExe(), args, workingFolder))
            return false;
        m_hDlg = m_program.WaitForMainWindow("Vorlund");
        if (m_hDlg == nullptr)
            return false;
        if (bListFileRead)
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

    // Presses the button of hwndOwner that opens the folder browser and waits until the browser
    // has selected the folder it was given: a tree item below its root. Returns the browser, or
    // null. Wine's browser now and then gives up on that selection while it reads the drives'
    // folders (it logs "Read access denied for device Z:\"); such a browser is cancelled and
    // opened again, three times at most, so a failure here is the program's and not Wine's.
    HWND OpenFolderBrowser(HWND hwndOwner, int buttonId) const
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            PressButton(hwndOwner, buttonId);
            HWND hBrowser = nullptr;
            bool opened = WaitUntil([&] {
                for (HWND hWnd : m_program.Windows())
                {
                    if (hWnd != hwndOwner && GetWindow(hWnd, GW_OWNER) == hwndOwner)
                        hBrowser = hWnd;
                }
                return hBrowser != nullptr;
            });
            if (!opened)
                return nullptr;
            HWND hTree = FindChildOfClass(hBrowser, "SysTreeView32");
            if (hTree != nullptr && WaitUntil(
                                        [&] {
                                            LRESULT selected = SendMessageW(hTree, TVM_GETNEXTITEM, TVGN_CARET, 0);
                                            return selected != 0 &&
                                                   selected != SendMessageW(hTree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
                                        },
                                        kGuiTimeoutMs / 2))
                return hBrowser;
            AnswerWith(hBrowser, IDCANCEL);
            // The owner takes the next press once the browser is gone and it is enabled again.
            if (!WaitUntil([&] { return !IsWindow(hBrowser) && IsWindowEnabled(hwndOwner); }))
                return nullptr;
            if (!m_program.WaitForIdle())
                return nullptr;
        }
        return nullptr;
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
