// Playing a recording, without a device: the samples of the recording made
// into the sound to hear at a position, a speed, a volume and with either
// side muted. Not thread-safe: its owner serialises the calls.
#pragma once

#include <cstdint>

#include "audio/player/TimeStretch.h"
#include "audio/player/WavClip.h"

// The speeds offered, in percent.
constexpr int kPlayerSpeeds[] = {75, 100, 125, 150, 200};

class CPlaybackCore {
public:
    CPlaybackCore() = default;

    // Takes the recording; position 0, settings kept.
    void Load(PcmClip&& clip);
    const PcmClip& Clip() const { return m_clip; }
    int64_t Frames() const { return m_clip.Frames(); }
    int FramesPerSecond() const { return m_clip.framesPerSecond; }

    // The frame of the recording that the next rendered frame comes from.
    int64_t Position() const;
    // Clamped to [0, Frames()].
    void Seek(int64_t frame);
    bool AtEnd() const;

    // Percent of normal speed, 25 to 400; the pitch is kept. At 100 the
    // recording's samples pass unchanged.
    void SetSpeed(int percent);
    int Speed() const { return m_speed; }
    // Percent, 0 to 100: a linear gain (100 leaves the samples as they are).
    void SetVolume(int percent);
    int Volume() const { return m_volume; }
    // Channel 0 is the left side, 1 the right.
    void SetMute(int channel, bool muted);
    bool Muted(int channel) const { return m_muted[channel & 1]; }

    // Writes up to `frames` stereo frames to out and moves on; returns the
    // frames written, fewer than asked only at the end of the recording.
    int Render(int16_t* out, int frames);

private:
    static constexpr int kChunk = 256;  // frames handed to the stretcher at a time

    void RestartStretch();
    int16_t Apply(int channel, float sample) const;

    PcmClip m_clip;
    int64_t m_pos = 0;  // at speed 100: the next frame; else the next frame fed to the stretcher
    int m_speed = 100;
    int m_volume = 100;
    bool m_muted[2] = {false, false};

    // Stretching: where it started and how many frames it has given since.
    CTimeStretch m_stretch;
    int64_t m_stretchStart = 0;
    int64_t m_stretchOut = 0;
    bool m_flushed = false;
    bool m_drained = false;
    float m_in[2 * kChunk] = {};
    float m_out[2 * kChunk] = {};
};
