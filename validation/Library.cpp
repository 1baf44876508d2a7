// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped library's own module: everything it exports lives in kelvash_core. Loading it
// does one thing beyond the run time's default initialisation: the environment variable
// KELVASH_STRICT=1 turns the strict check on, so that scripts and batch files get it without a
// new argument.
#include "include/Kelvash.h"

#ifndef _WIN32
#include <cstdlib>
#endif

namespace
{
constexpr char kStrictVariable[] = "KELVASH_STRICT";

void ApplyEnvironment()
{
#ifdef _WIN32
    char value[2] = {};
    // The length without the NUL when the value fits (one character), else the size needed.
    bool on = GetEnvironmentVariableA(kStrictVariable, value, sizeof value) == 1 && value[0] == '1';
#else
    const char* value = std::getenv(kStrictVariable);
    bool on = value != nullptr && value[0] == '1' && value[1] == '\0';
#endif
    if (on)
        KelvashSetStrictCheck(1);
}
} // namespace

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        ApplyEnvironment(); // reads the process's environment only: safe under the loader lock
    return TRUE;
}
#else
__attribute__((constructor)) static void ReadEnvironmentAtLoad()
{
    ApplyEnvironment();
}
#endif
