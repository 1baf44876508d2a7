// SPDX-License-Identifier: GPL-3.0-or-later
// About and Credits of Vorlund.exe end to end, operated from this process as a user would: the
// version read from the program's own version resource, the credits naming the image libraries
// at the versions the build links, which this test asks the libraries themselves, and the
// libraries' notices that About opens.
#include <gtest/gtest.h>

#include <windows.h>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <brotli/decode.h>
#include <dav1d/dav1d.h>
#include <hwy/highway.h>
#include <jxl/decode.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <webp/decode.h>

#include <string>
#include <vector>

#include "app/resource.h"
#include "tests/TestSupport.h"
#include "kit/Files.h"
#include "tests/windows/GuiDriver.h"
#include "tests/windows/WindowsTestSupport.h"
#include "tests/windows/VorlundSession.h"

namespace
{
#define VORLUND_TEXT_OF(x) #x
#define VORLUND_TEXT(x) VORLUND_TEXT_OF(x)

// The texts of a dialog's static controls, top to bottom.
std::vector<std::string> StaticTexts(HWND hDlg)
{
    std::vector<std::string> texts;
    for (HWND hChild = FindWindowExA(hDlg, nullptr, "Static", nullptr); hChild != nullptr;
         hChild = FindWindowExA(hDlg, hChild, "Static", nullptr))
    {
        if ((GetWindowLongA(hChild, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            texts.push_back(WindowText(hChild));
    }
    return texts;
}

// The libraries' own words for their versions.
std::string TiffVersion()
{
    std::string text = TIFFGetVersion(); // "LIBTIFF, Version 4.5.0\nCopyright ..."
    const std::string prefix = "LIBTIFF, Version ";
    size_t end = text.find('\n');
    return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size(), end - prefix.size()) : text;
}

// "major.minor.patch" of a version packed with the given bits per minor and patch field.
std::string Packed(uint32_t version, int fieldBits)
{
    uint32_t mask = (1u << fieldBits) - 1;
    return std::to_string(version >> (2 * fieldBits)) + "." + std::to_string((version >> fieldBits) & mask) + "." +
           std::to_string(version & mask);
}

// The versions of the newer formats' libraries linked into this program from the same prefix as
// into Kelvash.dll, as each library tells them.
std::string WebpVersion()
{
    return Packed(static_cast<uint32_t>(WebPGetDecoderVersion()), 8);
}

std::string JxlVersion()
{
    uint32_t version = JxlDecoderVersion(); // major * 1000000 + minor * 1000 + patch
    return std::to_string(version / 1000000) + "." + std::to_string(version / 1000 % 1000) + "." +
           std::to_string(version % 1000);
}

std::string JpegVersion()
{
#ifdef LIBJPEG_TURBO_VERSION
    return std::string("libjpeg-turbo ") + VORLUND_TEXT(LIBJPEG_TURBO_VERSION);
#else
    return "IJG libjpeg " + std::to_string(JPEG_LIB_VERSION / 10);
#endif
}

class AboutDialogTest : public ::testing::Test
{
protected:
    void SetUp() override { VorlundSettings::Clear(); }
    void TearDown() override { VorlundSettings::Clear(); }

    CTempFolder m_folder;
    CVorlundSession m_vorlund;
};
} // namespace

TEST_F(AboutDialogTest, ShowsTheVersionAndTheCredits)
{
    ASSERT_TRUE(m_vorlund.Start(m_folder));
    SendSystemCommand(m_vorlund.m_hDlg, IDM_ABOUTBOX);
    HWND hAbout = m_vorlund.WaitForOwned("About Vorlund");
    ASSERT_NE(hAbout, nullptr) << "no About dialog owned by the main dialog";
    ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    EXPECT_EQ(ControlText(hAbout, IDC_VERSION), "1.0.4.0");
    EXPECT_EQ(StaticTexts(hAbout), (std::vector<std::string>{
                                       "Vorlund : version",
                                       "1.0.4.0",
                                       "Free software under the GNU General Public License, version 3 or later.",
                                       "The licences of its libraries are in THIRD-PARTY-NOTICES.txt.",
                                   }));
    EXPECT_EQ(GetDlgItem(hAbout, IDOK), nullptr) << "About has no OK button";
    EXPECT_EQ(ControlText(hAbout, IDC_CREDITS), "Credits");

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "closed with Escape" : "closed with the close box");
        PressButton(hAbout, IDC_CREDITS);
        HWND hCredits = m_vorlund.WaitForOwned("Vorlund Credits", hAbout);
        ASSERT_NE(hCredits, nullptr) << "no Credits dialog owned by About";
        ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
        EXPECT_EQ(StaticTexts(hCredits),
                  (std::vector<std::string>{
                      "JPG code : " + JpegVersion(),
                      "TIFF code : LibTiff " + TiffVersion() + ", RGBA interface",
                      "PNG code : LibPNG " + std::string(png_get_libpng_ver(nullptr)),
                      "WebP code : libwebp " + WebpVersion(),
                      "HEIF code : libheif " + std::string(heif_get_version()) + ", libde265 " + de265_get_version(),
                      "AVIF code : libheif " + std::string(heif_get_version()) + ", dav1d " + dav1d_version(),
                      "JPEG XL code : libjxl " + JxlVersion() + ", highway " + std::to_string(HWY_MAJOR) + "." +
                          std::to_string(HWY_MINOR) + "." + std::to_string(HWY_PATCH) + ", brotli " +
                          Packed(BrotliDecoderVersion(), 12),
                  }));
        if (round == 0)
            PostMessageW(hCredits, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        else
            SendSystemCommand(hCredits, SC_CLOSE);
        ASSERT_TRUE(CVorlundSession::WaitClosed(hCredits));
        EXPECT_TRUE(IsWindowVisible(hAbout)) << "closing Credits closed About";
        // A hidden Credits dialog may still be ending its modal loop; About takes clicks again
        // (as a user's) once that dialog is gone and About is enabled.
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(hCredits) && IsWindowEnabled(hAbout); }))
            << "About stays disabled after Credits closed";
        ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    }

    SendSystemCommand(hAbout, SC_CLOSE);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hAbout));
    EXPECT_TRUE(IsWindowVisible(m_vorlund.m_hDlg));
    SendSystemCommand(m_vorlund.m_hDlg, IDM_ABOUTBOX);
    hAbout = m_vorlund.WaitForOwned("About Vorlund");
    ASSERT_NE(hAbout, nullptr) << "About does not open a second time";
    PostMessageW(hAbout, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hAbout));
    m_vorlund.Exit();
}

namespace
{
struct CCaptionSearch
{
    std::string strText;
    HWND hFound = nullptr;
};

BOOL CALLBACK MatchCaptionPart(HWND hWnd, LPARAM param)
{
    auto* search = reinterpret_cast<CCaptionSearch*>(param);
    if (IsWindowVisible(hWnd) && WindowText(hWnd).find(search->strText) != std::string::npos)
    {
        search->hFound = hWnd;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK AppendCaption(HWND hWnd, LPARAM param)
{
    if (IsWindowVisible(hWnd))
        *reinterpret_cast<std::string*>(param) += " \"" + WindowText(hWnd) + "\"";
    return TRUE;
}

// The captions of the visible top-level windows, for a failure's message.
std::string VisibleCaptions()
{
    std::string captions;
    EnumWindows(AppendCaption, reinterpret_cast<LPARAM>(&captions));
    return captions;
}

// A visible top-level window of any process whose caption contains the text; null after the
// timeout.
HWND WaitForAnyWindowWith(const std::string& text)
{
    CCaptionSearch search{text};
    WaitUntil([&] {
        EnumWindows(MatchCaptionPart, reinterpret_cast<LPARAM>(&search));
        return search.hFound != nullptr;
    });
    return search.hFound;
}
} // namespace

// Notices opens the libraries' licences beside the program in the text viewer (Notepad, where no
// program is associated with text files, as in Wine's prefix); About stays.
TEST_F(AboutDialogTest, NoticesOpensTheLibrariesLicences)
{
    ASSERT_TRUE(ReadFileBytes(ProgramFolder() + "\\THIRD-PARTY-NOTICES.txt").size() > 0);
    ASSERT_TRUE(m_vorlund.Start(m_folder));
    SendSystemCommand(m_vorlund.m_hDlg, IDM_ABOUTBOX);
    HWND hAbout = m_vorlund.WaitForOwned("About Vorlund");
    ASSERT_NE(hAbout, nullptr);
    ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    EXPECT_EQ(ControlText(hAbout, IDC_NOTICES), "Notices");
    PressButton(hAbout, IDC_NOTICES);
    HWND hViewer = WaitForAnyWindowWith("THIRD-PARTY-NOTICES");
    ASSERT_NE(hViewer, nullptr) << "no window shows THIRD-PARTY-NOTICES.txt; there are:" << VisibleCaptions();
    EXPECT_TRUE(IsWindowVisible(hAbout));
    PostMessageW(hViewer, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hViewer); }));
    PostMessageW(hAbout, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hAbout));
    m_vorlund.Exit();
}

// A copy of the program in a folder without the notices says so, names the file, and stays.
TEST_F(AboutDialogTest, NoticesMissingFromTheProgramsFolderAreReported)
{
    for (const char* name : {"Vorlund.exe", "Kelvash.dll"})
        ASSERT_TRUE(CopyFileA((ProgramFolder() + "\\" + name).c_str(), m_folder.File(name).c_str(), FALSE)) << name;
    ASSERT_TRUE(m_vorlund.m_program.Start(m_folder.File("Vorlund.exe")));
    m_vorlund.m_hDlg = m_vorlund.m_program.WaitForMainWindow("Vorlund");
    ASSERT_NE(m_vorlund.m_hDlg, nullptr);
    ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    SendSystemCommand(m_vorlund.m_hDlg, IDM_ABOUTBOX);
    HWND hAbout = m_vorlund.WaitForOwned("About Vorlund");
    ASSERT_NE(hAbout, nullptr);
    ASSERT_TRUE(m_vorlund.m_program.WaitForIdle());
    PressButton(hAbout, IDC_NOTICES);
    HWND hBox = m_vorlund.WaitForOwned("Vorlund", hAbout);
    ASSERT_NE(hBox, nullptr) << "no message for the missing notices";
    EXPECT_EQ(MessageBoxText(hBox),
              "The notices of the libraries, THIRD-PARTY-NOTICES.txt, are missing from the program's folder.");
    AnswerWith(hBox, IDOK);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hBox));
    EXPECT_TRUE(IsWindowVisible(hAbout));
    PostMessageW(hAbout, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    ASSERT_TRUE(CVorlundSession::WaitClosed(hAbout));
    m_vorlund.Exit();
}
