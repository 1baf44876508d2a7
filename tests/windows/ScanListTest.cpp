// SPDX-License-Identifier: GPL-3.0-or-later
// The scan list's operations on a real list box (sorted, extended selection, as in template
// 102) in a hidden window: the duplicate rule, the removal of selected entries and the block of
// all entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ScanListBox.h"
#include "common/PathList.h"
#include "tests/windows/WindowsTestSupport.h"

namespace
{
// GoogleTest builds a new fixture object for each test, so each one starts with its own parent
// window and an empty list box.
class ScanListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_hParent = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        // LBS_SORT decides where an entry lands, so the indices in the tests count in sorted
        // order, not in the order of adding. LBS_EXTENDEDSEL lets several entries be selected at
        // once, which the SetSel and GetSel calls rely on.
        HWND hList = CreateWindowExA(
            0, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_SORT | LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_HASSTRINGS, 0, 0,
            300, 300, m_hParent, reinterpret_cast<HMENU>(1000), GetModuleHandleA(nullptr), nullptr);
        m_list.AttachControl(hList);
    }
    // Destroying the parent destroys its child windows too, so the list box needs no call of its
    // own.
    void TearDown() override { DestroyWindow(m_hParent); }

    std::vector<std::string> Items() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < m_list.GetCount(); ++i)
            items.push_back(m_list.GetText(i));
        return items;
    }
    std::vector<int> Selected() const
    {
        std::vector<int> selected;
        for (int i = 0; i < m_list.GetCount(); ++i)
        {
            // A list box answers a failed query with LB_ERR, which is negative, so only a positive
            // answer counts as selected.
            if (m_list.GetSel(i) > 0)
                selected.push_back(i);
        }
        return selected;
    }
    // Goes through Append, so repeated paths stay in the list; AddIfNew would drop them and spoil
    // the cases with duplicates.
    void Fill(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths)
            m_list.Append(path.c_str());
    }

    HWND m_hParent = nullptr;
    CScanListBox m_list;
};
} // namespace

TEST_F(ScanListTest, AddIfNewSkipsAPathThatBeginsAListedEntryIgnoringCase)
{
    Fill({"C:\\p\\x.jpg.bmp", "C:\\p\\b.png"});
    m_list.AddIfNew("c:\\P\\X.JPG");     // begins x.jpg.bmp
    m_list.AddIfNew("C:\\p\\b.png");     // listed already
    m_list.AddIfNew("C:\\p\\b.pn");      // begins b.png too
    m_list.AddIfNew("C:\\p\\a.gif");     // new
    m_list.AddIfNew("C:\\p\\b.png.gif"); // longer than a listed one: new
    EXPECT_EQ(Items(),
              (std::vector<std::string>{"C:\\p\\a.gif", "C:\\p\\b.png", "C:\\p\\b.png.gif", "C:\\p\\x.jpg.bmp"}));
    // The fifth entry repeats a path that AddIfNew added above, so the count rises from 4 to 5.
    m_list.Append("C:\\p\\a.gif");
    EXPECT_EQ(m_list.GetCount(), 5) << "Append makes no duplicate test";
}

// The indices in selectedAfter count in the shortened list. With 0 and 2 taken from a to e, b, d
// and e are left, and index 1 is d, the entry that followed c. When the last entry goes, nothing
// follows it and nothing is selected; with no selection at the start, the first entry becomes
// selected.
TEST_F(ScanListTest, RemoveSelectedTakesTheSelectedEntriesAndSelectsTheOneAfter)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> entries;
        std::vector<int> select;
        std::vector<std::string> left;
        std::vector<int> selectedAfter;
    } cases[] = {
        {"one in the middle", {"a", "b", "c", "d"}, {1}, {"a", "c", "d"}, {1}},
        {"two apart", {"a", "b", "c", "d", "e"}, {0, 2}, {"b", "d", "e"}, {1}},
        {"nothing selected", {"a", "b"}, {}, {"a", "b"}, {0}},
        {"the last", {"a", "b", "c"}, {2}, {"a", "b"}, {}},
        {"all", {"a", "b"}, {0, 1}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_list.ResetContent();
        Fill(c.entries);
        for (int index : c.select)
            m_list.SetSel(index, TRUE);
        m_list.RemoveSelected();
        EXPECT_EQ(Items(), c.left);
        EXPECT_EQ(Selected(), c.selectedAfter);
    }

    // The first entry equal to the text goes, ignoring case: a twin listed before the selected
    // one is removed in its place, and the selected one stays (still selected).
    m_list.ResetContent();
    Fill({"B", "a", "b"});
    // "B" and "b" differ only in case, so their order is read from the list here instead of being
    // assumed. The entry at index 2 is the one that must survive, and it moves up to index 1.
    std::string second = m_list.GetText(2);
    m_list.SetSel(2, TRUE);
    m_list.RemoveSelected();
    EXPECT_EQ(Items(), (std::vector<std::string>{"a", second}));
    EXPECT_EQ(Selected(), std::vector<int>{1});
}

TEST_F(ScanListTest, CollectSelectedGivesTheSelectedTextsInListOrder)
{
    Fill({"c", "a", "b"});
    // The later entry is selected first, so a result in the order of selecting would be "c", "a"
    // and fail.
    m_list.SetSel(2, TRUE);
    m_list.SetSel(0, TRUE);
    // Starts as false, so the check below passes only if the call sets it.
    bool ok = false;
    EXPECT_EQ(m_list.CollectSelected(ok), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(ok);
}

// The second case tells a sort that ignores case from one by byte values: by bytes "A.png" would
// come before "a.gif".
TEST_F(ScanListTest, MakeBlockFromAllHoldsEveryEntryInListOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> inOrder;
    } cases[] = {
        {"empty", {}, {}},
        {"sorted by the list", {"C:\\b.jpg", "C:\\A.png", "C:\\a.gif"}, {"C:\\a.gif", "C:\\A.png", "C:\\b.jpg"}},
        {"duplicates", {"x", "x"}, {"x", "x"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_list.ResetContent();
        Fill(c.entries);
        CGlobalBlock block(m_list.MakeBlockFromAll());
        ASSERT_NE(block.Get(), nullptr);
        // The lock count has to be read before the CGlobalLock below adds a lock of its own.
        EXPECT_EQ(LockCount(block.Get()), 0u) << "handed over unlocked";
        EXPECT_EQ(ReadPathList(block.Get()), c.inOrder);
        size_t size = 2; // the end marker and the one byte more of the program's blocks
        for (const std::string& entry : c.entries)
            size += entry.size() + 1;
        EXPECT_GE(GlobalSize(block.Get()), size);
        CGlobalLock lock(block.Get());
        // For "x" and "x" the size is 2 + 2 + 2 = 6. The texts with their closing zeros fill bytes
        // 0 to 3, so the end marker is byte 4, which is size - 2. With no entries it is byte 0.
        EXPECT_EQ(lock.As<const char>()[size - 2], '\0');
    }
}
