/*
 * Converts text between Windows-1251 bytes and UTF-8. Bytes below 0x80 map to themselves,
 * 0xC0..0xFF map in a straight run, and 0x80..0xBF go through kUpperHalf. In the other direction,
 * DecodeUtf8 reads one code point at a time and ToCp1251OrQuestion turns it into a byte or '?'.
 * ForEachCp1251Byte drives that loop for both the string and the bounded forms. The bounded forms
 * always keep one byte of out for the NUL.
 */
#include "platform/Cp1251.h"

#include <cstddef>
#include <cstring>

namespace {

// Code points of bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr char16_t kUpperHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98 (0x98 unassigned)
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Lies above every Unicode code point, so no real character can be taken for a malformed sequence.
constexpr char32_t kBad = 0xFFFFFFFF;

// Decodes one code point from p[0..n). On a malformed sequence returns kBad
// and consumes the maximal ill-formed subpart (at least one byte), so each
// bad spot becomes exactly one '?'.
char32_t DecodeUtf8(const unsigned char* p, size_t n, size_t& used) {
    const unsigned char b0 = p[0];
    used = 1;
    if (b0 < 0x80) return b0;
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1; cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2; cp = b0 & 0x0Fu;
        // Example: E0 80 would spell a character overlong; 0x80 < 0xA0 fails at k = 1 with used =
        // 1, so E0 gives one '?' and 0x80 is then decoded on its own as another.
        if (b0 == 0xE0) lo = 0xA0;       // overlong
        else if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3; cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;       // overlong
        else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return kBad;
    }
    for (int k = 1; k <= extra; ++k) {
        // A sequence cut off by the end of the text: with "E2 82", used is 2 when k = 2 fails, so
        // both bytes give one '?'.
        if (static_cast<size_t>(k) >= n) return kBad;
        const unsigned char b = p[k];
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return kBad;
        cp = (cp << 6) | (b & 0x3Fu);
        // Only a byte that passed is counted, so a failing byte is left to start the next decode.
        used = static_cast<size_t>(k) + 1;
    }
    return cp;
}

// Encodes cp (< 0x10000, which every Windows-1251 character is) into out; returns its length.
int EncodeUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    // Example: U+0410 gives 0xC0 | 0x10 = D0 and 0x80 | 0x10 = 90.
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    // Example: U+0800 gives E0 A0 80.
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

char ToCp1251OrQuestion(char32_t cp) {
    // kBad is tested first, so it never reaches the lookup.
    const int b = cp == kBad ? -1 : UnicodeToCp1251(cp);
    return b < 0 ? '?' : static_cast<char>(b);
}

// Calls put(byte) for every Windows-1251 byte of the UTF-8 text; stops when put returns false.
template <class Put>
void ForEachCp1251Byte(std::string_view text, Put put) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    while (n > 0) {
        size_t used = 1;
        const char32_t cp = DecodeUtf8(p, n, used);
        if (!put(ToCp1251OrQuestion(cp))) return;
        p += used;
        n -= used;
    }
}

}  // namespace

char32_t Cp1251ToUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    // Example: 0xC5 gives U+0410 + 5 = U+0415.
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kUpperHalf[byte - 0x80];
}

int UnicodeToCp1251(char32_t codePoint) {
    if (codePoint < 0x80) return static_cast<int>(codePoint);
    if (codePoint >= 0x0410 && codePoint <= 0x044F) return static_cast<int>(0xC0 + (codePoint - 0x0410));
    // Without this, the loop below would find U+FFFD in the table and give back byte 0x98. Here it
    // becomes -1 and so '?'.
    if (codePoint == 0xFFFD) return -1;  // stands for the unassigned byte in the table
    for (int i = 0; i < 64; ++i) {
        if (kUpperHalf[i] == codePoint) return 0x80 + i;
    }
    return -1;
}

std::string Cp1251ToUtf8(std::string_view text) {
    std::string out;
    // Each byte at or above 0x80 needs two or three UTF-8 bytes, so this is only a first guess.
    out.reserve(text.size() * 2);
    char buf[3];
    for (char c : text) {
        const char32_t cp = Cp1251ToUnicode(static_cast<unsigned char>(c));
        out.append(buf, static_cast<size_t>(EncodeUtf8(cp, buf)));
    }
    return out;
}

std::string Cp1251ToUtf8(const char* text) {
    return text ? Cp1251ToUtf8(std::string_view(text)) : std::string();
}

std::string Utf8ToCp1251(std::string_view text) {
    std::string out;
    // Each output byte uses at least one input byte, so the input size is an upper bound.
    out.reserve(text.size());
    ForEachCp1251Byte(text, [&out](char c) {
        out.push_back(c);
        return true;
    });
    return out;
}

int Utf8ToCp1251(const char* in, char* out, int outSize) {
    if (!out || outSize <= 0) return 0;
    int len = 0;
    if (in) {
        ForEachCp1251Byte(std::string_view(in), [&](char c) {
            // The last slot is kept for the NUL. Returning false stops the walk, so the output
            // ends on a whole character.
            if (len >= outSize - 1) return false;
            out[len++] = c;
            return true;
        });
    }
    out[len] = 0;
    return len;
}

int Cp1251ToUtf8(const char* in, char* out, int outSize) {
    if (!out || outSize <= 0) return 0;
    int len = 0;
    // A null in runs no loop and gives "".
    for (const char* p = in; p && *p; ++p) {
        char buf[3];
        const int k = EncodeUtf8(Cp1251ToUnicode(static_cast<unsigned char>(*p)), buf);
        // A character that does not fit whole is dropped, along with everything after it. Example:
        // outSize 3 with "a" then 0xC0 gives 1 + 2 > 2, so out holds "a".
        if (len + k > outSize - 1) break;
        std::memcpy(out + len, buf, static_cast<size_t>(k));
        len += k;
    }
    out[len] = 0;
    return len;
}
