// SPDX-License-Identifier: GPL-3.0-or-later
// Kelvash.dll as other programs meet it on Windows: its export table by name and ordinal, the
// import library, its version block and its worker program's, and the lock counts of real
// global memory in a batch.
#include "kit/BmpBuilder.h"
#include "kit/GifBuilder.h"
#include "tests/BatchRun.h"
#include "tests/windows/WindowsTestSupport.h"
#include "common/PathList.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
struct ExportEntry
{
    WORD nOrdinal;
    const char* pszName;
};

// Every export of Kelvash.def with its ordinal.
const ExportEntry kExports[] = {
#include "KelvashDefExports.inc"
};

// This program imports from the library, so the loader has mapped it.
HMODULE Library()
{
    HMODULE library = GetModuleHandleA("Kelvash.dll");
    EXPECT_NE(library, nullptr);
    return library;
}

// A data directory of a mapped module, or null.
template <class T> const T* Directory(HMODULE module, int entry)
{
    auto base = reinterpret_cast<const BYTE*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[entry];
    return directory.VirtualAddress != 0 ? reinterpret_cast<const T*>(base + directory.VirtualAddress) : nullptr;
}

// What the loader bound this program's imports from Kelvash.dll to, by imported name (or
// "#ordinal" for an import by ordinal).
std::map<std::string, FARPROC> BoundImportsFromLibrary()
{
    std::map<std::string, FARPROC> bound;
    HMODULE self = GetModuleHandleA(nullptr);
    auto base = reinterpret_cast<const BYTE*>(self);
    for (auto d = Directory<IMAGE_IMPORT_DESCRIPTOR>(self, IMAGE_DIRECTORY_ENTRY_IMPORT); d != nullptr && d->Name != 0;
         ++d)
    {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "Kelvash.dll") != 0)
            continue;
        auto names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto addresses = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses)
        {
            std::string key;
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                key = "#" + std::to_string(IMAGE_ORDINAL(names->u1.Ordinal));
            else
                key = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            bound[key] = reinterpret_cast<FARPROC>(addresses->u1.Function);
        }
    }
    return bound;
}
} // namespace

TEST(Library, ExportsByOrdinalAreTheFunctionsOfTheSameName)
{
    HMODULE library = Library();
    ASSERT_NE(library, nullptr);
    for (const ExportEntry& entry : kExports)
    {
        SCOPED_TRACE(entry.pszName);
        FARPROC byName = GetProcAddress(library, entry.pszName);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(entry.nOrdinal)), byName);
    }
    // Nothing else is exported: the functions of the .def, all named, at ordinals from 1 to the
    // highest; an ordinal kept free for a later function exports nothing.
    const DWORD count = static_cast<DWORD>(std::size(kExports));
    WORD highest = 0;
    for (const ExportEntry& entry : kExports)
        highest = std::max(highest, entry.nOrdinal);
    auto exports = Directory<IMAGE_EXPORT_DIRECTORY>(library, IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(exports, nullptr);
    EXPECT_EQ(exports->Base, 1u);
    EXPECT_EQ(exports->NumberOfFunctions, DWORD{highest});
    EXPECT_EQ(exports->NumberOfNames, count);
    for (WORD ordinal = 1; ordinal <= highest + 1; ++ordinal)
    {
        bool listed = std::any_of(std::begin(kExports), std::end(kExports),
                                  [&](const ExportEntry& entry) { return entry.nOrdinal == ordinal; });
        if (!listed)
        {
            EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)), nullptr) << "ordinal " << ordinal;
        }
    }
    EXPECT_STREQ(reinterpret_cast<const char*>(library) + exports->Name, "Kelvash.dll");
}

TEST(Library, ImportLibraryBindsToTheNumberedExports)
{
    HMODULE library = Library();
    ASSERT_NE(library, nullptr);
    std::map<std::string, FARPROC> bound = BoundImportsFromLibrary();
    // The batch and the removal are what the main program imports; this program uses both.
    ASSERT_EQ(bound.count("KelvashProcessFiles") + bound.count("#2"), 1u);
    ASSERT_EQ(bound.count("KelvashRemoveFiles") + bound.count("#10"), 1u);
    for (const ExportEntry& entry : kExports)
    {
        for (const std::string& key : {std::string(entry.pszName), "#" + std::to_string(entry.nOrdinal)})
        {
            if (bound.count(key) != 0)
            {
                EXPECT_EQ(bound[key], GetProcAddress(library, MAKEINTRESOURCEA(entry.nOrdinal))) << key;
            }
        }
    }
}

TEST(Library, StrictCheckThroughOrdinal11)
{
    typedef int(__cdecl * SetStrictCheckFunction)(int);
    auto setStrictCheck = reinterpret_cast<SetStrictCheckFunction>(
        reinterpret_cast<void*>(GetProcAddress(Library(), MAKEINTRESOURCEA(11))));
    ASSERT_NE(setStrictCheck, nullptr);
    // Image data that ends halfway.
    CTempFolder folder;
    std::string early =
        folder.Write("early.gif", GifBuilder().Image(8, 8).Indexes(std::vector<uint8_t>(32, 1)).Build());
    EXPECT_EQ(KelvashReadGIF(early.c_str()), READ_OK);
    EXPECT_EQ(setStrictCheck(1), 0);
    EXPECT_EQ(KelvashReadGIF(early.c_str()), READ_ERR_INCOMPLETE);
    EXPECT_EQ(KelvashIsValidFile(early.c_str()), 0);
    EXPECT_EQ(KelvashGetLastError(), READ_ERR_INCOMPLETE);
    EXPECT_EQ(setStrictCheck(0), 1);
    EXPECT_EQ(KelvashIsValidFile(early.c_str()), 1);
}

struct EnvironmentCase
{
    const char* value; // null: unset
    int setting;
};

// A setting of the environment read when the library loads: each case loads a copy of the
// library under a name of its own, so that it starts afresh with `variable` set to the case's
// value, and expects the setting that the export at `ordinal` (given -1, which changes nothing)
// then reports.
void ExpectSettingsAtLoad(const char* variable, WORD ordinal, const std::vector<EnvironmentCase>& cases)
{
    char libraryPath[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(Library(), libraryPath, sizeof libraryPath), 0u);
    CTempFolder folder;
    int index = 0;
    for (const EnvironmentCase& c : cases)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        std::string copy = folder.File("KelvashCopy" + std::to_string(index++) + ".dll");
        ASSERT_TRUE(CopyFileA(libraryPath, copy.c_str(), FALSE));
        ASSERT_TRUE(SetEnvironmentVariableA(variable, c.value));
        HMODULE loaded = LoadLibraryA(copy.c_str());
        SetEnvironmentVariableA(variable, nullptr);
        ASSERT_NE(loaded, nullptr);
        ASSERT_NE(loaded, Library());
        typedef int(__cdecl * SettingFunction)(int);
        auto setting = reinterpret_cast<SettingFunction>(
            reinterpret_cast<void*>(GetProcAddress(loaded, MAKEINTRESOURCEA(ordinal))));
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting(-1), c.setting);
        FreeLibrary(loaded);
    }
}

// KELVASH_THREADS=N sets the thread count when the library loads.
TEST(Library, ThreadCountFromTheEnvironmentThroughOrdinal17)
{
    ExpectSettingsAtLoad("KELVASH_THREADS", 17,
                         {{nullptr, 1}, {"3", 3}, {"0", 0}, {"200", KELVASH_MAX_THREADS}, {"x2", 1}});
}

// KELVASH_READ_BUDGET=N (MiB) sets the read budget when the library loads; up to seven digits.
TEST(Library, ReadBudgetFromTheEnvironmentThroughOrdinal20)
{
    ExpectSettingsAtLoad("KELVASH_READ_BUDGET", 20,
                         {{nullptr, 0}, {"700", 700}, {"0", 0}, {"-1", 0}, {"1 GB", 0}, {"12345678", 0}});
}

TEST(Library, VersionBlock)
{
    HMODULE library = Library();
    ASSERT_NE(library, nullptr);
    char path[MAX_PATH];
    DWORD pathLength = GetModuleFileNameA(library, path, sizeof path);
    ASSERT_GT(pathLength, 0u);
    const std::string fileName = "\\Kelvash.dll";
    ASSERT_GE(pathLength, fileName.size());
    EXPECT_EQ(std::string(path + pathLength - fileName.size()), fileName);

    ExpectVersionBlock(path, VFT_DLL,
                       {
                           {"FileDescription", "Kelvash DLL"},
                           {"InternalName", "Kelvash"},
                           {"OriginalFilename", "Kelvash.DLL"},
                           {"ProductName", "Kelvash Dynamic Link Library"},
                       });
}

// The worker program that the batch starts from the library's folder carries the library's
// version, as the installer and Explorer's properties read it.
TEST(Library, WorkerBesideItHasTheLibrarysVersionBlock)
{
    ExpectVersionBlock(ProgramFolder() + "\\KelvashWorker.exe", VFT_APP,
                       {
                           {"FileDescription", "Kelvash worker process"},
                           {"InternalName", "KelvashWorker"},
                           {"OriginalFilename", "KelvashWorker.exe"},
                           {"ProductName", "Kelvash Dynamic Link Library"},
                       });
}

TEST(Library, BatchReleasesItsLocksOfRealGlobalMemory)
{
    CTempFolder folder;
    std::string good = folder.Write("good.bmp", BmpBuilder().Build());
    std::string bad = folder.Write("bad.bmp", Truncate(BmpBuilder().Build(), 20));
    std::string missing = folder.File("missing.gif");
    std::string text = folder.Write("notes.txt", Bytes{'h', 'i'});

    struct Case
    {
        const char* name;
        std::vector<std::string> paths;
        int cancel;
        unsigned callerLocks; // locks the caller holds on the list during the run
        std::vector<std::string> invalid;
        unsigned locksAfter;
    };
    const Case cases[] = {
        {"invalid files", {good, bad, text, missing}, 0, 0, {bad, missing}, 0},
        {"the caller's own lock stays", {bad, good}, 0, 1, {bad}, 1},
        {"all valid", {good, text}, 0, 1, {}, 1},
        {"empty list", {}, 0, 0, {}, 0},
        {"stop request releases every lock", {bad, good}, 1, 2, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CGlobalBlock list = MakePathList(c.paths);
        for (unsigned i = 0; i < c.callerLocks; ++i)
            ASSERT_NE(GlobalLock(list.Get()), nullptr);
        BatchRun run(list.Get());
        run.nResult = -1; // values the run must overwrite
        run.nDone = -1;
        run.nCancel = c.cancel;

        EXPECT_EQ(run.Run(), 0u);
        EXPECT_EQ(run.nDone, 1);
        EXPECT_EQ(run.nResult, 1);
        EXPECT_EQ(LockCount(list.Get()), c.locksAfter);
        if (c.invalid.empty())
        {
            EXPECT_EQ(run.hInvalid, nullptr);
            continue;
        }
        ASSERT_NE(run.hInvalid, nullptr);
        CGlobalBlock output(run.hInvalid);
        run.hInvalid = nullptr; // now output's
        EXPECT_EQ(LockCount(output.Get()), 0u) << "the invalid-file list comes back unlocked";
        size_t exact = 1;
        for (const std::string& path : c.invalid)
            exact += path.size() + 1;
        EXPECT_EQ(GlobalSize(output.Get()), exact);
        EXPECT_EQ(ReadPathList(output.Get()), c.invalid);
    }
}

TEST(Library, ZeroByteBlocksCannotBeLocked)
{
    // Real Win32 hands out a zero-byte movable block but refuses to lock it; the batch and
    // the removal treat it as a list they cannot read.
    CGlobalBlock empty(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0));
    ASSERT_NE(empty.Get(), nullptr);
    ASSERT_EQ(GlobalLock(empty.Get()), nullptr);

    BatchRun run(empty.Get());
    run.nResult = -1; // values the run must overwrite
    run.nDone = -1;
    EXPECT_EQ(run.Run(), 0u);
    EXPECT_EQ(run.hInvalid, nullptr);
    EXPECT_EQ(run.nResult, 0);
    EXPECT_EQ(run.nDone, 1);

    CTempFolder folder;
    EXPECT_EQ(KelvashRemoveFiles(empty.Get(), TRUE, nullptr), 1);
    EXPECT_EQ(KelvashRemoveFiles(empty.Get(), FALSE, folder.Path().c_str()), 1);
}
