// SPDX-License-Identifier: GPL-3.0-or-later
// The console validator's behaviour that holds on every platform, shared by the native and the
// Windows suites: which arguments give which exit code and texts, and its help text. Each suite
// runs the program its own way; the texts end lines with the platform's line end.
#pragma once

#include "kit/BmpBuilder.h"
#include "tests/TestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

struct FerrowCase
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string err; // nothing is ever written to the standard output for these
};

// The cases, over files written into folder; newline is "\n" or "\r\n".
inline std::vector<FerrowCase> FerrowCases(const CTempFolder& folder, const std::string& newline)
{
    std::string good = folder.Write("good.bmp", BmpBuilder().Size(3, 3).Build());
    std::string spaced = folder.Write("my pictures/good.BMP", BmpBuilder().Build());
    std::string damaged = folder.Write("damaged.bmp", Truncate(BmpBuilder().Size(3, 3).Build(), 60));
    std::string notJpeg = folder.Write("bad.JPG", Bytes{'n', 'o', 't'});
    std::string notJfif = folder.Write("bad.Jfif", Bytes{'n', 'o', 't'});
    std::string text = folder.Write("notes.txt", Bytes{'h', 'i'});
    std::string missing = folder.File("missing.bmp");
    std::string noDot = folder.File("plainfolder");
    EXPECT_TRUE(MakeFolder(noDot));
    const std::string usage = "Usage : FERROW inFile" + newline;
    return {
        {"no argument", {}, 0, usage},
        {"two arguments", {good, good}, 0, usage},
        {"valid file", {good}, 0, ""},
        {"valid file in a folder with a blank", {spaced}, 0, ""},
        {"damaged BMP", {damaged}, 1, ""},
        {"damaged JPG", {notJpeg}, 1, ""},
        {"damaged JPEG under a long name", {notJfif}, 1, ""},
        {"no decoder for the extension", {text}, 0, ""},
        {"folder without a dot", {noDot}, 0, ""},
        {"missing file", {missing}, 1, "Ferrow : File not found : " + missing + newline},
        {"/H is a path", {"/H"}, 1, "Ferrow : File not found : /H" + newline},
        {"-h is a path", {"-h"}, 1, "Ferrow : File not found : -h" + newline},
    };
}

// What /h gives: its four lines of help on the standard output, and exit code 0.
inline void ExpectFerrowHelp(int exitCode, const std::string& out, const std::string& err, const std::string& newline)
{
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(out.rfind("FERRow 1.0" + newline, 0), 0u) << out;
    const std::string tail = "Usage : FERROW inFile" + newline + "ERRORLEVEL is 0 if file is valid else 1" + newline;
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
}
