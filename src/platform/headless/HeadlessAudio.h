// An audio output without sound hardware. It lists the devices it is given,
// records every open, every buffer written and every beep, and plays buffers
// when told: by a test calling CompleteBuffer, or by a player thread of its
// own (at once or at the real rate). It can write everything it plays to a
// WAV file, which makes it the output of a command-line listener.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/JitterBuffer.h"
#include "platform/Audio.h"
#include "platform/SafeFile.h"

class CHeadlessAudio : public IAudioOutput {
public:
    enum class Playback {
        Manual,     // buffers finish only through CompleteBuffer
        Immediate,  // a player thread finishes each buffer as soon as it is written
        RealTime,   // a player thread finishes each buffer after its playing time
    };

    struct OpenRecord {
        int device = 0;
        PcmFormat format;
    };

    explicit CHeadlessAudio(std::vector<std::string> deviceNames = {"Headless output"},
                            Playback playback = Playback::Manual);
    ~CHeadlessAudio() override;
    CHeadlessAudio(const CHeadlessAudio&) = delete;
    CHeadlessAudio& operator=(const CHeadlessAudio&) = delete;

    // --- IAudioOutput ---
    int DeviceCount() override;
    bool DeviceName(int n, char* name, int maxChars) override;
    // One device at a time: a second open before a close fails.
    AudioHandle Open(int device, const PcmFormat& format, AudioNotifyFn notify) override;
    bool Prepare(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Write(AudioHandle h, AudioBufferDesc* buffer) override;
    bool Unprepare(AudioHandle h, AudioBufferDesc* buffer) override;
    // Drops the buffers still queued, without notices. Returns after a notice
    // in progress has ended; no notice for this handle follows.
    bool Close(AudioHandle h) override;
    // Recorded; return at once.
    void Beep(int hz, int ms) override;
    void PlaySoundFile(int device, const char* path) override;
    // The arrival side of a jitter buffer (target, late buffers); nothing
    // here plays at a device's pace, so there are no underruns.
    bool Stats(AudioHandle h, AudioOutputStats& out) override;

    // --- scripting (thread-safe) ---
    // Finishes the oldest queued buffer and gives its notice on the calling
    // thread, as the audio library's thread would. False when none is queued.
    bool CompleteBuffer();
    // From now on every played buffer is appended to a 16-bit PCM WAV file
    // that reaches path (in the format of the open device) at EndCapture,
    // or at destruction. False when the file cannot be created.
    bool CaptureToWav(const char* path);
    // Puts the capture's sizes in its header and the file in place; false
    // (and no file) when any write failed. Nothing more is captured.
    bool EndCapture();
    bool CaptureFailed();
    // Audio bytes captured so far.
    int64_t CapturedBytes();
    // Whether every written buffer is kept for Written(): a long-running
    // listener turns it off so its memory does not grow.
    void KeepWritten(bool keep);
    void FailNextOpen(bool fail = true);
    void FailPrepare(bool fail = true);
    void FailWrite(bool fail = true);

    // --- inspection (thread-safe) ---
    std::vector<OpenRecord> Opens();
    int Closes();
    std::vector<std::vector<uint8_t>> Written();  // bytes of every buffer written, in order
    std::vector<std::pair<int, int>> Beeps();     // hz, ms
    std::vector<std::pair<int, std::string>> SoundFiles();  // device, path
    int Queued();                                 // written and not yet finished
    bool IsOpen();
    AudioHandle CurrentHandle();

private:
    struct Device {
        AudioHandle handle = nullptr;
        AudioNotifyFn notify = nullptr;
        PcmFormat format;
        std::deque<AudioBufferDesc*> queue;
    };

    bool IsCurrent(AudioHandle h) const;  // requires m_lock
    void PlayerLoop();
    void AppendToWav(const uint8_t* data, uint32_t length);  // requires m_lock
    bool EndCaptureLocked();                                   // requires m_lock

    std::vector<std::string> m_deviceNames;
    Playback m_playback;

    // m_notifyLock is held while a notice runs (and by Close), m_lock guards
    // the state; the notice handler may call back into Unprepare.
    std::mutex m_notifyLock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_open = false;
    Device m_device;
    uintptr_t m_nextHandle = 0x1000;
    std::vector<OpenRecord> m_opens;
    int m_closes = 0;
    std::vector<std::vector<uint8_t>> m_written;
    std::vector<std::pair<int, int>> m_beeps;
    std::vector<std::pair<int, std::string>> m_soundFiles;
    JitterBuffer m_arrivals;
    bool m_failOpen = false;
    bool m_failPrepare = false;
    bool m_failWrite = false;
    bool m_keepWritten = true;
    CSafeFile m_wav;
    uint32_t m_wavDataBytes = 0;
    bool m_wavHeaderWritten = false;
    PcmFormat m_wavFormat;

    bool m_stopPlayer = false;
    std::thread m_player;
};
