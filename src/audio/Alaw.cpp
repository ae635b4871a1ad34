#include "audio/Alaw.h"

#include <array>
#include <cstddef>

namespace {

// G.711 A-law expansion scaled to 16 bits (the reconstruction values times 8).
constexpr std::array<int16_t, 256> MakeAlawTable() {
    std::array<int16_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const int v = c ^ 0x55;
        const int segment = (v >> 4) & 7;
        const int mantissa = v & 15;
        int t = mantissa * 16 + (segment == 0 ? 8 : 264);
        if (segment > 1) t <<= segment - 1;
        table[static_cast<size_t>(c)] = static_cast<int16_t>((v & 0x80) ? t : -t);
    }
    // The positive smallest step would be +8; it is silence instead.
    table[0xD5] = 0;
    return table;
}

constexpr std::array<int16_t, 256> kAlawTable = MakeAlawTable();

}  // namespace

int16_t AlawToLinear(int code) { return kAlawTable[static_cast<size_t>(code & 0xFF)]; }

int16_t MixToMono(int a, int b) {
    int32_t m = (a + b) * 3 / 4;
    if (m >= 32752) m = 32752;
    if (m <= -32752) m = -32752;
    return static_cast<int16_t>(m);
}
