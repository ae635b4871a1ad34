// What the audio tests share: a scrambler written from the description of the
// recorder's scrambling (independent of AudioKeystream), A-law expansion of
// plain codes, and a fresh work directory per test.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/Keystream.h"
#include "audio/LivePlayback.h"
#include "platform/Platform.h"
#include "shared/Settings.h"

namespace audiotest {

inline uint32_t PlainClock(uint32_t s) {
    const uint32_t b = (s & 1u) ^ ((s >> 15) & 1u);
    return (s >> 1) | (b << 31);
}

// The recorder's side: seeds the register from MD5 of "audiokey:" + password
// and the id, and XORs each word with register + (offset XOR 0x2A6C4E).
struct Scrambler {
    uint32_t state = 0;

    Scrambler(const std::string& password, uint32_t id) {
        const std::string key = "audiokey:" + password;
        uint8_t digest[16];
        Md5(reinterpret_cast<const uint8_t*>(key.data()), key.size(), digest);
        char text[33];
        for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            const auto* c = reinterpret_cast<const unsigned char*>(text + 4 * i);
            const uint32_t w = c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<uint32_t>(c[3]) << 24);
            sum += (i + 1) * w;
        }
        uint32_t s = sum + id + 0x2A6C4Eu;
        for (int i = 0; i < 100; ++i) s = PlainClock(s);
        state = s ^ 0x2A6C4Eu;
    }

    void Advance(uint64_t clocks) {
        for (uint64_t i = 0; i < clocks; ++i) state = PlainClock(state);
    }

    // Scrambles whole words of bytes in place; `offset` is the stream offset of bytes[0].
    void Scramble(uint8_t* bytes, size_t count, uint32_t offset) {
        for (size_t i = 0; i + 4 <= count; i += 4, offset += 4) {
            uint32_t w = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (static_cast<uint32_t>(bytes[i + 3]) << 24);
            w ^= state + (offset ^ 0x2A6C4Eu);
            state = PlainClock(state);
            for (int k = 0; k < 4; ++k) bytes[i + static_cast<size_t>(k)] = static_cast<uint8_t>(w >> (8 * k));
        }
    }
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// 16-bit little-endian samples of plain A-law codes, as the program plays them.
inline std::vector<uint8_t> Expand(const std::vector<uint8_t>& codes, bool mix) {
    std::vector<uint8_t> out;
    out.reserve(codes.size() * 2);
    for (size_t i = 0; i < codes.size(); ++i) {
        int16_t s = AlawToLinear(codes[i]);
        if (mix) {
            const size_t pair = i & ~size_t{1};
            const int16_t right = pair + 1 < codes.size() ? AlawToLinear(codes[pair + 1]) : 0;
            s = MixToMono(AlawToLinear(codes[pair]), right);
        }
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s)));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t LE32(const std::vector<uint8_t>& v, size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

inline void SetAudioSettings(const char* password, bool mix, bool playFromStart, int device) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    CopyText(Settings.m_szAudioPassword, password);
    Settings.m_bMixToMono = mix;
    Settings.m_bPlayFromStart = playFromStart;
    Settings.m_nAudioDevice = device;
}

// A fresh, empty work directory for one test, removed afterwards.
class TempWorkDir {
public:
    TempWorkDir() {
        static std::atomic<int> counter{0};
        path = std::filesystem::temp_directory_path() /
               ("orvex-audio-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        ::setenv("ORVEX_DIR", path.c_str(), 1);
        ResetWorkDir();
    }
    ~TempWorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        ::unsetenv("ORVEX_DIR");
        ResetWorkDir();
    }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    std::filesystem::path path;
};

}  // namespace audiotest
