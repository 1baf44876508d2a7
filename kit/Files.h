// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-file reads and writes and folders, for the tests and the tools.
#pragma once

#include "kit/Bytes.h"

#include <string>

#ifdef _WIN32
const char kPathSeparatorText[] = "\\";
#else
const char kPathSeparatorText[] = "/";
#endif

bool WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path); // empty when the file does not open
bool FileExists(const std::string& path);
bool MakeFolder(const std::string& path); // false when it exists already or cannot be made

// A new empty file of a unique name in the system's temporary folder, removed with its owner;
// for the writers of libraries that write only to a named file. The path is empty when no file
// could be made.
class CScratchFile
{
public:
    CScratchFile();
    ~CScratchFile();
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};
