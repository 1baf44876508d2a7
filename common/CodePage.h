// SPDX-License-Identifier: GPL-3.0-or-later
// Text in the system's code page and in this process's own, which the programs' manifest makes
// UTF-8: the list file's writer (the shell extension, inside the shell) and its reader (the GUI
// program) meet through these. Windows only.
#pragma once

#include <windows.h>

#include <string>

// The system's ANSI code page: the one of the shell and of every program without the manifest.
// This process's own (GetACP) may differ from it.
UINT SystemCodePage();

// The wide text in the code page (CP_ACP: this process's); false when a character has no exact
// form there. A best-fit look-alike ('a' for 'ā') is never taken, since it may name another file.
bool WideToCodePage(const std::wstring& wide, UINT codePage, std::string& text);

// The text of a code page (CP_ACP: this process's) as wide text; false when it is not valid
// there.
bool CodePageToWide(const std::string& text, UINT codePage, std::wstring& wide);

// The text of one code page in another (CP_ACP: this process's); false when it is not valid in
// the first or a character has no exact form in the second. Unchanged when the two are the same.
bool ConvertCodePage(const std::string& text, UINT from, UINT to, std::string& converted);
