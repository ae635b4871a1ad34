// The audio output on PortAudio.
//
// Devices are the output-capable devices PortAudio lists at construction,
// with names converted to Windows-1251. Without a sound system the object has
// no devices, every Open fails and Beep returns at once.
//
// Playback of a live stream (PcmFormat::live): Write copies the buffer's
// frames into the stream's jitter buffer (platform/JitterBuffer.h), which the
// callback plays from at the device's pace, keeping 150-250 ms ahead of the
// device; the buffer is finished as soon as its bytes are copied.
// Any other stream: the callback takes written buffers from a lock-free queue
// in the order they were written and plays their bytes back to back (silence
// when the queue runs dry); a buffer whose last byte has been handed to
// PortAudio is finished.
// A notifier thread of the stream marks finished buffers done and calls the
// notify function with AudioNotice::BufferDone, one buffer at a time, in
// order, with no lock of this object held (so notify may call Unprepare or
// Write, but not Close, which fails there). Open and Close notices are given
// on the thread calling Open/Close.
//
// Tones and sound files play on a thread of their own, each on a stream of
// its own; Beep and PlaySoundFile only hand the request over.
//
// Close stops the stream at once (nothing more is played) and gives back
// every buffer still queued: each is marked done and no longer prepared, but
// no BufferDone notice is sent for it. No notice of any kind for the handle
// follows the return of Close; its last notice is AudioNotice::Close.
//
// Handles are never reused, and every call checks its handle, so a call made
// with a handle that another thread has just closed fails cleanly: reopening
// the device on one thread while another writes is safe.
//
// When a device does not take the format's frame rate, the stream is opened
// at the device's own rate and the callback converts (linear interpolation).
#pragma once

#include <portaudio.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/JitterBuffer.h"
#include "platform/Audio.h"
#include "platform/portaudio/SpscRing.h"

struct PortAudioOptions {
    // When not 0, every stream is opened at this device rate and converted,
    // even where the device would take the format's rate (tests use it).
    int deviceFramesPerSecond = 0;
};

class CPortAudioOutput final : public IAudioOutput {
public:
    CPortAudioOutput();
    explicit CPortAudioOutput(const PortAudioOptions& options);
    ~CPortAudioOutput() override;

    CPortAudioOutput(const CPortAudioOutput&) = delete;
    CPortAudioOutput& operator=(const CPortAudioOutput&) = delete;

    int DeviceCount() override;
    bool DeviceName(int n, char* name, int maxChars) override;

    AudioHandle Open(int device, const PcmFormat& format, AudioNotifyFn notify) override;
    bool Prepare(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Write(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Unprepare(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Close(AudioHandle h) override;

    void Beep(int hz, int ms) override;
    void PlaySoundFile(int device, const char* path) override;
    bool Stats(AudioHandle h, AudioOutputStats& out) override;

    // Buffers one stream holds at most (written and not yet given back).
    static constexpr int kMaxQueued = 64;
    // Streams open at the same time.
    static constexpr int kMaxStreams = 4;

private:
    struct Device {
        PaDeviceIndex index = paNoDevice;
        int maxChannels = 0;
        double defaultRate = 0;
        std::string name;  // Windows-1251
    };

    struct Stream {
        // Guarded by m_lock.
        uint64_t serial = 0;  // the handle's value; 0 when the slot is not open
        bool busy = false;    // being opened or closed
        AudioNotifyFn notify = nullptr;
        AudioBufferDesc* held[kMaxQueued] = {};  // written and not yet given back
        int heldCount = 0;

        // Set while the slot is busy, fixed while it is open.
        PaStream* pa = nullptr;
        int bytesPerFrame = 4;
        int channels = 2;
        bool convert = false;
        double step = 1.0;  // source frames per device frame when converting

        // Live: writer -> callback, the frames; writer -> notifier, the buffers taken.
        bool live = false;
        JitterBuffer jitter;
        // Otherwise: writer -> callback, the buffers; callback -> notifier, those played.
        SpscRing<AudioBufferDesc*, kMaxQueued> pending;
        SpscRing<AudioBufferDesc*, kMaxQueued> finished;
        std::atomic<uint64_t> deviceUnderruns{0};
        std::counting_semaphore<> wake{0};
        std::atomic<bool> stopNotifier{false};
        std::thread notifier;

        // Callback-only state.
        AudioBufferDesc* current = nullptr;
        uint32_t position = 0;
        bool anyFinished = false;
        double phase = 0;
        int16_t previous[2] = {};
        int16_t next[2] = {};
    };

    static int Callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* user);
    static void PullBytes(Stream& s, uint8_t* out, size_t count);
    static void ConvertFrames(Stream& s, int16_t* out, unsigned long frames);
    void NotifierLoop(Stream& s, uint64_t serial);

    struct SoundRequest {
        bool tone = true;
        int hz = 0;
        int ms = 0;
        int device = -1;
        std::string path;
    };
    void PostSound(SoundRequest request);
    void SoundLoop();
    void PlayBlocking(const Device& dev, double rate, int channels, const std::vector<int16_t>& samples);
    const Device* SoundDevice(int device) const;

    Stream* FindLocked(AudioHandle h);
    bool IsHeldLocked(const AudioBufferDesc* buffer) const;
    void Teardown(Stream& s);

    bool m_initialized = false;
    PortAudioOptions m_options;
    std::vector<Device> m_devices;  // fixed after construction

    std::mutex m_lock;      // stream slots and buffer bookkeeping; never held while notifying
    std::mutex m_paLock;    // serialises opening and closing PortAudio streams
    uint64_t m_nextSerial = 0;  // guarded by m_lock
    std::array<Stream, kMaxStreams> m_streams;

    // Sounds: one waiting request at most, played by m_soundThread.
    std::mutex m_soundLock;
    std::condition_variable m_soundWake;
    bool m_soundWaiting = false;
    bool m_stopSound = false;
    SoundRequest m_sound;
    std::thread m_soundThread;
};
