#include "audio/ScrambleDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/LivePlayback.h"

using audiotest::RandomBytes;
using audiotest::Scrambler;

namespace {

constexpr double kRate = 8000.0;

// Stereo A-law codes of two 16-bit signals given per frame.
template <class Left, class Right>
std::vector<uint8_t> StereoCodes(size_t frames, Left left, Right right) {
    std::vector<uint8_t> codes(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        codes[2 * f] = LinearToAlaw(left(f));
        codes[2 * f + 1] = LinearToAlaw(right(f));
    }
    return codes;
}

int16_t Clip(double v) { return static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

auto Tone(double hz, double amplitude) {
    return [=](size_t f) { return Clip(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / kRate)); };
}

// Hiss and mains hum, as on an idle telephone line.
auto LineNoise(double hissRms, double humAmplitude, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    auto dist = std::make_shared<std::normal_distribution<double>>(0.0, hissRms);
    return [=](size_t f) {
        return Clip((*dist)(*rng) + humAmplitude * std::sin(2 * std::numbers::pi * 50 * static_cast<double>(f) / kRate));
    };
}

// What a listener gets from codes scrambled for one password and read with
// another (or with none).
std::vector<uint8_t> Scramble(std::vector<uint8_t> codes, const std::string& password, uint32_t id) {
    Scrambler s(password, id);
    codes.resize(codes.size() / 4 * 4);
    s.Scramble(codes.data(), codes.size(), 0);
    return codes;
}

// The 16-bit samples the program would play or write for the codes.
std::vector<int16_t> Pcm(const std::vector<uint8_t>& codes, bool mix) {
    std::vector<int16_t> out(codes.size());
    for (size_t i = 0; i + 1 < codes.size(); i += 2) {
        int16_t l = AlawToLinear(codes[i]);
        int16_t r = AlawToLinear(codes[i + 1]);
        if (mix) l = r = MixToMono(l, r);
        out[i] = l;
        out[i + 1] = r;
    }
    return out;
}

// Speech from espeak-ng, taken down to 8000 frames per second; empty when the
// program is not installed.
std::vector<int16_t> Speech(const std::string& text, const std::string& voice) {
    const std::string cmd = "espeak-ng -v " + voice + " --stdout \"" + text + "\" 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::vector<uint8_t> wav;
    uint8_t buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) wav.insert(wav.end(), buf, buf + n);
    ::pclose(p);
    if (wav.size() < 44) return {};
    const double rate = static_cast<double>(audiotest::LE32(wav, 24));
    std::vector<int16_t> in((wav.size() - 44) / 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
    std::vector<int16_t> out;
    for (double t = 0; t < static_cast<double>(in.size()) - 1; t += rate / kRate) {
        const auto i = static_cast<size_t>(t);
        out.push_back(Clip(in[i] + (in[i + 1] - in[i]) * (t - static_cast<double>(i))));
    }
    return out;
}

// Verdicts of every whole window of a live stream, as the player meets them.
std::vector<ScrambleVerdict> WindowVerdicts(const std::vector<uint8_t>& codes) {
    ScrambleDetector d(2);
    std::vector<ScrambleVerdict> v;
    for (size_t at = 0; at < codes.size(); at += 320) {  // 40 ms chunks
        const size_t take = std::min<size_t>(320, codes.size() - at);
        const size_t before = d.PendingFrames();
        d.FeedAlaw(codes.data() + at, take);
        if (d.PendingFrames() < before + take / 2) v.push_back(d.Verdict());
    }
    return v;
}

}  // namespace

TEST(ScrambleDetector, LinearToAlawInvertsTheExpansion) {
    for (int c = 0; c < 256; ++c) EXPECT_EQ(LinearToAlaw(AlawToLinear(c)), c) << std::hex << c;
    // Values between table entries go to the entry below in magnitude; the extremes stay in range.
    EXPECT_EQ(AlawToLinear(LinearToAlaw(32767)), 32256);
    EXPECT_EQ(AlawToLinear(LinearToAlaw(-32768)), -32256);
    EXPECT_EQ(AlawToLinear(LinearToAlaw(5600)), 5504);
}

// Real-looking audio never mutes, in any window; audio read with the wrong key
// or none always does, as codes and as the samples of a recording, mixed or not.
TEST(ScrambleDetector, TellsScrambledAudioFromRealSignals) {
    const size_t frames = 8 * ScrambleDetector::kWindowFrames;  // 4 s
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
    };
    std::vector<Case> real = {
        {"silence", std::vector<uint8_t>(frames * 2, 0xD5)},
        {"tone 1 kHz full scale / silence", StereoCodes(frames, Tone(1000, 32000), [](size_t) { return int16_t{0}; })},
        {"tone 3.4 kHz and 300 Hz", StereoCodes(frames, Tone(3400, 20000), Tone(300, 8000))},
        {"tone near Nyquist", StereoCodes(frames, Tone(3990, 30000), Tone(3990, 30000))},
        {"line noise", StereoCodes(frames, LineNoise(300, 800, 1), LineNoise(300, 800, 2))},
        {"loud line noise", StereoCodes(frames, LineNoise(3000, 3000, 3), LineNoise(3000, 3000, 4))},
    };
    for (const Case& c : real) {
        for (ScrambleVerdict v : WindowVerdicts(c.codes)) EXPECT_EQ(v, ScrambleVerdict::Clear) << c.name;
        EXPECT_EQ(DetectScrambledAlaw(c.codes.data(), c.codes.size(), 2), ScrambleVerdict::Clear) << c.name;
        for (bool mix : {false, true}) {
            const std::vector<int16_t> pcm = Pcm(c.codes, mix);
            EXPECT_EQ(DetectScrambledPcm(pcm.data(), pcm.size(), 2), ScrambleVerdict::Clear) << c.name << mix;
        }

        for (const char* password : {"", "wrong"}) {
            const std::vector<uint8_t> s = Scramble(c.codes, "secret", 4711);
            // Descrambled with the wrong key: scrambled twice over.
            const std::vector<uint8_t> heard = password[0] ? Scramble(s, password, 4711) : s;
            const auto verdicts = WindowVerdicts(heard);
            ASSERT_FALSE(verdicts.empty());
            for (ScrambleVerdict v : verdicts) EXPECT_EQ(v, ScrambleVerdict::Scrambled) << c.name << password;
            EXPECT_EQ(DetectScrambledAlaw(heard.data(), heard.size(), 2), ScrambleVerdict::Scrambled) << c.name;
            for (bool mix : {false, true}) {
                const std::vector<int16_t> pcm = Pcm(heard, mix);
                EXPECT_EQ(DetectScrambledPcm(pcm.data(), pcm.size(), 2), ScrambleVerdict::Scrambled)
                    << c.name << mix;
            }
        }
    }
}

TEST(ScrambleDetector, SpeechIsNeverTakenForScrambledAudio) {
    const std::vector<int16_t> en = Speech("The quick brown fox jumps over the lazy dog. Sixteen seats, three "
                                           "sisters, a hissing snake.", "en");
    // This folder compiles narrow literals to Windows-1251; espeak-ng reads UTF-8.
    const char8_t* russian = u8"Шесть шустрых щенков сидят в шалаше. Съешь же ещё этих мягких французских булок.";
    const std::vector<int16_t> ru = Speech(reinterpret_cast<const char*>(russian), "ru");
    if (en.empty() || ru.empty()) GTEST_SKIP() << "espeak-ng is not installed";
    const size_t frames = std::min(en.size(), ru.size());
    const auto codes = StereoCodes(frames, [&](size_t f) { return en[f]; }, [&](size_t f) { return ru[f]; });
    const auto verdicts = WindowVerdicts(codes);
    ASSERT_GE(verdicts.size(), 4u);
    for (ScrambleVerdict v : verdicts) EXPECT_EQ(v, ScrambleVerdict::Clear);
    const auto heard = Scramble(codes, "secret", 12);
    EXPECT_EQ(DetectScrambledAlaw(heard.data(), heard.size(), 2), ScrambleVerdict::Scrambled);
    const std::vector<int16_t> mono = Pcm(codes, true);
    EXPECT_EQ(DetectScrambledPcm(mono.data(), mono.size(), 2), ScrambleVerdict::Clear);
}

// Live: one window of noise mutes, one window of audio that decodes resumes;
// Reset (a new password) forgets the verdict at once.
TEST(ScrambleDetector, StreamingVerdictFollowsTheAudio) {
    const size_t w = ScrambleDetector::kWindowFrames;
    const std::vector<uint8_t> noise = RandomBytes(2 * w, 7);
    const std::vector<uint8_t> tone = StereoCodes(w, Tone(440, 10000), Tone(440, 10000));
    ScrambleDetector d(2);
    EXPECT_EQ(d.FeedAlaw(noise.data(), noise.size() - 2), ScrambleVerdict::Unknown);
    EXPECT_EQ(d.FeedAlaw(noise.data(), 2), ScrambleVerdict::Scrambled);
    EXPECT_EQ(d.FeedAlaw(tone.data(), tone.size() / 2), ScrambleVerdict::Scrambled);  // half a window: held
    EXPECT_EQ(d.FeedAlaw(tone.data() + tone.size() / 2, tone.size() / 2), ScrambleVerdict::Clear);
    d.FeedAlaw(noise.data(), noise.size());
    EXPECT_EQ(d.Verdict(), ScrambleVerdict::Scrambled);
    d.Reset();
    EXPECT_EQ(d.Verdict(), ScrambleVerdict::Unknown);
    EXPECT_EQ(d.PendingFrames(), 0u);

    // Too little for a one-shot judgement; a short recording is judged whole.
    EXPECT_EQ(DetectScrambledAlaw(noise.data(), 2 * ScrambleDetector::kMinFrames - 2, 2), ScrambleVerdict::Unknown);
    EXPECT_EQ(DetectScrambledAlaw(noise.data(), 2 * ScrambleDetector::kMinFrames, 2), ScrambleVerdict::Scrambled);
    EXPECT_EQ(DetectScrambledAlaw(nullptr, 100, 2), ScrambleVerdict::Unknown);
    // One channel.
    EXPECT_EQ(DetectScrambledAlaw(noise.data(), noise.size(), 1), ScrambleVerdict::Scrambled);
}

// A long recording is judged on windows spread over all of it, not on its
// start; 16-bit samples are read from file bytes at any alignment.
TEST(ScrambleDetector, LongRecordingsAreJudgedOnWindowsFromAllOfThem) {
    const size_t frames = 300 * ScrambleDetector::kWindowFrames;  // two and a half minutes
    const std::vector<uint8_t> clear = StereoCodes(frames, Tone(440, 8000), LineNoise(300, 800, 5));
    const std::vector<uint8_t> scrambled = Scramble(clear, "secret", 99);
    // A clear first minute, then the wrong key.
    std::vector<uint8_t> laterScrambled = scrambled;
    std::copy(clear.begin(), clear.begin() + 120 * 2 * ScrambleDetector::kWindowFrames, laterScrambled.begin());
    const struct {
        const char* name;
        const std::vector<uint8_t>& codes;
        ScrambleVerdict verdict;
    } cases[] = {
        {"clear", clear, ScrambleVerdict::Clear},
        {"scrambled", scrambled, ScrambleVerdict::Scrambled},
        {"scrambled after a clear minute", laterScrambled, ScrambleVerdict::Scrambled},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectScrambledAlaw(c.codes.data(), c.codes.size(), 2), c.verdict) << c.name;
        const std::vector<int16_t> pcm = Pcm(c.codes, false);
        std::vector<uint8_t> bytes(1 + 2 * pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) {
            bytes[1 + 2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
            bytes[2 + 2 * i] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
        }
        EXPECT_EQ(DetectScrambledPcmBytes(bytes.data() + 1, pcm.size(), 2), c.verdict) << c.name;
    }
    EXPECT_EQ(DetectScrambledPcmBytes(nullptr, 100, 2), ScrambleVerdict::Unknown);
}
