// Text at the Win32 edge: the core's Windows-1251 and the 8-bit paths
// (UTF-8) to and from the wide strings of the W functions.
#pragma once

#include <string>

// Utf8ToWide and WideToUtf8, for the paths.
#include "platform/NativePath.h"

std::wstring Cp1251ToWide(const char* text);
std::string WideToCp1251(const wchar_t* text);
