// SPDX-License-Identifier: GPL-3.0-or-later
// The resource owners of common/: each releases what it holds once, hands it over on Detach and
// on a move, and the global memory owners keep Win32's lock counts.
#include "common/FileStream.h"
#include "common/GlobalMemory.h"
#include "common/HeapBuffer.h"
#include "tests/TestSupport.h"

#include <utility>

// Each test puts an owner over a real block, buffer or file, moves or detaches it, then checks
// what remains through lock counts, live-block counts or the stream. Moved-from owners are read on
// purpose, since their being empty is part of the test. Live-block counts are compared only off
// Windows.
TEST(Owners, GlobalBlockUnlocksUntilUnlockedThenFrees)
{
    long before = 0;
#ifndef _WIN32
    before = CPlatformProbe::LiveGlobalBlocks();
#endif
    {
        // The inner scope runs both owners' destructors before the live-block counts are compared.
        CGlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8));
        ASSERT_TRUE(block);
        ASSERT_NE(GlobalLock(block.Get()), nullptr);
        ASSERT_NE(GlobalLock(block.Get()), nullptr); // a caller's lock left behind
        CGlobalBlock moved(std::move(block));
        EXPECT_FALSE(block) << "the moved-from owner is empty";
        EXPECT_EQ(GlobalFlags(moved.Get()) & GMEM_LOCKCOUNT, 2u);
    }
#ifndef _WIN32
    EXPECT_EQ(CPlatformProbe::LiveGlobalBlocks(), before) << "released with both locks on it";
#endif
    (void)before;
}

TEST(Owners, GlobalLockDropsOneLockOrAll)
{
    CGlobalBlock block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8));
    ASSERT_TRUE(block);
    {
        CGlobalLock first(block.Get());
        CGlobalLock second(block.Get());
        ASSERT_NE(first.Get(), nullptr);
        EXPECT_EQ(LockCount(block.Get()), 2u);
        // The move leaves the count at 2 and Reset takes it to 1; first's destructor then brings
        // it to 0, while the emptied second drops nothing.
        CGlobalLock moved(std::move(second));
        EXPECT_EQ(second.Get(), nullptr);
        EXPECT_EQ(moved.Get(), first.Get());
        moved.Reset();
        EXPECT_EQ(LockCount(block.Get()), 1u) << "Reset drops its own lock only";
    }
    EXPECT_EQ(LockCount(block.Get()), 0u);

    ASSERT_NE(GlobalLock(block.Get()), nullptr);
    CGlobalLock lock(block.Get());
    lock.UnlockAll();
    EXPECT_EQ(LockCount(block.Get()), 0u) << "UnlockAll drops the others' locks too";
    EXPECT_EQ(lock.Get(), nullptr);

    CGlobalLock handed(block.Get());
    void* pData = handed.Detach();
    EXPECT_NE(pData, nullptr);
    EXPECT_EQ(LockCount(block.Get()), 1u) << "a detached lock stays on the block";
}

TEST(Owners, HeapBufferMovesAndHandsOver)
{
    long before = 0;
#ifndef _WIN32
    before = CPlatformProbe::LiveHeapBlocks();
#endif
    CHeapBuffer buffer;
    // UINT32_MAX + 1 is 4294967296, which would be 0 if cut to 32 bits; the braces widen it before
    // the addition.
    EXPECT_FALSE(buffer.Allocate(uint64_t{UINT32_MAX} + 1)) << "a size beyond 32 bits is refused";
    ASSERT_TRUE(buffer.Allocate(16));
    CHeapBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.Get(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(moved.Size(), 16u);
    uint8_t* pData = moved.Detach();
    EXPECT_EQ(moved.Get(), nullptr);
    EXPECT_EQ(moved.Size(), 0u);
    ASSERT_NE(pData, nullptr);
    // Detach left the memory to the caller; without this free the live-block count would end one
    // too high.
    HeapFree(GetProcessHeap(), 0, pData);
#ifndef _WIN32
    EXPECT_EQ(CPlatformProbe::LiveHeapBlocks(), before);
#endif
    (void)before;
}

TEST(Owners, FileStreamClosesOnce)
{
    CTempFolder folder;
    std::string path = folder.Write("file", {1, 2, 3});
    CFileStream file;
    EXPECT_FALSE(file.OpenForReading(folder.File("missing").c_str()));
    EXPECT_FALSE(file);
    ASSERT_TRUE(file.OpenForReading(path.c_str()));
    CFileStream moved(std::move(file));
    EXPECT_FALSE(file);
    // Reading the first byte shows that the move left the stream open.
    EXPECT_EQ(std::fgetc(moved.Get()), 1);
}
