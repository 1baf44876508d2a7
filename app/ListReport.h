// SPDX-License-Identifier: GPL-3.0-or-later
// Why each file of a run is where it is: the file lists of the report and review dialogs that
// show each file's reason beside it, the list saved as CSV for spreadsheet programs, and the
// message naming the files that could not be read.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One file of a list and the library's code for it.
struct CListEntry
{
    std::string strPath;
    int nCode;
};

// The codes a run gave the paths of its list (KelvashGetInvalidCodes of its record), split as
// the program uses them: the codes of the invalid files in the order of the invalid list, and
// the files the system refused to open. False when the library kept no codes.
bool SplitRunCodes(const std::vector<std::string>& listPaths, const std::vector<int>& codes,
                   std::vector<int>& invalidCodes, std::vector<CListEntry>& refused);

// The list as CSV: UTF-8 with a byte-order mark, lines ending in CR LF, a header line, then
// one line a file: path, file type (its extension in capitals), error code, reason, size in
// bytes and last-modified time (local, "YYYY-MM-DD HH:MM:SS"; both empty for a file that is
// gone). Fields with a comma, a quote or a line break are quoted.
std::string ListAsCsv(const std::vector<CListEntry>& entries);
// Asks for a file name (owned by hwndOwner) and writes the CSV there; a failure is shown.
void SaveListAs(HWND hwndOwner, const std::vector<CListEntry>& entries);

// How many files the message about unread files names before it only counts the rest.
constexpr size_t kNotReadShown = 12;
// The message after a scan that could not read some files; empty when it read every one.
std::string NotReadMessage(const std::vector<CListEntry>& refused);

// A list box of files that draws each entry's reason beside its path: the entry's text is the
// path, its item data the code (-1: none known). Owner-drawn with strings, fixed height.
template <class TBase> class CReasonList : public TBase
{
public:
    void AttachControl(HWND hWnd) override;
    // Adds the path (the list may sort it) with its code; the entry's index.
    int AddFile(const char* pszPath, int code) const;
    int CodeAt(int index) const;
    // Every entry in list order, with its code.
    std::vector<CListEntry> Entries() const;

protected:
    bool OnMeasureItem(MEASUREITEMSTRUCT& measure) override;
    bool OnDrawItem(const DRAWITEMSTRUCT& draw) override;

private:
    // The widest path added so far, in pixels: the reasons start after it while it leaves them
    // room.
    mutable int m_nWidestPath = 0;
};
