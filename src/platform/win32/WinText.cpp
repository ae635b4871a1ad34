#include "platform/win32/WinText.h"

#include <windows.h>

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
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(p[1]) - 0xDC00);
            ++p;
        }
        const int b = UnicodeToCp1251(cp);
        s.push_back(b < 0 ? '?' : static_cast<char>(b));
    }
    return s;
}

std::wstring Utf8ToWide(const char* text) {
    if (!text || !*text) return std::wstring();
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, w.data(), n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::string WideToUtf8(const wchar_t* text) {
    if (!text || !*text) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<size_t>(n - 1));
    return s;
}
