// The recording player without a toolkit: decoding what the client and the
// recorder write, the sound rendered at each speed, volume and mute, seeking,
// the overview, and the buffers it hands to an audio output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "PlayerTestSupport.h"
#include "audio/Alaw.h"
#include "audio/Recording.h"
#include "platform/SafeFile.h"
#include "audio/player/Overview.h"
#include "audio/player/PlaybackCore.h"
#include "audio/player/Player.h"
#include "audio/player/WavClip.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessAudio.h"

using namespace playertest;
namespace fs = std::filesystem;

namespace {

PcmClip ClipOf(std::vector<int16_t> samples, int rate = 8000) {
    PcmClip c;
    c.framesPerSecond = rate;
    c.samples = std::move(samples);
    return c;
}

std::vector<int16_t> RenderAll(CPlaybackCore& core, int chunk) {
    std::vector<int16_t> out;
    std::vector<int16_t> buf(2 * static_cast<size_t>(chunk));
    for (int guard = 0; guard < 1000000; ++guard) {
        const int n = core.Render(buf.data(), chunk);
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + 2 * n);
    }
    return out;
}

// A ramp that tells every frame and side apart.
std::vector<int16_t> Ramp(int frames) {
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        s[2 * static_cast<size_t>(i)] = static_cast<int16_t>(i % 30000 - 15000);
        s[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(-(i % 20000) + 7);
    }
    return s;
}

}  // namespace

// ---- decoding ----

TEST(PlayerWav, DecodesEveryEncodingTheRecordingsComeIn) {
    const std::vector<int16_t> pcm = {1000, -1000, 32767, -32768, 5, -5};
    const std::vector<uint8_t> alaw = {0xD5, 0x55, 0x80, 0x00, 0xAA, 0x2A};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        // What the client writes for raw recordings: an 18-byte fmt and a fact chunk.
        {"pcm16 stereo with fact", MakeWav(1, 2, 8000, 16, Pcm16Bytes(pcm), 18, true), pcm},
        // The recorder's own recordings: A-law stereo, 18-byte fmt.
        {"alaw stereo", MakeWav(6, 2, 8000, 8, alaw, 18),
         {0, -8, 5504, -5504, 32256, -32256}},
        {"mulaw mono", MakeWav(7, 1, 8000, 8, {0xFF, 0x00, 0x80}), {0, 0, -32124, -32124, 32124, 32124}},
        {"pcm8 mono", MakeWav(1, 1, 11025, 8, {128, 0, 255}), {0, 0, -32768, -32768, 32512, 32512}},
        // A part frame at the end is not played.
        {"part frame", MakeWav(1, 2, 8000, 16, {1, 0, 2, 0, 3}), {1, 2}},
    };
    for (const Case& c : cases) {
        PcmClip clip;
        ASSERT_EQ(DecodeWav(c.file.data(), c.file.size(), clip), WavError::None) << c.name;
        EXPECT_EQ(clip.samples, c.want) << c.name;
    }
}

TEST(PlayerWav, RefusesWhatItCannotPlayAndNeverReadsPastTheFile) {
    const std::vector<uint8_t> two = Pcm16Bytes({1, 2, 3, 4});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        WavError want;
    };
    std::vector<uint8_t> noData = MakeWav(1, 2, 8000, 16, two);
    noData.resize(36);  // head and fmt only
    const Case cases[] = {
        {"empty", {}, WavError::NotWav},
        {"not riff", std::vector<uint8_t>(64, 'x'), WavError::NotWav},
        {"no data chunk", noData, WavError::NotWav},
        {"float samples", MakeWav(3, 2, 8000, 32, two), WavError::Unsupported},
        {"three channels", MakeWav(1, 3, 8000, 16, two), WavError::Unsupported},
        {"rate 0", MakeWav(1, 2, 0, 16, two), WavError::Unsupported},
        {"24 bits", MakeWav(1, 2, 8000, 24, two), WavError::Unsupported},
    };
    for (const Case& c : cases) {
        PcmClip clip;
        EXPECT_EQ(DecodeWav(c.file.data(), c.file.size(), clip), c.want) << c.name;
    }

    // Sizes that claim more than the file holds: what is there is played.
    std::vector<uint8_t> cut = MakeWav(1, 2, 8000, 16, two, 16, false, 0x7FFFFFF0);
    PcmClip clip;
    ASSERT_EQ(DecodeWav(cut.data(), cut.size(), clip), WavError::None);
    EXPECT_EQ(clip.samples, (std::vector<int16_t>{1, 2, 3, 4}));
    // The file cut inside its data: a copy of exactly that length, so a read
    // past it would be caught by the address sanitizer.
    cut.resize(cut.size() - 3);
    std::vector<uint8_t> exact(cut.begin(), cut.end());
    ASSERT_EQ(DecodeWav(exact.data(), exact.size(), clip), WavError::None);
    EXPECT_EQ(clip.samples, (std::vector<int16_t>{1, 2}));
    EXPECT_EQ(DecodeWavFile("/nonexistent/orvex/x.wav", clip), WavError::Unreadable);
}

TEST(PlayerWav, ReadsTheFileTheClientWritesForARawRecording) {
    std::vector<uint8_t> alaw(2001);
    for (size_t i = 0; i < alaw.size(); ++i) alaw[i] = static_cast<uint8_t>(i * 37 + 11);
    const fs::path path = fs::temp_directory_path() / ("orvex-player-" + std::to_string(::getpid()) + ".wav");
    CSafeFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CSafeFile::Access::Private));
    ASSERT_TRUE(WriteAlawAsPcmWav(f, alaw.data(), static_cast<int32_t>(alaw.size()), false));
    ASSERT_TRUE(f.Commit());
    PcmClip clip;
    ASSERT_EQ(DecodeWavFile(path.c_str(), clip), WavError::None);
    fs::remove(path);
    EXPECT_EQ(clip.framesPerSecond, 8000);
    // 2001 codes: 1000 whole frames and a left sample the file cannot pair.
    ASSERT_EQ(clip.Frames(), 1000);
    for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(clip.samples[i], AlawToLinear(alaw[i])) << i;
}

// ---- rendering ----

TEST(PlaybackCore, PlaysTheRecordingSampleExactAtNormalSpeed) {
    const std::vector<int16_t> ramp = Ramp(10007);
    CPlaybackCore core;
    core.Load(ClipOf(ramp));
    // Odd render sizes, so nothing depends on the buffer length.
    EXPECT_EQ(RenderAll(core, 333), ramp);
    EXPECT_TRUE(core.AtEnd());
    EXPECT_EQ(core.Position(), 10007);
}

TEST(PlaybackCore, VolumeScalesAndMuteSilencesOneSide) {
    const std::vector<int16_t> s = {1000, -1000, 32767, -32768, 3, -3, 1, 2};
    struct Case {
        int volume;
        bool muteLeft, muteRight;
        std::vector<int16_t> want;
    };
    const Case cases[] = {
        {100, false, false, s},
        {50, false, false, {500, -500, 16384, -16384, 2, -2, 1, 1}},  // rounded half away from zero
        {0, false, false, {0, 0, 0, 0, 0, 0, 0, 0}},
        {100, true, false, {0, -1000, 0, -32768, 0, -3, 0, 2}},
        {100, false, true, {1000, 0, 32767, 0, 3, 0, 1, 0}},
        {25, false, true, {250, 0, 8192, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CPlaybackCore core;
        core.Load(ClipOf(s));
        core.SetVolume(c.volume);
        core.SetMute(0, c.muteLeft);
        core.SetMute(1, c.muteRight);
        EXPECT_EQ(RenderAll(core, 3), c.want) << c.volume << " " << c.muteLeft << c.muteRight;
    }
}

TEST(PlaybackCore, SeeksExactlyAndClampsToTheRecording) {
    const std::vector<int16_t> ramp = Ramp(5000);
    CPlaybackCore core;
    core.Load(ClipOf(ramp));
    int16_t buf[2 * 100];
    ASSERT_EQ(core.Render(buf, 100), 100);
    for (int64_t target : {1234, 0, 4999, 4321}) {
        core.Seek(target);
        EXPECT_EQ(core.Position(), target);
        const int n = core.Render(buf, 100);
        ASSERT_EQ(n, static_cast<int>(std::min<int64_t>(100, 5000 - target)));
        EXPECT_TRUE(std::equal(buf, buf + 2 * n, ramp.begin() + 2 * target)) << target;
    }
    core.Seek(-5);
    EXPECT_EQ(core.Position(), 0);
    core.Seek(999999);
    EXPECT_EQ(core.Position(), 5000);
    EXPECT_TRUE(core.AtEnd());
    EXPECT_EQ(core.Render(buf, 100), 0);
}

TEST(PlaybackCore, OtherSpeedsChangeTheLengthAndKeepThePitch) {
    constexpr int kRate = 8000;
    constexpr int kFrames = 4 * kRate;
    const std::vector<int16_t> tones = TwoTones(440, 1000, kFrames, kRate);
    for (int speed : {200, 150, 125, 75}) {
        CPlaybackCore core;
        core.Load(ClipOf(tones));
        core.SetSpeed(speed);
        const std::vector<int16_t> out = RenderAll(core, 480);
        const double frames = static_cast<double>(out.size() / 2);
        EXPECT_NEAR(frames, kFrames * 100.0 / speed, kFrames * 0.01) << speed;
        // Judged away from both ends, where the stretcher starts and stops.
        const size_t from = out.size() / 8, count = out.size() / 4;
        const double left = DominantHz(Side(out, 0, from, count), 380, 520, kRate);
        const double right = DominantHz(Side(out, 1, from, count), 900, 1100, kRate);
        EXPECT_NEAR(left, 440, 440 * 0.02) << speed;
        EXPECT_NEAR(right, 1000, 1000 * 0.02) << speed;
        // The sides stay apart and keep their loudness.
        EXPECT_GT(PowerAt(Side(out, 0, from, count), left, kRate), 100 * PowerAt(Side(out, 0, from, count), right, kRate))
            << speed;
        EXPECT_NEAR(Rms(Side(out, 0, from, count)), Rms(Side(tones, 0)), Rms(Side(tones, 0)) * 0.1) << speed;
        EXPECT_TRUE(core.AtEnd());
        EXPECT_EQ(core.Position(), kFrames);
    }
}

TEST(PlaybackCore, PositionFollowsTheSpeedAndMuteAppliesWhenStretched) {
    constexpr int kFrames = 16000;
    CPlaybackCore core;
    core.Load(ClipOf(TwoTones(300, 500, kFrames, 8000)));
    core.SetSpeed(200);
    core.SetMute(1, true);
    std::vector<int16_t> buf(2 * 2000);
    ASSERT_EQ(core.Render(buf.data(), 2000), 2000);
    EXPECT_EQ(core.Position(), 4000);  // two frames of the recording per frame heard
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [&, i = 0](int16_t v) mutable { return (i++ & 1) == 0 || v == 0; }));
    // A change of speed goes on from the same place.
    core.SetSpeed(100);
    EXPECT_EQ(core.Position(), 4000);
    core.Seek(8000);
    core.SetSpeed(75);
    EXPECT_EQ(core.Position(), 8000);
}

// ---- overview ----

TEST(PlayerOverview, HoldsTheExtremesOfEachSideInEachSpan) {
    std::vector<int16_t> s(2 * 1000, 0);
    s[2 * 10] = 900;        // left, span 0
    s[2 * 20 + 1] = -700;   // right, span 0
    s[2 * 999] = -32768;    // left, last span
    s[2 * 500 + 1] = 32767; // right, the middle span
    Overview o;
    BuildOverview(s.data(), 1000, o, 10);
    ASSERT_EQ(o.spans.size(), 10u);
    EXPECT_EQ(o.frames, 1000);
    EXPECT_EQ(o.spans[0].high[0], 900);
    EXPECT_EQ(o.spans[0].low[1], -700);
    EXPECT_EQ(o.spans[0].low[0], 0);
    EXPECT_EQ(o.spans[9].low[0], -32768);
    EXPECT_EQ(o.spans[5].high[1], 32767);
    EXPECT_EQ(o.spans[4].high[1], 0);
    const OverviewSpan all = MergeSpans(o, 0, 10);
    EXPECT_EQ(all.high[0], 900);
    EXPECT_EQ(all.low[0], -32768);
    EXPECT_EQ(all.high[1], 32767);
    EXPECT_EQ(MergeSpans(o, 7, 100).low[0], -32768);  // clamped to the spans there are

    // Fewer frames than spans: one span per frame; none: no spans.
    BuildOverview(s.data(), 3, o, 10);
    EXPECT_EQ(o.spans.size(), 3u);
    BuildOverview(nullptr, 0, o, 10);
    EXPECT_TRUE(o.spans.empty());
}

// ---- through an audio output ----

class PlayerOutputTest : public ::testing::Test {
protected:
    void SetUp() override { InstallAudio(&m_audio); }
    void TearDown() override { InstallAudio(nullptr); }

    std::vector<int16_t> WrittenSamples() {
        std::vector<int16_t> out;
        for (const auto& b : m_audio.Written()) {
            for (size_t i = 0; i + 1 < b.size(); i += 2) out.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
        }
        return out;
    }

    CHeadlessAudio m_audio{{"First", "Second"}};
};

TEST_F(PlayerOutputTest, PlaysOnTheChosenDeviceUntilTheEndAndThenCloses) {
    const std::vector<int16_t> ramp = Ramp(6000);
    CPlayer player;
    player.Load(ClipOf(ramp));
    EXPECT_FALSE(player.Play(-1));  // no device chosen
    EXPECT_FALSE(player.Play(2));
    EXPECT_FALSE(player.IsPlaying());
    ASSERT_TRUE(player.Play(1));
    ASSERT_EQ(m_audio.Opens().size(), 1u);
    EXPECT_EQ(m_audio.Opens()[0].device, 1);
    EXPECT_EQ(m_audio.Opens()[0].format.channels, 2);
    EXPECT_EQ(m_audio.Opens()[0].format.framesPerSecond, 8000);
    EXPECT_EQ(m_audio.Queued(), CPlayer::kBuffers);

    int64_t last = player.Position();
    EXPECT_EQ(last, 0);
    while (m_audio.CompleteBuffer()) {
        EXPECT_GE(player.Position(), last);
        last = player.Position();
        if (m_audio.Queued() > 0) {
            EXPECT_FALSE(player.PollEnd()) << "the end has not played yet";
        }
    }
    // The stream: a lead-in of silence, the recording exactly, silence to let it play out.
    std::vector<int16_t> want(2 * 8000 * CPlayer::kLeadInMs / 1000, 0);
    want.insert(want.end(), ramp.begin(), ramp.end());
    want.resize(want.size() + 2 * 8000 * CPlayer::kTailMs / 1000, 0);
    EXPECT_EQ(WrittenSamples(), want);
    EXPECT_TRUE(player.PollEnd());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(m_audio.Closes(), 1);
    EXPECT_EQ(player.Position(), 6000);

    // Play again after the end starts over.
    ASSERT_TRUE(player.Play(1));
    EXPECT_EQ(player.Position(), 0);
    player.Pause();
}

TEST_F(PlayerOutputTest, PauseStopsAtWhatWasHeardAndPlayAndSeekGoOnFromThere) {
    const std::vector<int16_t> ramp = Ramp(8000);
    auto firstSample = [](const std::vector<uint8_t>& b) { return static_cast<int16_t>(b[0] | b[1] << 8); };
    CPlayer player;
    player.Load(ClipOf(ramp));
    ASSERT_TRUE(player.Play(0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_audio.CompleteBuffer());  // the lead-in and two buffers
    const int64_t heard = player.Position();
    EXPECT_EQ(heard, 2 * 8000 * CPlayer::kBufferMs / 1000);
    player.Pause();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.Position(), heard);

    // After the lead-in, the first buffer starts at the frame heard last.
    size_t mark = m_audio.Written().size();
    ASSERT_TRUE(player.Play(0));
    auto written = m_audio.Written();
    ASSERT_GT(written.size(), mark + 1);
    EXPECT_EQ(firstSample(written[mark + 1]), ramp[2 * static_cast<size_t>(heard)]);

    // A seek while playing starts the stream anew at the target, and the
    // position says so at once.
    mark = written.size();
    player.Seek(5000);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.Position(), 5000);
    written = m_audio.Written();
    ASSERT_GT(written.size(), mark + 1);
    EXPECT_EQ(firstSample(written[mark + 1]), ramp[2 * 5000]);
    EXPECT_EQ(m_audio.Queued(), CPlayer::kBuffers);  // only the new stream's buffers
    player.Pause();
}
