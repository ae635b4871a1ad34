// The client against orvex-recorder with real sound: PortAudio playing into
// a private PulseAudio null sink whose monitor is recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../portaudio/SoundServer.h"
#include "RecorderHarness.h"
#include "Signal.h"
#include "Switch.h"
#include "audio/Alaw.h"
#include "audio/LivePlayback.h"
#include "calldata/CallStore.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/portaudio/PortAudioOutput.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kLinePosition = 241;  // "3-1-17", talking in the static line table

class LiveSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("orvex-live-sound-" + std::to_string(::getpid()));
        s_running = soundtest::StartSoundServer(s_dir, s_why);
    }
    static void TearDownTestSuite() { soundtest::StopSoundServer(s_dir); }

    void SetUp() override {
        if (!s_running) GTEST_SKIP() << "no sound server could be started here: " << s_why;
        dir = MakeTempDir();
        ::setenv("ORVEX_DIR", dir.c_str(), 1);
        ResetWorkDir();
        audio = std::make_unique<CPortAudioOutput>();
        ASSERT_GE(audio->DeviceCount(), 1);
        InstallAudio(audio.get());
        win = std::make_unique<CHeadlessWindow>();
        for (const ControlSpec& c : kControlTable) {
            win->SetText(c.id, c.caption);
            win->ShowControl(c.id, (c.style & kStyleHidden) == 0);
        }
        InstallWindow(win.get());
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings = SettingsRecord{};
        }
        ResetCallStore();
        ResetRules();
    }

    void TearDown() override {
        if (!s_running) return;
        if (started) {
            dlg.OnDestroy();
            const auto until = Clock::now() + 10s;
            while ((g_pClient.load() != nullptr || g_bConnectPending.load()) && Clock::now() < until)
                std::this_thread::sleep_for(10ms);
        }
        g_pMainDlg.store(nullptr);
        InstallWindow(nullptr);
        InstallAudio(nullptr);
        audio.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
        ::unsetenv("ORVEX_DIR");
        ::unsetenv("ORVEX_PORT");
        ResetWorkDir();
    }

    std::vector<std::string> RecorderArgs(std::vector<std::string> extra) {
        extra.insert(extra.end(), {"--lines", "static", "--echo-interval", "0"});
        return extra;
    }

    void StartBoth(const std::vector<std::string>& args) {
        ASSERT_TRUE(recorder.Start(RecorderArgs(args)));
        ::setenv("ORVEX_PORT", std::to_string(recorder.Port()).c_str(), 1);
        dlg.OnInitDialog();
        started = true;
        ASSERT_TRUE(Pump([] { return HasRules(); })) << "no login answer";
    }

    // Runs the one-second timer every 20 ms until cond holds, as a busy
    // window would, so a poll is always ready to go out.
    bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            dlg.OnTimer(kMainTimerId);
            if (cond()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return cond();
    }

    static inline fs::path s_dir;
    static inline bool s_running = false;
    static inline std::string s_why;

    std::string dir;
    RecorderProcess recorder;
    std::unique_ptr<CPortAudioOutput> audio;
    std::unique_ptr<CHeadlessWindow> win;
    CORVEXDlg dlg;
    bool started = false;
};

// The connect beep plays while the login goes out: on every connection the
// recorder hears the login before any poll or listen request.
TEST_F(LiveSound, LoginIsTheFirstMessageOfEveryConnection) {
    StartBoth({});
    const uint16_t port = recorder.Port();
    for (int i = 0; i < 20; ++i) {
        const std::string log = recorder.Log();
        const size_t connect = log.rfind("EV connect");
        ASSERT_NE(connect, std::string::npos) << i;
        const size_t rx = log.find("RX ", connect);
        ASSERT_NE(rx, std::string::npos) << i;
        EXPECT_EQ(log.compare(rx, 12, "RX MSG_LOGIN"), 0) << "connection " << i << ": " << log.substr(rx, 40);

        ASSERT_EQ(recorder.Stop(), 0);
        ASSERT_TRUE(Pump([this] { return win->Get(IDC_STATUS).text == "Соединение разорвано."; })) << i;
        ASSERT_TRUE(recorder.Start(RecorderArgs({"--port", std::to_string(port)})));
        ASSERT_TRUE(Pump([] { return HasRules(); })) << "no login answer after reconnect " << i;
    }
}

// A minute of listening while the machine is loaded now and then: what the
// sink played is one stretch of the recorder's signal without a gap.
// ORVEX_LIVE_SOUND_SECONDS sets how long: the Release test run gives it 60,
// scripts/live-sound-check whatever it is asked for; without it the test is
// skipped, so the other builds do not spend the minute.
TEST_F(LiveSound, ListeningUnderLoadIsGapFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "timing under load is measured in the normal build only";
#endif
    const char* env = std::getenv("ORVEX_LIVE_SOUND_SECONDS");
    if (!env || std::atoi(env) <= 0) GTEST_SKIP() << "a measurement: scripts/live-sound-check runs it";
    const int seconds = std::atoi(env);
    StartBoth({"--audio-password", "1234"});
    ASSERT_TRUE(Pump([this] { return !win->Get(IDC_LIVE_LIST).rows.empty(); }));
    int row = -1;
    const auto rows = win->Get(IDC_LIVE_LIST).rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][0] == "3-1-17") row = static_cast<int>(i);
    ASSERT_GE(row, 0);

    std::this_thread::sleep_for(1s);  // the connect beep has played
    soundtest::MonitorRecording rec(s_dir / "live.raw", 8000);
    ASSERT_TRUE(rec.Started());
    win->SetText(IDC_AUDIO_PASSWORD, "1234");
    win->SetComboSel(IDC_AUDIO_DEVICE, 0);
    win->SelectRow(IDC_LIVE_LIST, row);
    dlg.OnListDblClk(IDC_LIVE_LIST);
    ASSERT_EQ(g_nListenPos.load(), kLinePosition);

    // Every ten seconds, three seconds of a busy loop on each core.
    std::atomic<bool> hog{false}, stop{false};
    std::vector<std::thread> hogs;
    for (int i = 0; i < 2; ++i) {
        hogs.emplace_back([&] {
            volatile uint64_t x = 0;
            while (!stop) {
                if (hog) x = x + 1;
                else std::this_thread::sleep_for(5ms);
            }
        });
    }
    const auto start = Clock::now();
    Pump([&] {
        const auto t = Clock::now() - start;
        hog = (t % 10s) >= 5s && (t % 10s) < 8s;
        return t >= std::chrono::seconds(seconds);
    }, std::chrono::seconds(seconds + 5));
    stop = true;
    for (auto& t : hogs) t.join();
    const LivePlaybackStats stats = GetLivePlaybackStats();
    dlg.OnButtonClicked(IDC_LISTEN);  // stop
    std::this_thread::sleep_for(600ms);
    const std::vector<int16_t> recorded = rec.Stop();
    if (const char* keep = std::getenv("ORVEX_LIVE_SOUND_KEEP")) {
        std::error_code ec;
        fs::copy_file(s_dir / "live.raw", keep, fs::copy_options::overwrite_existing, ec);
    }
    std::printf("playback: %llu chunks, %llu underruns, %llu late, %llu dropped chunks, %llu dropped frames, "
                "%llu ring drops, target %u ms, delay mean %u max %u ms, device latency %u ms, device underruns %llu\n",
                static_cast<unsigned long long>(stats.chunks), static_cast<unsigned long long>(stats.device.underruns),
                static_cast<unsigned long long>(stats.device.lateChunks),
                static_cast<unsigned long long>(stats.device.droppedChunks),
                static_cast<unsigned long long>(stats.device.droppedFrames),
                static_cast<unsigned long long>(stats.ringDrops), stats.device.targetMs, stats.device.meanDelayMs,
                stats.device.maxDelayMs, stats.device.deviceLatencyMs,
                static_cast<unsigned long long>(stats.device.deviceUnderruns));
    EXPECT_EQ(stats.device.underruns, 0u);
    EXPECT_EQ(stats.device.droppedFrames + stats.device.droppedChunks + stats.ringDrops, 0u);

    // The stream as the recorder sent it, from its first chunk to its last.
    const std::string log = recorder.Log();
    const std::string tx = "TX MSG_LIVE_AUDIO id=";
    const size_t first = log.find(tx);
    ASSERT_NE(first, std::string::npos);
    const size_t offAt = log.find("off=", first);
    const uint32_t firstOffset = static_cast<uint32_t>(std::stoul(log.substr(offAt + 4)));
    LineSwitch reference;
    reference.Start(SwitchMode::Static, 1, 8, 0);
    const SignalSpec signal = reference.CallAt(kLinePosition)->Signal();
    const size_t refFrames = static_cast<size_t>(seconds + 2) * 8000;
    std::vector<uint8_t> alaw(refFrames * 2);
    RenderAlaw(signal, firstOffset, alaw.data(), alaw.size());
    std::vector<double> ref(alaw.size());
    for (size_t i = 0; i < alaw.size(); ++i) ref[i] = AlawToLinear(alaw[i]);

    // Where the stream lies in the recording: the best match of its second
    // half second within the first seconds recorded (the connect beep may come
    // first, and the very start of the stream may precede the recording).
    // rec[lag + k] is to match ref[k]; lag may be negative.
    const long recFrames = static_cast<long>(recorded.size() / 2);
    ASSERT_GT(recFrames, 8L * 8000) << "nothing was recorded";
    auto error = [&](long at, long k0, long n, double& power) {
        double e = 0;
        power = 0;
        for (long k = k0; k < k0 + n; ++k)
            for (long c = 0; c < 2; ++c) {
                const double r = ref[static_cast<size_t>(2 * k + c)];
                const double d = recorded[static_cast<size_t>(2 * (at + k) + c)] - r;
                e += d * d;
                power += r * r;
            }
        return e;
    };
    long lag = 0;
    double best = 1e300;
    for (long cand = -4000; cand < 6 * 8000; ++cand) {
        double p = 0;
        const double e = error(cand, 4000, 4000, p);
        if (e < best) {
            best = e;
            lag = cand;
        }
    }

    // Block by block (20 ms), the recording must follow the stream. The lag
    // may creep by a frame or so (two rate conversions in the sound server);
    // a gap or a drop makes it jump.
    constexpr long kBlock = 160;
    const long startLag = lag;
    size_t checked = 0, bad = 0;
    std::string where;
    for (long k0 = std::max(0L, 8 - lag); lag + k0 + kBlock + 8 <= recFrames && k0 + kBlock <= static_cast<long>(refFrames);
         k0 += kBlock) {
        // Once listening stopped the recording falls silent: the end of the stretch.
        double recPower = 0;
        for (long k = 0; k < 2 * kBlock; ++k) recPower += std::pow(recorded[static_cast<size_t>(2 * (lag + k0) + k)], 2.0);
        if (recPower < 1e3 && k0 > static_cast<long>(seconds - 2) * 8000) break;
        double p = 0;
        error(lag, k0, kBlock, p);
        if (p < 2.0 * kBlock * 300 * 300) continue;  // too quiet to tell
        ++checked;
        double bestRatio = 1e300;
        long bestLag = lag;
        for (long cand = lag - 4; cand <= lag + 4; ++cand) {
            const double ratio = error(cand, k0, kBlock, p) / p;
            if (ratio < bestRatio) {
                bestRatio = ratio;
                bestLag = cand;
            }
        }
        if (bestRatio < 0.35) {
            lag = bestLag;
            continue;
        }
        // Off the stream: find it again further on, and say by how much it moved.
        long found = lag;
        double foundError = 1e300;
        if (k0 + 4000 <= static_cast<long>(refFrames)) {
            for (long cand = std::max(lag - 4000, -k0); cand < lag + 4000 && cand + k0 + 4000 <= recFrames; ++cand) {
                const double e = error(cand, k0, 4000, p);
                if (e < foundError) {
                    foundError = e;
                    found = cand;
                }
            }
        }
        if (bad++ < 5) where += " " + std::to_string(k0 / 8) + " ms (" + std::to_string(found - lag) + " frames)";
        lag = found;
        if (bad >= 50) break;  // enough to tell; each search is costly
    }
    std::printf("checked %zu blocks of 20 ms, lag %ld to %ld frames, %zu off the stream%s\n", checked, startLag, lag, bad,
                where.c_str());
    EXPECT_GT(static_cast<long>(checked) * kBlock, (seconds - 5) * 8000L / 2) << "too little of the stream was heard";
    EXPECT_EQ(bad, 0u) << "the recording leaves the stream at" << where;
}

}  // namespace
