#include "audio/ScrambleDetector.h"

#include <cmath>

#include "audio/Alaw.h"
#include "shared/Bytes.h"

namespace {

// Chi-square of a half-second window of codes against the flat histogram:
// truly random codes give about 255, audio descrambled with the wrong key
// (two keystreams over each other, not quite independent) 250 to 1500, white
// noise of any level 7000 and more, speech and tones far more.
constexpr double kFlatLimit = 3000.0;
// Lag-one correlation of uniformly random samples stays within a few
// hundredths of 0 over a window; speech and tones at 8000 frames per second
// sit far above it.
constexpr double kWhiteLimit = 0.2;
// Root mean square of scrambled audio mixed to one channel is about 10000.
constexpr double kLoudRms = 4000.0;

}  // namespace

uint8_t LinearToAlaw(int16_t sample) {
    const bool positive = sample >= 0;
    int magnitude = positive ? sample : -static_cast<int>(sample);
    magnitude >>= 3;  // the table is G.711's 13-bit scale times 8
    if (magnitude > 4095) magnitude = 4095;
    int segment = 0;
    int mantissa = 0;
    if (magnitude < 32) {
        mantissa = magnitude >> 1;
    } else {
        segment = 1;
        while ((magnitude >> (segment + 5)) != 0) ++segment;
        mantissa = (magnitude >> segment) & 15;
    }
    const int v = (positive ? 0x80 : 0) | (segment << 4) | mantissa;
    return static_cast<uint8_t>(v ^ 0x55);
}

ScrambleDetector::ScrambleDetector(int channels) : m_channels(channels == 1 ? 1 : 2) {}

void ScrambleDetector::Reset() {
    m_verdict = ScrambleVerdict::Unknown;
    ClearWindow();
}

void ScrambleDetector::ClearWindow() {
    m_nextChannel = 0;
    m_frames = 0;
    m_anyDifferent = false;
    for (uint32_t& h : m_histogram) h = 0;
    for (Channel& c : m_channel) c = Channel{};
}

void ScrambleDetector::Add(int channel, uint8_t code, int16_t sample) {
    ++m_histogram[code];
    Channel& c = m_channel[channel];
    c.sum += sample;
    c.sumSquares += static_cast<int64_t>(sample) * sample;
    if (m_frames > 0) c.sumLagProducts += static_cast<int64_t>(sample) * c.previous;
    c.current = sample;
}

void ScrambleDetector::EndFrame() {
    if (m_channels == 2 && m_channel[0].current != m_channel[1].current) m_anyDifferent = true;
    for (int ch = 0; ch < m_channels; ++ch) m_channel[ch].previous = m_channel[ch].current;
    ++m_frames;
    if (m_frames >= kWindowFrames) {
        m_verdict = JudgePending();
        ClearWindow();
    }
}

ScrambleVerdict ScrambleDetector::FeedAlaw(const uint8_t* codes, size_t count) {
    if (!codes) return m_verdict;
    for (size_t i = 0; i < count; ++i) {
        Add(m_nextChannel, codes[i], AlawToLinear(codes[i]));
        if (++m_nextChannel == m_channels) {
            m_nextChannel = 0;
            EndFrame();
        }
    }
    return m_verdict;
}

ScrambleVerdict ScrambleDetector::FeedPcm(const int16_t* samples, size_t count) {
    if (!samples) return m_verdict;
    for (size_t i = 0; i < count; ++i) {
        Add(m_nextChannel, LinearToAlaw(samples[i]), samples[i]);
        if (++m_nextChannel == m_channels) {
            m_nextChannel = 0;
            EndFrame();
        }
    }
    return m_verdict;
}

ScrambleVerdict ScrambleDetector::JudgePending() const {
    const size_t n = m_frames;
    if (n < kMinFrames) return ScrambleVerdict::Unknown;

    bool white = true;
    double power = 0;
    for (int ch = 0; ch < m_channels; ++ch) {
        const Channel& c = m_channel[ch];
        const double mean = static_cast<double>(c.sum) / static_cast<double>(n);
        const double meanSquare = static_cast<double>(c.sumSquares) / static_cast<double>(n);
        const double variance = meanSquare - mean * mean;
        power += meanSquare;
        // A constant channel (silence) is as far from noise as audio gets.
        if (variance <= 1.0) return ScrambleVerdict::Clear;
        const double lag = static_cast<double>(c.sumLagProducts) / static_cast<double>(n - 1) - mean * mean;
        if (std::fabs(lag / variance) >= kWhiteLimit) white = false;
    }
    if (!white) return ScrambleVerdict::Clear;

    // Both channels equal in every frame: a mix to one channel, judged by level.
    if (m_channels == 1 || !m_anyDifferent) {
        const double rms = std::sqrt(power / m_channels);
        return rms >= kLoudRms ? ScrambleVerdict::Scrambled : ScrambleVerdict::Clear;
    }

    const double expected = static_cast<double>(n) * m_channels / 256.0;
    double chi = 0;
    for (uint32_t h : m_histogram) {
        const double d = h - expected;
        chi += d * d / expected;
    }
    return chi < kFlatLimit ? ScrambleVerdict::Scrambled : ScrambleVerdict::Clear;
}

namespace {

// A long recording is judged on this many windows at most, spread evenly
// over it: a wrong audio password scrambles all of it, and judging every
// window of an hour took longer than writing its file.
constexpr size_t kMostWindowsJudged = 16;

template <class Feed>
ScrambleVerdict DetectWhole(size_t count, int channels, Feed feed) {
    ScrambleDetector d(channels);
    const size_t perWindow = ScrambleDetector::kWindowFrames * static_cast<size_t>(channels == 1 ? 1 : 2);
    const size_t windows = (count + perWindow - 1) / perWindow;
    const size_t stride = (windows + kMostWindowsJudged - 1) / kMostWindowsJudged;
    size_t scrambled = 0;
    size_t judged = 0;
    // Each window is fed whole from its start, so the detector's window is the
    // recording's, wherever the last one ended.
    for (size_t w = 0; w < windows; w += stride) {
        const size_t at = w * perWindow;
        const size_t take = count - at < perWindow ? count - at : perWindow;
        feed(d, at, take);
        // A short last piece is judged on its own when it is long enough.
        const ScrambleVerdict v = take == perWindow ? d.Verdict() : d.JudgePending();
        if (v == ScrambleVerdict::Unknown) continue;
        ++judged;
        if (v == ScrambleVerdict::Scrambled) ++scrambled;
    }
    if (judged == 0) return ScrambleVerdict::Unknown;
    return 2 * scrambled > judged ? ScrambleVerdict::Scrambled : ScrambleVerdict::Clear;
}

}  // namespace

ScrambleVerdict DetectScrambledAlaw(const uint8_t* codes, size_t count, int channels) {
    if (!codes) return ScrambleVerdict::Unknown;
    return DetectWhole(count, channels, [codes](ScrambleDetector& d, size_t at, size_t take) {
        d.FeedAlaw(codes + at, take);
    });
}

ScrambleVerdict DetectScrambledPcm(const int16_t* samples, size_t count, int channels) {
    if (!samples) return ScrambleVerdict::Unknown;
    return DetectWhole(count, channels, [samples](ScrambleDetector& d, size_t at, size_t take) {
        d.FeedPcm(samples + at, take);
    });
}

namespace {

void FeedPcmBytes(ScrambleDetector& d, const uint8_t* bytes, size_t count) {
    int16_t window[2 * ScrambleDetector::kWindowFrames];
    for (size_t i = 0; i < count; ++i) {
        window[i] = static_cast<int16_t>(ReadLE16(bytes + 2 * i));
    }
    d.FeedPcm(window, count);
}

}  // namespace

ScrambleVerdict DetectScrambledPcmBytes(const uint8_t* bytes, size_t count, int channels) {
    if (!bytes) return ScrambleVerdict::Unknown;
    return DetectWhole(count, channels, [bytes](ScrambleDetector& d, size_t at, size_t take) {
        FeedPcmBytes(d, bytes + 2 * at, take);
    });
}

ScrambleVerdict DetectScrambledRead(size_t count, int channels, AudioUnits units, ReadAudioUnits read, void* ctx) {
    if (!read) return ScrambleVerdict::Unknown;
    bool failed = false;
    const ScrambleVerdict v = DetectWhole(count, channels, [&](ScrambleDetector& d, size_t at, size_t take) {
        uint8_t window[2 * 2 * ScrambleDetector::kWindowFrames];
        if (failed || !read(ctx, at, take, window)) {
            failed = true;
            return;
        }
        if (units == AudioUnits::Alaw) {
            d.FeedAlaw(window, take);
        } else {
            FeedPcmBytes(d, window, take);
        }
    });
    return failed ? ScrambleVerdict::Unknown : v;
}
