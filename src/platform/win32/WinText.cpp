/*
 * Converts between the core's Windows-1251 bytes and wide strings, one character at a time through
 * the Cp1251 tables.
 */
#include "platform/win32/WinText.h"

#include "platform/Cp1251.h"

std::wstring Cp1251ToWide(const char* text) {
    std::wstring w;
    if (!text) return w;
    for (const char* p = text; *p; ++p) {
        // Every Windows-1251 character lies in the Basic Multilingual Plane.
        w.push_back(static_cast<wchar_t>(Cp1251ToUnicode(static_cast<unsigned char>(*p))));
    }
    return w;
}

std::string WideToCp1251(const wchar_t* text) {
    std::string s;
    if (!text) return s;
    for (const wchar_t* p = text; *p; ++p) {
        char32_t cp = static_cast<char32_t>(*p);
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
            ++p;
        }
        const int b = UnicodeToCp1251(cp);
        // A negative result means no Windows-1251 byte exists; it becomes '?'.
        s.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return s;
}
