// Live listening: each MSG_LIVE_AUDIO chunk is descrambled, expanded from
// A-law to 16-bit samples and queued on the output device through a ring of
// four playback buffers.
#include "audio/LivePlayback.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/Keystream.h"
#include "audio/ScrambleDetector.h"
#include "platform/Platform.h"
#include "protocol/Messages.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"

namespace {

constexpr int kLiveHeaderBytes = 16;

// ---- the output device and the playback ring ----
//
// The ring has one producer (QueuePlayback, receive thread) and one consumer
// (OnPlaybackDone, audio thread); each advances only its own index. Opening
// and closing (user-interface thread) take g_deviceLock, which QueuePlayback
// also holds, so a reopen never meets a half-queued buffer. The notice
// handler takes no lock: it must never wait. Instead a closer retires the
// handle first and then waits for notices already past the handle check.
std::mutex g_deviceLock;
std::atomic<AudioHandle> g_hWaveOut{nullptr};
std::atomic<int> g_nNoticesInFlight{0};
uint8_t g_playBuffers[kPlayBufferCount][kPlayBufferSize];
AudioBufferDesc g_playHeaders[kPlayBufferCount];
std::atomic<int> g_nPlayIndex{0};
std::atomic<int> g_nWriteIndex{0};

// Live stream state (receive thread only). Whether g_liveKeystream belongs to
// g_nLiveStreamId: false at start and after a dropped far-offset chunk, so the
// next chunk derives its key instead of continuing a register of another stream.
bool g_bLiveKeyed = false;
uint8_t g_decodeBuffer[kPlayBufferSize];

// Audio that cannot be descrambled (wrong or missing audio password) is
// full-scale noise: it is muted while the detector says so.
ScrambleDetector g_liveDetector(2);
bool g_bLiveMuted = false;
std::atomic<bool> g_bRekeyRequested{false};
std::atomic<bool> g_bDetectorResetRequested{false};  // a device opened: judge afresh

std::atomic<uint64_t> g_nLiveChunks{0};
std::atomic<uint64_t> g_nRingDrops{0};
std::atomic<uint64_t> g_nMutedChunks{0};
std::atomic<bool> g_bScrambledNow{false};
std::atomic<bool> g_bMuteUndecodable{true};

void SetMuted(bool muted) {
    if (muted == g_bLiveMuted) return;
    g_bLiveMuted = muted;
    g_bScrambledNow.store(muted);
    Win().SetText(IDC_STATUS, muted ? kTextAudioScrambled : kTextAudioDecodes);
}

void CloseLocked() {
    AudioHandle h = g_hWaveOut.exchange(nullptr);
    while (g_nNoticesInFlight.load() != 0) std::this_thread::yield();
    if (h) Audio().Close(h);
}

void PutSample(uint8_t* p, int16_t s) { WriteLE16(p, static_cast<uint16_t>(s)); }

}  // namespace

const char* const kTextAudioScrambled = "Неверный пароль к аудио записям? Звук выключен.";
const char* const kTextAudioDecodes = "Звук расшифровывается.";

uint32_t g_nLiveStreamId = 0xFFFFFFFF;
int32_t g_nLiveOffset = 0;

bool OpenAudioOutput() {
    const int device = Settings.m_nAudioDevice;  // the user-interface thread is its only writer
    std::lock_guard<std::mutex> lock(g_deviceLock);
    CloseLocked();
    g_nPlayIndex.store(0);
    g_nWriteIndex.store(0);
    for (AudioBufferDesc& d : g_playHeaders) d = AudioBufferDesc{};
    g_nLiveChunks.store(0);
    g_nRingDrops.store(0);
    g_nMutedChunks.store(0);
    g_bDetectorResetRequested.store(true);
    if (device < 0 || device >= Audio().DeviceCount()) return false;
    PcmFormat format;
    format.live = true;  // chunks come at the network's pace: a jitter buffer evens them out
    AudioHandle h = Audio().Open(device, format, OnPlaybackDone);
    if (!h) return false;
    g_hWaveOut.store(h);
    return true;
}

void CloseAudioOutput() {
    std::lock_guard<std::mutex> lock(g_deviceLock);
    CloseLocked();
}

bool IsAudioOutputOpen() { return g_hWaveOut.load() != nullptr; }

bool QueuePlayback(const uint8_t* data, int size) {
    {
        std::lock_guard<std::mutex> lock(g_deviceLock);
        AudioHandle h = g_hWaveOut.load();
        if (!h) return false;
        if (size < 0 || size > kPlayBufferSize) return false;
        const int w = g_nWriteIndex.load(std::memory_order_relaxed);
        const int next = (w + 1) % kPlayBufferCount;
        if (next != g_nPlayIndex.load(std::memory_order_acquire)) {
            if (size > 0) std::memcpy(g_playBuffers[w], data, static_cast<size_t>(size));
            AudioBufferDesc& d = g_playHeaders[w];
            d = AudioBufferDesc{};
            d.data = g_playBuffers[w];
            d.length = static_cast<uint32_t>(size);
            d.loops = 1;
            if (!Audio().Prepare(h, &d)) return false;
            g_nWriteIndex.store(next, std::memory_order_release);
            // A failed hand-over leaves the buffer counted as queued.
            return Audio().Write(h, &d);
        }
    }
    // Full ring: the chunk is dropped with a short beep, which plays on its own.
    g_nRingDrops.fetch_add(1, std::memory_order_relaxed);
    Audio().Beep(5000, 100);
    return false;
}

void OnPlaybackDone(AudioHandle device, AudioNotice notice, AudioBufferDesc*) {
    if (notice != AudioNotice::BufferDone || device == nullptr) return;
    g_nNoticesInFlight.fetch_add(1);
    if (device == g_hWaveOut.load()) {
        const int p = g_nPlayIndex.load(std::memory_order_relaxed);
        if (Audio().Unprepare(device, &g_playHeaders[p])) {
            g_nPlayIndex.store((p + 1) % kPlayBufferCount, std::memory_order_release);
        }
    }
    g_nNoticesInFlight.fetch_sub(1);
}

void DecodeLiveChunk(const uint8_t* message, int length) {
    if (!message || length < kLiveHeaderBytes) return;
    const uint32_t streamId = ReadLE32(message + 4);
    const uint32_t streamOffset = ReadLE32(message + 8);
    const uint32_t n = ReadLE32(message + 12);
    const AudioSettingsView settings = ReadAudioSettings();
    const bool havePassword = settings.audioPassword[0] != 0;
    if (g_bRekeyRequested.exchange(false)) {
        g_bLiveKeyed = false;
        g_liveDetector.Reset();
        SetMuted(false);
    }
    if (g_bDetectorResetRequested.exchange(false)) {
        g_liveDetector.Reset();
        SetMuted(false);
    }

    const bool continues =
        g_bLiveKeyed && streamId == g_nLiveStreamId && streamOffset == static_cast<uint32_t>(g_nLiveOffset);
    if (!continues) {
        g_nLiveStreamId = streamId;
        g_nLiveOffset = static_cast<int32_t>(streamOffset);
        if (streamOffset >= kLiveOffsetLimit) {
            g_nLiveOffset = 0;
            g_bLiveKeyed = false;
            return;
        }
        if (streamId != 0) {
            g_liveKeystream.Derive(settings.audioPassword, streamId % 1000000u);
            if (havePassword) g_liveKeystream.Skip(streamOffset / 4);
        }
        g_bLiveKeyed = true;
    }

    // A chunk too big for a playback buffer is dropped; so is one that claims
    // more audio than the message carries (a damaged message: playing a part
    // of it would only be noise). The stream state stays as set above, so the
    // next chunk re-keys at its own offset.
    if (n > kMaxLiveAudioBytes) return;
    if (n > static_cast<uint32_t>(length - kLiveHeaderBytes)) return;

    const uint8_t* audio = message + kLiveHeaderBytes;
    const bool descramble = streamId != 0 && havePassword;
    uint32_t offset = static_cast<uint32_t>(g_nLiveOffset);
    for (uint32_t i = 0; i < n; i += 4) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        const uint32_t have = n - i < 4 ? n - i : 4;
        std::memcpy(bytes, audio + i, have);
        uint32_t w = ReadLE32(bytes);
        if (descramble) w = g_liveKeystream.Descramble(w, offset);
        bytes[0] = static_cast<uint8_t>(w);
        bytes[1] = static_cast<uint8_t>(w >> 8);
        bytes[2] = static_cast<uint8_t>(w >> 16);
        bytes[3] = static_cast<uint8_t>(w >> 24);
        g_liveDetector.FeedAlaw(bytes, have);
        int16_t s0 = AlawToLinear(static_cast<int>(w & 0xFF));
        int16_t s1 = AlawToLinear(static_cast<int>((w >> 8) & 0xFF));
        int16_t s2 = AlawToLinear(static_cast<int>((w >> 16) & 0xFF));
        int16_t s3 = AlawToLinear(static_cast<int>(w >> 24));
        if (settings.mixToMono) {
            // A left code whose right code lies past the chunk is mixed with
            // silence, as in a recording of odd length.
            s0 = s1 = MixToMono(s0, have > 1 ? s1 : 0);
            s2 = s3 = MixToMono(s2, have > 3 ? s3 : 0);
        }
        // A partial last word also writes the samples of its padding; they lie
        // past the 2n bytes queued and inside the buffer (i + 4 <= 50000).
        uint8_t* out = g_decodeBuffer + 2 * i;
        PutSample(out, s0);
        PutSample(out + 2, s1);
        PutSample(out + 4, s2);
        PutSample(out + 6, s3);
        offset += 4;
    }
    g_nLiveOffset = static_cast<int32_t>(offset);
    g_nLiveChunks.fetch_add(1, std::memory_order_relaxed);
    SetMuted(g_bMuteUndecodable.load(std::memory_order_relaxed) &&
             g_liveDetector.Verdict() == ScrambleVerdict::Scrambled);
    if (g_bLiveMuted) {
        // Silence in its place keeps the device's pace.
        std::memset(g_decodeBuffer, 0, 2 * static_cast<size_t>(n));
        g_nMutedChunks.fetch_add(1, std::memory_order_relaxed);
    }
    QueuePlayback(g_decodeBuffer, static_cast<int>(2 * n));
}

void RequestLiveRekey() { g_bRekeyRequested.store(true); }

void SetMuteUndecodableLiveAudio(bool on) { g_bMuteUndecodable.store(on); }

LivePlaybackStats GetLivePlaybackStats() {
    LivePlaybackStats s;
    if (AudioHandle h = g_hWaveOut.load()) s.haveDevice = Audio().Stats(h, s.device);
    s.chunks = g_nLiveChunks.load(std::memory_order_relaxed);
    s.ringDrops = g_nRingDrops.load(std::memory_order_relaxed);
    s.mutedChunks = g_nMutedChunks.load(std::memory_order_relaxed);
    s.scrambled = g_bScrambledNow.load();
    return s;
}
