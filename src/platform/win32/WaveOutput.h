// The audio output on the system's wave-out devices (winmm).
//
// Devices are the wave-out devices at construction, names converted to
// Windows-1251. Each open device has a notifier thread woken by the device's
// event: it hands finished buffers back in the order they were written, one
// BufferDone notice at a time, with no lock of this object held, so notify may
// call Unprepare or Write (calling wave-out functions from the device's own
// callback is not allowed, hence the thread). Open and Close notices are given
// on the thread calling Open/Close.
//
// Close stops playback at once and gives back every buffer still queued: each
// is marked done and no longer prepared, with no BufferDone notice. No notice
// for the handle follows the return of Close. Handles are never reused and
// every call checks its handle.
//
// Beep plays a sine tone on the default device through the same API and
// returns when it has been played.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Audio.h"

class CWaveOutput final : public IAudioOutput {
public:
    CWaveOutput();
    ~CWaveOutput() override;
    CWaveOutput(const CWaveOutput&) = delete;
    CWaveOutput& operator=(const CWaveOutput&) = delete;

    int DeviceCount() override;
    bool DeviceName(int n, char* name, int maxChars) override;

    AudioHandle Open(int device, const PcmFormat& format, AudioNotifyFn notify) override;
    bool Prepare(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Write(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Unprepare(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Close(AudioHandle h) override;

    void Beep(int hz, int ms) override;

    // Buffers one device holds at most (prepared and not yet unprepared).
    static constexpr int kMaxBuffers = 16;
    static constexpr int kMaxStreams = 4;

private:
    struct Header;
    struct Stream;

    Stream* FindLocked(AudioHandle h);
    Header* HeaderLocked(Stream& s, const AudioBufferDesc* buffer);
    void NotifierLoop(Stream& s, uint64_t serial);

    std::vector<std::string> m_names;  // Windows-1251, fixed after construction
    std::mutex m_lock;                  // never held while notifying
    uint64_t m_nextSerial = 0;
    std::array<Stream*, kMaxStreams> m_streams{};
};
