// The audio side of the platform seam, in the shape of a classic wave-out
// device: a device list, open with a finished-buffer notice, prepare, write,
// unprepare, close; and a synchronous tone.
#pragma once

#include <cstdint>

struct PcmFormat {
    int channels = 2;
    int framesPerSecond = 8000;
    int bitsPerSample = 16;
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

    // Plays a sine tone on the default output and returns when it has ended;
    // returns at once when there is no output.
    virtual void Beep(int hz, int ms) = 0;
};
