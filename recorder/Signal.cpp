/*
 * Synthesizes deterministic call audio from an id: optional ringback on the left channel, then
 * alternating-speaker tone syllables, rendered as interleaved stereo A-law bytes. SignalForId
 * fixes the tones and ring length, and SampleAt computes one 16-bit sample for a frame and channel
 * purely from that spec. RenderAlaw maps byte offsets to frames, so any span of bytes can be
 * rendered on its own and still match a full render.
 */
#include "Signal.h"

#include <array>
#include <cmath>
#include <numbers>

#include "Alaw.h"
#include "Random.h"

namespace {

// A table holding one 1 Hz cycle lets any integer frequency be read by stepping the index by hz,
// with the product taken modulo the table length.
constexpr int kTableSize = kFramesPerSecond;  // one entry per frame of a 1 Hz cycle
constexpr uint32_t kTurnFrames = 3 * kFramesPerSecond;
constexpr uint32_t kSyllableFrames = kFramesPerSecond / 5;
constexpr uint32_t kRingCadenceFrames = 5 * kFramesPerSecond;  // 1 s on, 4 s off
constexpr uint32_t kRingOnFrames = kFramesPerSecond;

const std::array<int16_t, kTableSize>& SineTable() {
    static const std::array<int16_t, kTableSize> table = [] {
        std::array<int16_t, kTableSize> t{};
        for (int i = 0; i < kTableSize; ++i)
            t[i] = static_cast<int16_t>(std::lround(32767.0 * std::sin(2.0 * std::numbers::pi * i / kTableSize)));
        return t;
    }();
    return table;
}

// sin(2 pi hz frame / 8000) on the +-32767 scale; exact period, no drift.
int Sine(uint32_t frame, int hz) {
    return SineTable()[(static_cast<uint64_t>(frame) * static_cast<uint64_t>(hz)) % kTableSize];
}

}  // namespace

SignalSpec SignalForId(uint32_t id, uint32_t ringFrames) {
    SignalSpec spec;
    spec.seed = id;
    // Left tones run from 400 to 680 Hz in 40 Hz steps by id modulo 8; id 3 gives 520 Hz left and
    // 780 Hz right.
    spec.leftHz = 400 + 40 * static_cast<int>(id % 8);
    spec.rightHz = spec.leftHz * 3 / 2;
    spec.ringFrames = ringFrames;
    return spec;
}

int16_t SampleAt(const SignalSpec& spec, uint32_t frame, int channel) {
    if (frame < spec.ringFrames) {
        // The caller's side hears the ringback; the called side is silent.
        if (channel != 0 || frame % kRingCadenceFrames >= kRingOnFrames) return 0;
        return static_cast<int16_t>(Sine(frame, kRingbackHz) * 6000 / 32767);
    }
    const uint32_t t = frame - spec.ringFrames;
    // Speakers swap every turn, and the seed's low bit decides who speaks first.
    const int speaker = static_cast<int>((t / kTurnFrames + spec.seed) & 1);
    if (channel != speaker) return 0;

    const uint32_t syllable = t / kSyllableFrames;
    // A hash of seed, channel and syllable index decides the pause and the loudness, so the same
    // id always yields the same audio.
    const uint64_t h = MixSeed(spec.seed * 2 + static_cast<uint64_t>(channel), syllable);
    if (h % 5 == 0) return 0;  // a pause between words
    const int64_t level = 6000 + static_cast<int64_t>((h >> 8) % 14000);
    const int hz = channel == 0 ? spec.leftHz : spec.rightHz;
    const int64_t tone = (2 * Sine(frame, hz) + Sine(frame, 2 * hz)) / 3;
    // Half a sine over the syllable: 0 .. 32767 .. 0.
    const int64_t envelope = SineTable()[(t % kSyllableFrames) * (kTableSize / 2) / kSyllableFrames];
    return static_cast<int16_t>(tone * level / 32767 * envelope / 32767);
}

void RenderAlaw(const SignalSpec& spec, uint32_t offset, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pos = offset + static_cast<uint32_t>(i);
        // Even byte offsets are the left channel and odd ones the right, both of frame offset / 2;
        // offset 7 is the right sample of frame 3.
        out[i] = LinearToAlaw(SampleAt(spec, pos / 2, static_cast<int>(pos & 1)));
    }
}
