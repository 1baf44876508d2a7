// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the tests that need real Win32: running a program as a user runs it, lock counts
// of global memory, path lists, and the Unix side of a path under Wine.
#pragma once

#include "tests/TestSupport.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// What a program run gave: its exit code and everything it wrote to its two output streams.
struct CProcessOutcome
{
    DWORD dwExit = 0;
    std::string strOut;
    std::string strErr;
};

// Starts program with args (each quoted as the C run time parses them) in folder, with the
// standard streams on files and a null input, and waits for it.
// The command line that starts the program with these arguments, each quoted so that the C run
// time's parser reads it back as given.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

CProcessOutcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

// The lines of a program's output, each without its line end (LF or CR LF); text after the
// last line end is no line.
std::vector<std::string> Lines(const std::string& text);

// The visible top-level windows of a process, top first; with pszClass, only those of that
// window class ("#32770": dialogs and message boxes).
std::vector<HWND> VisibleWindowsOf(DWORD processId, const char* pszClass = nullptr);

// The folder of the running test program, where the build puts Kelvash.dll and Ferrow.exe too.
std::string ProgramFolder();

// Copies a file; false when it did not happen.
bool CopyInto(const std::string& from, const std::string& to);

// A path list block of the paths, owned by the caller's CGlobalBlock.
CGlobalBlock MakePathList(const std::vector<std::string>& paths);

// The Unix path behind a Windows path under Wine; empty when not running under Wine.
std::string UnixPathOf(const std::string& windowsPath);

// Checks the version block of a module file: version 1.0.1.0 (the validation library's) fixed
// and in the string table, the file type, and the other entries of the string table.
void ExpectVersionBlock(const std::string& path, DWORD fileType,
                        const std::vector<std::pair<std::string, std::string>>& strings);

// A symbolic link at link to the folder target, made as the system makes one: under Wine a
// Unix link (Wine's folder links are its file system's), on Windows CreateSymbolicLinkA. False
// when it could not be made. RemoveFolderLink takes the link away, never what it points to.
bool MakeFolderLink(const std::string& link, const std::string& target);
void RemoveFolderLink(const std::string& link);
// Reads a whole file as text; empty when it does not exist.
std::string ReadText(const std::string& path);
