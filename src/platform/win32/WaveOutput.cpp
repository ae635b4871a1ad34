/*
 * Plays PCM audio on the system's wave-out devices, one Stream per open handle, each owning up to
 * kMaxBuffers Header slots that wrap caller buffers in WAVEHDRs. Callers go through Open, Prepare,
 * then Write for each buffer, Unprepare, and finally Close. A per-stream notifier thread, woken by
 * the device's event, pops finished headers in write order and reports them. m_lock guards the
 * stream table and every header, but it is released before any notice is given.
 */
#include "platform/win32/WaveOutput.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <deque>
#include <numbers>

#include "platform/win32/WinText.h"

// A slot is free while desc is null, and HeaderLocked(s, nullptr) finds such a slot.
struct CWaveOutput::Header {
    AudioBufferDesc* desc = nullptr;  // nullptr: free
    WAVEHDR hdr{};
    bool queued = false;  // written, not yet handed back
};

// serial is nonzero once registered and never reused; once closing is set, FindLocked no longer
// finds the stream.
struct CWaveOutput::Stream {
    uint64_t serial = 0;
    bool closing = false;
    HWAVEOUT wave = nullptr;
    HANDLE event = nullptr;
    AudioNotifyFn notify = nullptr;
    std::array<Header, kMaxBuffers> headers{};
    std::deque<Header*> order;  // queued buffers in the order written
    std::atomic<bool> stop{false};
    std::thread notifier;
};

namespace {

// The handle is the serial itself, so serial 0 maps to a null handle.
AudioHandle HandleOf(uint64_t serial) { return reinterpret_cast<AudioHandle>(static_cast<uintptr_t>(serial)); }

}  // namespace

CWaveOutput::CWaveOutput() {
    const UINT count = ::waveOutGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        WAVEOUTCAPSW caps{};
        // Enumeration stops at the first device that fails, so m_names index n is device id n.
        if (::waveOutGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) break;
        m_names.push_back(WideToCp1251(caps.szPname));
    }
}

CWaveOutput::~CWaveOutput() {
    // Each pass closes one open stream. The loop stops when none remain, or when Close refuses,
    // which avoids spinning.
    for (;;) {
        uint64_t serial = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (Stream* s : m_streams) {
                if (s && !s->closing) serial = s->serial;
            }
        }
        if (serial == 0 || !Close(HandleOf(serial))) break;
    }
}

int CWaveOutput::DeviceCount() { return static_cast<int>(m_names.size()); }

bool CWaveOutput::DeviceName(int n, char* name, int maxChars) {
    // At most maxChars characters are copied, then a terminating zero is written after them.
    if (n < 0 || n >= DeviceCount() || !name || maxChars <= 0) return false;
    const std::string& s = m_names[static_cast<size_t>(n)];
    const size_t len = s.size() < static_cast<size_t>(maxChars) ? s.size() : static_cast<size_t>(maxChars);
    s.copy(name, len);
    name[len] = 0;
    return true;
}

CWaveOutput::Stream* CWaveOutput::FindLocked(AudioHandle h) {
    const uint64_t serial = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    for (Stream* s : m_streams) {
        // The serial != 0 test keeps a null handle from ever matching.
        if (s && s->serial == serial && serial != 0 && !s->closing) return s;
    }
    return nullptr;
}

CWaveOutput::Header* CWaveOutput::HeaderLocked(Stream& s, const AudioBufferDesc* buffer) {
    for (Header& h : s.headers) {
        if (h.desc == buffer) return &h;
    }
    return nullptr;
}

AudioHandle CWaveOutput::Open(int device, const PcmFormat& format, AudioNotifyFn notify) {
    if (device < 0 || device >= DeviceCount()) return nullptr;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = static_cast<WORD>(format.channels);
    wfx.nSamplesPerSec = static_cast<DWORD>(format.framesPerSecond);
    wfx.wBitsPerSample = static_cast<WORD>(format.bitsPerSample);
    // For example, 2 channels at 16 bits give 4 bytes per frame, and at 44100 frames/s that is
    // 176400 bytes/s.
    wfx.nBlockAlign = static_cast<WORD>(format.channels * format.bitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;

    auto* s = new Stream;
    s->notify = notify;
    // The event is auto-reset: each wait consumes a single signal.
    s->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!s->event || ::waveOutOpen(&s->wave, static_cast<UINT>(device), &wfx, reinterpret_cast<DWORD_PTR>(s->event), 0,
                                   CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        if (s->event) ::CloseHandle(s->event);
        delete s;
        return nullptr;
    }
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Stream*& slot : m_streams) {
            if (!slot) {
                // The serial advances only when a slot is found. With kMaxStreams streams already
                // open, Open fails and no serial is spent.
                serial = ++m_nextSerial;
                s->serial = serial;
                slot = s;
                break;
            }
        }
    }
    if (serial == 0) {
        ::waveOutClose(s->wave);
        ::CloseHandle(s->event);
        delete s;
        return nullptr;
    }
    // The thread starts only after the stream is registered, so FindLocked can already see it.
    s->notifier = std::thread([this, s, serial] { NotifierLoop(*s, serial); });
    if (notify) notify(HandleOf(serial), AudioNotice::Open, nullptr);
    return HandleOf(serial);
}

bool CWaveOutput::Prepare(AudioHandle h, AudioBufferDesc* buffer) {
    if (!buffer || !buffer->data) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    Stream* s = FindLocked(h);
    // A buffer already prepared on this stream is refused rather than given a second header.
    if (!s || HeaderLocked(*s, buffer)) return false;
    Header* free = HeaderLocked(*s, nullptr);
    if (!free) return false;
    // The header is cleared before preparing, so flags from an earlier use of the slot do not
    // carry over.
    free->hdr = WAVEHDR{};
    free->hdr.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(buffer->data));
    free->hdr.dwBufferLength = buffer->length;
    if (::waveOutPrepareHeader(s->wave, &free->hdr, sizeof free->hdr) != MMSYSERR_NOERROR) return false;
    // desc is set only after preparing succeeds, so a failed prepare leaves the slot free.
    free->desc = buffer;
    free->queued = false;
    buffer->prepared = true;
    buffer->done = false;
    return true;
}

bool CWaveOutput::Write(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> lock(m_lock);
    Stream* s = FindLocked(h);
    Header* hd = s ? HeaderLocked(*s, buffer) : nullptr;
    if (!hd || hd->queued) return false;
    // done is cleared before the write, because the device may finish the buffer at any time
    // afterwards.
    buffer->done = false;
    if (::waveOutWrite(s->wave, &hd->hdr, sizeof hd->hdr) != MMSYSERR_NOERROR) return false;
    hd->queued = true;
    // The header is appended while the lock is still held, so order matches the order the device
    // received the buffers.
    s->order.push_back(hd);
    return true;
}

bool CWaveOutput::Unprepare(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> lock(m_lock);
    Stream* s = FindLocked(h);
    Header* hd = s ? HeaderLocked(*s, buffer) : nullptr;
    // A queued buffer cannot be unprepared until the notifier has handed it back.
    if (!hd || hd->queued) return false;
    if (::waveOutUnprepareHeader(s->wave, &hd->hdr, sizeof hd->hdr) != MMSYSERR_NOERROR) return false;
    hd->desc = nullptr;
    buffer->prepared = false;
    return true;
}

void CWaveOutput::NotifierLoop(Stream& s, uint64_t serial) {
    while (!s.stop.load()) {
        ::WaitForSingleObject(s.event, 50);
        for (;;) {
            AudioBufferDesc* finished = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Only the front is examined. A later buffer that is already done waits behind an
                // unfinished earlier one, which keeps notices in write order.
                if (s.stop.load() || s.order.empty() || !(s.order.front()->hdr.dwFlags & WHDR_DONE)) break;
                Header* hd = s.order.front();
                s.order.pop_front();
                hd->queued = false;
                finished = hd->desc;
                finished->done = true;
            }
            // The notice runs without m_lock held, so notify may call Write or Unprepare.
            if (s.notify) s.notify(HandleOf(serial), AudioNotice::BufferDone, finished);
        }
    }
}

bool CWaveOutput::Close(AudioHandle h) {
    Stream* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        s = FindLocked(h);
        if (!s) return false;
        // A close from inside a notice would wait for its own thread.
        if (s->notifier.get_id() == std::this_thread::get_id()) return false;
        // From here on, every other call with this handle fails in FindLocked, and the notifier
        // exits at its next check.
        s->closing = true;
        s->stop.store(true);
    }
    ::SetEvent(s->event);
    // Because of the join, no BufferDone notice can still be running when Close returns.
    s->notifier.join();
    ::waveOutReset(s->wave);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Header& hd : s->headers) {
            if (!hd.desc) continue;
            ::waveOutUnprepareHeader(s->wave, &hd.hdr, sizeof hd.hdr);
            hd.desc->done = true;
            hd.desc->prepared = false;
            hd.desc = nullptr;
        }
        for (Stream*& slot : m_streams) {
            if (slot == s) slot = nullptr;
        }
    }
    ::waveOutClose(s->wave);
    ::CloseHandle(s->event);
    // serial and notify are copied out because s is deleted before the Close notice is given.
    const uint64_t serial = s->serial;
    const AudioNotifyFn notify = s->notify;
    delete s;
    if (notify) notify(HandleOf(serial), AudioNotice::Close, nullptr);
    return true;
}

void CWaveOutput::Beep(int hz, int ms) {
    if (DeviceCount() == 0 || hz <= 0 || ms <= 0) return;
    // 44.1 kHz carries every tone a beep asks for; a short fade at both ends
    // keeps the edges from clicking.
    constexpr int kRate = 44100;
    // For example, ms = 200 gives 8820 frames.
    const size_t frames = static_cast<size_t>(kRate) * static_cast<size_t>(ms) / 1000;
    std::vector<int16_t> pcm(frames);
    // The fade is 220 samples, about 5 ms, capped at half the tone so the two ramps never overlap.
    const size_t fade = kRate / 200 < frames / 2 ? kRate / 200 : frames / 2;
    for (size_t i = 0; i < frames; ++i) {
        // An amplitude of 0.5 puts the peak sample at about 16384.
        double v = 0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate);
        if (i < fade) v *= static_cast<double>(i) / static_cast<double>(fade);
        if (frames - i <= fade) v *= static_cast<double>(frames - i) / static_cast<double>(fade);
        pcm[i] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = kRate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 2;
    wfx.nAvgBytesPerSec = kRate * 2;
    HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT wave = nullptr;
    if (!done || ::waveOutOpen(&wave, WAVE_MAPPER, &wfx, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) !=
                     MMSYSERR_NOERROR) {
        if (done) ::CloseHandle(done);
        return;
    }
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<LPSTR>(pcm.data());
    hdr.dwBufferLength = static_cast<DWORD>(frames * 2);
    if (::waveOutPrepareHeader(wave, &hdr, sizeof hdr) == MMSYSERR_NOERROR) {
        if (::waveOutWrite(wave, &hdr, sizeof hdr) == MMSYSERR_NOERROR) {
            // Bounded: a device that never finishes cannot hold the caller.
            const DWORD limit = static_cast<DWORD>(ms) + 2000;
            // The unsigned subtraction in the loop below stays correct when GetTickCount wraps.
            const DWORD start = ::GetTickCount();
            while (!(hdr.dwFlags & WHDR_DONE) && ::GetTickCount() - start < limit) ::WaitForSingleObject(done, 50);
        }
        ::waveOutReset(wave);
        ::waveOutUnprepareHeader(wave, &hdr, sizeof hdr);
    }
    ::waveOutClose(wave);
    ::CloseHandle(done);
}
