// SPDX-License-Identifier: GPL-3.0-or-later
// Why each file of a run is where it is: the file lists of the report and review dialogs that
// show each file's reason beside it, the list saved as CSV for spreadsheet programs, and the
// message naming the files that could not be read or checked.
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
// the files that were not checked, in list order: those the system refused to open
// (READ_ERR_ACCESS) and those whose read could not be done within its memory budget or its
// deadline (READ_ERR_OVER_BUDGET, READ_ERR_OVER_TIME). False when the library kept no codes.
bool SplitRunCodes(const std::vector<std::string>& listPaths, const std::vector<int>& codes,
                   std::vector<int>& invalidCodes, std::vector<CListEntry>& notChecked);

// The list as CSV: UTF-8 with a byte-order mark, lines ending in CR LF, a header line, then
// one line a file: path, file type (its extension in capitals), error code, reason, size in
// bytes and last-modified time (local, "YYYY-MM-DD HH:MM:SS"; both empty for a file that is
// gone). Fields with a comma, a quote or a line break are quoted.
std::string ListAsCsv(const std::vector<CListEntry>& entries);
// Asks for a file name (owned by hwndOwner) and writes the CSV there; a failure is shown.
void SaveListAs(HWND hwndOwner, const std::vector<CListEntry>& entries);

// How many files each part of the message about files not checked names before it only counts
// the rest.
constexpr size_t kNotReadShown = 12;
// The message after a scan that did not check some files (SplitRunCodes): first those the system
// refused to open, with the system's reason; then those that could not be checked within the
// read's limits, with the library's text for their code. Empty when every file was checked.
std::string NotReadMessage(const std::vector<CListEntry>& notChecked);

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
