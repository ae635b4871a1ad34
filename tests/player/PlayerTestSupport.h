// Test sound for the player: WAV files built byte by byte and the measures
// the tests judge what is played by.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace playertest {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A WAV file: the fmt chunk of `fmtSize` bytes (16 or 18), optional extra
// chunk before the data, and data whose declared size may differ from what follows.
inline std::vector<uint8_t> MakeWav(uint16_t format, int channels, int rate, int bits, const std::vector<uint8_t>& data,
                                    uint32_t fmtSize = 16, bool factChunk = false, int64_t declaredData = -1) {
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    Put32(b, 0);  // filled below
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(b, fmtSize);
    Put16(b, format);
    Put16(b, static_cast<uint32_t>(channels));
    Put32(b, static_cast<uint32_t>(rate));
    Put32(b, static_cast<uint32_t>(rate * channels * bits / 8));
    Put16(b, static_cast<uint32_t>(channels * bits / 8));
    Put16(b, static_cast<uint32_t>(bits));
    for (uint32_t i = 16; i < fmtSize; ++i) b.push_back(0);
    if (factChunk) {
        b.insert(b.end(), {'f', 'a', 'c', 't'});
        Put32(b, 4);
        Put32(b, static_cast<uint32_t>(data.size()));
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    Put32(b, declaredData >= 0 ? static_cast<uint32_t>(declaredData) : static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

inline std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b;
    for (int16_t s : samples) Put16(b, static_cast<uint16_t>(s));
    return b;
}

// Stereo frames: a tone on each side (0 Hz: silence), `amplitude` of full scale.
inline std::vector<int16_t> TwoTones(double leftHz, double rightHz, int frames, int rate, double amplitude = 0.5) {
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        s[2 * static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * leftHz * t)));
        s[2 * static_cast<size_t>(i) + 1] =
            static_cast<int16_t>(std::lround(32767 * amplitude * std::sin(2 * std::numbers::pi * rightHz * t)));
    }
    return s;
}

// One channel of interleaved stereo, as doubles.
inline std::vector<double> Side(const std::vector<int16_t>& stereo, int channel, size_t first = 0, size_t count = SIZE_MAX) {
    std::vector<double> out;
    for (size_t i = 2 * first + static_cast<size_t>(channel); i < stereo.size() && out.size() < count; i += 2) {
        out.push_back(stereo[i]);
    }
    return out;
}

inline double Rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Power of frequency hz in x (Goertzel).
inline double PowerAt(const std::vector<double>& x, double hz, double rate) {
    const double coeff = 2 * std::cos(2 * std::numbers::pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

// The strongest frequency in [low, high], searched in 0.5 Hz steps.
inline double DominantHz(const std::vector<double>& x, double low, double high, double rate) {
    double best = low, bestPower = -1;
    for (double f = low; f <= high; f += 0.5) {
        const double p = PowerAt(x, f, rate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

}  // namespace playertest
