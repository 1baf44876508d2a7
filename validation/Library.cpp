// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped library's own module: everything it exports lives in kelvash_core. Loading it
// does one thing beyond the run time's default initialisation: it reads three environment
// variables, so that scripts and batch files get their settings without a new argument.
// KELVASH_STRICT=1 turns the strict check on; KELVASH_THREADS=N (decimal digits) sets the
// thread count of batch runs and KELVASH_READ_BUDGET=N (decimal digits, MiB) the memory budget of
// each of their reads.
#include "include/Kelvash.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr char kStrictVariable[] = "KELVASH_STRICT";
constexpr char kThreadsVariable[] = "KELVASH_THREADS";
constexpr char kReadBudgetVariable[] = "KELVASH_READ_BUDGET";

// The variable's value if it is set and shorter than `size`, else false.
bool ReadVariable(const char* name, char* value, size_t size)
{
#ifdef _WIN32
    // The length without the NUL when the value fits, else the size needed.
    DWORD length = GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
    return length > 0 && length < size;
#else
    const char* text = std::getenv(name);
    if (text == nullptr || std::strlen(text) >= size)
        return false;
    std::strcpy(value, text);
    return true;
#endif
}

// The variable's value as a number: up to seven decimal digits (no sign, no space), which an
// int holds; anything else is no number, and the setting stays as it is.
bool ReadNumber(const char* name, int& number)
{
    char value[8] = {};
    if (!ReadVariable(name, value, sizeof value) || value[0] == '\0' ||
        std::strspn(value, "0123456789") != std::strlen(value))
        return false;
    number = std::atoi(value);
    return true;
}

void ApplyEnvironment()
{
    char value[8] = {};
    if (ReadVariable(kStrictVariable, value, sizeof value) && std::strcmp(value, "1") == 0)
        KelvashSetStrictCheck(1);
    int number = 0;
    if (ReadNumber(kThreadsVariable, number))
        KelvashSetThreadCount(number);
    if (ReadNumber(kReadBudgetVariable, number))
        KelvashSetReadBudget(number);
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
