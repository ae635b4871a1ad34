// A short sound read from a WAV file, for the outputs to play.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WavClip {
    int channels = 0;
    int framesPerSecond = 0;
    std::vector<int16_t> samples;  // channels interleaved
};

// Reads uncompressed 8- or 16-bit PCM of 1 or 2 channels; at most maxBytes of
// file are read. False for anything else; the reading never leaves the bytes
// the file gave, whatever its sizes say.
bool ParseWavClip(const uint8_t* data, size_t size, WavClip& out);
bool ReadWavClip(const char* path, WavClip& out, size_t maxBytes = 16u << 20);
