// SPDX-License-Identifier: GPL-3.0-or-later
// Native module loading over dlopen, with Win32's search order for a bare file name: the
// program's own folder first, then the system's search path.
#include "platform/windows.h"

#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace
{
// Returns the folder with its trailing slash, so a name can be appended directly: "/opt/app/tool"
// gives "/opt/app/". An unreadable link gives an empty string, and LoadLibraryA then skips this
// step.
std::string ProgramFolder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    // readlink writes no terminating NUL, so the string is built from the returned length.
    std::string folder(path, static_cast<size_t>(length));
    return folder.substr(0, folder.find_last_of('/') + 1);
}
} // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    if (lpLibFileName == nullptr || *lpLibFileName == '\0')
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* module = nullptr;
    if (std::strchr(lpLibFileName, '/') == nullptr)
    {
        std::string folder = ProgramFolder();
        if (!folder.empty())
            module = dlopen((folder + lpLibFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Reached for names with a slash, and also when the copy in the program's folder is absent or
    // fails to load.
    if (module == nullptr)
        module = dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return static_cast<HMODULE>(module);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    void* symbol = hModule != nullptr ? dlsym(hModule, lpProcName) : nullptr;
    if (symbol == nullptr)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    // dlclose reports success as 0, the reverse of BOOL.
    return hLibModule != nullptr && dlclose(hLibModule) == 0;
}
