// SPDX-License-Identifier: GPL-3.0-or-later
// The reason lists, the CSV of a list and the message about files that could not be read or
// checked.
#include "app/ListReport.h"

#include <cstdio>

#include "app/FileListBox.h"
#include "app/MoveResult.h"
#include "common/CodePage.h"
#include "common/PathText.h"
#include "common/FileHandle.h"
#include "framework/FileDialog.h"
#include "framework/ListBox.h"
#include "framework/WinApp.h"
#include "include/Kelvash.h"

namespace
{
// The largest share of the list's width that the paths take; the reasons take the rest.
constexpr int kPathColumnPercent = 60;
constexpr int kColumnGap = 8;

// The path as wide text, for drawing names in any script.
std::wstring WideOf(const std::string& text)
{
    std::wstring wide;
    if (!CodePageToWide(text, CP_ACP, wide))
        wide.assign(text.begin(), text.end());
    return wide;
}

const char* ReasonOf(int code)
{
    return code >= 0 ? KelvashGetErrorText(code) : "";
}

// The codes of a file that was not judged: the system refused to open it, or its read could not
// be done within its memory budget or its deadline. Such a file is not among the invalid ones.
bool IsNotChecked(int code)
{
    return code == READ_ERR_ACCESS || code == READ_ERR_OVER_BUDGET || code == READ_ERR_OVER_TIME;
}

bool IsInvalid(int code)
{
    return code != READ_OK && !IsNotChecked(code);
}

// A field as CSV has it: quoted, with its quotes doubled, when it holds a separator, a quote or
// a line break.
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The path in UTF-8: the program's paths are in its code page (UTF-8 itself where the manifest
// is honoured); a text that does not convert stays as it was.
std::string Utf8Of(const std::string& text)
{
    std::string utf8;
    return ConvertCodePage(text, CP_ACP, CP_UTF8, utf8) ? utf8 : text;
}

// The file type as the library chooses the decoder: the name's extension, in capitals.
std::string FileTypeOf(const std::string& path)
{
    const char* begin = path.c_str();
    const char* end = begin + path.size();
    const char* slash = FindLastChar(begin, end, '\\');
    const char* name = slash != nullptr ? slash + 1 : begin;
    const char* dot = FindLastChar(name, end, '.');
    if (dot == nullptr)
        return std::string();
    std::string type(dot + 1, end);
    for (char& c : type)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return type;
}

// Size and local last-modified time; empty texts for a file that is gone.
void SizeAndTime(const std::string& path, std::string& size, std::string& modified)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return;
    unsigned long long bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    size = std::to_string(bytes);
    FILETIME local;
    SYSTEMTIME time;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &time))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    modified = text;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, DWORD& error)
{
    CFileHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
    {
        error = GetLastError();
        return false;
    }
    return true;
}
} // namespace

bool SplitRunCodes(const std::vector<std::string>& listPaths, const std::vector<int>& codes,
                   std::vector<int>& invalidCodes, std::vector<CListEntry>& notChecked)
{
    invalidCodes.clear();
    notChecked.clear();
    if (codes.size() != listPaths.size())
        return false;
    for (size_t i = 0; i < codes.size(); ++i)
    {
        if (IsNotChecked(codes[i]))
            notChecked.push_back({listPaths[i], codes[i]});
        else if (IsInvalid(codes[i]))
            invalidCodes.push_back(codes[i]);
    }
    return true;
}

std::string ListAsCsv(const std::vector<CListEntry>& entries)
{
    std::string csv = "\xEF\xBB\xBF"; // the byte-order mark by which spreadsheets know UTF-8
    csv += "Path,File Type,Error Code,Reason,Size (bytes),Last Modified\r\n";
    for (const CListEntry& entry : entries)
    {
        std::string size;
        std::string modified;
        SizeAndTime(entry.strPath, size, modified);
        csv += CsvField(Utf8Of(entry.strPath)) + "," + CsvField(Utf8Of(FileTypeOf(entry.strPath))) + "," +
               (entry.nCode >= 0 ? std::to_string(entry.nCode) : std::string()) + "," +
               CsvField(ReasonOf(entry.nCode)) + "," + size + "," + modified + "\r\n";
    }
    return csv;
}

void SaveListAs(HWND hwndOwner, const std::vector<CListEntry>& entries)
{
    CFileDialog dialog(FALSE, "csv", "Invalid files.csv", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                       "CSV files (*.csv)|*.csv|All files (*.*)|*.*||", hwndOwner);
    dialog.m_ofn.lpstrTitle = "Save List";
    if (dialog.DoModal() != IDOK)
        return;
    bool complete = true;
    std::vector<std::string> chosen = dialog.GetPathNames(complete);
    if (chosen.empty())
        return;
    DWORD error = ERROR_SUCCESS;
    if (!WriteWholeFile(chosen.front(), ListAsCsv(entries), error))
    {
        std::string text = "The list could not be saved to " + chosen.front() + ":\n" + SystemErrorText(error);
        AppMessageBox(text.c_str(), MB_OK | MB_ICONWARNING);
    }
}

std::string NotReadMessage(const std::vector<CListEntry>& notChecked)
{
    std::vector<const CListEntry*> refused;
    std::vector<const CListEntry*> unjudged;
    for (const CListEntry& entry : notChecked)
        (entry.nCode == READ_ERR_ACCESS ? refused : unjudged).push_back(&entry);
    std::string text;
    // Each part names its first kNotReadShown files with their reasons, then counts the rest.
    auto addFiles = [&text](const std::vector<const CListEntry*>& entries, auto reasonOf) {
        for (size_t i = 0; i < entries.size() && i < kNotReadShown; ++i)
            text += "\n" + entries[i]->strPath + "\n    " + reasonOf(*entries[i]);
        if (entries.size() > kNotReadShown)
            text += "\n\n... and " + std::to_string(entries.size() - kNotReadShown) + " more";
    };
    if (!refused.empty())
    {
        size_t count = refused.size();
        text += std::to_string(count) +
                (count == 1 ? " file could not be read, so it was not checked. It stays on the scan list; "
                              "scan it again when it is free:\n"
                            : " files could not be read, so they were not checked. They stay on the scan "
                              "list; scan them again when they are free:\n");
        addFiles(refused, [](const CListEntry& entry) {
            // The system's own reason, asked again now; the library's text when the file opens by now.
            CFileHandle file(CreateFileA(entry.strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            return std::string(file ? KelvashGetErrorText(entry.nCode) : SystemErrorText(GetLastError()));
        });
    }
    if (!unjudged.empty())
    {
        size_t count = unjudged.size();
        if (!text.empty())
            text += "\n\n";
        text += std::to_string(count) +
                (count == 1 ? " file could not be checked within the memory or the time a check may take. It "
                              "stays on the scan list:\n"
                            : " files could not be checked within the memory or the time a check may take. They "
                              "stay on the scan list:\n");
        addFiles(unjudged, [](const CListEntry& entry) { return std::string(KelvashGetErrorText(entry.nCode)); });
    }
    return text;
}

template <class TBase> void CReasonList<TBase>::AttachControl(HWND hWnd)
{
    this->SubclassWindow(hWnd); // for the drawing its dialog forwards
    // The dialog measured the items while it created the control, before this wrapper existed.
    this->SendMessage(LB_SETITEMHEIGHT, 0, MAKELPARAM(this->GetFontLineHeight() + 2, 0));
}

template <class TBase> int CReasonList<TBase>::AddFile(const char* pszPath, int code) const
{
    int index = this->AddString(pszPath);
    if (index >= 0)
        this->SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(code));
    int width = this->GetFontTextWidth(WideOf(pszPath));
    if (width > m_nWidestPath)
        m_nWidestPath = width;
    return index;
}

template <class TBase> int CReasonList<TBase>::CodeAt(int index) const
{
    LRESULT data = this->SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index));
    return data == LB_ERR ? -1 : static_cast<int>(data);
}

template <class TBase> std::vector<CListEntry> CReasonList<TBase>::Entries() const
{
    std::vector<CListEntry> entries;
    for (int i = 0; i < this->GetCount(); ++i)
        entries.push_back({this->GetText(i), CodeAt(i)});
    return entries;
}

template <class TBase> bool CReasonList<TBase>::OnMeasureItem(MEASUREITEMSTRUCT& measure)
{
    measure.itemHeight = static_cast<UINT>(this->GetFontLineHeight() + 2);
    return true;
}

template <class TBase> bool CReasonList<TBase>::OnDrawItem(const DRAWITEMSTRUCT& draw)
{
    if (draw.itemID == static_cast<UINT>(-1))
    {
        if (draw.itemState & ODS_FOCUS)
            ::DrawFocusRect(draw.hDC, &draw.rcItem);
        return true;
    }
    bool selected = (draw.itemState & ODS_SELECTED) != 0;
    ::FillRect(draw.hDC, &draw.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    ::SetBkMode(draw.hDC, TRANSPARENT);
    ::SetTextColor(draw.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    int index = static_cast<int>(draw.itemID);
    std::wstring path = WideOf(this->GetText(index));
    RECT pathArea = draw.rcItem;
    pathArea.left += 2;
    int widest = pathArea.left + m_nWidestPath;
    int share = draw.rcItem.left + (draw.rcItem.right - draw.rcItem.left) * kPathColumnPercent / 100;
    pathArea.right = widest < share ? widest : share;
    // The start of the path and the file's name stay; the middle gives way to "...".
    ::DrawTextW(draw.hDC, path.c_str(), static_cast<int>(path.size()), &pathArea,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_PATH_ELLIPSIS);
    RECT reasonArea = draw.rcItem;
    reasonArea.left = pathArea.right + kColumnGap;
    reasonArea.right -= 2;
    const char* reason = ReasonOf(CodeAt(index));
    ::DrawTextA(draw.hDC, reason, -1, &reasonArea, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (draw.itemState & ODS_FOCUS)
        ::DrawFocusRect(draw.hDC, &draw.rcItem);
    return true;
}

template class CReasonList<CListBox>;
template class CReasonList<CFileListBox>;
