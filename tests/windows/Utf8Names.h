// SPDX-License-Identifier: GPL-3.0-or-later
// Names in scripts outside the Western code page, for the tests that run in a process whose
// ANSI code page is UTF-8 (built with the programs' manifest, run with LC_ALL=C.UTF-8).
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <string>

#include "common/CodePage.h"

struct ScriptName
{
    const char* script;
    const char* text; // UTF-8
};

// Five scripts, and Latin with characters beyond the Basic Multilingual Plane, which take four
// bytes in UTF-8 and two UTF-16 units (a surrogate pair).
inline const std::array<ScriptName, 6> kScriptNames = {{
    {"Cyrillic", "фото"},
    {"Han", "写真"},
    {"Greek", "φωτογραφία"},
    {"Arabic", "صورة"},
    {"Devanagari", "चित्र"},
    {"Latin and emoji", "café ☕🌄"},
}};

// This process speaks UTF-8, and the system does not (the names do not fit its code page, which
// the manifest does not change).
inline ::testing::AssertionResult CheckUtf8Process()
{
    if (GetACP() != CP_UTF8)
        return ::testing::AssertionFailure() << "needs UTF-8 as the ANSI code page; have " << GetACP()
                                             << " (the test program carries the manifest; under Wine run with "
                                                "LC_ALL=C.UTF-8)";
    if (SystemCodePage() == CP_UTF8)
        return ::testing::AssertionFailure() << "needs a system code page other than UTF-8";
    return ::testing::AssertionSuccess();
}
