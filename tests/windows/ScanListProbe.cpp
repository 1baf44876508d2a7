// SPDX-License-Identifier: GPL-3.0-or-later
// Looks at the Vorlund window that a hand-off started, for the shell extension's end-to-end tests
// (which may be 64-bit programs, while Vorlund and the GUI driver are 32-bit):
//   ScanListProbe.exe list    waits until the list-file intake is done, prints "program=" and the
//                             program's file, then the scan list one entry a line, then closes
//                             the program and waits for it to end
//   ScanListProbe.exe close   closes the program once it idles, and waits for it to end
// Exit code 0 on success; every wait is bounded.
#include "tests/windows/GuiDriver.h"

#include <cstdio>
#include <cstring>

namespace
{
struct CSearch
{
    DWORD dwSelf;
    HWND hFound;
};

BOOL CALLBACK FindMainDialog(HWND hWnd, LPARAM lParam)
{
    auto* search = reinterpret_cast<CSearch*>(lParam);
    DWORD process = 0;
    GetWindowThreadProcessId(hWnd, &process);
    if (process != search->dwSelf && IsWindowVisible(hWnd) && GetWindow(hWnd, GW_OWNER) == nullptr &&
        WindowClass(hWnd) == "#32770" && WindowText(hWnd) == "Vorlund")
    {
        search->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

HWND MainDialog()
{
    CSearch search = {GetCurrentProcessId(), nullptr};
    EnumWindows(FindMainDialog, reinterpret_cast<LPARAM>(&search));
    return search.hFound;
}

int Fail(const char* what)
{
    std::fprintf(stderr, "ScanListProbe: %s\n", what);
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    bool list = argc == 2 && std::strcmp(argv[1], "list") == 0;
    bool close = argc == 2 && std::strcmp(argv[1], "close") == 0;
    if (!list && !close)
        return Fail("usage: ScanListProbe list|close");

    HWND dialog = nullptr;
    if (!WaitUntil([&] { return (dialog = MainDialog()) != nullptr; }))
        return Fail("no Vorlund window appeared");
    DWORD processId = 0;
    GetWindowThreadProcessId(dialog, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);

    // The intake leaves the busy state at its end, which turns "Start" into "Begin".
    if (list && !WaitUntil([&] { return ControlText(dialog, 1) == "Begin" && IsControlEnabled(dialog, 1); }))
        return Fail("the list-file intake did not end");
    if (close && !WaitUntil([&] { return IsControlEnabled(dialog, 2); }))
        return Fail("the Exit button never became usable");
    if (list)
    {
        char image[MAX_PATH] = {};
        DWORD length = sizeof image;
        if (process == nullptr || !QueryFullProcessImageNameA(process, 0, image, &length))
            return Fail("the program's file is unknown");
        std::printf("program=%s\n", image);
        for (const std::string& entry : ListBoxItems(dialog, 1000))
            std::printf("%s\n", entry.c_str());
    }

    // Button 2 is "Exit".
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, 2)));
    bool ended = process != nullptr && WaitForSingleObject(process, kGuiTimeoutMs) == WAIT_OBJECT_0;
    if (process != nullptr)
        CloseHandle(process);
    return ended ? 0 : Fail("Vorlund did not end");
}
