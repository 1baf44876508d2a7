// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashProcessFiles: the outputs of a run, their order, the stop request and memory, with one
// thread and with several.
#include "tests/BatchRun.h"
#include "kit/BmpBuilder.h"
#include "kit/GifBuilder.h"
#include "kit/LibraryImages.h"
#include "common/PathList.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{

// The thread counts of the tables: one, a few, more than most machines have cores, and one per
// logical processor.
constexpr int kThreadCounts[] = {1, 2, 8, 0};

struct Files
{
    CTempFolder folder;
    std::string Good(const std::string& name) const { return folder.Write(name, BmpBuilder().Size(4, 3).Build()); }
    // The name and its extension stay those of a proper bitmap, so only the shortened content can
    // make the file invalid.
    std::string Bad(const std::string& name) const
    {
        return folder.Write(name, Truncate(BmpBuilder().Size(4, 3).Build(), 60));
    }
};

// The current-file text as another thread sees it, read with single loads as the run writes it.
std::string ReadCurrentFile(const KelvashBatchRecord& record)
{
    std::string text;
    for (size_t i = 0; i < sizeof record.szCurrentFile; ++i)
    {
        char c = __atomic_load_n(&record.szCurrentFile[i], __ATOMIC_RELAXED);
        if (c == '\0')
            break;
        text += c;
    }
    return text;
}

// A list of small files of every kind a run meets, in several copies: good and damaged BMPs and
// GIFs, a GIF whose image data ends early (valid unless strict), a BMP too large for memory
// (READ_ERR_MEMORY alone too), a missing file, a file no decoder reads, and paths listed twice.
std::vector<std::string> MixedList(const Files& files, int copies)
{
    Bytes huge = BmpBuilder().Size(4, 3).Build();
    PutLE32(huge, 18, 60000); // width and height of the info header
    PutLE32(huge, 22, 60000);
    Bytes gif = GifBuilder()
                    .GlobalTable(GifPalette(16))
                    .Image(40, 30)
                    .MinCodeSize(4)
                    .Indexes(std::vector<uint8_t>(1200, 5))
                    .Build();
    Bytes early = GifBuilder()
                      .GlobalTable(GifPalette(16))
                      .Image(40, 30)
                      .MinCodeSize(4)
                      .Indexes(std::vector<uint8_t>(600, 5))
                      .Build();
    std::vector<std::string> paths;
    for (int i = 0; i < copies; ++i)
    {
        std::string n = std::to_string(i);
        std::string bad = files.Bad(n + "-bad.bmp");
        std::string good = files.folder.Write(n + "-good.gif", gif);
        std::vector<std::string> copy = {files.Good(n + "-good.bmp"),
                                         bad,
                                         good,
                                         files.folder.Write(n + "-bad.gif", Truncate(gif, 5)),
                                         files.folder.Write(n + "-early.gif", early),
                                         files.folder.Write(n + "-huge.bmp", huge),
                                         files.folder.File(n + "-missing.png"),
                                         files.Good(n + "-notes.txt"),
                                         bad,
                                         good};
        paths.insert(paths.end(), copy.begin(), copy.end());
    }
    return paths;
}

} // namespace

// The text file is not reported although it holds a bitmap, while the missing bitmap is. The
// result is 1 even though invalid files were found.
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
    // The progress field keeps the last path after the run ends.
    EXPECT_STREQ(run.record.szCurrentFile, paths[4].c_str());
    ASSERT_NE(run.hInvalid, nullptr);
    EXPECT_EQ(run.Invalid(), (std::vector<std::string>{paths[1], paths[4]}));
    // The 3 bytes are one NUL after each of the two paths and one more that closes the list.
    EXPECT_EQ(GlobalSize(run.hInvalid), paths[1].size() + paths[4].size() + 3) << "exact size";
    EXPECT_EQ(LockCount(run.hInvalid), 0u) << "returned unlocked";
    EXPECT_EQ(LockCount(list.Get()), 0u) << "input unlocked";
    EXPECT_EQ(ReadPathList(list.Get()), paths) << "input unchanged";
}

// What a finished run reports: the invalid list and the codes kept for its record.
struct RunCodes
{
    std::vector<std::string> invalid;
    int nCount = -2;
    std::vector<int> codes;
};

RunCodes RunAndAskCodes(const std::vector<std::string>& paths)
{
    CGlobalBlock list(CreatePathList(paths));
    BatchRun run(list.Get());
    KelvashProcessFiles(&run.record);
    RunCodes result;
    result.invalid = run.Invalid();
    result.nCount = KelvashGetInvalidCodes(&run.record, nullptr, 0);
    result.codes.assign(paths.size() + 1, -7); // one more: nothing is written past the count
    KelvashGetInvalidCodes(&run.record, result.codes.data(), static_cast<int>(result.codes.size()));
    return result;
}

// A good file that the system refuses to open for this process while the object lives: on
// Windows it is held open without read sharing (as sync clients and editors hold files),
// natively it has no read permission. Root reads every file, so there the run goes to a child
// process that gives up root first (Refused() then tells).
class CRefusedFile
{
public:
    explicit CRefusedFile(const std::string& path) : m_strPath(path)
    {
#ifdef _WIN32
        m_hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
#else
        chmod(path.c_str(), 0);
#endif
    }
    ~CRefusedFile()
    {
#ifdef _WIN32
        if (m_hFile != INVALID_HANDLE_VALUE)
            CloseHandle(m_hFile);
#else
        chmod(m_strPath.c_str(), 0644);
#endif
    }
    CRefusedFile(const CRefusedFile&) = delete;
    CRefusedFile& operator=(const CRefusedFile&) = delete;

private:
    std::string m_strPath;
#ifdef _WIN32
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
#endif
};

// RunAndAskCodes as a user who cannot read a file without read permission: in this process
// unless it runs as root, else in a child that becomes "nobody" (the folder is opened up to it).
RunCodes RunAsUnprivileged(const std::vector<std::string>& paths, const std::string& folder)
{
#ifdef _WIN32
    (void)folder;
    return RunAndAskCodes(paths);
#else
    if (geteuid() != 0)
        return RunAndAskCodes(paths);
    chmod(folder.c_str(), 0755);
    for (const std::string& path : paths)
    {
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && (status.st_mode & 0777) != 0)
            chmod(path.c_str(), 0644);
    }
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        const gid_t none = 65534;
        if (setgroups(1, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        RunCodes result = RunAndAskCodes(paths);
        // count, codes, then the invalid paths one a line
        std::string out = std::to_string(result.nCount) + "\n";
        for (int code : result.codes)
            out += std::to_string(code) + "\n";
        for (const std::string& path : result.invalid)
            out += path + "\n";
        ssize_t written = write(pipeEnds[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
    }
    close(pipeEnds[1]);
    std::string in;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        in.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    RunCodes result;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = in.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(in.substr(start, end - start));
    result.nCount = std::stoi(lines.at(0));
    for (size_t i = 0; i < paths.size() + 1; ++i)
        result.codes.push_back(std::stoi(lines.at(1 + i)));
    result.invalid.assign(lines.begin() + static_cast<long>(paths.size()) + 2, lines.end());
    return result;
#endif
}

TEST(Batch, KeepsEveryFilesCodeAndLeavesRefusedFilesOutOfTheInvalidList)
{
    Files files;
    PngImage image;
    image.sample = [](uint32_t x, uint32_t y, int channel) { return (x * 50 + y * 20 + channel * 90) & 0xFF; };
    Bytes png = WritePng(image);
    TiffPage page;
    page.value = [](uint32_t x, uint32_t y, int sample) { return (x * 30 + y * 70 + sample * 10) & 0xFF; };
    Bytes badCrc = png;
    badCrc[FindPngChunk(png, "IDAT").offset + 9] ^= 0xFF; // a byte of the compressed data
    struct Case
    {
        std::string path;
        int code;
    };
    const std::vector<Case> cases = {
        {files.Good("good.bmp"), READ_OK},
        {files.Bad("cut-short.bmp"), READ_ERR_READ},
        {files.folder.Write("png-named.jpg", png), READ_ERR_JPEG},
        {files.Good("notes.txt"), READ_OK},
        {files.folder.File("missing.bmp"), READ_ERR_OPEN},
        {files.Good("busy.bmp"), READ_ERR_ACCESS},
        {files.folder.Write("bad-crc.png", badCrc), READ_ERR_PNG},
        {files.folder.Write("busy.tif", WriteTiff({page})), READ_ERR_ACCESS},
    };
    std::vector<std::string> paths;
    std::vector<int> want;
    std::vector<std::string> wantInvalid;
    for (const Case& c : cases)
    {
        paths.push_back(c.path);
        want.push_back(c.code);
        if (c.code != READ_OK && c.code != READ_ERR_ACCESS)
            wantInvalid.push_back(c.path);
    }
    want.push_back(-7);

    CRefusedFile busy(paths[5]);
    CRefusedFile busyTiff(paths[7]);
    for (int threads : {1, 4})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        int previous = KelvashSetThreadCount(threads);
        RunCodes result = RunAsUnprivileged(paths, files.folder.Path());
        KelvashSetThreadCount(previous);
        EXPECT_EQ(result.nCount, static_cast<int>(paths.size()));
        EXPECT_EQ(result.codes, want) << "one code a path, in list order";
        EXPECT_EQ(result.invalid, wantInvalid) << "a refused file is not invalid";
    }
}

TEST(Batch, CodesAreKeptPerRecordAndOnlyForRunsThatTestedTheirList)
{
    Files files;
    std::vector<std::string> paths = {files.Bad("1.bmp"), files.Good("2.bmp"), files.Bad("3.bmp")};
    CGlobalBlock list(CreatePathList(paths));
    BatchRun first(list.Get());
    BatchRun second(list.Get());
    EXPECT_EQ(KelvashGetInvalidCodes(&first.record, nullptr, 0), -1) << "never ran";
    EXPECT_EQ(KelvashGetInvalidCodes(nullptr, nullptr, 0), -1);

    KelvashProcessFiles(&first.record);
    int two[2] = {-7, -7};
    EXPECT_EQ(KelvashGetInvalidCodes(&first.record, two, 2), 3) << "the count, whatever the buffer";
    EXPECT_EQ(two[0], READ_ERR_READ);
    EXPECT_EQ(two[1], READ_OK);
    EXPECT_EQ(KelvashGetInvalidCodes(&second.record, nullptr, 0), -1) << "another record";

    // Asked from another thread, as the program's dialog does after the worker's run.
    int count = 0;
    std::thread([&] { count = KelvashGetInvalidCodes(&first.record, nullptr, 0); }).join();
    EXPECT_EQ(count, 3);

    CGlobalBlock::Release(first.hInvalid);
    first.hInvalid = nullptr;
    first.nCancel = 1;
    KelvashProcessFiles(&first.record);
    EXPECT_EQ(KelvashGetInvalidCodes(&first.record, nullptr, 0), -1) << "a stopped run keeps no codes";

    BatchRun unreadable(nullptr);
    KelvashProcessFiles(&unreadable.record);
    EXPECT_EQ(KelvashGetInvalidCodes(&unreadable.record, nullptr, 0), -1);
}

// Covers an empty list, a list of good files and a list of missing files without an image
// extension. Missing files of that last sort are not reported, unlike the missing bitmap in the
// test above.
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

// A null list gives result 0, yet the done flag still becomes 1, so a caller that polls it does
// not wait forever.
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

// The run does not clear a stop request at its start and honours it only after testing a file. The
// first path is therefore shown as current, but the count of finished files stays 0.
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
        // The filler makes the whole path exactly the wanted length, with 4 characters kept for
        // the extension. With a folder part of 40 characters and a length of 259, that is 215
        // letters. The folder part must be shorter than 255, or the unsigned subtraction wraps.
        path += std::string(length - path.size() - 4, 'n') + ".txt";
        ASSERT_EQ(path.size(), length);
        CGlobalBlock list(CreatePathList({path}));
        BatchRun run(list.Get());
        KelvashProcessFiles(&run.record);
        // One byte of the field is kept for the terminating NUL.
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
        // The inner scope ends this lock before the run starts.
        CGlobalLock lock(hList);
        std::memcpy(lock.As<char>(), bad.c_str(), bad.size() + 1);
        std::memcpy(lock.As<char>() + bad.size() + 1, "ab", 2); // a path cut off by the end of the block
    }
    BatchRun run(hList);
    KelvashProcessFiles(&run.record);
    // The two stray letters have no NUL of their own, so they do not count as a path.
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
    // The paths come back as they were listed, with their trailing dots and blanks.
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
                                      // Opening the write end lets a reader blocked in its own
                                      // open continue. Without a reader, the non-blocking open
                                      // fails at once instead of hanging the test.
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
    // Also makes the hold happen once: later memory operations on the same file pass straight
    // through.
    bool bHeld = false;
    bool bReleased = false;

    static void Hook(void* context)
    {
        auto& hold = *static_cast<HoldInsideRead*>(context);
        std::unique_lock<std::mutex> lock(hold.mutex);
        // The path and the record must be set before the hook is installed, because this
        // comparison picks the file to stop in.
        if (hold.bHeld || hold.strPath != hold.pRecord->szCurrentFile)
            return;
        hold.bHeld = true;
        hold.changed.notify_all();
        // The wait gives up the mutex, so WaitHeld and Release can take it meanwhile. The
        // predicate also covers a release that came before the wait began.
        hold.changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold.bReleased; });
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns false if the run has not reached the chosen file within 30 seconds.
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
    CReadsInProcess inProcess;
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

// Each pass makes a later memory operation fail. The loop ends with the first pass in which the
// failure did not fire, meaning the run has fewer operations than that, and this pass must give
// the normal result.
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
        // Disarmed before the checks, so that a failure still pending cannot hit their own memory
        // operations.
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
            // Only the first entry is certain: when the failure strikes the read of the good file,
            // that path is listed as well.
            EXPECT_EQ(run.Invalid().front(), paths[0]);
        }
        // The output block is the only block a run may leave behind, whichever operation failed.
        EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), before + (run.hInvalid != nullptr ? 1 : 0));
    }
}

TEST(Batch, MemoryDoesNotGrowOverManyInvalidFiles)
{
    Files files;
    std::vector<std::string> paths;
    // 50 rounds of 6 extensions give 300 files, and the five measured runs make 1500 reads.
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
    // The allowance of 65536 bytes is about 43 bytes per read, so even a small leak in each read
    // exceeds it: 44 bytes would add up to 66000.
    EXPECT_LT(mallinfo2().uordblks, inUse + 64 * 1024) << "heap in use after 1500 more invalid reads";
}
#endif

// Any thread count gives the verdicts of one thread, with and without the strict check, and the
// invalid files in list order; the outputs come back as from one thread.
TEST(BatchThreads, EveryThreadCountGivesTheVerdictsOfOneThread)
{
    Files files;
    std::vector<std::string> paths = MixedList(files, 6);
    ASSERT_EQ(KelvashReadBMP(paths[5].c_str()), READ_ERR_MEMORY) << "the huge BMP fails for memory";
    CGlobalBlock list(CreatePathList(paths));
    for (bool strict : {false, true})
    {
        int previousStrict = KelvashSetStrictCheck(strict ? 1 : 0);
        // A file too large for memory is not judged: it is not among the invalid ones.
        std::vector<std::string> want;
        std::vector<int> wantCodes;
        for (const std::string& path : paths)
        {
            int code = KelvashIsValidFile(path.c_str()) ? READ_OK : KelvashGetLastError();
            wantCodes.push_back(code == READ_ERR_MEMORY ? READ_ERR_OVER_BUDGET : code);
            if (code != READ_OK && code != READ_ERR_MEMORY)
                want.push_back(path);
        }
        ASSERT_EQ(want.size(), (strict ? 5u : 4u) * 6) << "damaged, missing and repeated paths; strict: the early GIF";
        for (int threads : kThreadCounts)
        {
            SCOPED_TRACE(std::string(strict ? "strict, " : "") + std::to_string(threads) + " threads");
            CThreadCount count(threads);
            BatchRun run(list.Get());
            run.nDone = 9;
            run.Run();
            EXPECT_EQ(run.nDone, 1);
            EXPECT_EQ(run.nResult, 1);
            EXPECT_EQ(run.record.nTotal, static_cast<int>(paths.size()));
            EXPECT_EQ(run.record.nCurrent, static_cast<int>(paths.size()));
            EXPECT_EQ(run.Invalid(), want);
            std::vector<int> codes(paths.size(), -1);
            EXPECT_EQ(KelvashGetInvalidCodes(&run.record, codes.data(), static_cast<int>(codes.size())),
                      static_cast<int>(paths.size()));
            EXPECT_EQ(codes, wantCodes);
            size_t wantBytes = 1;
            for (const std::string& path : want)
                wantBytes += path.size() + 1;
            EXPECT_EQ(GlobalSize(run.hInvalid), wantBytes) << "exact size";
            EXPECT_EQ(LockCount(run.hInvalid), 0u);
            EXPECT_EQ(LockCount(list.Get()), 0u);
        }
        KelvashSetStrictCheck(previousStrict);
    }
}

TEST(BatchThreads, SettingTheCountReturnsThePreviousOne)
{
    int original = KelvashSetThreadCount(4);
    EXPECT_EQ(KelvashSetThreadCount(0), 4);
    EXPECT_EQ(KelvashSetThreadCount(-1), 0) << "a negative count changes nothing";
    EXPECT_EQ(KelvashSetThreadCount(1000), 0);
    EXPECT_EQ(KelvashSetThreadCount(1), KELVASH_MAX_THREADS) << "counts above the limit are the limit";
    KelvashSetThreadCount(original);
    EXPECT_EQ(original, 1) << "one thread unless asked";
}

TEST(BatchBudget, SettingTheBudgetReturnsThePreviousOne)
{
    int original = KelvashSetReadBudget(512);
    EXPECT_EQ(original, 0) << "the default unless asked";
    EXPECT_EQ(KelvashSetReadBudget(-1), 512) << "a negative budget changes nothing";
    EXPECT_EQ(KelvashSetReadBudget(2048), 512);
    EXPECT_EQ(KelvashSetReadBudget(0), 2048);
    EXPECT_EQ(KelvashSetReadBudget(-2048), 0);
    KelvashSetReadBudget(original);
}

// Another thread watching the record while several threads test: the counter only grows and
// never passes the total, and the current-file text always names a listed file.
namespace
{
// Whether text is one listed path copied halfway over another: a start of one, then the rest of
// the other from that place on.
bool IsHalfCopied(const std::string& text, const std::vector<std::string>& paths)
{
    for (const std::string& over : paths)
    {
        size_t same = 0;
        while (same < text.size() && same < over.size() && text[same] == over[same])
            ++same;
        for (size_t copied = 0; copied <= same; ++copied)
        {
            std::string rest = text.substr(copied);
            for (const std::string& under : paths)
            {
                if (under.size() >= copied && under.compare(copied, std::string::npos, rest) == 0)
                    return true;
            }
        }
    }
    return false;
}
} // namespace

TEST(BatchThreads, ProgressReadFromAnotherThreadWhileTheRunGoes)
{
    Files files;
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i)
        paths.push_back(i % 7 == 3 ? files.Bad("f" + std::to_string(i) + ".bmp")
                                   : files.Good("f" + std::to_string(i) + ".bmp"));
    const std::set<std::string> listed(paths.begin(), paths.end());
    CGlobalBlock list(CreatePathList(paths));
    for (int threads : {2, 8})
    {
        SCOPED_TRACE(threads);
        CThreadCount count(threads);
        BatchRun run(list.Get());
        std::thread worker([&] { run.Run(); });
        int last = 0;
        int looks = 0;
        std::vector<std::string> strayTexts;
        std::vector<int> strayCounts;
        while (__atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE) == 0)
        {
            int current = __atomic_load_n(&run.record.nCurrent, __ATOMIC_RELAXED);
            if (current < last || current > static_cast<int>(paths.size()))
                strayCounts.push_back(current);
            last = std::max(last, current);
            // The text may change while it is read, and a thread that copies it may pause halfway:
            // a text is stray only when no listed path's start ends in another's rest.
            std::string text = ReadCurrentFile(run.record);
            if (!text.empty() && text == ReadCurrentFile(run.record) && listed.count(text) == 0 &&
                !IsHalfCopied(text, paths))
                strayTexts.push_back(text);
            ++looks;
        }
        worker.join();
        EXPECT_TRUE(strayCounts.empty()) << strayCounts.size() << " counts out of order, first " << strayCounts.front();
        EXPECT_TRUE(strayTexts.empty()) << "names no listed file: " << strayTexts.front();
        EXPECT_GT(looks, 0);
        EXPECT_EQ(run.record.nCurrent, 400);
        EXPECT_EQ(run.Invalid().size(), 57u);
    }
}

// A stop raised while several threads test: each finishes at most the file it is testing, no
// file is counted once the stop is seen, and nothing is delivered.
TEST(BatchThreads, StopEndsTheRunWithinOneFilePerThread)
{
    Files files;
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; ++i)
        paths.push_back(i % 2 == 0 ? files.Bad("s" + std::to_string(i) + ".bmp")
                                   : files.Good("s" + std::to_string(i) + ".bmp"));
    CGlobalBlock list(CreatePathList(paths));
    for (int threads : {2, 8})
    {
        SCOPED_TRACE(threads);
        CThreadCount count(threads);
        BatchRun run(list.Get());
        std::thread worker([&] { run.Run(); });
        while (__atomic_load_n(&run.record.nCurrent, __ATOMIC_RELAXED) < 20 &&
               __atomic_load_n(&run.nDone, __ATOMIC_ACQUIRE) == 0)
            std::this_thread::yield();
        __atomic_store_n(&run.nCancel, 1, __ATOMIC_RELAXED);
        int atStop = __atomic_load_n(&run.record.nCurrent, __ATOMIC_RELAXED);
        worker.join();
        EXPECT_EQ(run.nDone, 1);
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(run.hInvalid, nullptr) << "invalid files found before the stop are dropped";
        EXPECT_GE(run.record.nCurrent, atStop);
        EXPECT_LE(run.record.nCurrent, atStop + threads) << "files counted after the stop";
        EXPECT_LT(run.record.nCurrent, 2000);
        EXPECT_EQ(LockCount(list.Get()), 0u);
    }
}

#ifndef _WIN32
// A read that fails for memory is read again alone: one memory operation fails in turn in every
// read of the run, and every file stays valid, whatever the thread count. In this process, where
// the platform's hook reaches the reads.
TEST(BatchThreads, MemoryFailureBesideOtherReadsIsJudgedAgainAlone)
{
    Files files;
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back(files.Good("m" + std::to_string(i) + ".bmp"));
    CGlobalBlock list(CreatePathList(paths));
    CReadsInProcess inProcess;
    // Operation 1 is the run's lock of the input; each read allocates its image and locks it.
    for (long nth = 2; nth <= 13; ++nth)
    {
        SCOPED_TRACE(nth);
        for (int threads : {3, 1})
        {
            SCOPED_TRACE(threads);
            CThreadCount count(threads);
            long before = CPlatformProbe::LiveGlobalBlocks();
            BatchRun run(list.Get());
            CPlatformProbe::FailMemoryOperation(nth);
            run.Run();
            bool fired = CPlatformProbe::InjectedFailureFired();
            CPlatformProbe::FailMemoryOperation(0);
            ASSERT_TRUE(fired);
            EXPECT_EQ(run.nResult, 1);
            EXPECT_EQ(run.record.nCurrent, 6);
            EXPECT_EQ(run.hInvalid, nullptr) << "a file was called invalid for a shortage";
            EXPECT_EQ(LockCount(list.Get()), 0u);
            EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), before + (run.hInvalid != nullptr ? 1 : 0));
        }
    }
}

// A setting of the environment read when the library loads: each case loads the shipped library
// in a child process of its own, with `variable` set to the case's value (null: unset), and
// expects the setting that `exportName` (given -1, which changes nothing) then reports.
struct EnvironmentCase
{
    const char* value;
    int setting;
};

void ExpectSettingsAtLoad(const char* variable, const char* exportName, const std::vector<EnvironmentCase>& cases)
{
    for (const EnvironmentCase& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(pipeEnds[0]);
            if (c.value != nullptr)
                setenv(variable, c.value, 1);
            else
                unsetenv(variable);
            void* library = dlopen(KELVASH_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
            auto setting = library != nullptr ? reinterpret_cast<int (*)(int)>(dlsym(library, exportName)) : nullptr;
            // The setting through a pipe: it need not fit an exit status.
            int reported = setting != nullptr ? setting(-1) : -100;
            _exit(write(pipeEnds[1], &reported, sizeof reported) == sizeof reported ? 0 : 1);
        }
        close(pipeEnds[1]);
        int reported = -200;
        ssize_t got = read(pipeEnds[0], &reported, sizeof reported);
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(got, static_cast<ssize_t>(sizeof reported));
        EXPECT_EQ(reported, c.setting);
    }
}

// KELVASH_THREADS=N sets the count when the library loads; anything but decimal digits is
// ignored.
TEST(BatchThreads, EnvironmentSetsTheCountAtLoad)
{
    ExpectSettingsAtLoad("KELVASH_THREADS", "KelvashSetThreadCount",
                         {{nullptr, 1},
                          {"4", 4},
                          {"0", 0},
                          {"1", 1},
                          {"200", KELVASH_MAX_THREADS},
                          {"", 1},
                          {"-2", 1},
                          {"two", 1},
                          {"3x", 1}});
}

// KELVASH_READ_BUDGET=N (MiB) sets the read budget when the library loads; anything but up to
// seven decimal digits is ignored and leaves the default (0).
TEST(BatchBudget, EnvironmentSetsTheBudgetAtLoad)
{
    ExpectSettingsAtLoad("KELVASH_READ_BUDGET", "KelvashSetReadBudget",
                         {{nullptr, 0},
                          {"512", 512},
                          {"0", 0},
                          {"9999999", 9999999},
                          {"", 0},
                          {"-512", 0},
                          {"1.5", 0},
                          {"2G", 0},
                          {" 64", 0},
                          {"12345678", 0}});
}
#endif
