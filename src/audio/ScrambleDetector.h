// Tells audio that could not be descrambled (a wrong or missing audio
// password) from real telephone audio.
//
// Scrambling XORs every word with a pseudo-random value, so audio read with
// the wrong key is A-law codes spread evenly over all 256 values, with no
// relation between one sample and the next: loud white noise. Speech, tones,
// silence and line noise are none of that: their codes bunch in a few
// segments and neighbouring samples are alike. A window is judged scrambled
// only when both hold: the codes are flat (chi-square against the uniform
// distribution) and every channel is white (lag-one correlation near zero).
//
// Samples from a recording mixed to one channel are no longer flat as codes
// (a mix of two loud random samples is louder than either); for those the
// test is white and loud instead.
//
// No allocation; a detector is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ScrambleVerdict {
    Unknown,    // not enough audio yet
    Clear,      // decodes as real audio
    Scrambled,  // looks like audio read with the wrong key
};

// Encodes a 16-bit linear sample as the A-law code whose expansion is nearest
// below it in magnitude; exact for every value that AlawToLinear returns.
uint8_t LinearToAlaw(int16_t sample);

class ScrambleDetector {
public:
    // Half a second of audio at 8000 frames per second.
    static constexpr size_t kWindowFrames = 4000;
    // The fewest frames a one-shot judgement is made on.
    static constexpr size_t kMinFrames = 1000;

    // channels: 1 or 2, interleaved in what is fed.
    explicit ScrambleDetector(int channels = 2);

    // Forgets the verdict and the audio of the window under way.
    void Reset();

    // Feed A-law codes or 16-bit samples as they arrive (count is the number of
    // codes or samples, all channels together). A verdict is given at the end
    // of every window and holds until the next window ends: one window of
    // scrambled audio mutes, one window of real audio resumes.
    ScrambleVerdict FeedAlaw(const uint8_t* codes, size_t count);
    ScrambleVerdict FeedPcm(const int16_t* samples, size_t count);

    ScrambleVerdict Verdict() const { return m_verdict; }

    // Frames in the window under way.
    size_t PendingFrames() const { return m_frames; }

    // Judges what has been fed since the last verdict; Unknown when that is
    // less than kMinFrames. Does not change Verdict().
    ScrambleVerdict JudgePending() const;

private:
    void Add(int channel, uint8_t code, int16_t sample);
    void EndFrame();
    void ClearWindow();

    int m_channels = 2;
    ScrambleVerdict m_verdict = ScrambleVerdict::Unknown;
    int m_nextChannel = 0;
    size_t m_frames = 0;
    bool m_anyDifferent = false;  // some frame with unequal channels
    uint32_t m_histogram[256] = {};
    struct Channel {
        int64_t sum = 0;
        int64_t sumSquares = 0;
        int64_t sumLagProducts = 0;  // x[t] * x[t-1]
        int16_t previous = 0;
        int16_t current = 0;
    } m_channel[2];
};

// One-shot judgement of a whole recording: Scrambled when most of its
// half-second windows are (a shorter recording is judged as one window; a
// long one on 16 windows spread evenly over it), Unknown when it holds less
// than ScrambleDetector::kMinFrames frames.
ScrambleVerdict DetectScrambledAlaw(const uint8_t* codes, size_t count, int channels);
ScrambleVerdict DetectScrambledPcm(const int16_t* samples, size_t count, int channels);
// The same for count 16-bit little-endian samples as stored in a file (2 *
// count bytes, at any alignment).
ScrambleVerdict DetectScrambledPcmBytes(const uint8_t* bytes, size_t count, int channels);
// The same for audio that is not in memory (a file being written): read(ctx,
// at, n, out) puts units at to at + n into out, as A-law codes or as 16-bit
// little-endian samples (2 bytes each). A failed read judges Unknown.
enum class AudioUnits { Alaw, Pcm16 };
using ReadAudioUnits = bool (*)(void* ctx, size_t at, size_t n, uint8_t* out);
ScrambleVerdict DetectScrambledRead(size_t count, int channels, AudioUnits units, ReadAudioUnits read, void* ctx);
