// Opening a one-hour recording in the player: the overview of both sides
// computed from the 16-bit stereo samples (3600 s at 8000 frames/s, 115 MB),
// and the decoding that comes before it, from a 16-bit PCM file (what the
// client writes for raw recordings) and from an A-law file (the recorder's
// own). Both run on the user-interface thread when a recording opens, so
// together they must stay well under what a user notices (~100 ms).
//
// BM_Stretch2x: the cost of playing at 2x with the pitch kept, per second
// of the recording (bytes per second = recording seconds per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/player/Overview.h"
#include "audio/player/PlaybackCore.h"
#include "audio/player/WavClip.h"

namespace {

constexpr int kRate = 8000;
constexpr int64_t kHourFrames = 3600LL * kRate;

// Speech-like: two sides taking turns, a voiced buzz under a changing envelope.
int16_t SampleAt(int64_t frame, int side) {
    const int64_t turn = frame / (3 * kRate);
    if ((turn & 1) != side) return static_cast<int16_t>((frame * 7919) % 64 - 32);  // line noise
    const double t = static_cast<double>(frame) / kRate;
    const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
    return static_cast<int16_t>(9000 * env * std::sin(2 * std::numbers::pi * (120 + 40 * side) * t));
}

const std::vector<int16_t>& HourOfSamples() {
    static const std::vector<int16_t> samples = [] {
        std::vector<int16_t> s(2 * static_cast<size_t>(kHourFrames));
        for (int64_t f = 0; f < kHourFrames; ++f) {
            s[2 * static_cast<size_t>(f)] = SampleAt(f, 0);
            s[2 * static_cast<size_t>(f) + 1] = SampleAt(f, 1);
        }
        return s;
    }();
    return samples;
}

void PutLE(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> WavHead(uint16_t format, int bits, uint32_t dataBytes) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    PutLE(b, dataBytes + 36, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(b, 16, 4);
    PutLE(b, format, 2);
    PutLE(b, 2, 2);
    PutLE(b, kRate, 4);
    PutLE(b, static_cast<uint32_t>(kRate * 2 * bits / 8), 4);
    PutLE(b, static_cast<uint32_t>(2 * bits / 8), 2);
    PutLE(b, static_cast<uint32_t>(bits), 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    PutLE(b, dataBytes, 4);
    return b;
}

void BM_OverviewOneHour(benchmark::State& state) {
    const std::vector<int16_t>& s = HourOfSamples();
    Overview o;
    for (auto _ : state) {
        BuildOverview(s.data(), kHourFrames, o);
        benchmark::DoNotOptimize(o.spans.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHourFrames * 4);
}
BENCHMARK(BM_OverviewOneHour)->Unit(benchmark::kMillisecond);

void BM_DecodeOneHourPcm16(benchmark::State& state) {
    const std::vector<int16_t>& s = HourOfSamples();
    std::vector<uint8_t> file = WavHead(1, 16, static_cast<uint32_t>(s.size() * 2));
    const size_t head = file.size();
    file.resize(head + s.size() * 2);
    std::memcpy(file.data() + head, s.data(), s.size() * 2);
    PcmClip clip;
    for (auto _ : state) {
        DecodeWav(file.data(), file.size(), clip);
        benchmark::DoNotOptimize(clip.samples.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_DecodeOneHourPcm16)->Unit(benchmark::kMillisecond);

void BM_DecodeOneHourAlaw(benchmark::State& state) {
    std::vector<uint8_t> file = WavHead(6, 8, static_cast<uint32_t>(2 * kHourFrames));
    for (int64_t i = 0; i < 2 * kHourFrames; ++i) file.push_back(static_cast<uint8_t>((i * 2654435761u) >> 24));
    PcmClip clip;
    for (auto _ : state) {
        DecodeWav(file.data(), file.size(), clip);
        benchmark::DoNotOptimize(clip.samples.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_DecodeOneHourAlaw)->Unit(benchmark::kMillisecond);

void BM_Stretch2x(benchmark::State& state) {
    constexpr int kSeconds = 60;
    PcmClip clip;
    clip.samples.assign(HourOfSamples().begin(), HourOfSamples().begin() + 2 * kSeconds * kRate);
    CPlaybackCore core;
    core.Load(std::move(clip));
    core.SetSpeed(200);
    int16_t out[2 * 480];
    for (auto _ : state) {
        core.Seek(0);
        while (core.Render(out, 480) > 0) {
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSeconds);
}
BENCHMARK(BM_Stretch2x)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
