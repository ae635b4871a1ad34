// Reading numbers from fixed-width texts the way "%d" and "%d:%d" read them,
// bounded by an end pointer, without locale look-ups or allocation (the
// history filter runs this for every stored call).
#pragma once

#include <cstdint>

namespace calldata {

inline bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Skips white space, takes an optional sign and the digits that follow.
// Returns false, leaving `out` alone, when no digit follows. Values beyond
// the 32-bit range saturate. On success `p` points past the last digit.
inline bool ScanInt(const char*& p, const char* end, int32_t& out) {
    const char* s = p;
    while (s < end && IsScanSpace(*s)) ++s;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-')) {
        negative = *s == '-';
        ++s;
    }
    if (s >= end || *s < '0' || *s > '9') return false;
    int64_t v = 0;
    for (; s < end && *s >= '0' && *s <= '9'; ++s) {
        if (v <= INT32_MAX) v = v * 10 + (*s - '0');
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    out = static_cast<int32_t>(v);
    p = s;
    return true;
}

// "%d:%d": two numbers joined by a ':' that directly follows the first one.
// Gives the total in minutes (hours * 60 + minutes) when both numbers read.
inline bool ScanHoursMinutes(const char* text, const char* end, int64_t& minutes) {
    const char* p = text;
    int32_t h = 0, m = 0;
    if (!ScanInt(p, end, h)) return false;
    if (p >= end || *p != ':') return false;
    ++p;
    if (!ScanInt(p, end, m)) return false;
    minutes = int64_t{h} * 60 + m;
    return true;
}

}  // namespace calldata
