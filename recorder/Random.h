// A small deterministic generator. The standard distributions give different
// numbers on different standard libraries, and the demo history must be the
// same everywhere for a given seed.
#pragma once

#include <cmath>
#include <cstdint>

class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}

    // splitmix64
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // lo..hi, both included.
    int Uniform(int lo, int hi) {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
        return static_cast<int>(lo + static_cast<int64_t>(Next() % span));
    }

    bool Chance(int percent) { return Uniform(0, 99) < percent; }

    // Exponentially distributed with the given mean, cut to lo..hi.
    int Exponential(double mean, int lo, int hi) {
        const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
        const double v = -mean * std::log(1.0 - u);
        if (v < lo) return lo;
        if (v > hi) return hi;
        return static_cast<int>(v);
    }

private:
    uint64_t m_state;
};

// Mixes two values into one seed (for per-day and per-call generators).
inline uint64_t MixSeed(uint64_t a, uint64_t b) {
    Random r(a * 0x9E3779B97F4A7C15ULL ^ (b + 0x632BE59BD9B4E019ULL));
    return r.Next();
}
