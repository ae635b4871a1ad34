// The PortAudio output against a private PulseAudio server with a null sink:
// what the device plays is recorded from the sink's monitor and measured.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SoundServer.h"
#include "platform/portaudio/PortAudioOutput.h"


namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// ThreadSanitizer cannot see the synchronisation inside the uninstrumented
// sound libraries (their own lock-free queues), so it reports races between
// their threads. Our own code never runs with one of them on its stack (the
// callback is called by PortAudio alone), so these leave our races visible.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "race:libasound.so\n"
           "race:libasound_module_pcm_pulse.so\n";
}

using soundtest::kRecordRate;
using soundtest::MonitorRecording;
using soundtest::StartSoundServer;
using soundtest::StopSoundServer;

namespace {



// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};


// One channel of a stereo recording.
std::vector<double> Channel(const std::vector<int16_t>& stereo, int c) {
    std::vector<double> out;
    for (size_t i = static_cast<size_t>(c); i < stereo.size(); i += 2) out.push_back(stereo[i]);
    return out;
}

double Rms(const double* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += x[i] * x[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Power of frequency hz in x (Goertzel).
double PowerAt(const double* x, size_t n, double hz) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / kRecordRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// Splits x into 20 ms windows; each loud window gets the candidate frequency
// that clearly dominates it (0 when none does). Returns runs of equal labels
// as (frequency, windows); quiet windows are runs with frequency -1.
std::vector<std::pair<int, int>> ToneRuns(const std::vector<double>& x, const std::vector<int>& candidates,
                                          double loudRms) {
    constexpr size_t kWindow = kRecordRate / 50;
    std::vector<std::pair<int, int>> runs;
    int current = 0;
    int windows = 0;
    for (size_t at = 0; at + kWindow <= x.size(); at += kWindow) {
        int label = -1;
        if (!candidates.empty() && Rms(&x[at], kWindow) >= loudRms) {
            // The strongest candidate (the first of equals), and the strongest of the others.
            size_t best = 0;
            double bestPower = -1;
            double others = 0;
            for (size_t k = 0; k < candidates.size(); ++k) {
                const double power = PowerAt(&x[at], kWindow, candidates[k]);
                if (power > bestPower) {
                    others = std::max(others, bestPower);
                    bestPower = power;
                    best = k;
                } else {
                    others = std::max(others, power);
                }
            }
            label = bestPower > 20 * others ? candidates[best] : 0;
        }
        if (windows > 0 && label != current) {
            runs.emplace_back(current, windows);
            windows = 0;
        }
        current = label;
        ++windows;
    }
    if (windows > 0) runs.emplace_back(current, windows);
    return runs;
}

// Drops quiet runs at both ends, and runs of one window (a window that
// straddles two tones, or silence and a tone) by merging them into the run
// before, or dropping them at the start.
std::vector<std::pair<int, int>> Core(std::vector<std::pair<int, int>> runs) {
    while (!runs.empty() && runs.front().first == -1) runs.erase(runs.begin());
    while (!runs.empty() && runs.back().first == -1) runs.pop_back();
    std::vector<std::pair<int, int>> out;
    for (const auto& r : runs) {
        if (out.empty() && r.second == 1) continue;
        if (!out.empty() && (r.second == 1 || r.first == out.back().first)) out.back().second += r.second;
        else out.push_back(r);
    }
    return out;
}

std::string Describe(const std::vector<std::pair<int, int>>& runs) {
    std::string s;
    for (const auto& [f, n] : runs) {
        s += '[';
        s += std::to_string(f);
        s += " Hz x";
        s += std::to_string(n);
        s += "] ";
    }
    return s;
}

// Notices of the device under test, as they come.
struct NoticeLog {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<AudioNotice, AudioBufferDesc*>> list;
};
NoticeLog g_log;

void LogNotice(AudioHandle, AudioNotice n, AudioBufferDesc* b) {
    std::lock_guard<std::mutex> g(g_log.m);
    g_log.list.emplace_back(n, b);
    g_log.cv.notify_all();
}

size_t CountDone() {
    size_t k = 0;
    for (const auto& e : g_log.list) k += e.first == AudioNotice::BufferDone;
    return k;
}

bool WaitForDone(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(g_log.m);
    return g_log.cv.wait_for(g, timeout, [&] { return CountDone() >= count; });
}

// Stereo 16-bit PCM at 8000 frames/s: a tone on the left, silence on the right.
std::vector<uint8_t> LeftTone(int hz, int frames, double amplitude) {
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / 8000.0)));
        const auto u = static_cast<uint16_t>(v);
        out[static_cast<size_t>(i) * 4 + 0] = static_cast<uint8_t>(u & 0xFF);
        out[static_cast<size_t>(i) * 4 + 1] = static_cast<uint8_t>(u >> 8);
    }
    return out;
}

class SoundServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("orvex-sound-test-" + std::to_string(::getpid()));
        s_running = StartSoundServer(s_dir, s_why);
    }
    static void TearDownTestSuite() { StopSoundServer(s_dir); }

    void SetUp() override {
        if (!s_running) GTEST_SKIP() << "no sound server could be started here: " << s_why;
        std::lock_guard<std::mutex> g(g_log.m);
        g_log.list.clear();
    }

    fs::path RecordingFile(const char* name) { return s_dir / name; }

    static inline fs::path s_dir;
    static inline bool s_running = false;
    static inline std::string s_why;
};

constexpr PcmFormat kFormat{2, 8000, 16};
constexpr PcmFormat kLiveFormat{2, 8000, 16, true};

}  // namespace

TEST(PortAudioWithoutServer, HasNoDevicesAndBeepReturnsAtOnce) {
    // Sound hardware would be listed even without a server.
    std::error_code ec;
    if (fs::exists("/dev/snd", ec)) GTEST_SKIP() << "this machine has sound hardware (/dev/snd)";
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvex/native");
    ScopedEnv jack("JACK_NO_START_SERVER", "1");

    CPortAudioOutput out;
    EXPECT_EQ(out.DeviceCount(), 0);
    char name[32] = "x";
    EXPECT_FALSE(out.DeviceName(0, name, sizeof name));
    EXPECT_EQ(name[0], 0);
    EXPECT_EQ(out.Open(0, kFormat, LogNotice), nullptr);
    AudioBufferDesc b;
    EXPECT_FALSE(out.Prepare(nullptr, &b));
    EXPECT_FALSE(out.Write(nullptr, &b));
    EXPECT_FALSE(out.Close(nullptr));

    const auto t0 = Clock::now();
    out.Beep(1000, 3000);
    EXPECT_LT(Clock::now() - t0, 1s) << "a beep without a device must not hold the caller";
}

TEST_F(SoundServerTest, ListsTheServersDevicesAndRefusesWhatItCannotOpen) {
    CPortAudioOutput out;
    ASSERT_GE(out.DeviceCount(), 1);
    std::set<std::string> names;
    for (int i = 0; i < out.DeviceCount(); ++i) {
        char name[128];
        ASSERT_TRUE(out.DeviceName(i, name, sizeof name));
        EXPECT_GT(std::strlen(name), 0u);
        names.insert(name);
    }
    EXPECT_TRUE(names.count("pulse") || names.count("default")) << "devices seen: " << names.size();

    char small[4];
    ASSERT_TRUE(out.DeviceName(0, small, sizeof small));
    EXPECT_LE(std::strlen(small), 3u) << "the name is cut to fit and terminated";
    EXPECT_FALSE(out.DeviceName(out.DeviceCount(), small, sizeof small));
    EXPECT_FALSE(out.DeviceName(-1, small, sizeof small));

    EXPECT_EQ(out.Open(out.DeviceCount(), kFormat, LogNotice), nullptr);
    EXPECT_EQ(out.Open(-1, kFormat, LogNotice), nullptr);
    EXPECT_EQ(out.Open(0, PcmFormat{2, 8000, 8}, LogNotice), nullptr);
    EXPECT_EQ(out.Open(0, PcmFormat{3, 8000, 16}, LogNotice), nullptr);
    EXPECT_EQ(out.Open(0, PcmFormat{2, 0, 16}, LogNotice), nullptr);
}

// What the sink recorded of the tone buffers: 500, 1000 and 2000 Hz for
// 0.3 s each, back to back, on the left channel only, at about the amplitude
// played. context is added to the message when the tones are not all there.
static void ExpectTheThreeTonesOnTheLeft(const std::vector<int16_t>& recorded, double amplitude, const std::string& context) {
    const std::vector<double> left = Channel(recorded, 0), right = Channel(recorded, 1);
    const auto runs = Core(ToneRuns(left, {500, 1000, 2000}, amplitude / 4));
    ASSERT_EQ(runs.size(), 3u) << Describe(runs) << context;
    const int expectFreq[] = {500, 1000, 2000};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[static_cast<size_t>(i)].first, expectFreq[i]) << Describe(runs);
        // 0.3 s is 15 windows of 20 ms.
        EXPECT_NEAR(runs[static_cast<size_t>(i)].second, 15, 2) << Describe(runs);
    }
    const double leftRms = Rms(left.data(), left.size());
    const double rightRms = Rms(right.data(), right.size());
    EXPECT_GT(leftRms, 0) << "nothing arrived";
    EXPECT_LT(rightRms, leftRms / 100) << "the right channel was silent";

    // Level: the loud part carries the tone at about the amplitude played.
    size_t first = 0, last = left.size();
    while (first < left.size() && std::abs(left[first]) < amplitude / 4) ++first;
    while (last > first && std::abs(left[last - 1]) < amplitude / 4) --last;
    ASSERT_GT(last, first);
    const double toneRms = Rms(&left[first], last - first);
    EXPECT_GT(toneRms, 0.6 * amplitude / std::sqrt(2.0));
    EXPECT_LT(toneRms, 1.2 * amplitude / std::sqrt(2.0));
}

// Four buffers (500 Hz, an empty one, 1000 Hz, 2000 Hz; 0.3 s each) must come
// out of the sink in order, back to back, on the left channel only, with one
// finished notice per buffer in the same order; both with the device taking
// 8000 frames/s itself and with the stream converted to the device's rate.
class ToneThroughDevice : public SoundServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ToneThroughDevice, BuffersPlayInOrderAndEachGivesOneNotice) {
    CPortAudioOutput out(PortAudioOptions{GetParam()});
    ASSERT_GE(out.DeviceCount(), 1);

    constexpr double kAmplitude = 8000;
    const int tones[] = {500, 0, 1000, 2000};
    std::vector<uint8_t> pcm[4];
    AudioBufferDesc desc[4];
    for (int i = 0; i < 4; ++i) {
        pcm[i] = tones[i] ? LeftTone(tones[i], 2400, kAmplitude) : std::vector<uint8_t>{};
        desc[i].data = pcm[i].data();
        desc[i].length = static_cast<uint32_t>(pcm[i].size());
    }

    MonitorRecording rec(RecordingFile("tone.raw"));
    ASSERT_TRUE(rec.Started()) << "parec did not start recording the monitor";

    const AudioHandle h = out.Open(0, kFormat, LogNotice);
    ASSERT_NE(h, nullptr);
    for (auto& d : desc) {
        ASSERT_TRUE(out.Prepare(h, &d));
        ASSERT_TRUE(out.Write(h, &d));
    }
    EXPECT_FALSE(out.Unprepare(h, &desc[3])) << "a queued buffer cannot be released";
    EXPECT_FALSE(out.Write(h, &desc[3])) << "a queued buffer cannot be queued twice";

    ASSERT_TRUE(WaitForDone(4, 5s));
    for (auto& d : desc) {
        EXPECT_TRUE(d.done);
        EXPECT_TRUE(out.Unprepare(h, &d));
        EXPECT_FALSE(d.prepared);
    }
    std::this_thread::sleep_for(400ms);  // the last buffer leaves the device's own queue
    ASSERT_TRUE(out.Close(h));
    const std::vector<int16_t> recorded = rec.Stop();

    {
        std::lock_guard<std::mutex> g(g_log.m);
        std::vector<std::pair<AudioNotice, AudioBufferDesc*>> expected = {{AudioNotice::Open, nullptr}};
        for (auto& d : desc) expected.emplace_back(AudioNotice::BufferDone, &d);
        expected.emplace_back(AudioNotice::Close, nullptr);
        EXPECT_EQ(g_log.list, expected);
    }

    ExpectTheThreeTonesOnTheLeft(recorded, kAmplitude, "");
}

INSTANTIATE_TEST_SUITE_P(Rates, ToneThroughDevice, ::testing::Values(0, 44100),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param ? "ConvertedTo44100" : "Native8000"; });

// The same four buffers on a live stream, written at the pace live audio comes, must come out of the sink in order, back to
// back, on the left channel only, with one finished notice per buffer in the
// same order, given as soon as the buffer is taken; both with the device
// taking 8000 frames/s itself and with the stream converted to the device's rate.
class LiveToneThroughDevice : public SoundServerTest, public ::testing::WithParamInterface<int> {};

TEST_P(LiveToneThroughDevice, BuffersPlayInOrderAndEachGivesOneNotice) {
    CPortAudioOutput out(PortAudioOptions{GetParam()});
    ASSERT_GE(out.DeviceCount(), 1);

    constexpr double kAmplitude = 8000;
    const int tones[] = {500, 0, 1000, 2000};
    std::vector<uint8_t> pcm[4];
    AudioBufferDesc desc[4];
    for (int i = 0; i < 4; ++i) {
        pcm[i] = tones[i] ? LeftTone(tones[i], 2400, kAmplitude) : std::vector<uint8_t>{};
        desc[i].data = pcm[i].data();
        desc[i].length = static_cast<uint32_t>(pcm[i].size());
    }

    MonitorRecording rec(RecordingFile("tone.raw"));
    ASSERT_TRUE(rec.Started()) << "parec did not start recording the monitor";
    std::this_thread::sleep_for(300ms);  // the device plays at once; the recording must be running

    const AudioHandle h = out.Open(0, kLiveFormat, LogNotice);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(out.Prepare(h, &desc[3]));
    for (int i = 0; i < 3; ++i) {
        // Each next one well before the last has played out, as live audio comes.
        if (i == 2) std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(out.Prepare(h, &desc[i]));
        ASSERT_TRUE(out.Write(h, &desc[i]));
        ASSERT_TRUE(WaitForDone(i + 1, 1s)) << "a buffer is finished once it is taken";
    }
    std::this_thread::sleep_for(250ms);
    ASSERT_TRUE(out.Write(h, &desc[3]));
    ASSERT_TRUE(WaitForDone(4, 5s));
    AudioOutputStats stats;
    ASSERT_TRUE(out.Stats(h, stats));
    EXPECT_EQ(stats.chunks, 4u);
    EXPECT_GE(stats.targetMs, 150u);
    EXPECT_LE(stats.targetMs, 250u);
    std::this_thread::sleep_for(400ms);  // the last buffer plays out
    ASSERT_TRUE(out.Stats(h, stats));
    EXPECT_EQ(stats.droppedFrames + stats.droppedChunks, 0u);
    for (auto& d : desc) {
        EXPECT_TRUE(d.done);
        EXPECT_TRUE(out.Unprepare(h, &d));
        EXPECT_FALSE(d.prepared);
    }
    // The last buffer leaves the device's own queue, however long that is.
    std::this_thread::sleep_for(400ms + std::chrono::milliseconds(stats.deviceLatencyMs));
    ASSERT_TRUE(out.Close(h));
    EXPECT_FALSE(out.Stats(h, stats));
    const std::vector<int16_t> recorded = rec.Stop();

    {
        std::lock_guard<std::mutex> g(g_log.m);
        std::vector<std::pair<AudioNotice, AudioBufferDesc*>> expected = {{AudioNotice::Open, nullptr}};
        for (auto& d : desc) expected.emplace_back(AudioNotice::BufferDone, &d);
        expected.emplace_back(AudioNotice::Close, nullptr);
        EXPECT_EQ(g_log.list, expected);
    }

    ExpectTheThreeTonesOnTheLeft(recorded, kAmplitude,
                                 " underruns " + std::to_string(stats.underruns) + " dropped " +
                                     std::to_string(stats.droppedFrames) + " target " + std::to_string(stats.targetMs));
}

INSTANTIATE_TEST_SUITE_P(Rates, LiveToneThroughDevice, ::testing::Values(0, 44100),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param ? "ConvertedTo44100" : "Native8000"; });

// Beep and a sound file return at once and play on their own, one after the
// other; a request made while one waits replaces it.
TEST_F(SoundServerTest, BeepAndSoundFilePlayWithoutHoldingTheCaller) {
    CPortAudioOutput out;
    ASSERT_GE(out.DeviceCount(), 1);
    // A 16-bit mono WAV of 0.3 s of 1000 Hz at 11025 frames/s.
    const fs::path wav = RecordingFile("sound.wav");
    {
        const int frames = 11025 * 3 / 10;
        std::vector<uint8_t> f(44 + 2 * static_cast<size_t>(frames));
        auto put32 = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; ++k) f[at + k] = static_cast<uint8_t>(v >> (8 * k)); };
        std::memcpy(f.data(), "RIFF", 4);
        put32(4, static_cast<uint32_t>(f.size() - 8));
        std::memcpy(f.data() + 8, "WAVEfmt ", 8);
        put32(16, 16);
        put32(20, 1 | (1 << 16));
        put32(24, 11025);
        put32(28, 22050);
        put32(32, 2 | (16 << 16));
        std::memcpy(f.data() + 36, "data", 4);
        put32(40, 2 * static_cast<uint32_t>(frames));
        for (int i = 0; i < frames; ++i) {
            const auto v = static_cast<uint16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * i / 11025.0)));
            f[44 + 2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v);
            f[45 + 2 * static_cast<size_t>(i)] = static_cast<uint8_t>(v >> 8);
        }
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    MonitorRecording rec(RecordingFile("beep.raw"));
    ASSERT_TRUE(rec.Started());

    // 5000 Hz is above what 8000 frames/s can carry: played at that rate it would come out at 3000 Hz.
    auto t0 = Clock::now();
    out.Beep(5000, 300);
    EXPECT_LT(Clock::now() - t0, 100ms) << "nothing waits for the sound";
    // Once the sound thread has taken the tone, the file waits behind it (a
    // request that comes while the tone itself still waits replaces it).
    std::this_thread::sleep_for(100ms);
    t0 = Clock::now();
    out.PlaySoundFile(0, wav.c_str());
    EXPECT_LT(Clock::now() - t0, 100ms) << "nothing waits for the sound";
    std::this_thread::sleep_for(1500ms);
    const std::vector<int16_t> recorded = rec.Stop();

    for (int c = 0; c < 2; ++c) {
        const auto runs = Core(ToneRuns(Channel(recorded, c), {1000, 2000, 3000, 5000}, 2000));
        ASSERT_EQ(runs.size(), 2u) << "channel " << c << ": " << Describe(runs);
        EXPECT_EQ(runs[0].first, 5000) << Describe(runs);
        EXPECT_NEAR(runs[0].second, 15, 2) << "300 ms is 15 windows: " << Describe(runs);
        EXPECT_EQ(runs[1].first, 1000) << Describe(runs);
        EXPECT_NEAR(runs[1].second, 15, 2) << Describe(runs);
    }
}

TEST_F(SoundServerTest, CloseStopsAtOnceAndGivesQueuedBuffersBackWithoutNotices) {
    CPortAudioOutput out;
    ASSERT_GE(out.DeviceCount(), 1);
    std::vector<uint8_t> pcm = LeftTone(440, 8000 * 3, 4000);  // 3 s
    AudioBufferDesc desc[2];
    for (auto& d : desc) {
        d.data = pcm.data();
        d.length = static_cast<uint32_t>(pcm.size());
    }
    const AudioHandle h = out.Open(0, kFormat, LogNotice);
    ASSERT_NE(h, nullptr);
    for (auto& d : desc) {
        ASSERT_TRUE(out.Prepare(h, &d));
        ASSERT_TRUE(out.Write(h, &d));
    }
    std::this_thread::sleep_for(200ms);

    const auto t0 = Clock::now();
    ASSERT_TRUE(out.Close(h));
    EXPECT_LT(Clock::now() - t0, 1500ms) << "Close must not play out the queue";
    for (auto& d : desc) {
        EXPECT_TRUE(d.done);
        EXPECT_FALSE(d.prepared);
    }
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> g(g_log.m);
        const std::vector<std::pair<AudioNotice, AudioBufferDesc*>> expected = {{AudioNotice::Open, nullptr},
                                                                                {AudioNotice::Close, nullptr}};
        EXPECT_EQ(g_log.list, expected);
    }

    // The closed handle is dead for good; a new open gets a new one.
    EXPECT_FALSE(out.Prepare(h, &desc[0]));
    EXPECT_FALSE(out.Write(h, &desc[0]));
    EXPECT_FALSE(out.Unprepare(h, &desc[0]));
    EXPECT_FALSE(out.Close(h));
    const AudioHandle h2 = out.Open(0, kFormat, nullptr);
    ASSERT_NE(h2, nullptr);
    EXPECT_NE(h2, h);
    EXPECT_TRUE(out.Prepare(h2, &desc[0]));
    EXPECT_TRUE(out.Write(h2, &desc[0]));
    EXPECT_TRUE(out.Close(h2));
}

// The UI thread reopens the device again and again while another thread keeps
// queueing on whatever handle it last saw, and the notifier releases buffers
// from inside the notice, as the live playback does. Nothing may crash, no
// notice may arrive for a handle after its Close returned, and sound must
// still flow.
namespace {
struct ReopenState {
    CPortAudioOutput* out = nullptr;
    std::mutex m;
    std::set<AudioHandle> closed;
    std::atomic<int> lateNotices{0};
    std::atomic<int> done{0};
};
ReopenState g_reopen;

void ReopenNotice(AudioHandle h, AudioNotice n, AudioBufferDesc* b) {
    {
        std::lock_guard<std::mutex> g(g_reopen.m);
        if (g_reopen.closed.count(h)) ++g_reopen.lateNotices;
    }
    if (n == AudioNotice::BufferDone) {
        ++g_reopen.done;
        g_reopen.out->Unprepare(h, b);
    }
}
}  // namespace

TEST_F(SoundServerTest, ReopeningWhileAnotherThreadWritesIsSafe) {
    CPortAudioOutput out;
    ASSERT_GE(out.DeviceCount(), 1);
    g_reopen.out = &out;

    static const std::vector<uint8_t> pcm = LeftTone(1000, 80, 3000);  // 10 ms
    std::atomic<AudioHandle> current{nullptr};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        AudioBufferDesc desc[4];
        for (auto& d : desc) {
            d.data = pcm.data();
            d.length = static_cast<uint32_t>(pcm.size());
        }
        while (!stop.load()) {
            const AudioHandle h = current.load();
            for (auto& d : desc) {
                // Any of these may fail: the buffer may still be queued, the handle already closed.
                out.Prepare(h, &d);
                out.Write(h, &d);
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    for (int i = 0; i < 12; ++i) {
        const AudioHandle h = out.Open(0, kFormat, ReopenNotice);
        ASSERT_NE(h, nullptr);
        current.store(h);
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(out.Close(h));
        std::lock_guard<std::mutex> g(g_reopen.m);
        g_reopen.closed.insert(h);
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(g_reopen.lateNotices.load(), 0);
    EXPECT_GT(g_reopen.done.load(), 0) << "buffers were played and given back";
}
