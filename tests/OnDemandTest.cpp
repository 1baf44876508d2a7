// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped native library's image libraries, loaded on first use (validation/*OnDemand.cpp),
// seen from a program that loads libkelvash.so (tests/LibraryProbe.cpp): a load that fails is
// tried again on a later file, and what the libraries throw or cannot allocate ends a read with
// the memory code instead of ending the process.
#include "kit/CodecImages.h"
#include "kit/DngBuilder.h"
#include "kit/LibraryImages.h"
#include "tests/TestSupport.h"

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace
{
struct ProbeRun
{
    int nExit; // -1 when the probe ended by a signal
    std::string strOut;
};

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ProbeRun RunProbe(const std::vector<std::string>& args)
{
    CTempFolder capture;
    std::string command = "timeout -k 5 120 " + Quote(LIBRARY_PROBE_PATH) + " " + Quote(KELVASH_LIBRARY_PATH);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    command += " >" + Quote(capture.File("out")) + " 2>/dev/null </dev/null";
    int status = std::system(command.c_str());
    Bytes out = ReadFileBytes(capture.File("out"));
    return ProbeRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(out.begin(), out.end())};
}

// The code the probe printed for each file, in order ("path: code" lines).
std::vector<int> PrintedCodes(const std::string& out)
{
    std::vector<int> codes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        size_t colon = line.rfind(": ");
        if (colon != std::string::npos)
            codes.push_back(std::atoi(line.c_str() + colon + 2));
    }
    return codes;
}
} // namespace

TEST(OnDemand, ALibraryThatFailedToLoadLoadsForALaterFile)
{
    // One good file for each library loaded on first use. The probe checks each while no
    // descriptor can be opened for the library (it is invalid then, but may not stay so), then
    // all of them on four threads at once: every one is valid.
    CTempFolder folder;
    TiffPage page;
    page.value = [](uint32_t x, uint32_t y, int sample) {
        return (x * 40 + y * 70 + static_cast<uint32_t>(sample)) & 0xFF;
    };
    HeifImage avif;
    avif.codec = HeifCodec::Av1;
    const std::vector<std::string> files = {
        folder.Write("good.tif", WriteTiff({page})),
        folder.Write("good.webp", WriteWebp(WebpKind::Lossy, 32, 24, TestPicture())),
        folder.Write("good.heic", WriteHeif(HeifImage{}, TestPicture())),
        folder.Write("good.avif", WriteHeif(avif, TestPicture())),
        folder.Write("good.jxl", WriteJxl(JxlKind::Lossy, 32, 24)),
        folder.Write("good.dng", DngBuilder().Size(32, 24).Build()),
    };
    std::vector<std::string> args = {"load-again"};
    args.insert(args.end(), files.begin(), files.end());
    ProbeRun run = RunProbe(args);
    EXPECT_EQ(run.nExit, 0) << run.strOut;
}

TEST(OnDemand, WhatALibraryThrowsOrCannotAllocateGivesTheMemoryCode)
{
    // libheif throws std::bad_alloc through the C++ run-time it was linked with when an
    // allocation fails; libjxl stops the process when one of its planes cannot be had unless
    // the read asks first. Under an address space only a little larger than what the process
    // has once the format's library is loaded, each large picture is valid or READ_ERR_MEMORY,
    // and the probe lives to print it.
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory does not live under an address-space limit";
    CTempFolder folder;
    HeifImage small;
    HeifImage large;
    large.width = 3000;
    large.height = 2000;
    large.fast = true;
    const struct
    {
        const char* name;
        std::string warm; // loads the library before the limit is set
        std::string large;
    } cases[] = {
        {"HEIC", folder.Write("small.heic", WriteHeif(small, TestPicture())),
         folder.Write("large.heic", WriteHeif(large, TestPicture()))},
        {"JPEG XL", folder.Write("small.jxl", WriteJxl(JxlKind::Lossy, 32, 24)),
         folder.Write("large.jxl", WriteJxl(JxlKind::Lossy, 3000, 2000))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool memoryCode = false;
        for (int headroomMiB : {1, 4, 8, 16, 24, 32, 48, 64, 96})
        {
            SCOPED_TRACE("MiB beside what is mapped: " + std::to_string(headroomMiB));
            ProbeRun run = RunProbe({"capped", std::to_string(headroomMiB), c.warm, c.large});
            ASSERT_EQ(run.nExit, 0) << "the probe did not live to the end: " << run.strOut;
            std::vector<int> codes = PrintedCodes(run.strOut);
            ASSERT_EQ(codes.size(), 2u) << run.strOut;
            EXPECT_EQ(codes[0], READ_OK);
            EXPECT_TRUE(codes[1] == READ_OK || codes[1] == READ_ERR_MEMORY) << "code " << codes[1];
            memoryCode = memoryCode || codes[1] == READ_ERR_MEMORY;
        }
        EXPECT_TRUE(memoryCode) << "the limit never made the read short of memory";
    }
}
