// Texts at the edge between the program (Windows-1251 bytes) and Qt (Unicode),
// and paths (native 8-bit bytes, as the C runtime takes them).
#pragma once

#include <QString>

#include <string>

QString FromCp1251(const char* text);  // nullptr gives an empty string
std::string ToCp1251(const QString& text);
// Copies at most maxChars Windows-1251 characters and a NUL into buf (which
// holds maxChars + 1 bytes); returns the number of characters copied.
int CopyCp1251(const QString& text, char* buf, int maxChars);

QString FromNativePath(const char* path);
// False (and an empty buf) when the path does not fit: a cut path would name another file.
bool CopyNativePath(const QString& path, char* buf, int maxChars);
