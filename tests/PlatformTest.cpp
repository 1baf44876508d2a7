// SPDX-License-Identifier: GPL-3.0-or-later
// The native Win32 subset: the behaviour of global memory, file moves, debugger output and
// module loading that the library and the console validator rely on.
#include "platform/PlatformProbe.h"
#include "tests/TestSupport.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

TEST(NativeGlobalMemory, LockCountsAsWin32)
{
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    ASSERT_NE(hMem, nullptr);
    auto* p = static_cast<uint8_t*>(GlobalLock(hMem));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 0) << "zero-filled";
    EXPECT_EQ(GlobalLock(hMem), p);
    EXPECT_EQ(GlobalFlags(hMem) & GMEM_LOCKCOUNT, 2u);
    EXPECT_NE(GlobalUnlock(hMem), FALSE) << "still locked";
    EXPECT_EQ(GlobalUnlock(hMem), FALSE) << "now unlocked";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GlobalUnlock(hMem), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
    EXPECT_EQ(GlobalSize(hMem), 16u);
    EXPECT_EQ(GlobalFree(hMem), nullptr);

    HGLOBAL hEmpty = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
    ASSERT_NE(hEmpty, nullptr) << "a zero-size movable block can be allocated";
    EXPECT_EQ(GlobalLock(hEmpty), nullptr) << "but not locked";
    EXPECT_EQ(GlobalFree(hEmpty), nullptr);
}

// Large blocks are mapped in huge pages of their own rather than taken from the allocator, and a
// freed one may be kept for the next request: every size must come back zero-filled, writable
// to its last byte and released again, whichever way it was obtained.
TEST(NativeGlobalMemory, LargeBlocksAreZeroFilledWritableAndReleased)
{
    const size_t kMiB = size_t{1} << 20;
    const size_t sizes[] = {kMiB - 1, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 37 * kMiB + 5, 3 * kMiB};
    long globalBefore = CPlatformProbe::LiveGlobalBlocks();
    long heapBefore = CPlatformProbe::LiveHeapBlocks();
    for (size_t bytes : sizes)
    {
        SCOPED_TRACE(bytes);
        HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        ASSERT_NE(hMem, nullptr);
        EXPECT_EQ(GlobalSize(hMem), bytes);
        auto* p = static_cast<uint8_t*>(GlobalLock(hMem));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[bytes / 2], 0);
        EXPECT_EQ(p[bytes - 1], 0);
        std::memset(p, 0xA5, bytes); // dirty for the next size, which may get this memory
        GlobalUnlock(hMem);
        EXPECT_EQ(GlobalFree(hMem), nullptr);

        auto* work = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, bytes));
        ASSERT_NE(work, nullptr);
        std::memset(work, 0x5A, bytes);
        EXPECT_NE(HeapFree(GetProcessHeap(), 0, work), FALSE);
    }
    EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), globalBefore);
    EXPECT_EQ(CPlatformProbe::LiveHeapBlocks(), heapBefore);
}

// More large blocks at once than are ever mapped on their own: the rest come from the allocator.
TEST(NativeGlobalMemory, ManyLargeBlocksAtOnce)
{
    std::vector<HGLOBAL> blocks;
    for (int i = 0; i < 80; ++i)
    {
        HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (size_t{2} << 20) + 64);
        ASSERT_NE(hMem, nullptr) << i;
        auto* p = static_cast<uint8_t*>(GlobalLock(hMem));
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p[(size_t{2} << 20) + 63], 0) << i;
        p[0] = 1;
        GlobalUnlock(hMem);
        blocks.push_back(hMem);
    }
    for (HGLOBAL hMem : blocks)
        EXPECT_EQ(GlobalFree(hMem), nullptr);
}

TEST(NativeFiles, MoveFileKeepsWin32Rules)
{
    CTempFolder folder;
    std::string a = folder.Write("a", {1});
    std::string b = folder.Write("b", {2});
    EXPECT_FALSE(MoveFileA(a.c_str(), b.c_str())) << "destination exists";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadFileBytes(b), Bytes{2});
    EXPECT_TRUE(MoveFileA(a.c_str(), folder.File("c").c_str()));
    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(MoveFileA(a.c_str(), folder.File("d").c_str())) << "source gone";

    EXPECT_EQ(GetFileAttributesA(folder.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesA(a.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(NativeFiles, MoveFileCrossesFileSystems)
{
    struct stat here, shm;
    CTempFolder folder;
    if (stat(folder.Path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    std::string to = "/dev/shm/kelvash-move-" + std::to_string(getpid());
    // The copy keeps the source's mode whatever the umask would make of a new file.
    struct UmaskGuard
    {
        mode_t before = umask(077);
        ~UmaskGuard() { umask(before); }
    } restrictive;
    for (mode_t mode : {0640u, 0666u, 0604u})
    {
        SCOPED_TRACE(mode);
        std::string from = folder.Write("photo.jpg", {9, 8, 7});
        ASSERT_EQ(chmod(from.c_str(), mode), 0);
        ASSERT_TRUE(MoveFileA(from.c_str(), to.c_str()));
        EXPECT_FALSE(FileExists(from));
        EXPECT_EQ(ReadFileBytes(to), (Bytes{9, 8, 7}));
        struct stat moved;
        ASSERT_EQ(stat(to.c_str(), &moved), 0);
        EXPECT_EQ(moved.st_mode & 07777, mode);
        if (mode != 0604u)
            unlink(to.c_str());
    }
    std::string back = folder.Write("back.jpg", {1});
    EXPECT_FALSE(MoveFileA(to.c_str(), back.c_str())) << "destination exists on the other file system";
    EXPECT_TRUE(FileExists(to));
    unlink(to.c_str());
}

TEST(NativeDebugOutput, WritesOnlyWhenAsked)
{
    unsetenv("KELVASH_DEBUG");
    testing::internal::CaptureStderr();
    OutputDebugStringA("quiet\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("KELVASH_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("heard\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "heard\r\n");
    unsetenv("KELVASH_DEBUG");
}

TEST(NativeModules, LoadsFromTheProgramFolderFirst)
{
    HMODULE library = LoadLibraryA("libkelvash.so"); // built beside the test program
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddress(library, "KelvashIsValidFile"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "ReadWith"), nullptr);
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_EQ(LoadLibraryA("libkelvash-missing.so"), nullptr);
}

TEST(NativeGlobalMemory, AReusedLargeBlockIsZeroFilledAndExactlySized)
{
    // The platform keeps the last large block freed for the next request of about its size;
    // what comes back must be indistinguishable from a fresh block.
    if (kAddressSanitizer)
        GTEST_SKIP() << "sanitizer builds keep no spare blocks";
    constexpr SIZE_T kLarge = SIZE_T{4} << 20;
    const SIZE_T sizes[] = {kLarge, kLarge - 1000, kLarge / 2 + 1}; // each within twice the first
    for (SIZE_T size : sizes)
    {
        SCOPED_TRACE(size);
        HGLOBAL hDirty = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kLarge);
        ASSERT_NE(hDirty, nullptr);
        auto* dirty = static_cast<uint8_t*>(GlobalLock(hDirty));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, kLarge);
        GlobalUnlock(hDirty);
        GlobalFree(hDirty);

        HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        ASSERT_NE(hMem, nullptr);
        EXPECT_EQ(GlobalSize(hMem), size);
        auto* p = static_cast<const uint8_t*>(GlobalLock(hMem));
        ASSERT_NE(p, nullptr);
        size_t nonZero = 0;
        for (SIZE_T i = 0; i < size; ++i)
            nonZero += p[i] != 0 ? 1 : 0;
        EXPECT_EQ(nonZero, 0u) << "bytes of the earlier block showing through";
        GlobalUnlock(hMem);
        GlobalFree(hMem);
    }
}
