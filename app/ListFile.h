// SPDX-License-Identifier: GPL-3.0-or-later
// The list file with which the shell extension hands a selection over: one full path a line,
// every line (the last one too) ended by LF or CR LF; text in the system's code page, or UTF-8
// when the file starts with a byte-order mark.
#pragma once

#include <functional>
#include <string>

// Longest entry a line can hold, in characters: a line in the system's code page is read with
// its line end into a 260-byte buffer.
constexpr size_t kListFileMaxEntry = 258;

// Reads the file once, line by line, and calls onFolder for a line naming an existing folder and
// onEntry for any other non-empty line, each in this program's code page. A last line without
// its line end is not read, nor is a line too long for the buffer (none of its pieces is taken
// for a path), nor one with a character this program's code page does not have. Returns false
// when the file cannot be opened.
bool ReadListFile(const char* pszPath, const std::function<void(const std::string&)>& onFolder,
                  const std::function<void(const std::string&)>& onEntry);
