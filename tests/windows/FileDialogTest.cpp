// SPDX-License-Identifier: GPL-3.0-or-later
// CFileDialog through the platform's real file-open dialog, answered from its own hook: the
// multiple selection comes back as full paths, and a selection larger than the buffer is never
// taken for a complete one.
#include <gtest/gtest.h>

#include <windows.h>

#include <dlgs.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/FileDialog.h"
#include "tests/TestSupport.h"

namespace
{
// Types the names into the file-name field once the dialog is up, and presses Open.
class CAnsweringDialog : public CFileDialog
{
public:
    CAnsweringDialog(const std::string& folder, const std::string& names, char* pBuffer, DWORD size)
        : CFileDialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "All files (*.*)|*.*||", nullptr), m_strNames(names)
    {
        m_strFolder = folder;
        m_ofn.lpstrFile = pBuffer;
        m_ofn.nMaxFile = size;
        m_ofn.lpstrInitialDir = m_strFolder.c_str();
        m_ofn.Flags |= OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST;
    }

protected:
    // The dialog fills its own fields after the hook's initialisation: the names are typed a
    // moment later, from a timer, as a user would.
    BOOL OnInitDialog() override
    {
        s_pAnswering = this;
        ::SetTimer(m_hWnd, 1, 200, &CAnsweringDialog::Answer);
        return TRUE;
    }

private:
    static void CALLBACK Answer(HWND hWnd, UINT, UINT_PTR id, DWORD)
    {
        ::KillTimer(hWnd, id);
        HWND hFrame = ::GetParent(hWnd);
        HWND hName = ::GetDlgItem(hFrame, cmb13);
        if (hName == nullptr)
            hName = ::GetDlgItem(hFrame, edt1);
        ::SetWindowTextA(hName, s_pAnswering->m_strNames.c_str());
        ::PostMessageA(hFrame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    static CAnsweringDialog* s_pAnswering;
    std::string m_strFolder;
    std::string m_strNames;
};

CAnsweringDialog* CAnsweringDialog::s_pAnswering = nullptr;
} // namespace

TEST(FileDialogTest, MultipleSelectionGivesFullPaths)
{
    CTempFolder folder;
    std::string a = folder.Write("a.jpg", Bytes{1});
    std::string b = folder.Write("b c.png", Bytes{1});
    std::vector<char> buffer(52000, '\0');
    CAnsweringDialog dialog(folder.Path(), "\"a.jpg\" \"b c.png\"", buffer.data(), static_cast<DWORD>(buffer.size()));
    ASSERT_EQ(dialog.DoModal(), IDOK);
    bool complete = false;
    EXPECT_EQ(dialog.GetPathNames(complete), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(complete);

    std::fill(buffer.begin(), buffer.end(), '\0');
    CAnsweringDialog single(folder.Path(), "a.jpg", buffer.data(), static_cast<DWORD>(buffer.size()));
    ASSERT_EQ(single.DoModal(), IDOK);
    EXPECT_EQ(single.GetPathNames(complete), std::vector<std::string>{a});
    EXPECT_TRUE(complete);
}

TEST(FileDialogTest, ASelectionLargerThanTheBufferIsNotComplete)
{
    CTempFolder folder;
    std::string names;
    for (int i = 0; i < 40; ++i)
    {
        std::string name = std::string(60, 'n') + std::to_string(100 + i) + ".jpg";
        folder.Write(name, Bytes{1});
        names += "\"" + name + "\" ";
    }
    // Room for about half of the names; the bytes after the buffer are a guard.
    std::vector<char> buffer(1200 + 64, 'X');
    std::memset(buffer.data(), 0, 1200);
    CAnsweringDialog dialog(folder.Path(), names, buffer.data(), 1200);
    bool confirmed = dialog.DoModal() == IDOK;
    DWORD error = CommDlgExtendedError();
    bool complete = true;
    std::vector<std::string> paths = dialog.GetPathNames(complete);
    // Windows refuses the selection with FNERR_BUFFERTOOSMALL; a platform that cuts it to the
    // buffer instead must not make it look complete.
    if (confirmed)
        EXPECT_FALSE(complete) << paths.size() << " paths";
    else
        EXPECT_EQ(error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
    for (size_t i = 1200; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 'X') << "written past the buffer";
}
