// A recording held for playing: the samples of a WAV file as 16-bit stereo
// frames, whatever the file stores (16- or 8-bit PCM, A-law or mu-law; one or
// two channels, a single channel being heard on both sides).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PcmClip {
    int framesPerSecond = 8000;
    std::vector<int16_t> samples;  // left, right for each frame

    int64_t Frames() const { return static_cast<int64_t>(samples.size() / 2); }
};

enum class WavError {
    None,
    Unreadable,   // the file could not be opened or read
    NotWav,       // no RIFF/WAVE head, or no "fmt " or "data" chunk
    Unsupported,  // an encoding, a channel count or a rate this player does not take
};

// Reads the WAV file in data[0, size). Chunk lengths are checked against the
// bytes present: a data chunk that claims more than the file holds gives what
// is there. Returns WavError::None and fills clip on success.
WavError DecodeWav(const uint8_t* data, size_t size, PcmClip& clip);
// The same for a file; path is a native 8-bit path.
WavError DecodeWavFile(const char* path, PcmClip& clip);
