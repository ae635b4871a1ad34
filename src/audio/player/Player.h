// The player's sound: a playback core heard through the platform's audio
// output, as a stream of its own beside live listening.
//
// A few short buffers circulate: each one that has played is refilled from
// the core and written again on the audio library's notice thread. Enough of
// them to cover the largest block a sound server takes at once, so the
// stream never runs dry between refills. Pausing closes the stream (the sound
// stops at once) and puts the core back at what was last heard. One player
// plays at a time.
//
// Threads: every call but the notice comes from one thread (the user
// interface's). m_lock keeps the core and the buffers whole between that
// thread and the notices; it is never held while the stream is closed,
// since closing waits for a notice in progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "audio/player/Overview.h"
#include "audio/player/PlaybackCore.h"
#include "platform/Audio.h"

class CPlayer {
public:
    CPlayer() = default;
    ~CPlayer();
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    // Stops, takes the recording, builds its overview; position 0.
    void Load(PcmClip&& clip);
    const Overview& GetOverview() const { return m_overview; }
    int64_t Frames() const { return m_frames; }
    int FramesPerSecond() const { return m_rate; }

    // Opens output device `device` and plays from the position (from the
    // start when the end was reached). False when the device cannot be had.
    bool Play(int device);
    void Pause();
    bool IsPlaying() const { return m_handle.load() != nullptr; }

    // The frame last heard (while playing, of the last buffer played).
    int64_t Position() const { return m_heard.load(); }
    // While playing, these two restart the stream so the change is heard at once.
    void Seek(int64_t frame);
    void SetSpeed(int percent);
    void SetVolume(int percent);
    void SetMute(int channel, bool muted);

    // For a timer on the calling thread: closes the stream once the end of
    // the recording has played. True when it did so now.
    bool PollEnd();

    // Buffers in circulation and their length in time.
    static constexpr int kBuffers = 8;
    static constexpr int kBufferMs = 60;
    // Silence a stream starts with.
    static constexpr int kLeadInMs = 200;
    // Silence after the end, longer than a device holds, before the stream closes.
    static constexpr int kTailMs = 600;

private:
    static constexpr int kMaxRate = 192000;
    static constexpr int kMaxBufferFrames = kMaxRate * kBufferMs / 1000;

    struct Slot {
        AudioBufferDesc desc;
        int16_t samples[2 * kMaxBufferFrames] = {};
        int64_t endFrame = 0;  // the core's position after this buffer
        uint32_t generation = 0;
        bool queued = false;
    };

    static void Notify(AudioHandle device, AudioNotice notice, AudioBufferDesc* buffer);
    void OnBufferDone(AudioHandle device, AudioBufferDesc* buffer);
    // Fills the slot from the core and writes it; false at the end. Requires m_lock.
    bool QueueLocked(AudioHandle h, Slot& slot);
    bool WriteSlotLocked(AudioHandle h, Slot& slot, int frames, int64_t endFrame);
    bool OpenStream();
    void CloseStream();

    CPlaybackCore m_core;  // guarded by m_lock
    Overview m_overview;
    int64_t m_frames = 0;
    int m_rate = 8000;
    int m_bufferFrames = 480;
    int m_device = -1;

    std::mutex m_lock;
    Slot m_slots[kBuffers];
    int m_tailLeft = 0;  // frames of the closing silence still to write
    uint32_t m_generation = 0;  // buffers of an older generation no longer say where playing is
    std::atomic<AudioHandle> m_handle{nullptr};
    std::atomic<int64_t> m_heard{0};
    std::atomic<bool> m_ended{false};

    static std::atomic<CPlayer*> s_playing;
};
