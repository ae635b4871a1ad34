// File names made from texts of the recorder (Windows-1251 numbers, dates and
// times): in the platform's file-name encoding, with what a file name cannot
// hold replaced, and never longer than one name of a folder may be.
#pragma once

// Bytes of one name inside a folder, the limit of the common file systems.
constexpr int kMaxFileNameBytes = 255;

// Writes the Windows-1251 text as a piece of a file name: UTF-8 (the native
// encoding of names on POSIX; on Windows the encoding the file operations
// here widen), with '/', control characters and, on Windows, \ : * ? " < > |
// replaced by '_'. Writes at most outSize - 1 bytes and a NUL, never half a
// character; returns the bytes written without the NUL.
int FileNamePiece(const char* cp1251, char* out, int outSize);

// The last component of a path (after the last separator of the platform).
const char* LastPathComponent(const char* path);

// The length of the longest start of utf8[0, length) of at most maxBytes bytes
// that does not end inside a character.
int Utf8CutLength(const char* utf8, int length, int maxBytes);
