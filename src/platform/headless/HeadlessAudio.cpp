/*
 * Plays audio with no sound hardware, keeping a log of what callers did. Open records every
 * attempt and hands out one handle at a time. Write puts a prepared buffer at the back of a FIFO
 * queue and notes its arrival in a JitterBuffer. CompleteBuffer takes the oldest buffer, marks it
 * done, appends its bytes to any open WAV capture and calls the notify callback. In Immediate and
 * RealTime modes a player thread calls CompleteBuffer; in Manual mode the test does. m_notifyLock
 * keeps notices apart from Close, and m_lock guards the state but is released before the callback
 * runs.
 */
#include "platform/headless/HeadlessAudio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "shared/Bytes.h"

namespace {

// Integer bytes of one frame: 2 channels of 16 bits give 2 × 16 / 8 = 4, and 8-bit mono gives 1.
uint32_t BytesPerFrame(const PcmFormat& f) { return static_cast<uint32_t>(f.channels * f.bitsPerSample / 8); }

}  // namespace

CHeadlessAudio::CHeadlessAudio(std::vector<std::string> deviceNames, Playback playback)
    : m_deviceNames(std::move(deviceNames)), m_playback(playback) {
    // Manual mode starts no thread, so queued buffers wait for a CompleteBuffer call.
    if (m_playback != Playback::Manual) m_player = std::thread([this] { PlayerLoop(); });
}

CHeadlessAudio::~CHeadlessAudio() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Set under m_lock so the wait predicates in PlayerLoop see it once they are woken below.
        m_stopPlayer = true;
    }
    m_wake.notify_all();
    // The thread is joined before the capture is finished, so no buffer can be appended after the
    // final header is written.
    if (m_player.joinable()) m_player.join();
    std::lock_guard<std::mutex> l(m_lock);
    // A capture that EndCapture never finished gets its sizes and is committed here; the result is
    // dropped.
    EndCaptureLocked();
}

int CHeadlessAudio::DeviceCount() {
    std::lock_guard<std::mutex> l(m_lock);
    return static_cast<int>(m_deviceNames.size());
}

bool CHeadlessAudio::DeviceName(int n, char* name, int maxChars) {
    std::lock_guard<std::mutex> l(m_lock);
    // Even with maxChars 0 a NUL is written, so name must hold maxChars + 1 bytes.
    if (!name || maxChars < 0) return false;
    name[0] = 0;
    if (n < 0 || n >= static_cast<int>(m_deviceNames.size())) return false;
    const std::string& s = m_deviceNames[static_cast<size_t>(n)];
    // Longer names are cut without notice: "Headless output" with maxChars 8 gives "Headless" and
    // true.
    const size_t len = std::min(s.size(), static_cast<size_t>(maxChars));
    std::memcpy(name, s.data(), len);
    name[len] = 0;
    return true;
}

AudioHandle CHeadlessAudio::Open(int device, const PcmFormat& format, AudioNotifyFn notify) {
    std::lock_guard<std::mutex> l(m_lock);
    // Recorded before any check, so failed attempts also appear in Opens().
    m_opens.push_back({device, format});
    if (m_failOpen) {
        // A one-shot failure: it is cleared here, so the following Open behaves normally again.
        m_failOpen = false;
        return nullptr;
    }
    // A null notify is refused because CompleteBuffer calls it without checking.
    if (m_open || device < 0 || device >= static_cast<int>(m_deviceNames.size()) || !notify) return nullptr;
    m_open = true;
    m_device = Device{};
    // Handles are counter values from 0x1000 and are never dereferenced. Each open gets a new one,
    // so a handle kept from an earlier open fails IsCurrent.
    m_device.handle = reinterpret_cast<AudioHandle>(m_nextHandle++);
    m_device.notify = notify;
    m_device.format = format;
    // Arrival statistics start over with each open, in this format's frame size and rate.
    m_arrivals.Reset(static_cast<int>(BytesPerFrame(format)), format.framesPerSecond);
    return m_device.handle;
}

// After Close, m_open is false, so the old handle is rejected even though m_device.handle still
// holds it.
bool CHeadlessAudio::IsCurrent(AudioHandle h) const { return m_open && h != nullptr && h == m_device.handle; }

bool CHeadlessAudio::Prepare(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!IsCurrent(h) || !buffer || m_failPrepare) return false;
    buffer->prepared = true;
    buffer->done = false;
    return true;
}

bool CHeadlessAudio::Write(AudioHandle h, AudioBufferDesc* buffer) {
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!IsCurrent(h) || !buffer || !buffer->prepared || m_failWrite) return false;
        // The bytes are copied at write time, so later reuse of the buffer does not change the
        // record.
        if (m_keepWritten) m_written.emplace_back(buffer->data, buffer->data + buffer->length);
        m_arrivals.NoteArrival(buffer->length, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                   .count()));
        // done is set only by CompleteBuffer, when the buffer is played.
        buffer->done = false;
        m_device.queue.push_back(buffer);
    }
    m_wake.notify_all();
    return true;
}

bool CHeadlessAudio::Unprepare(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> l(m_lock);
    if (!IsCurrent(h) || !buffer) return false;
    // A buffer still in the queue cannot be unprepared; it must first be played, or dropped by
    // Close.
    if (std::find(m_device.queue.begin(), m_device.queue.end(), buffer) != m_device.queue.end()) return false;
    buffer->prepared = false;
    return true;
}

bool CHeadlessAudio::Close(AudioHandle h) {
    // Locks are taken notify first, then state, as in CompleteBuffer. Waiting on m_notifyLock lets
    // a notice in progress end before the device is closed.
    std::lock_guard<std::mutex> n(m_notifyLock);
    std::lock_guard<std::mutex> l(m_lock);
    if (!IsCurrent(h)) return false;
    m_open = false;
    // Queued buffers are dropped without done being set and without notices.
    m_device.queue.clear();
    ++m_closes;
    return true;
}

void CHeadlessAudio::Beep(int hz, int ms) {
    std::lock_guard<std::mutex> l(m_lock);
    m_beeps.emplace_back(hz, ms);
}

void CHeadlessAudio::PlaySoundFile(int device, const char* path) {
    std::lock_guard<std::mutex> l(m_lock);
    m_soundFiles.emplace_back(device, path ? path : "");
}

bool CHeadlessAudio::Stats(AudioHandle h, AudioOutputStats& out) {
    std::lock_guard<std::mutex> l(m_lock);
    // Cleared first, so a stale handle gives zero stats as well as false.
    out = AudioOutputStats{};
    if (!IsCurrent(h)) return false;
    out = m_arrivals.Stats();
    return true;
}

std::vector<std::pair<int, std::string>> CHeadlessAudio::SoundFiles() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_soundFiles;
}

bool CHeadlessAudio::CompleteBuffer() {
    // Held across the callback, so Close cannot return in the middle of a notice.
    std::lock_guard<std::mutex> n(m_notifyLock);
    AudioNotifyFn notify = nullptr;
    AudioHandle h = nullptr;
    AudioBufferDesc* buffer = nullptr;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (!m_open || m_device.queue.empty()) return false;
        buffer = m_device.queue.front();
        m_device.queue.pop_front();
        buffer->done = true;
        // Only played buffers reach the file, in the order they were played.
        if (m_wav.IsOpen()) AppendToWav(buffer->data, buffer->length);
        notify = m_device.notify;
        h = m_device.handle;
    }
    // Runs with m_lock released, so the handler can call back into methods that take only m_lock,
    // such as Unprepare.
    notify(h, AudioNotice::BufferDone, buffer);
    return true;
}

bool CHeadlessAudio::CaptureToWav(const char* path) {
    std::lock_guard<std::mutex> l(m_lock);
    // A capture in progress is dropped, not committed, when a new one starts.
    m_wav.Abandon();
    m_wavDataBytes = 0;
    m_wavHeaderWritten = false;
    return m_wav.Open(path, CSafeFile::Access::Private);
}

// The header with the sizes of what has been captured.
static void MakeWavHeader(uint8_t (&h)[44], const PcmFormat& f, uint32_t dataBytes) {
    // A 44-byte header. The RIFF size is 36 + dataBytes, which is the file length minus the 8
    // bytes of "RIFF" and the size field.
    std::memset(h, 0, sizeof h);
    std::memcpy(h, "RIFF", 4);
    WriteLE32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    WriteLE32(h + 16, 16);
    WriteLE16(h + 20, 1);  // linear PCM
    WriteLE16(h + 22, static_cast<uint32_t>(f.channels));
    WriteLE32(h + 24, static_cast<uint32_t>(f.framesPerSecond));
    // Byte rate: 8000 frames per second × 2 bytes per frame = 16000.
    WriteLE32(h + 28, static_cast<uint32_t>(f.framesPerSecond) * BytesPerFrame(f));
    WriteLE16(h + 32, BytesPerFrame(f));
    WriteLE16(h + 34, static_cast<uint32_t>(f.bitsPerSample));
    std::memcpy(h + 36, "data", 4);
    WriteLE32(h + 40, dataBytes);
}

void CHeadlessAudio::AppendToWav(const uint8_t* data, uint32_t length) {
    // Streams to the file: nothing of it is kept in memory. The sizes are
    // put in the header at the end.
    if (!m_wavHeaderWritten) {
        // The header keeps the format of the device that was open when the first buffer played.
        m_wavFormat = m_device.format;
        uint8_t h[44];
        MakeWavHeader(h, m_wavFormat, 0);
        // A header with size 0 holds the first 44 bytes until EndCaptureLocked writes it again
        // with the real sizes.
        m_wav.Write(h, sizeof h);
        m_wavHeaderWritten = true;
    }
    // Only bytes the file accepted are counted, so the header's data size matches the data
    // written.
    if (length > 0 && m_wav.Write(data, length)) m_wavDataBytes += length;
}

bool CHeadlessAudio::EndCaptureLocked() {
    if (!m_wav.IsOpen()) return false;
    // A capture in which nothing was played gets no header before it is committed.
    if (m_wavHeaderWritten) {
        uint8_t h[44];
        MakeWavHeader(h, m_wavFormat, m_wavDataBytes);
        m_wav.WriteAt(0, h, sizeof h);
    }
    return m_wav.Commit(true);
}

bool CHeadlessAudio::EndCapture() {
    std::lock_guard<std::mutex> l(m_lock);
    return EndCaptureLocked();
}

bool CHeadlessAudio::CaptureFailed() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_wav.Failed();
}

int64_t CHeadlessAudio::CapturedBytes() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_wavDataBytes;
}

void CHeadlessAudio::KeepWritten(bool keep) {
    std::lock_guard<std::mutex> l(m_lock);
    m_keepWritten = keep;
}

void CHeadlessAudio::FailNextOpen(bool fail) {
    std::lock_guard<std::mutex> l(m_lock);
    m_failOpen = fail;
}

void CHeadlessAudio::FailPrepare(bool fail) {
    std::lock_guard<std::mutex> l(m_lock);
    m_failPrepare = fail;
}

void CHeadlessAudio::FailWrite(bool fail) {
    std::lock_guard<std::mutex> l(m_lock);
    m_failWrite = fail;
}

std::vector<CHeadlessAudio::OpenRecord> CHeadlessAudio::Opens() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_opens;
}

int CHeadlessAudio::Closes() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_closes;
}

std::vector<std::vector<uint8_t>> CHeadlessAudio::Written() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_written;
}

std::vector<std::pair<int, int>> CHeadlessAudio::Beeps() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_beeps;
}

int CHeadlessAudio::Queued() {
    std::lock_guard<std::mutex> l(m_lock);
    // Reports 0 once the device is closed, because Close empties the queue.
    return m_open ? static_cast<int>(m_device.queue.size()) : 0;
}

bool CHeadlessAudio::IsOpen() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_open;
}

AudioHandle CHeadlessAudio::CurrentHandle() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_open ? m_device.handle : nullptr;
}

void CHeadlessAudio::PlayerLoop() {
    std::unique_lock<std::mutex> l(m_lock);
    while (!m_stopPlayer) {
        // Sleeps until a stop is asked for or the open device has a buffer queued.
        m_wake.wait(l, [this] { return m_stopPlayer || (m_open && !m_device.queue.empty()); });
        if (m_stopPlayer) break;
        if (m_playback == Playback::RealTime) {
            const AudioBufferDesc* front = m_device.queue.front();
            // With 8000 frames per second and 2 bytes per frame, a 320-byte buffer takes 1000 ×
            // 320 / 16000 = 20 ms. A rate of 0 gives 0 ms.
            const uint32_t perSecond = static_cast<uint32_t>(m_device.format.framesPerSecond) * BytesPerFrame(m_device.format);
            const auto playMs = std::chrono::milliseconds(perSecond ? 1000ull * front->length / perSecond : 0);
            // Wakes early only to stop; a close meanwhile just leaves nothing to finish.
            m_wake.wait_for(l, playMs, [this] { return m_stopPlayer; });
            if (m_stopPlayer) break;
        }
        // Released because CompleteBuffer takes m_notifyLock before m_lock. If the device closed
        // during the wait, CompleteBuffer returns false and the loop waits again.
        l.unlock();
        CompleteBuffer();
        l.lock();
    }
}
