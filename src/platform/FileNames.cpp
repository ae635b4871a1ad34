#include "platform/FileNames.h"

#include <cstring>

#include "platform/Cp1251.h"

namespace {

bool Unsafe(unsigned char c) {
    if (c < 0x20 || c == 0x7F || c == '/') return true;
#ifdef _WIN32
    return std::strchr("\\:*?\"<>|", c) != nullptr;
#else
    return false;
#endif
}

}  // namespace

int FileNamePiece(const char* cp1251, char* out, int outSize) {
    if (!out || outSize <= 0) return 0;
    const int len = Cp1251ToUtf8(cp1251, out, outSize);
    // Every byte below 0x80 of UTF-8 is a character of its own.
    for (int i = 0; i < len; ++i) {
        if (Unsafe(static_cast<unsigned char>(out[i]))) out[i] = '_';
    }
    return len;
}

const char* LastPathComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p) {
#ifdef _WIN32
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
#else
        if (*p == '/') last = p + 1;
#endif
    }
    return last;
}

int Utf8CutLength(const char* utf8, int length, int maxBytes) {
    if (length <= maxBytes) return length;
    int n = maxBytes < 0 ? 0 : maxBytes;
    // Back off continuation bytes: the cut then falls before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    return n;
}
