// The queue of sample frames between the arrival of live audio and the sound
// device: a device implementation copies every buffer written to it in here
// (Push) and its playing side takes frames out at the device's pace (Pull).
//
// It keeps about 150-250 ms of audio ahead of the device, so a short stall of
// the network or of the machine does not reach the ear:
// - playing starts only once the target is queued (silence until then);
// - the target follows the observed arrival jitter, within fixed limits;
// - an empty queue mid-stream plays silence for the missing time (an
//   underrun), and the audio then continues from where it was;
// - a queue grown past its bound (after an underrun, or a burst) drops its
//   oldest audio back to the target, so delay does not accumulate;
// - a silence of more than half a second is the end of a stream: the next
//   audio waits for the target again.
//
// One producer thread and one consumer thread (the audio callback): no lock,
// no allocation, no waiting on either side. Knows nothing of any platform.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/Audio.h"

using JitterStats = AudioOutputStats;

class JitterBuffer {
public:
    static constexpr uint32_t kMinTargetMs = 150;
    static constexpr uint32_t kMaxTargetMs = 240;
    // The queue is cut back to the target when it holds this much more (or
    // two buffers more, when buffers are longer).
    static constexpr uint32_t kBoundAboveTargetMs = 160;
    // Room for two seconds of 8000 frames/s stereo 16-bit audio.
    static constexpr size_t kCapacityBytes = 65536;

    JitterBuffer() { Reset(4, 8000); }
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // While neither side runs.
    void Reset(int bytesPerFrame, int framesPerSecond);
    // While neither side runs: what the device takes ahead of what it plays
    // (its own buffer). Playing starts once that much more than the target is
    // queued, so the target is still queued once the device has filled up.
    void SetDeviceLead(uint32_t ms);

    // Producer. nowUs: a steady clock in microseconds. False when the buffer
    // does not fit (it is dropped and counted).
    bool Push(const uint8_t* data, uint32_t bytes, uint64_t nowUs);
    // Producer, for an output that plays what it is given at once: keeps the
    // arrival statistics (target, late buffers, delay) without queueing.
    void NoteArrival(uint32_t bytes, uint64_t nowUs);

    // Consumer: fills frames * bytesPerFrame bytes of out.
    void Pull(uint8_t* out, uint32_t frames);

    // Any thread; counters of the two sides may be a moment apart.
    JitterStats Stats() const;
    uint32_t QueuedMs() const;
    bool Playing() const { return m_playing.load(std::memory_order_relaxed); }

private:
    uint32_t MsToBytes(uint32_t ms) const;
    uint32_t Track(uint32_t bytes, uint64_t nowUs, uint32_t queuedBytes);

    uint32_t m_bytesPerFrame = 4;
    uint32_t m_framesPerSecond = 8000;
    uint8_t m_data[kCapacityBytes] = {};
    // Byte positions, ever growing; the consumer owns head, the producer tail.
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint64_t> m_tail{0};
    std::atomic<uint32_t> m_targetBytes{0};
    std::atomic<uint32_t> m_boundBytes{0};
    uint32_t m_leadBytes = 0;

    // Consumer only (m_playing read by anyone).
    std::atomic<bool> m_playing{false};
    bool m_starving = false;
    uint32_t m_starvedFrames = 0;

    // Producer only: arrival times. Each buffer's arrival is set against the
    // amount of stream before it; the spread of (arrival - stream time) over
    // the last few seconds is the jitter.
    bool m_streamOpen = false;
    uint64_t m_streamStartUs = 0;
    uint64_t m_streamBytes = 0;
    uint64_t m_lastArrivalUs = 0;
    int64_t m_baseOffsetUs = 0;
    uint64_t m_bucketStartUs = 0;
    int64_t m_bucketMin[2] = {};
    int64_t m_bucketMax[2] = {};
    uint64_t m_delaySumMs = 0;

    std::atomic<uint64_t> m_underruns{0};
    std::atomic<uint64_t> m_droppedChunks{0};
    std::atomic<uint64_t> m_droppedFrames{0};
    std::atomic<uint64_t> m_lateChunks{0};
    std::atomic<uint64_t> m_chunks{0};
    std::atomic<uint32_t> m_targetMs{kMinTargetMs};
    std::atomic<uint32_t> m_maxDelayMs{0};
    std::atomic<uint32_t> m_meanDelayMs{0};
};
