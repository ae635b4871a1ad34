#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WinText.h"

TEST(WinText, Cp1251AndUtf8ThroughWideStrings) {
    // "Ёж" and the euro sign in Windows-1251, and the wide text they stand for.
    const char cp1251[] = "\xA8\xE6 \x88";
    const std::wstring wide = L"\u0401\u0436 \u20AC";
    EXPECT_EQ(Cp1251ToWide(cp1251), wide);
    EXPECT_EQ(WideToCp1251(wide.c_str()), cp1251);
    // A character without a Windows-1251 byte, also one outside the BMP
    // (a surrogate pair), becomes one '?'.
    EXPECT_EQ(WideToCp1251(L"a\u4E2D\U0001F600b"), "a??b");
    EXPECT_EQ(Utf8ToWide("\xD0\x81\xD0\xB6"), L"\u0401\u0436");
    EXPECT_EQ(WideToUtf8(L"\u0401\u0436"), "\xD0\x81\xD0\xB6");
    EXPECT_EQ(Cp1251ToWide(nullptr), L"");
}
