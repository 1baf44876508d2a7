// SPDX-License-Identifier: GPL-3.0-or-later
// Operating the build's GUI programs from a second process, as a user would: start a program,
// find its windows by caption, read its controls, press its buttons, answer its message boxes,
// and take screenshots. Every wait is bounded.
//
// Tests that start Vorlund.exe share its settings in the prefix's registry: their CTest entries
// carry RESOURCE_LOCK vorlund_settings (and shell_registry, which the shell extension's tests
// hold for the program's location; see CMakeLists.txt), so that they never run at once.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// How long a test waits for anything a program does before it gives up.
constexpr DWORD kGuiTimeoutMs = 20000;

// Calls condition every few milliseconds until it holds or timeoutMs passed; false on timeout.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kGuiTimeoutMs);

// One started program. The destructor ends it if it still runs.
class CGuiProgram
{
public:
    CGuiProgram() = default;
    ~CGuiProgram();
    CGuiProgram(const CGuiProgram&) = delete;
    CGuiProgram& operator=(const CGuiProgram&) = delete;

    // Starts program with args (quoted as the C run time splits them) in workingFolder, or in
    // its own folder when none is given; does not wait. False when it could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args = {},
               const std::string& workingFolder = std::string());
    DWORD ProcessId() const { return m_process.dwProcessId; }

    // A visible top-level window of the program with this caption (and, when given, this owner:
    // message boxes and dialogs are owned by the window they belong to); null after timeoutMs.
    HWND WaitForWindow(const std::string& caption, HWND hwndOwner = nullptr, DWORD timeoutMs = kGuiTimeoutMs) const;
    // A visible top-level window of the program with this caption and no owner: its main window.
    HWND WaitForMainWindow(const std::string& caption, DWORD timeoutMs = kGuiTimeoutMs) const;
    // Every visible top-level window of the program.
    std::vector<HWND> Windows() const;
    // Waits until the program idles waiting for input.
    bool WaitForIdle(DWORD timeoutMs = kGuiTimeoutMs) const;
    // Waits for the program to end; its exit code in *pdwExit.
    bool WaitForExit(DWORD timeoutMs = kGuiTimeoutMs, DWORD* pdwExit = nullptr);
    bool IsRunning() const;

private:
    PROCESS_INFORMATION m_process = {};
};

// The text of a window or control (of any process).
std::string WindowText(HWND hWnd);
std::string ControlText(HWND hDlg, int nId);
std::string WindowClass(HWND hWnd);
bool IsControlEnabled(HWND hDlg, int nId);
// The first descendant window of a class ("SysTreeView32"); null when there is none.
HWND FindChildOfClass(HWND hParent, const char* pszClass);

// The entries of a list box of another process (read as wide text, which the platform copies
// between processes, then turned into the ANSI code page).
std::vector<std::string> ListBoxItems(HWND hDlg, int nId);
// Selects (extended-selection list) entries of another process's list box, as clicks would.
void SelectListBoxItems(HWND hDlg, int nId, const std::vector<int>& indices);

// Presses a button as a user would; the test fails when the button is disabled or hidden (a user
// could not press it). Returns at once: the program handles the press in its own time.
void PressButton(HWND hDlg, int nId);
// Sends a menu or system command to a window.
void SendCommand(HWND hWnd, UINT nCommand);
void SendSystemCommand(HWND hWnd, UINT nCommand);

// The text of a message box (its static text that is not the icon).
std::string MessageBoxText(HWND hBox);
// Answers a message box or dialog with a button (IDOK, IDCANCEL, ...).
void AnswerWith(HWND hBox, int nButton);

// The window's pixels as the screen shows them, saved as a PNG file.
bool SaveScreenshot(HWND hWnd, const std::string& pngPath);
// Writes RGB pixels (rows top-down, 3 bytes a pixel) as a PNG file.
bool SavePng(const std::vector<unsigned char>& rgb, int width, int height, const std::string& pngPath);

// The Vorlund settings in the registry, for a test to set up and to read back.
namespace VorlundSettings
{
extern const char kDefaultsKey[];
extern const char kProgramInfoKey[];
// Removes every setting (the whole SOFTWARE\Halvern\Vorlund tree).
void Clear();
void SetDword(const char* pszName, DWORD value);
void SetString(const char* pszName, const std::string& value);
// The file types as this version stores them: "File Format Mask" and, beside it, "Known File
// Formats" with the bits of all ten types (a mask without it is one of the six types' version).
void SetFileTypes(DWORD mask);
// The stored values; false when missing.
bool GetDword(const char* pszName, DWORD& value);
bool GetString(const char* pszKey, const char* pszName, std::string& value);
} // namespace VorlundSettings

// Vorlund.exe and Kelvash.dll of the build (beside the test programs).
std::string VorlundExe();
