#include "platform/portaudio/PortAudioOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "platform/Cp1251.h"
#include "platform/WavClip.h"
#include "shared/Bytes.h"

#ifdef __linux__
#include <pa_linux_alsa.h>
#endif
#ifndef _WIN32
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#endif

namespace {

AudioHandle ToHandle(uint64_t serial) { return reinterpret_cast<AudioHandle>(static_cast<uintptr_t>(serial)); }
uint64_t ToSerial(AudioHandle h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }

bool BufferUsable(const AudioBufferDesc* b) { return b && (b->data || b->length == 0); }

// The least a live stream's device buffer holds, in seconds.
constexpr double kLiveDeviceLatency = 0.2;

uint64_t NowUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The audio back ends print pages of probe messages on the standard error
// stream while PortAudio looks for devices (no JACK server, no sound card):
// noise for an operator, so it is kept off the terminal during start-up
// unless ORVEX_AUDIO_DEBUG is set.
class CQuietStderr {
public:
    CQuietStderr() {
#ifndef _WIN32
        const char* debug = std::getenv("ORVEX_AUDIO_DEBUG");
        if (debug && *debug) return;
        std::fflush(stderr);
        m_saved = ::dup(2);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (m_saved < 0 || devnull < 0 || ::dup2(devnull, 2) < 0) Restore();
        if (devnull >= 0) ::close(devnull);
#endif
    }
    ~CQuietStderr() { Restore(); }
    CQuietStderr(const CQuietStderr&) = delete;
    CQuietStderr& operator=(const CQuietStderr&) = delete;

private:
    void Restore() {
#ifndef _WIN32
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
#endif
    }
    int m_saved = -1;
};

#ifndef _WIN32
// The ALSA library prints a line on the standard error stream for every
// underrun it recovers from, and more; none of it is for the operator. Its
// messages go to this handler instead: dropped, or with ORVEX_AUDIO_DEBUG set
// written to stderr as a debug log with a running count.
std::atomic<uint64_t> g_alsaMessages{0};
bool g_alsaDebug = false;

void AlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    const uint64_t n = g_alsaMessages.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!g_alsaDebug) return;
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    va_end(args);
    std::fprintf(stderr, "orvex audio debug #%llu: %s:%d %s (%d): %s\n", static_cast<unsigned long long>(n),
                 file ? file : "", line, function ? function : "", err, text);
}

void QuietAlsaMessages() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    const char* debug = std::getenv("ORVEX_AUDIO_DEBUG");
    g_alsaDebug = debug && *debug;
    // The library PortAudio already loaded, if it did; nothing is linked for this.
    void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    if (auto set = reinterpret_cast<SetHandler>(::dlsym(lib, "snd_lib_error_set_handler"))) set(&AlsaMessage);
    ::dlclose(lib);
}

// The device scan opens every sound plugin the system's ALSA set-up names;
// some bring several megabytes of libraries (codecs, for one) that no stream
// of ours uses. Freeing ALSA's cached set-up also lets go of the plugins, and
// a stream opened later loads what it needs again. Only while no stream is
// open.
void ReleaseAlsaPlugins() {
    // Unloaded, a plugin's own lasting allocations look to the leak checker
    // like leaks of ours: under it they stay.
#if !defined(__SANITIZE_ADDRESS__)
    using FreeGlobal = int (*)();
    void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    if (auto release = reinterpret_cast<FreeGlobal>(::dlsym(lib, "snd_config_update_free_global"))) release();
    ::dlclose(lib);
#endif
}
#endif

}  // namespace

CPortAudioOutput::CPortAudioOutput() : CPortAudioOutput(PortAudioOptions{}) {}

CPortAudioOutput::CPortAudioOutput(const PortAudioOptions& options) : m_options(options) {
    {
#ifndef _WIN32
        // Never start a JACK server just to list devices.
        ::setenv("JACK_NO_START_SERVER", "1", 0);
#endif
        CQuietStderr quiet;
        if (Pa_Initialize() != paNoError) return;
#ifndef _WIN32
        QuietAlsaMessages();
#endif
    }
    m_initialized = true;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels < 1) continue;
        char name[256];
        Utf8ToCp1251(info->name ? info->name : "", name, sizeof name);
        m_devices.push_back(Device{i, info->maxOutputChannels, info->defaultSampleRate, name});
    }
#ifndef _WIN32
    ReleaseAlsaPlugins();
#endif
    if (!m_devices.empty()) m_soundThread = std::thread(&CPortAudioOutput::SoundLoop, this);
}

CPortAudioOutput::~CPortAudioOutput() {
    {
        std::lock_guard<std::mutex> g(m_soundLock);
        m_stopSound = true;
    }
    m_soundWake.notify_all();
    if (m_soundThread.joinable()) m_soundThread.join();
    // Quietly: whoever receives the notices may already be gone at this point.
    for (Stream& s : m_streams) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (s.serial == 0 || s.busy) continue;
            s.serial = 0;
            s.busy = true;
            s.notify = nullptr;
        }
        Teardown(s);
    }
    if (m_initialized) Pa_Terminate();
}

int CPortAudioOutput::DeviceCount() { return static_cast<int>(m_devices.size()); }

bool CPortAudioOutput::DeviceName(int n, char* name, int maxChars) {
    if (!name || maxChars <= 0) return false;
    name[0] = 0;
    if (n < 0 || n >= DeviceCount()) return false;
    const std::string& s = m_devices[static_cast<size_t>(n)].name;
    const size_t len = std::min(s.size(), static_cast<size_t>(maxChars - 1));
    std::memcpy(name, s.data(), len);
    name[len] = 0;
    return true;
}

CPortAudioOutput::Stream* CPortAudioOutput::FindLocked(AudioHandle h) {
    const uint64_t serial = ToSerial(h);
    if (serial == 0) return nullptr;
    for (Stream& s : m_streams) {
        if (s.serial == serial && !s.busy) return &s;
    }
    return nullptr;
}

bool CPortAudioOutput::IsHeldLocked(const AudioBufferDesc* buffer) const {
    for (const Stream& s : m_streams) {
        for (int i = 0; i < s.heldCount; ++i) {
            if (s.held[i] == buffer) return true;
        }
    }
    return false;
}

AudioHandle CPortAudioOutput::Open(int device, const PcmFormat& format, AudioNotifyFn notify) {
    if (device < 0 || device >= DeviceCount()) return nullptr;
    if (format.bitsPerSample != 16 || format.channels < 1 || format.channels > 2) return nullptr;
    if (format.framesPerSecond < 1000 || format.framesPerSecond > 192000) return nullptr;
    const Device& dev = m_devices[static_cast<size_t>(device)];
    if (format.channels > dev.maxChannels) return nullptr;

    Stream* s = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (Stream& candidate : m_streams) {
            if (candidate.serial == 0 && !candidate.busy) {
                s = &candidate;
                break;
            }
        }
        if (!s) return nullptr;
        s->busy = true;
    }

    s->channels = format.channels;
    s->bytesPerFrame = format.channels * 2;
    s->live = format.live;
    s->jitter.Reset(s->bytesPerFrame, format.framesPerSecond);
    s->deviceUnderruns.store(0);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(dev.index);
    PaStreamParameters params{};
    params.device = dev.index;
    params.channelCount = format.channels;
    params.sampleFormat = paInt16;
    // The device's own recommended latency. Live audio has its cushion
    // against late arrival in the jitter buffer in front of it; its device
    // buffer has to outlast a stall of the callback thread, of the sound
    // server's client thread behind it, or of the whole machine (a virtual
    // one stood still for 80-130 ms now and then, real-time threads too).
    // The device starts on silence, so this adds to the delay once only.
    params.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
    if (s->live) params.suggestedLatency = std::max(params.suggestedLatency, kLiveDeviceLatency);
    params.hostApiSpecificStreamInfo = nullptr;

    PaError err = paNoError;
    {
        std::lock_guard<std::mutex> g(m_paLock);
        double rate = format.framesPerSecond;
        if (m_options.deviceFramesPerSecond > 0) {
            rate = m_options.deviceFramesPerSecond;
        } else if (Pa_IsFormatSupported(nullptr, &params, rate) != paFormatIsSupported && dev.defaultRate > 0) {
            rate = dev.defaultRate;
        }
        s->convert = rate != format.framesPerSecond;
        s->step = format.framesPerSecond / rate;
        err = Pa_OpenStream(&s->pa, nullptr, &params, rate, paFramesPerBufferUnspecified, paNoFlag, &Callback, s);
        if (err != paNoError) s->pa = nullptr;
        // The device starts on its own silence, but after a stall it refills
        // its buffer from the queue at once: about half of the buffer more
        // than the target is queued before playing starts, so such a refill
        // leaves the target's cushion.
        if (s->pa && s->live) {
            if (const PaStreamInfo* si = Pa_GetStreamInfo(s->pa)) {
                s->jitter.SetDeviceLead(static_cast<uint32_t>(std::lround(si->outputLatency * 500)));
            }
        }
#ifdef __linux__
        // The callback only copies audio it is handed; where the system
        // allows, it runs ahead of everything else, so a busy machine does not
        // starve the device (it stays a normal thread where it does not).
        const PaHostApiInfo* api = info ? Pa_GetHostApiInfo(info->hostApi) : nullptr;
        if (s->pa && api && api->type == paALSA) PaAlsa_EnableRealtimeScheduling(s->pa, 1);
#endif
    }
    if (err != paNoError) {
        std::lock_guard<std::mutex> g(m_lock);
        s->busy = false;
        return nullptr;
    }

    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        serial = ++m_nextSerial;
        s->serial = serial;  // still busy: invisible to the other calls until started
        s->notify = notify;
    }
    s->stopNotifier.store(false);
    s->notifier = std::thread(&CPortAudioOutput::NotifierLoop, this, std::ref(*s), serial);
    {
        std::lock_guard<std::mutex> g(m_paLock);
        err = Pa_StartStream(s->pa);
    }
    if (err != paNoError) {
        Teardown(*s);
        std::lock_guard<std::mutex> g(m_lock);
        s->serial = 0;
        s->notify = nullptr;
        s->busy = false;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        s->busy = false;
    }
    const AudioHandle h = ToHandle(serial);
    if (notify) notify(h, AudioNotice::Open, nullptr);
    return h;
}

bool CPortAudioOutput::Prepare(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!FindLocked(h) || !BufferUsable(buffer) || IsHeldLocked(buffer)) return false;
    buffer->prepared = true;
    return true;
}

bool CPortAudioOutput::Write(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> g(m_lock);
    Stream* s = FindLocked(h);
    if (!s || !BufferUsable(buffer) || !buffer->prepared || IsHeldLocked(buffer)) return false;
    if (s->heldCount >= kMaxQueued) return false;
    buffer->done = false;
    s->held[s->heldCount++] = buffer;
    if (!s->live) {
        // Cannot fail: the queue holds no more than the buffers held.
        s->pending.Push(buffer);
        return true;
    }
    // A buffer the jitter buffer has no room for is lost (and counted there);
    // either way it is finished now. Cannot fail: never more finished than held.
    s->jitter.Push(buffer->data, buffer->length, NowUs());
    s->finished.Push(buffer);
    s->wake.release();
    return true;
}

bool CPortAudioOutput::Unprepare(AudioHandle h, AudioBufferDesc* buffer) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!FindLocked(h) || !buffer || IsHeldLocked(buffer)) return false;
    buffer->prepared = false;
    return true;
}

bool CPortAudioOutput::Close(AudioHandle h) {
    Stream* s = nullptr;
    AudioNotifyFn notify = nullptr;
    {
        std::lock_guard<std::mutex> g(m_lock);
        s = FindLocked(h);
        // The notifier cannot wait for itself.
        if (!s || s->notifier.get_id() == std::this_thread::get_id()) return false;
        s->serial = 0;  // from here on every call with h fails
        s->busy = true;
        notify = s->notify;
    }
    Teardown(*s);
    {
        std::lock_guard<std::mutex> g(m_lock);
        s->notify = nullptr;
        s->busy = false;
    }
    if (notify) notify(h, AudioNotice::Close, nullptr);
    return true;
}

// Stops the stream and its notifier and gives back every buffer still held.
// The slot is busy, so no other call touches it meanwhile.
void CPortAudioOutput::Teardown(Stream& s) {
    if (s.pa) {
        std::lock_guard<std::mutex> g(m_paLock);
        Pa_AbortStream(s.pa);
        Pa_CloseStream(s.pa);
        s.pa = nullptr;
    }
    if (s.notifier.joinable()) {
        s.stopNotifier.store(true);
        s.wake.release();
        s.notifier.join();
    }
    std::lock_guard<std::mutex> g(m_lock);
    for (int i = 0; i < s.heldCount; ++i) {
        s.held[i]->done = true;
        s.held[i]->prepared = false;
        s.held[i] = nullptr;
    }
    s.heldCount = 0;
    s.pending.Clear();
    s.finished.Clear();
    while (s.wake.try_acquire()) {
    }
    s.current = nullptr;
    s.position = 0;
    s.anyFinished = false;
    s.phase = 0;
    std::fill(std::begin(s.previous), std::end(s.previous), int16_t{0});
    std::fill(std::begin(s.next), std::end(s.next), int16_t{0});
}

void CPortAudioOutput::NotifierLoop(Stream& s, uint64_t serial) {
    const AudioHandle h = ToHandle(serial);
    for (;;) {
        s.wake.acquire();
        if (s.stopNotifier.load()) return;
        AudioBufferDesc* b = nullptr;
        while (s.finished.Pop(b)) {
            AudioNotifyFn notify = nullptr;
            {
                std::lock_guard<std::mutex> g(m_lock);
                // Closing: Close gives back what is left, without notices.
                if (s.serial != serial) return;
                for (int i = 0; i < s.heldCount; ++i) {
                    if (s.held[i] == b) {
                        s.held[i] = s.held[--s.heldCount];
                        s.held[s.heldCount] = nullptr;
                        break;
                    }
                }
                b->done = true;
                notify = s.notify;
            }
            if (notify) notify(h, AudioNotice::BufferDone, b);
        }
    }
}

// Runs on PortAudio's thread: no locks, no allocation, no waiting.
int CPortAudioOutput::Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                               PaStreamCallbackFlags flags, void* user) {
    Stream& s = *static_cast<Stream*>(user);
    if (flags & paOutputUnderflow) s.deviceUnderruns.fetch_add(1, std::memory_order_relaxed);
    s.anyFinished = false;
    if (s.convert) {
        ConvertFrames(s, static_cast<int16_t*>(output), frames);
    } else {
        PullBytes(s, static_cast<uint8_t*>(output), frames * static_cast<size_t>(s.bytesPerFrame));
    }
    if (s.anyFinished) s.wake.release();
    return paContinue;
}

// The next count bytes of audio (whole frames): from the jitter buffer, or
// the queued buffers back to back with silence for whatever the queue cannot
// supply. The samples are little-endian and so is every host this is built
// for, so bytes go to PortAudio as they are.
void CPortAudioOutput::PullBytes(Stream& s, uint8_t* out, size_t count) {
    if (s.live) {
        s.jitter.Pull(out, static_cast<uint32_t>(count / static_cast<size_t>(s.bytesPerFrame)));
        return;
    }
    size_t filled = 0;
    while (filled < count) {
        if (!s.current) {
            if (!s.pending.Pop(s.current)) break;
            s.position = 0;
        }
        const size_t take = std::min<size_t>(s.current->length - s.position, count - filled);
        if (take > 0) {
            std::memcpy(out + filled, s.current->data + s.position, take);
            s.position += static_cast<uint32_t>(take);
            filled += take;
        }
        if (s.position >= s.current->length) {
            s.finished.Push(s.current);  // cannot fail: never more finished than held
            s.current = nullptr;
            s.anyFinished = true;
        }
    }
    if (filled < count) std::memset(out + filled, 0, count - filled);
}

// Linear interpolation from the format's rate to the device's.
void CPortAudioOutput::ConvertFrames(Stream& s, int16_t* out, unsigned long frames) {
    const int ch = s.channels;
    for (unsigned long f = 0; f < frames; ++f) {
        for (int c = 0; c < ch; ++c) {
            const double v = s.previous[c] + (s.next[c] - s.previous[c]) * s.phase;
            out[f * static_cast<unsigned long>(ch) + static_cast<unsigned long>(c)] =
                static_cast<int16_t>(std::lround(v));
        }
        s.phase += s.step;
        while (s.phase >= 1.0) {
            s.phase -= 1.0;
            uint8_t raw[4];
            PullBytes(s, raw, static_cast<size_t>(s.bytesPerFrame));
            for (int c = 0; c < ch; ++c) {
                s.previous[c] = s.next[c];
                s.next[c] = static_cast<int16_t>(ReadLE16(raw + 2 * c));
            }
        }
    }
}

bool CPortAudioOutput::Stats(AudioHandle h, AudioOutputStats& out) {
    out = AudioOutputStats{};
    std::lock_guard<std::mutex> g(m_lock);
    Stream* s = FindLocked(h);
    if (!s) return false;
    out = s->jitter.Stats();
    out.deviceUnderruns = s->deviceUnderruns.load(std::memory_order_relaxed);
    if (s->pa) {
        std::lock_guard<std::mutex> p(m_paLock);
        if (const PaStreamInfo* si = Pa_GetStreamInfo(s->pa)) {
            out.deviceLatencyMs = static_cast<uint32_t>(std::lround(si->outputLatency * 1000));
        }
    }
    return true;
}

void CPortAudioOutput::Beep(int hz, int ms) {
    if (hz <= 0 || ms <= 0 || m_devices.empty()) return;
    SoundRequest r;
    r.hz = hz;
    r.ms = ms;
    PostSound(std::move(r));
}

void CPortAudioOutput::PlaySoundFile(int device, const char* path) {
    if (!path || m_devices.empty()) return;
    SoundRequest r;
    r.tone = false;
    r.device = device;
    r.path = path;
    PostSound(std::move(r));
}

// The caller holds no lock of the playing side and never waits for a sound:
// a request still waiting is replaced by the newer one.
void CPortAudioOutput::PostSound(SoundRequest request) {
    {
        std::lock_guard<std::mutex> g(m_soundLock);
        m_sound = std::move(request);
        m_soundWaiting = true;
    }
    m_soundWake.notify_one();
}

const CPortAudioOutput::Device* CPortAudioOutput::SoundDevice(int device) const {
    if (device >= 0 && device < static_cast<int>(m_devices.size())) return &m_devices[static_cast<size_t>(device)];
    const Device* dev = &m_devices.front();
    const PaDeviceIndex def = Pa_GetDefaultOutputDevice();
    for (const Device& d : m_devices) {
        if (d.index == def) dev = &d;
    }
    return dev;
}

void CPortAudioOutput::SoundLoop() {
    for (;;) {
        SoundRequest r;
        {
            std::unique_lock<std::mutex> g(m_soundLock);
            m_soundWake.wait(g, [this] { return m_stopSound || m_soundWaiting; });
            if (m_stopSound) return;
            r = std::move(m_sound);
            m_soundWaiting = false;
        }
        const Device* dev = SoundDevice(r.tone ? -1 : r.device);
        // The device's own rate, so that tones up to its Nyquist limit stay what they are.
        const double rate = dev->defaultRate > 0 ? dev->defaultRate : 48000.0;
        std::vector<int16_t> samples;
        int channels = std::min(2, dev->maxChannels);
        if (r.tone) {
            // Short ramps at both ends keep the tone free of clicks.
            const long total = std::lround(rate * r.ms / 1000.0);
            const long ramp = std::max(1L, std::min(total / 4, std::lround(rate * 0.005)));
            const double w = 2.0 * std::numbers::pi * r.hz / rate;
            samples.resize(static_cast<size_t>(total) * static_cast<size_t>(channels));
            for (long t = 0; t < total; ++t) {
                const double env =
                    std::min({1.0, static_cast<double>(t) / ramp, static_cast<double>(total - t) / ramp});
                const auto v = static_cast<int16_t>(std::lround(16000.0 * env * std::sin(w * static_cast<double>(t))));
                for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(t * channels + c)] = v;
            }
        } else {
            WavClip clip;
            if (!ReadWavClip(r.path.c_str(), clip) || clip.samples.empty()) continue;
            // Linear interpolation to the device's rate; a mono clip is played on every channel.
            const size_t inFrames = clip.samples.size() / static_cast<size_t>(clip.channels);
            const double step = clip.framesPerSecond / rate;
            const auto outFrames = static_cast<size_t>(static_cast<double>(inFrames) / step);
            samples.resize(outFrames * static_cast<size_t>(channels));
            for (size_t f = 0; f < outFrames; ++f) {
                const double t = static_cast<double>(f) * step;
                const auto i = static_cast<size_t>(t);
                const size_t j = std::min(i + 1, inFrames - 1);
                for (int c = 0; c < channels; ++c) {
                    const size_t src = static_cast<size_t>(std::min(c, clip.channels - 1));
                    const double a = clip.samples[i * static_cast<size_t>(clip.channels) + src];
                    const double b = clip.samples[j * static_cast<size_t>(clip.channels) + src];
                    samples[f * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                        static_cast<int16_t>(std::lround(a + (b - a) * (t - static_cast<double>(i))));
                }
            }
        }
        PlayBlocking(*dev, rate, channels, samples);
    }
}

// On the sound thread: blocking writes pace the sound.
void CPortAudioOutput::PlayBlocking(const Device& dev, double rate, int channels, const std::vector<int16_t>& samples) {
    if (samples.empty()) return;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(dev.index);
    PaStreamParameters params{};
    params.device = dev.index;
    params.channelCount = channels;
    params.sampleFormat = paInt16;
    // A sound may start a little late, but must not break up on a busy machine.
    params.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
    params.hostApiSpecificStreamInfo = nullptr;

    PaStream* stream = nullptr;
    {
        std::lock_guard<std::mutex> g(m_paLock);
        if (Pa_OpenStream(&stream, nullptr, &params, rate, paFramesPerBufferUnspecified, paNoFlag, nullptr, nullptr) !=
            paNoError) {
            return;
        }
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            return;
        }
    }
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    constexpr size_t kChunk = 256;
    for (size_t done = 0; done < frames;) {
        {
            std::lock_guard<std::mutex> g(m_soundLock);
            if (m_stopSound) break;
        }
        const size_t n = std::min(kChunk, frames - done);
        const PaError err =
            Pa_WriteStream(stream, samples.data() + done * static_cast<size_t>(channels), static_cast<unsigned long>(n));
        if (err != paNoError && err != paOutputUnderflowed) break;
        done += n;
    }
    // Let what is still buffered play out before the stream goes; draining
    // with Pa_StopStream can take a second with some back ends.
    const PaStreamInfo* si = Pa_GetStreamInfo(stream);
    const double tail = si ? si->outputLatency : 0.05;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(tail, 0.5)));
    std::lock_guard<std::mutex> g(m_paLock);
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
}
