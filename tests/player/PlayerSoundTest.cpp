// The player heard through a real sound server: a recording of two sides
// taking turns is played through PortAudio into a private PulseAudio null
// sink, the sink's monitor is recorded, and what was heard is compared with
// the file: which side sounds when, at which pitch, for how long.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../portaudio/SoundServer.h"
#include "PlayerTestSupport.h"
#include "audio/player/Player.h"
#include "audio/player/WavClip.h"
#include "platform/Platform.h"
#include "platform/portaudio/PortAudioOutput.h"

// The sound libraries' own lock-free queues are invisible to ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse.so\nrace:libpulsecommon\nrace:libasound.so\nrace:libasound_module_pcm_pulse.so\n";
}

using namespace playertest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using soundtest::kRecordRate;
using soundtest::MonitorRecording;

constexpr int kFileRate = 8000;
constexpr double kSegmentSeconds = 0.4;
// The turns of the recording: (side, Hz).
const std::pair<int, int> kTurns[] = {{0, 500}, {1, 750}, {0, 1000}, {1, 1500}};

// What was heard, turn by turn: each 20 ms window of each side is labelled
// with the candidate tone that clearly dominates it (0 when none does) or
// left out when quiet; the labels of both sides, in time order, make runs of
// (side, Hz) with the number of windows each sounded. Quiet windows are left
// out on purpose: a loaded machine can starve the sound server for a moment,
// and the sound then comes late, not lost. A run of one window (a window
// across a change) is dropped.
struct Turn {
    int side;
    int hz;
    int windows;
};

std::vector<Turn> Turns(const std::vector<int16_t>& stereo, const std::vector<int>& candidates, double loud,
                        int sides = 2) {
    constexpr size_t kWindow = kRecordRate / 50;
    std::vector<Turn> raw;
    for (size_t at = 0; 2 * (at + kWindow) <= stereo.size(); at += kWindow) {
        const std::vector<int16_t> frames(stereo.begin() + static_cast<long>(2 * at),
                                          stereo.begin() + static_cast<long>(2 * (at + kWindow)));
        for (int side = 0; side < sides; ++side) {
            const std::vector<double> w = Side(frames, side);
            if (Rms(w) < loud) continue;
            double best = 0, second = 0;
            int label = 0;
            for (int f : candidates) {
                const double p = PowerAt(w, f, kRecordRate);
                if (p > best) {
                    second = best;
                    best = p;
                    label = f;
                } else if (p > second) {
                    second = p;
                }
            }
            if (best < 20 * second) label = 0;
            if (!raw.empty() && raw.back().side == side && raw.back().hz == label) ++raw.back().windows;
            else raw.push_back({side, label, 1});
        }
    }
    std::vector<Turn> out;
    for (const Turn& t : raw) {
        if (t.windows == 1) continue;
        if (!out.empty() && out.back().side == t.side && out.back().hz == t.hz) out.back().windows += t.windows;
        else out.push_back(t);
    }
    return out;
}

std::string Describe(const std::vector<Turn>& turns) {
    std::string s;
    for (const Turn& t : turns) {
        // Appended piece by piece: "text" + std::string makes GCC 12 at -O3
        // see an impossible overlapping copy.
        s += t.side ? "[R " : "[L ";
        s += std::to_string(t.hz);
        s += " Hz x";
        s += std::to_string(t.windows);
        s += "] ";
    }
    return s;
}


std::vector<double> SideOf(const std::vector<int16_t>& stereo, int c) { return Side(stereo, c); }

class PlayerSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A server of this process's own (ctest runs test processes side by
        // side, and each measures only its own sound), inside ORVEX_SOUND_DIR when set.
        const char* base = std::getenv("ORVEX_SOUND_DIR");
        s_dir = (base && *base ? fs::path(base) : fs::temp_directory_path()) /
                ("orvex-player-sound-" + std::to_string(::getpid()));
        s_running = soundtest::StartSoundServer(s_dir, s_why);
    }
    static void TearDownTestSuite() { soundtest::StopSoundServer(s_dir); }
    void SetUp() override {
        if (!s_running) GTEST_SKIP() << "no sound server could be started here: " << s_why;
    }

    // The recording: each turn a tone on its side for kSegmentSeconds, the other side silent.
    static fs::path WriteConversation() {
        const int seg = static_cast<int>(kSegmentSeconds * kFileRate);
        std::vector<int16_t> samples;
        for (const auto& [side, hz] : kTurns) {
            const std::vector<int16_t> t = TwoTones(side == 0 ? hz : 0, side == 1 ? hz : 0, seg, kFileRate, 0.3);
            samples.insert(samples.end(), t.begin(), t.end());
        }
        const std::vector<uint8_t> wav = MakeWav(1, 2, kFileRate, 16, Pcm16Bytes(samples), 18, true);
        const fs::path path = s_dir / "conversation.wav";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), static_cast<long>(wav.size()));
        return path;
    }

    // Plays the file through the player and returns what the sink's monitor heard.
    template <class F = void (*)()>
    std::vector<int16_t> PlayAndRecord(CPlayer& player, const fs::path& file, const char* name, F afterStart = [] {}) {
        PcmClip clip;
        EXPECT_EQ(DecodeWavFile(file.c_str(), clip), WavError::None);
        player.Load(std::move(clip));
        MonitorRecording rec(s_dir / name);
        EXPECT_TRUE(rec.Started()) << "parec did not start recording the monitor";
        EXPECT_TRUE(player.Play(0));
        afterStart();
        const auto deadline = Clock::now() + 10s;
        while (!player.PollEnd() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(player.IsPlaying()) << "the player did not reach the end";
        std::this_thread::sleep_for(300ms);  // the device's own queue empties
        return rec.Stop();
    }

    static inline fs::path s_dir;
    static inline bool s_running = false;
    static inline std::string s_why;
};

}  // namespace

TEST_F(PlayerSoundTest, WhatIsHeardIsTheRecordingSideBySide) {
    CPortAudioOutput out;
    InstallAudio(&out);
    CPlayer player;
    const std::vector<int16_t> heard = PlayAndRecord(player, WriteConversation(), "normal.raw");
    InstallAudio(nullptr);

    // 0.4 s turns are 20 windows of 20 ms: each turn on its own side, in order.
    const std::vector<Turn> turns = Turns(heard, {500, 750, 1000, 1500}, 0.3 * 32767 / 4);
    ASSERT_EQ(turns.size(), std::size(kTurns)) << Describe(turns);
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(turns[i].side, kTurns[i].first) << Describe(turns);
        EXPECT_EQ(turns[i].hz, kTurns[i].second) << Describe(turns);
        EXPECT_NEAR(turns[i].windows, 20, 3) << Describe(turns);
    }
}

TEST_F(PlayerSoundTest, TwiceAsFastWithOneSideMutedBesideAnotherStream) {
    CPortAudioOutput out;
    InstallAudio(&out);
    CPlayer player;
    player.SetSpeed(200);
    player.SetMute(1, true);

    // Another stream on the same device, as live listening would have, started
    // while the player plays: a quiet 3000 Hz tone on the right side.
    std::vector<int16_t> live = TwoTones(0, 3000, 2 * kFileRate, kFileRate, 0.1);
    AudioBufferDesc liveBuffer;
    liveBuffer.data = reinterpret_cast<const uint8_t*>(live.data());
    liveBuffer.length = static_cast<uint32_t>(live.size() * 2);
    AudioHandle liveStream = nullptr;
    const std::vector<int16_t> heard = PlayAndRecord(player, WriteConversation(), "fast.raw", [&] {
        liveStream = out.Open(0, PcmFormat{}, [](AudioHandle, AudioNotice, AudioBufferDesc*) {});
        EXPECT_TRUE(liveStream && out.Prepare(liveStream, &liveBuffer) && out.Write(liveStream, &liveBuffer));
    });
    ASSERT_NE(liveStream, nullptr);
    out.Close(liveStream);
    InstallAudio(nullptr);

    // Left: the same two turns at the same pitch in half the time (10 windows each).
    const std::vector<Turn> left = Turns(heard, {500, 750, 1000, 1500}, 0.3 * 32767 / 4, 1);
    ASSERT_EQ(left.size(), 2u) << Describe(left);
    EXPECT_EQ(left[0].hz, 500) << Describe(left);
    EXPECT_EQ(left[1].hz, 1000) << Describe(left);
    EXPECT_NEAR(left[0].windows, 10, 3) << Describe(left);
    EXPECT_NEAR(left[1].windows, 10, 3) << Describe(left);
    // Right: the player's side is muted; only the other stream is heard there.
    const std::vector<double> right = SideOf(heard, 1);
    double playerSide = 0;
    for (int hz : {750, 1500}) playerSide += PowerAt(right, hz, kRecordRate);
    EXPECT_GT(PowerAt(right, 3000, kRecordRate), 100 * playerSide);
}
