// SPDX-License-Identifier: GPL-3.0-or-later
// A process of its own for one KelvashRemoveFiles call to the Recycle Bin, for the tests of a
// trash that a process looks up only once: recycles the files named by the arguments and
// prints the call's result.
#include "include/Kelvash.h"
#include "common/GlobalMemory.h"
#include "common/PathList.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    std::vector<std::string> paths(argv + 1, argv + argc);
    CGlobalBlock list(CreatePathList(paths));
    if (list.Get() == nullptr)
        return 2;
    std::printf("%d", KelvashRemoveFiles(list.Get(), TRUE, nullptr));
    return 0;
}
