#include "Alaw.h"

uint8_t LinearToAlaw(int sample) {
    int sign = 0x80;  // set = positive, before the even-bit inversion
    int magnitude = sample;
    if (sample < 0) {
        sign = 0;
        magnitude = -sample;
    }
    if (magnitude > 32767) magnitude = 32767;

    int segment = 0;
    int mantissa = 0;
    if (magnitude < 256) {
        mantissa = magnitude >> 4;
    } else {
        // Segment s (1..7) covers [256 << (s - 1), 512 << (s - 1)) in steps of 1 << (s + 3).
        segment = 1;
        while (segment < 7 && magnitude >= (512 << (segment - 1))) ++segment;
        mantissa = (magnitude >> (segment + 3)) & 15;
    }
    return static_cast<uint8_t>((sign | (segment << 4) | mantissa) ^ 0x55);
}
