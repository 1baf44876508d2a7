// The list file with which the shell extension hands a selection over: ANSI text, one full path
// a line, every line (the last one too) ended by LF or CR LF.
#pragma once

#include <functional>
#include <string>

// Longest entry a line can hold: it is read with its line end into a 260-byte buffer.
constexpr size_t kListFileMaxEntry = 258;

// Reads the file once, line by line, and calls onFolder for a line naming an existing folder and
// onEntry for any other non-empty line. A last line without its line end is not read, nor is a
// line too long for the buffer (none of its pieces is taken for a path). Returns false when the
// file cannot be opened.
bool ReadListFile(const char* pszPath, const std::function<void(const std::string&)>& onFolder,
                  const std::function<void(const std::string&)>& onEntry);
