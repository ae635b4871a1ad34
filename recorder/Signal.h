// The audio the recorder plays: a ringback tone until the call is answered,
// then a two-party conversation of tone "syllables" (one pitch per side, the
// sides taking turns), so a listener can tell lines and channels apart by ear
// and a test can recompute every byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct SignalSpec {
    uint32_t seed = 0;        // varies the syllable pattern
    int leftHz = 440;         // pitch of the left channel's speaker
    int rightHz = 660;        // pitch of the right channel's speaker
    uint32_t ringFrames = 0;  // frames of ringback before the answer
};

constexpr int kFramesPerSecond = 8000;
constexpr int kAlawBytesPerSecond = 16000;  // stereo, one byte per sample
constexpr int kRingbackHz = 425;

// The signal of a call or a recording with the given id (stream id or record code).
SignalSpec SignalForId(uint32_t id, uint32_t ringFrames);

// One linear sample of a channel (0 left, 1 right) at a frame.
int16_t SampleAt(const SignalSpec& spec, uint32_t frame, int channel);

// count bytes of stereo A-law starting at audio byte offset (even offsets are
// left samples, odd ones right).
void RenderAlaw(const SignalSpec& spec, uint32_t offset, uint8_t* out, size_t count);
