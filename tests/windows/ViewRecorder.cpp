// SPDX-License-Identifier: GPL-3.0-or-later
// view_recorder: the program a test file type is associated with in the View files tests:
// appends the path it was asked to open to the log named by its first argument.
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    FILE* pLog = std::fopen(argv[1], "a");
    if (pLog == nullptr)
        return 1;
    std::fprintf(pLog, "%s\n", argv[2]);
    std::fclose(pLog);
    return 0;
}
