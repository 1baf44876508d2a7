// KelvashProcessFiles: the outputs of a run, their order, the stop request and memory.
#include "tests/BatchRun.h"
#include "kit/BmpBuilder.h"
#include "common/PathList.h"

#include <chrono>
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
    std::string Bad(const std::string& name) const { return folder.Write(name, Truncate(BmpBuilder().Size(4, 3).Build(), 60)); }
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

#ifndef _WIN32
// A FIFO named .bmp holds the run inside its k-th test until the test thread writes to it, so
// the progress fields can be read mid-run and a stop raised while that file is being tested.
TEST(Batch, ProgressAndAStopRaisedDuringTheKthTest)
{
    Files files;
    std::string fifo = files.folder.File("3-fifo.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> paths = {files.Bad("1.bmp"), files.Good("2.bmp"), fifo, files.Bad("4.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    run.nDone = 9;
    std::thread worker([&] { KelvashProcessFiles(&run.record); });

    // Opening for writing succeeds once the decoder has opened the FIFO for reading.
    int writer = -1;
    for (int tries = 0; writer < 0 && tries < 1000; ++tries)
    {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (writer < 0)
    {
        worker.join();
        FAIL() << "the run never opened the third file";
    }
    EXPECT_EQ(__atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE), 0) << "done flag is 0 while testing";
    EXPECT_EQ(run.record.nTotal, 4);
    EXPECT_EQ(run.record.nCurrent, 2);
    EXPECT_STREQ(run.record.szCurrentFile, fifo.c_str());
    EXPECT_EQ(LockCount(list.Get()), 1u) << "input locked during the run";
    __atomic_store_n(&run.nCancel, 1, __ATOMIC_RELAXED);
    ASSERT_EQ(write(writer, "BM", 2), 2);
    close(writer);
    worker.join();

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
