// SPDX-License-Identifier: GPL-3.0-or-later
// A DLL under the validation library's file name that lacks its exports, for Ferrow.exe's tests.
extern "C" __declspec(dllexport) int KelvashSomethingElse(const char*)
{
    return 1;
}
