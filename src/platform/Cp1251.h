// Windows-1251 <-> UTF-8. Every text inside the program is Windows-1251; the
// outside world (toolkit, terminal, sound library device names) speaks UTF-8.
// Characters without a Windows-1251 byte become '?', and so does each malformed
// UTF-8 sequence (one '?' per maximal ill-formed subpart). The one unassigned
// byte, 0x98, becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

// Unicode code point of a Windows-1251 byte; 0xFFFD for the unassigned 0x98.
char32_t Cp1251ToUnicode(unsigned char byte);
// Windows-1251 byte of a code point, or -1 when it has none.
int UnicodeToCp1251(char32_t codePoint);

std::string Cp1251ToUtf8(std::string_view text);
std::string Cp1251ToUtf8(const char* text);  // nullptr gives ""
std::string Utf8ToCp1251(std::string_view text);

// Bounded forms that never allocate. They write at most outSize - 1 bytes and
// a terminating NUL (nothing when outSize <= 0) and return the number of bytes
// written without the NUL. Cp1251ToUtf8 never cuts a character in half.
int Utf8ToCp1251(const char* in, char* out, int outSize);
int Cp1251ToUtf8(const char* in, char* out, int outSize);
