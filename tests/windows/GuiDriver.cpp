// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI driver of the Windows tests (see GuiDriver.h).
#include "tests/windows/GuiDriver.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <memory>

#include "common/RegistryKey.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// Converts in two passes, the first only to learn the length. The explicit source length keeps the
// terminator out of the count, so the string has exactly the text's bytes. Empty text returns
// early because WideCharToMultiByte fails for a length of 0. Characters missing from the code page
// are replaced, so the result can differ from what the window shows.
std::string FromWide(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    int length =
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
    return text;
}

// Carries the handles out of EnumChildWindows, whose callback gets only an LPARAM of its own.
struct ChildSearch
{
    std::vector<HWND> found;
};

BOOL CALLBACK CollectChild(HWND hWnd, LPARAM lParam)
{
    // Only collects, so that callers send their messages after the enumeration has ended. TRUE
    // keeps it going, and it covers children of children as well.
    reinterpret_cast<ChildSearch*>(lParam)->found.push_back(hWnd);
    return TRUE;
}

// Sends and waits at most the driver's timeout, so that a hung program fails the test only.
LRESULT SendBounded(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD_PTR result = 0;
    // A timeout or a failed send, for example to a null handle, gives -1. That equals LB_ERR, so
    // callers test for a negative value and cover both cases.
    if (!SendMessageTimeoutW(hWnd, message, wParam, lParam, SMTO_ABORTIFHUNG, kGuiTimeoutMs, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

// Expects width * height * 3 bytes in rgb. libpng reports errors by jumping back to the setjmp
// below, which is why the function keeps to plain locals without destructors, and the open file
// stays with the caller.
void WritePng(FILE* pFile, const std::vector<unsigned char>& rgb, int width, int height, bool& ok)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr)
    {
        png_destroy_write_struct(&png, &info);
        ok = false;
        return;
    }
    // Has to come before the first call that can fail in writing. It returns 0 when set and
    // nonzero when libpng jumps back here, and then the structures are freed once.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        ok = false;
        return;
    }
    png_init_io(png, pFile);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows follow each other without padding: at a width of 200, row 3 starts at byte 3 * 200 * 3
    // = 1800.
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    ok = true;
}
} // namespace

// Polls every 20 ms and tests the condition before the clock, so it is tried once even with a
// timeout of 0. A slow condition can make the whole wait longer than timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;)
    {
        if (condition())
            return true;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 ms.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
}

// Ends a program that a failed test left running, so it cannot disturb the next one.
CGuiProgram::~CGuiProgram()
{
    if (m_process.hProcess != nullptr)
    {
        if (IsRunning())
        {
            TerminateProcess(m_process.hProcess, 255);
            // TerminateProcess only starts the end of the process; the wait lets it really be gone
            // before the handles are closed.
            WaitForSingleObject(m_process.hProcess, kGuiTimeoutMs);
        }
        CloseHandle(m_process.hThread);
        CloseHandle(m_process.hProcess);
    }
}

bool CGuiProgram::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::string& workingFolder)
{
    std::string commandLine = CommandLine(program, args);
    // Without a working folder the program runs in its own: "C:\app\x.exe" gives "C:\app". The
    // program therefore has to be passed with its path.
    std::string folder = !workingFolder.empty() ? workingFolder : program.substr(0, program.find_last_of('\\'));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // The command line is handed over as a writable buffer, as the parameter type asks. On success
    // m_process owns both handles until the destructor closes them, so an object is meant for one
    // start.
    return CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                          &startup, &m_process) != 0;
}

std::vector<HWND> CGuiProgram::Windows() const
{
    return VisibleWindowsOf(m_process.dwProcessId);
}

// Looks at the visible windows again on each try, so it also finds a window that appears or gets
// its caption later. A null hwndOwner accepts any owner; a given one tells dialogs with the same
// caption apart. Returns nullptr after the timeout.
HWND CGuiProgram::WaitForWindow(const std::string& caption, HWND hwndOwner, DWORD timeoutMs) const
{
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND hWnd : Windows())
            {
                if (WindowText(hWnd) == caption && (hwndOwner == nullptr || GetWindow(hWnd, GW_OWNER) == hwndOwner))
                {
                    found = hWnd;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

HWND CGuiProgram::WaitForMainWindow(const std::string& caption, DWORD timeoutMs) const
{
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND hWnd : Windows())
            {
                // Here the window must have no owner, which rules out a dialog or message box that
                // bears the program's caption.
                if (GetWindow(hWnd, GW_OWNER) == nullptr && WindowText(hWnd) == caption)
                {
                    found = hWnd;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

bool CGuiProgram::WaitForIdle(DWORD timeoutMs) const
{
    // WaitForInputIdle returns 0 only once the program waits for input; a timeout and a failure
    // both count as false.
    return WaitForInputIdle(m_process.hProcess, timeoutMs) == 0;
}

// On a timeout the exit code is left untouched, so read it only after true.
bool CGuiProgram::WaitForExit(DWORD timeoutMs, DWORD* pdwExit)
{
    if (WaitForSingleObject(m_process.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    if (pdwExit != nullptr)
        GetExitCodeProcess(m_process.hProcess, pdwExit);
    return true;
}

bool CGuiProgram::IsRunning() const
{
    // A wait of 0 ms just asks for the state: a process that still runs is not signalled and gives
    // WAIT_TIMEOUT.
    return m_process.hProcess != nullptr && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
}

std::string WindowText(HWND hWnd)
{
    // The program may change the text between the two messages: a buffer with room to spare,
    // and a second read when the text filled it.
    for (size_t room = 512;; room *= 4)
    {
        LRESULT length = SendBounded(hWnd, WM_GETTEXTLENGTH, 0, 0);
        if (length < 0)
            return std::string();
        size_t size = static_cast<size_t>(length) + room;
        std::wstring text(size, L'\0');
        LRESULT copied = SendBounded(hWnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(&text[0]));
        if (copied < 0)
            return std::string();
        // A copy that fills the buffer may have been cut. With a length of 10 the buffer holds 522
        // characters; 521 copied ones and the terminator fill it, so the next round reads again
        // with 2048 to spare.
        if (static_cast<size_t>(copied) + 1 < size)
        {
            text.resize(static_cast<size_t>(copied));
            return FromWide(text);
        }
    }
}

std::string ControlText(HWND hDlg, int nId)
{
    return WindowText(GetDlgItem(hDlg, nId));
}

std::string WindowClass(HWND hWnd)
{
    char name[256] = {};
    GetClassNameA(hWnd, name, sizeof name);
    return name;
}

// A control that does not exist counts as disabled, too.
bool IsControlEnabled(HWND hDlg, int nId)
{
    return IsWindowEnabled(GetDlgItem(hDlg, nId)) != 0;
}

HWND FindChildOfClass(HWND hParent, const char* pszClass)
{
    ChildSearch search;
    EnumChildWindows(hParent, &CollectChild, reinterpret_cast<LPARAM>(&search));
    for (HWND hChild : search.found)
    {
        // Window class names ignore case in Windows, so the comparison does as well.
        if (_stricmp(WindowClass(hChild).c_str(), pszClass) == 0)
            return hChild;
    }
    return nullptr;
}

std::vector<std::string> ListBoxItems(HWND hDlg, int nId)
{
    std::vector<std::string> items;
    HWND hList = GetDlgItem(hDlg, nId);
    // A missing list box gives -1, the loop does not run and the result is empty, the same as for
    // an empty list.
    LRESULT count = SendBounded(hList, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
    {
        LRESULT length = SendBounded(hList, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (length < 0)
            length = 0;
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        LRESULT copied = SendBounded(hList, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&text[0]));
        // Cuts the text to what was really copied. An item that could not be read stays in the
        // result as an empty text, so the indices still match those of the box.
        text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
        items.push_back(FromWide(text));
    }
    return items;
}

void SelectListBoxItems(HWND hDlg, int nId, const std::vector<int>& indices)
{
    HWND hList = GetDlgItem(hDlg, nId);
    // Index -1 addresses all items, so the earlier selection is cleared first. LB_SETSEL works
    // only on list boxes with multiple selection.
    SendBounded(hList, LB_SETSEL, FALSE, -1);
    for (int index : indices)
        SendBounded(hList, LB_SETSEL, TRUE, index);
}

void PressButton(HWND hDlg, int nId)
{
    HWND hButton = GetDlgItem(hDlg, nId);
    // A failed ASSERT leaves only this function: the test is marked as failed, but the caller goes
    // on without the button having been pressed.
    ASSERT_NE(hButton, nullptr) << "no control " << nId;
    ASSERT_TRUE(IsWindowVisible(hButton)) << "button " << nId << " (" << WindowText(hButton) << ") is hidden";
    ASSERT_TRUE(IsWindowEnabled(hButton)) << "button " << nId << " (" << WindowText(hButton) << ") is disabled";
    // Posted rather than sent, because the handler may open a modal dialog and would not return
    // until that is closed.
    PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED), reinterpret_cast<LPARAM>(hButton));
}

void SendCommand(HWND hWnd, UINT nCommand)
{
    PostMessageW(hWnd, WM_COMMAND, MAKEWPARAM(nCommand, 0), 0);
}

void SendSystemCommand(HWND hWnd, UINT nCommand)
{
    PostMessageW(hWnd, WM_SYSCOMMAND, nCommand, 0);
}

std::string MessageBoxText(HWND hBox)
{
    ChildSearch search;
    EnumChildWindows(hBox, &CollectChild, reinterpret_cast<LPARAM>(&search));
    for (HWND hChild : search.found)
    {
        if (_stricmp(WindowClass(hChild).c_str(), "Static") != 0)
            continue;
        // The icon of a message box is a Static control as well; it is passed over so that the
        // text is found. The style's type bits are masked out first, as other flags share the
        // value.
        if ((GetWindowLongA(hChild, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            continue;
        std::string text = WindowText(hChild);
        if (!text.empty())
            return text;
    }
    return std::string();
}

// Posts the button's command without the checks of PressButton and does not wait for the box to
// close.
void AnswerWith(HWND hBox, int nButton)
{
    PostMessageW(hBox, WM_COMMAND, MAKEWPARAM(nButton, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(hBox, nButton)));
}

// Copies the pixels from the screen and not from the window, so whatever covers the window is in
// the picture too.
bool SaveScreenshot(HWND hWnd, const std::string& pngPath)
{
    RECT rect;
    if (!GetWindowRect(hWnd, &rect))
        return false;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pBits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok)
    {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The bitmap must be selected out again before DeleteObject, which fails for one still
        // selected in a device context.
        ok = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
        SelectObject(memory, old);
    }
    std::vector<unsigned char> rgb;
    if (ok)
    {
        // GDI may hold drawing calls back in a batch; the flush makes sure the copy is in memory
        // before the pixels are read directly.
        GdiFlush();
        const auto* pixels = static_cast<const unsigned char*>(pBits);
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        // A pixel has four bytes in the order blue, green, red, unused, and PNG wants red, green,
        // blue. At 32 bits the rows need no padding, so one running index covers the image.
        for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i)
        {
            rgb[i * 3] = pixels[i * 4 + 2];
            rgb[i * 3 + 1] = pixels[i * 4 + 1];
            rgb[i * 3 + 2] = pixels[i * 4];
        }
    }
    if (bitmap != nullptr)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok && SavePng(rgb, width, height, pngPath);
}

bool SavePng(const std::vector<unsigned char>& rgb, int width, int height, const std::string& pngPath)
{
    // Binary mode, since text mode would write an extra byte before every 0x0A in the data.
    FILE* pFile = std::fopen(pngPath.c_str(), "wb");
    if (pFile == nullptr)
        return false;
    bool ok = false;
    WritePng(pFile, rgb, width, height, ok);
    std::fclose(pFile);
    return ok;
}

namespace VorlundSettings
{
const char kDefaultsKey[] = "SOFTWARE\\Halvern\\Vorlund\\Defaults";
const char kProgramInfoKey[] = "SOFTWARE\\Halvern\\Vorlund\\Program Info";

namespace
{
// RegGetValue names the view with a flag of its own.
constexpr DWORD kGetValueView = kProgramRegistryView == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : 0;
} // namespace

// Every key and value here is in the program's registry view, the one both editions share.
void Clear()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvern", 0, KEY_ALL_ACCESS | kProgramRegistryView, &hKey) !=
        ERROR_SUCCESS)
        return;
    // Removes the key with everything below it. A missing parent key has already ended the
    // function, as there is nothing to clear.
    RegDeleteTreeA(hKey, "Vorlund");
    RegCloseKey(hKey);
}

// Creates the key when it is missing and opens it otherwise, so it works right after Clear. It
// needs write access to HKEY_LOCAL_MACHINE.
void SetDword(const char* pszName, DWORD value)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDefaultsKey, 0, nullptr, 0, KEY_ALL_ACCESS | kProgramRegistryView,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(hKey);
}

void SetString(const char* pszName, const std::string& value)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDefaultsKey, 0, nullptr, 0, KEY_ALL_ACCESS | kProgramRegistryView,
                              nullptr, &hKey, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(hKey);
}

void SetFileTypes(DWORD mask)
{
    // The two values belong together: as EnabledTypesOf shows, a cleared bit counts as "off" only
    // for a type the known mask contains. 0x7FF marks the eleven low bits as known.
    SetDword("File Format Mask", mask);
    SetDword("Known File Formats", 0x7FF);
}

bool GetDword(const char* pszName, DWORD& value)
{
    DWORD bytes = sizeof value;
    DWORD type = 0;
    // The flag admits only a REG_DWORD, so a value of another type gives false, like a missing
    // one.
    return RegGetValueA(HKEY_LOCAL_MACHINE, kDefaultsKey, pszName, RRF_RT_REG_DWORD | kGetValueView, &type, &value,
                        &bytes) == ERROR_SUCCESS;
}

bool GetString(const char* pszKey, const char* pszName, std::string& value)
{
    char buffer[1024] = {};
    DWORD bytes = sizeof buffer;
    // A text that does not fit into the 1024 bytes with its terminator is an error, not a cut
    // result, and value then keeps its old content. RegGetValue makes sure the text is terminated.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, pszKey, pszName, RRF_RT_REG_SZ | kGetValueView, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS)
        return false;
    value = buffer;
    return true;
}
} // namespace VorlundSettings

std::string VorlundExe()
{
    return ProgramFolder() + "\\Vorlund.exe";
}
