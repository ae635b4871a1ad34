// The audio side of the platform seam, in the shape of a classic wave-out
// device: a device list, open with a finished-buffer notice, prepare, write,
// unprepare, close; and sounds (a tone, a sound file) played on their own,
// without holding the caller.
#pragma once

#include <cstdint>

struct PcmFormat {
    int channels = 2;
    int framesPerSecond = 8000;
    int bitsPerSample = 16;
    // Audio that arrives in real time from elsewhere, at the pace of its
    // source: the output keeps a cushion of it ahead of the device and gives
    // each buffer back as soon as it is taken. Otherwise (a player, a tone)
    // the writer runs ahead and each buffer is given back once it has played.
    bool live = false;
};

// One buffer handed to the device. The owner keeps it alive until the device
// has given it back through the finished-playing notice.
struct AudioBufferDesc {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t flags = 0;
    uint32_t loops = 0;
    bool prepared = false;  // set by Prepare, cleared by Unprepare
    bool done = false;      // set by the device once the buffer has played
};

using AudioHandle = void*;  // nullptr: no device

// What an output has seen of the audio written to it (see platform/JitterBuffer.h).
struct AudioOutputStats {
    uint64_t underruns = 0;      // times the queue ran dry mid-stream and audio then came on
    uint64_t droppedChunks = 0;  // buffers refused for want of room
    uint64_t droppedFrames = 0;  // oldest frames dropped past the queue's bound
    uint64_t lateChunks = 0;     // buffers that arrived after their time to play
    uint64_t chunks = 0;         // buffers taken
    uint32_t targetMs = 0;       // audio kept ahead of the device now
    uint32_t maxDelayMs = 0;     // most audio a buffer found queued ahead of it
    uint32_t meanDelayMs = 0;    // the mean of that
    uint32_t deviceLatencyMs = 0;  // the device's own latency past the queue, where known
    uint64_t deviceUnderruns = 0;  // underflows the sound library reported
};

enum class AudioNotice { Open, Close, BufferDone };

// Called on the audio library's thread. Must not block.
using AudioNotifyFn = void (*)(AudioHandle device, AudioNotice notice, AudioBufferDesc* buffer);

class IAudioOutput {
public:
    virtual ~IAudioOutput() = default;

    virtual int DeviceCount() = 0;
    // Product name of output device n as Windows-1251 text; false when there is no such device.
    virtual bool DeviceName(int n, char* name, int maxChars) = 0;

    // Returns nullptr on failure.
    virtual AudioHandle Open(int device, const PcmFormat& format, AudioNotifyFn notify) = 0;
    virtual bool Prepare(AudioHandle h, AudioBufferDesc* buffer) = 0;
    // Queues a prepared buffer; buffers play in the order they were written.
    virtual bool Write(AudioHandle h, AudioBufferDesc* buffer) = 0;
    // Fails while the buffer is still queued and not yet played.
    virtual bool Unprepare(AudioHandle h, AudioBufferDesc* buffer) = 0;
    virtual bool Close(AudioHandle h) = 0;

    // Plays a sine tone on the default output. Returns at once: the tone plays
    // on its own; a tone asked for while another plays waits for it, and a
    // newer request replaces one still waiting.
    virtual void Beep(int hz, int ms) = 0;

    // Plays a WAV file (16- or 8-bit PCM) on output device n, or on the
    // default output when n is not a device; returns at once, as Beep.
    virtual void PlaySoundFile(int device, const char* path) {
        (void)device;
        (void)path;
    }

    // Counters of the open device h; false where the output keeps none.
    virtual bool Stats(AudioHandle h, AudioOutputStats& out) {
        (void)h;
        out = AudioOutputStats{};
        return false;
    }
};
