/*
 * Checks the Windows-1251 conversions against the system's own converter: MultiByteToWideChar and
 * WideCharToMultiByte on Windows, iconv elsewhere. Every assigned byte must match that reference
 * and round-trip, and a whole 255-byte string must round-trip too. Malformed or unmappable UTF-8
 * must turn into question marks exactly as the cases list them. The bounded forms must write a
 * terminator, report the bytes kept and stop before a character that does not fit.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>
#include <string_view>

#include "platform/Cp1251.h"

namespace {

// The cast reads the u8 literal's bytes up to its terminating zero, so UTF-8 text compares
// directly with the narrow results.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The system's converter serves as an independent reference for the table.
std::string IconvToUtf8(unsigned char byte) {
#ifdef _WIN32
    const char in[1] = {static_cast<char>(byte)};
    wchar_t wide[2] = {};
    // MB_ERR_INVALID_CHARS makes an unassigned byte fail instead of mapping to a default
    // character, so anything but exactly one wide character counts as invalid.
    if (::MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, in, 1, wide, 2) != 1) return "<invalid>";
    char out[8] = {};
    // n is the number of UTF-8 bytes written; a failure returns 0 and gives an empty string.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, 1, out, sizeof out, nullptr, nullptr);
    return std::string(out, static_cast<size_t>(n > 0 ? n : 0));
#else
    // A system whose iconv lacks CP1251 yields "<no iconv>", which then fails every comparison
    // rather than passing it.
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no iconv>";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // iconv advances pin and pout and lowers both counts, so the bytes produced are sizeof out
    // minus outLeft.
    const size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<invalid>";
    return std::string(out, sizeof out - outLeft);
#endif
}

}  // namespace

// Byte 0x98 is skipped here and checked on its own below; the other 255 bytes also build one
// string for a whole-buffer round trip.
TEST(Cp1251, EveryAssignedByteMatchesTheReferenceAndRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) continue;
        const char c = static_cast<char>(b);
        // The explicit length lets byte 0 be converted as a character instead of ending the input.
        const std::string utf8 = Cp1251ToUtf8(std::string_view(&c, 1));
        EXPECT_EQ(utf8, IconvToUtf8(static_cast<unsigned char>(b))) << "byte 0x" << std::hex << b;
        EXPECT_EQ(Utf8ToCp1251(utf8), std::string(1, c)) << "byte 0x" << std::hex << b;
        all.push_back(c);
    }
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);

    // The unassigned byte has no character: it goes out as U+FFFD and comes back as '?'.
    EXPECT_EQ(Cp1251ToUtf8("\x98"), U8(u8"\uFFFD"));
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8("\x98")), "?");
}

TEST(Cp1251, RussianTextMatchesTheCompilersExecutionCharset) {
    // Narrow literals here are compiled to Windows-1251, u8 literals stay UTF-8.
    const std::string utf8 = U8(u8"Соединение установлено. Ёлка № 5 — «да»");
    const std::string cp = "Соединение установлено. Ёлка № 5 — «да»";
    EXPECT_EQ(Utf8ToCp1251(utf8), cp);
    EXPECT_EQ(Cp1251ToUtf8(cp), utf8);
    EXPECT_EQ(Cp1251ToUtf8(cp.c_str()), utf8);
    // The cast picks the const char* overload; a null pointer converts to an empty string.
    EXPECT_EQ(Cp1251ToUtf8(static_cast<const char*>(nullptr)), "");
}

// Each case goes through the string form and then the bounded form, whose return value is the byte
// count without the terminator.
TEST(Cp1251, MalformedOrUnmappableUtf8BecomesQuestionMarks) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"lone continuation", "a\x80" "b", "a?b"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", "????"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"overlong three-byte", "\xE0\x80\xAF", "???"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"truncated at end", "x\xD0", "x?"},
        {"truncated three-byte before ASCII", "\xE2\x82" "A", "?A"},
        {"truncated four-byte before Cyrillic", "\xF0\x9F\x98" + U8(u8"Я"), "?\xDF"},
        {"no Windows-1251 byte (CJK, emoji, Latin)", U8(u8"日😀é"), "???"},
        {"valid neighbours kept", U8(u8"Ж€") + "\xFF" + U8(u8"ж"), "\xC6\x88?\xE6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToCp1251(c.in), c.out) << c.name;
        char buf[32];
        // 32 bytes hold every expected output, so the bounded count equals the full length.
        EXPECT_EQ(Utf8ToCp1251(c.in.c_str(), buf, sizeof buf), static_cast<int>(c.out.size())) << c.name;
        EXPECT_EQ(std::string(buf), c.out) << c.name;
    }
}

TEST(Cp1251, BoundedFormsTerminateAndNeverSplitACharacter) {
    const std::string utf8 = U8(u8"Звук");
    char out[4] = {'x', 'x', 'x', 'x'};
    // A 4-byte buffer holds three single-byte letters plus the terminator, so 3 comes back and
    // out[3] becomes 0.
    EXPECT_EQ(Utf8ToCp1251(utf8.c_str(), out, sizeof out), 3);
    EXPECT_EQ(std::string(out), "Зву");
    // A size of 1 leaves room only for the terminator.
    EXPECT_EQ(Utf8ToCp1251(utf8.c_str(), out, 1), 0);
    EXPECT_EQ(out[0], 0);
    out[0] = 'x';
    EXPECT_EQ(Utf8ToCp1251(utf8.c_str(), out, 0), 0);
    EXPECT_EQ(out[0], 'x') << "nothing may be written into a zero-sized buffer";
    // A null input still writes an empty string when there is room.
    EXPECT_EQ(Utf8ToCp1251(nullptr, out, sizeof out), 0);
    EXPECT_EQ(out[0], 0);

    // "Я" is two bytes of UTF-8 and "№" three: a buffer of 5 holds "Я" and "a" but not "№".
    char u[5];
    // "Я" (2 bytes) and "a" (1) use 3 bytes and the terminator a fourth; "№" would need 3 more, so
    // output stops at 3.
    EXPECT_EQ(Cp1251ToUtf8("Яa№", u, sizeof u), 3);
    EXPECT_EQ(std::string(u), U8(u8"Яa"));
    char big[16];
    // 2 + 1 + 3 gives 6 bytes, and the terminator fits within 16.
    EXPECT_EQ(Cp1251ToUtf8("Яa№", big, sizeof big), 6);
    EXPECT_EQ(std::string(big), U8(u8"Яa№"));
    EXPECT_EQ(Cp1251ToUtf8(nullptr, big, sizeof big), 0);
    EXPECT_EQ(big[0], 0);
}
