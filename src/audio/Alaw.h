// A-law expansion to 16-bit samples and the mix of two channels into one.
#pragma once

#include <cstdint>

// The 16-bit sample of an A-law code (only its low 8 bits count).
int16_t AlawToLinear(int code);
// Both channels' share of one mono sample, three quarters of their sum, kept
// inside +-32752.
int16_t MixToMono(int a, int b);
