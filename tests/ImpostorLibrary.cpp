// SPDX-License-Identifier: GPL-3.0-or-later
// A library under the validation library's file name that lacks its exports, for the console
// validator's tests.
extern "C" __attribute__((visibility("default"))) int KelvashSomethingElse(const char*)
{
    return 1;
}
