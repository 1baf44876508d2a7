// SPDX-License-Identifier: GPL-3.0-or-later
// KelvashGetErrorText: a text of its own for every code the library can give.
#include "HeaderCodes.inc"
#include "tests/TestSupport.h"

#include <climits>
#include <set>

TEST(ErrorText, EveryCodeOfTheHeaderHasATextOfItsOwn)
{
    const std::string unknown = KelvashGetErrorText(-1);
    std::set<std::string> seen;
    ASSERT_GT(std::size(kHeaderCodes), 10u) << "the header's codes were not found";
    for (const HeaderCode& code : kHeaderCodes)
    {
        SCOPED_TRACE(code.pszName);
        const char* text = KelvashGetErrorText(code.nCode);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(text, unknown) << "code " << code.nCode << " has no text";
        EXPECT_TRUE(seen.insert(text).second) << "two codes share \"" << text << "\"";
        EXPECT_LT(std::string(text).size(), 70u) << "short enough for a column of the report";
    }
}

TEST(ErrorText, CodesOfTheNewReadersAndNumbersThatAreNoCode)
{
    // The WebP, HEIF, AVIF, JPEG XL and RAW readers' codes have texts whether or not a reader
    // of that format is built in.
    const std::string unknown = KelvashGetErrorText(-1);
    for (int code : {24, 25, 26, 27, 28, static_cast<int>(READ_ERR_ACCESS)})
        EXPECT_NE(KelvashGetErrorText(code), unknown) << code;
    EXPECT_STREQ(KelvashGetErrorText(READ_ERR_OPEN), "File not found or cannot be opened (or TIFF header refused)");
    for (int number : {4, 10, 21, 33, 1000, INT_MIN})
        EXPECT_EQ(KelvashGetErrorText(number), unknown) << number;
}
