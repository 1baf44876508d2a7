// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashProcessFiles: the outputs of a run, their order, the stop request and memory.
#include "tests/BatchRun.h"
#include "kit/BmpBuilder.h"
#include "common/PathList.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

struct Files
{
    CTempFolder folder;
    std::string Good(const std::string& name) const { return folder.Write(name, BmpBuilder().Size(4, 3).Build()); }
    std::string Bad(const std::string& name) const
    {
        return folder.Write(name, Truncate(BmpBuilder().Size(4, 3).Build(), 60));
    }
};
} // namespace

TEST(Batch, CollectsTheInvalidFilesInListOrder)
{
    Files files;
    std::vector<std::string> paths = {files.Good("1.bmp"), files.Bad("2.bmp"), files.Good("3.txt"), files.Good("4.bmp"),
                                      files.folder.File("5-missing.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    EXPECT_EQ(KelvashProcessFiles(&run.record), 0u);
    EXPECT_EQ(run.nDone, 1);
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.record.nTotal, 5);
    EXPECT_EQ(run.record.nCurrent, 5);
    EXPECT_STREQ(run.record.szCurrentFile, paths[4].c_str());
    ASSERT_NE(run.hInvalid, nullptr);
    EXPECT_EQ(run.Invalid(), (std::vector<std::string>{paths[1], paths[4]}));
    EXPECT_EQ(GlobalSize(run.hInvalid), paths[1].size() + paths[4].size() + 3) << "exact size";
    EXPECT_EQ(LockCount(run.hInvalid), 0u) << "returned unlocked";
    EXPECT_EQ(LockCount(list.Get()), 0u) << "input unlocked";
    EXPECT_EQ(ReadPathList(list.Get()), paths) << "input unchanged";
}

TEST(Batch, RunsWithNothingInvalidGiveANullHandle)
{
    Files files;
    const std::vector<std::vector<std::string>> lists = {
        {},
        {files.Good("a.bmp"), files.Good("b.bmp")},
        {files.folder.File("missing.txt"), files.folder.File("README")},
    };
    for (const auto& paths : lists)
    {
        SCOPED_TRACE(paths.size());
        CGlobalBlock list(CreatePathList(paths));
        BatchRun run(list.Get());
        run.nDone = 7; // set to 0 at the start, 1 at the end
        KelvashProcessFiles(&run.record);
        EXPECT_EQ(run.hInvalid, nullptr);
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(run.nDone, 1);
        EXPECT_EQ(run.record.nTotal, static_cast<int>(paths.size()));
        EXPECT_EQ(LockCount(list.Get()), 0u);
    }
}

TEST(Batch, UnreadableInputOrNoRecord)
{
    BatchRun run(nullptr);
    EXPECT_EQ(KelvashProcessFiles(&run.record), 0u);
    EXPECT_EQ(run.hInvalid, nullptr);
    EXPECT_EQ(run.nResult, 0);
    EXPECT_EQ(run.nDone, 1);
    EXPECT_EQ(run.record.nTotal, 0);

    EXPECT_EQ(KelvashProcessFiles(nullptr), 0u);
}

TEST(Batch, StopRequestedBeforeTheRunTestsOneFile)
{
    Files files;
    std::vector<std::string> paths = {files.Bad("1.bmp"), files.Bad("2.bmp"), files.Bad("3.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    run.nCancel = 1;
    KelvashProcessFiles(&run.record);
    EXPECT_STREQ(run.record.szCurrentFile, paths[0].c_str()) << "exactly the first file was tested";
    EXPECT_EQ(run.record.nCurrent, 0);
    EXPECT_EQ(run.record.nTotal, 3);
    EXPECT_EQ(run.hInvalid, nullptr) << "invalid files found so far are dropped";
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(run.nDone, 1);
    EXPECT_EQ(LockCount(list.Get()), 0u);
}

TEST(Batch, LongPathsAreCutToTheProgressField)
{
    Files files;
    for (size_t length : {259u, 260u, 263u, 264u, 300u})
    {
        SCOPED_TRACE(length);
        std::string path = files.folder.Path() + kPathSeparatorText;
        path += std::string(length - path.size() - 4, 'n') + ".txt";
        ASSERT_EQ(path.size(), length);
        CGlobalBlock list(CreatePathList({path}));
        BatchRun run(list.Get());
        KelvashProcessFiles(&run.record);
        size_t shown = std::min<size_t>(length, KELVASH_CURRENT_FILE_BYTES - 1);
        EXPECT_EQ(std::string(run.record.szCurrentFile), path.substr(0, shown));
    }
}

TEST(Batch, BlockWithoutItsClosingNulIsReadOnlyToItsEnd)
{
    Files files;
    std::string bad = files.Bad("x.bmp");
    HGLOBAL hList = GlobalAlloc(GMEM_MOVEABLE, bad.size() + 3);
    CGlobalBlock list(hList);
    {
        CGlobalLock lock(hList);
        std::memcpy(lock.As<char>(), bad.c_str(), bad.size() + 1);
        std::memcpy(lock.As<char>() + bad.size() + 1, "ab", 2); // a path cut off by the end of the block
    }
    BatchRun run(hList);
    KelvashProcessFiles(&run.record);
    EXPECT_EQ(run.record.nTotal, 1);
    EXPECT_EQ(run.Invalid(), std::vector<std::string>{bad});
}

#ifdef _WIN32
// Windows opens cut-short.bmp for "cut-short.bmp." and "cut-short.bmp. .": the run judges each
// name as the file it opens.
TEST(Batch, NamesEndingInDotsOrBlanksAreJudgedAsTheFilesWindowsOpens)
{
    Files files;
    std::string bad = files.Bad("cut-short.bmp");
    std::vector<std::string> paths = {bad + ".", files.Good("good.bmp") + " ", bad + ". ."};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    KelvashProcessFiles(&run.record);
    EXPECT_EQ(run.Invalid(), (std::vector<std::string>{paths[0], paths[2]}));
}
#endif

#ifndef _WIN32
// A FIFO in the list would hold the run inside its open, where no stop request is read: it is
// refused as no regular file, counted invalid, and the run goes on.
TEST(Batch, FifoInTheListIsInvalidAndTheRunGoesOn)
{
    Files files;
    std::string fifo = files.folder.File("2-fifo.jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> paths = {files.Good("1.bmp"), fifo, files.Bad("3.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    bool prompt = ReturnsPromptly([&] { KelvashProcessFiles(&run.record); },
                                  [&] {
                                      int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                                      if (writer >= 0)
                                          close(writer);
                                  });
    EXPECT_TRUE(prompt) << "the run waited on the FIFO";
    EXPECT_EQ(run.nDone, 1);
    EXPECT_EQ(run.record.nCurrent, 3);
    EXPECT_EQ(run.Invalid(), (std::vector<std::string>{fifo, paths[2]}));
}

// Holds the run inside the test of one file: the platform's memory hook stops the worker at the
// first memory operation of that file's read until the test thread lets it go. Every wait is
// bounded.
struct HoldInsideRead
{
    std::string strPath;
    const KelvashBatchRecord* pRecord = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    bool bHeld = false;
    bool bReleased = false;

    static void Hook(void* context)
    {
        auto& hold = *static_cast<HoldInsideRead*>(context);
        std::unique_lock<std::mutex> lock(hold.mutex);
        if (hold.bHeld || hold.strPath != hold.pRecord->szCurrentFile)
            return;
        hold.bHeld = true;
        hold.changed.notify_all();
        hold.changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold.bReleased; });
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return bHeld; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bReleased = true;
        changed.notify_all();
    }
};

// The progress fields read mid-run, and a stop raised while the k-th file is being tested.
TEST(Batch, ProgressAndAStopRaisedDuringTheKthTest)
{
    Files files;
    std::vector<std::string> paths = {files.Bad("1.bmp"), files.Good("2.bmp"), files.Good("3-held.bmp"),
                                      files.Bad("4.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    run.nDone = 9;
    HoldInsideRead hold;
    hold.strPath = paths[2];
    hold.pRecord = &run.record;
    CPlatformProbe::SetMemoryHook(&HoldInsideRead::Hook, &hold);
    std::thread worker([&] { KelvashProcessFiles(&run.record); });

    bool held = hold.WaitHeld();
    if (held)
    {
        EXPECT_EQ(__atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE), 0) << "done flag is 0 while testing";
        EXPECT_EQ(run.record.nTotal, 4);
        EXPECT_EQ(run.record.nCurrent, 2);
        EXPECT_STREQ(run.record.szCurrentFile, paths[2].c_str());
        EXPECT_EQ(LockCount(list.Get()), 1u) << "input locked during the run";
        __atomic_store_n(&run.nCancel, 1, __ATOMIC_RELAXED);
    }
    hold.Release();
    worker.join();
    CPlatformProbe::SetMemoryHook(nullptr, nullptr);
    ASSERT_TRUE(held) << "the run never reached the third file";

    EXPECT_EQ(run.nDone, 1);
    EXPECT_EQ(run.record.nCurrent, 2) << "the stopped test is not counted";
    EXPECT_EQ(run.hInvalid, nullptr);
    EXPECT_EQ(run.nResult, 1);
    EXPECT_EQ(LockCount(list.Get()), 0u);
}

TEST(Batch, OutputBlockThatCannotBeBuiltGivesResultZero)
{
    Files files;
    std::vector<std::string> paths = {files.Bad("1.bmp"), files.Good("2.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    // Fails each memory operation of the run in turn: the input's lock, each read's image block
    // and its lock, the output block and its lock.
    for (long nth = 1;; ++nth)
    {
        SCOPED_TRACE(nth);
        long before = CPlatformProbe::LiveGlobalBlocks();
        BatchRun run(list.Get());
        CPlatformProbe::FailMemoryOperation(nth);
        KelvashProcessFiles(&run.record);
        bool fired = CPlatformProbe::InjectedFailureFired();
        CPlatformProbe::FailMemoryOperation(0);
        EXPECT_EQ(run.nDone, 1);
        EXPECT_EQ(LockCount(list.Get()), 0u);
        if (!fired)
        {
            EXPECT_EQ(run.nResult, 1);
            EXPECT_EQ(run.Invalid(), std::vector<std::string>{paths[0]});
            break;
        }
        if (run.hInvalid == nullptr)
        {
            // Input lock or output block failed: nothing delivered. A decoder's failure instead
            // makes that file invalid and the run goes on.
            EXPECT_EQ(run.nResult, 0);
        }
        else
        {
            EXPECT_EQ(run.nResult, 1);
            EXPECT_EQ(run.Invalid().front(), paths[0]);
        }
        EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), before + (run.hInvalid != nullptr ? 1 : 0));
    }
}

TEST(Batch, MemoryDoesNotGrowOverManyInvalidFiles)
{
    Files files;
    std::vector<std::string> paths;
    for (int i = 0; i < 50; ++i)
        for (const char* extension : {".bmp", ".gif", ".pcx", ".jpg", ".png", ".tif"})
            paths.push_back(files.folder.Write(std::to_string(i) + extension, Bytes(40, static_cast<uint8_t>(i))));
    CGlobalBlock list(CreatePathList(paths));
    auto runOnce = [&] {
        BatchRun run(list.Get());
        KelvashProcessFiles(&run.record);
        EXPECT_EQ(run.Invalid().size(), paths.size());
    };
    runOnce(); // the libraries' one-time allocations
    long global = CPlatformProbe::LiveGlobalBlocks();
    long heap = CPlatformProbe::LiveHeapBlocks();
    size_t inUse = mallinfo2().uordblks;
    for (int i = 0; i < 5; ++i)
        runOnce();
    EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), global);
    EXPECT_EQ(CPlatformProbe::LiveHeapBlocks(), heap);
    EXPECT_LT(mallinfo2().uordblks, inUse + 64 * 1024) << "heap in use after 1500 more invalid reads";
}
#endif
