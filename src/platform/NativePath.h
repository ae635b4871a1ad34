// The paths the layers carry (UTF-8 text) as the standard library's path
// type, and back. On Windows a narrow path would be read in the system's ANSI
// code page, which cannot hold every name; these go through the wide form.
#pragma once

#include <filesystem>
#include <string>

std::filesystem::path NativePath(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 to and from the wide strings of the system's W functions (null or
// empty gives empty).
std::wstring Utf8ToWide(const char* utf8);
std::string WideToUtf8(const wchar_t* wide);
#endif
