/*
 * Judges whether a WAV file's audio is scrambled noise. ReadFormat walks the RIFF chunks to learn
 * the sample format and where the data chunk starts. JudgeWavFile then reads that chunk one
 * detector window at a time, feeds each window to a ScrambleDetector and lets the full windows
 * vote. Files too short for one full window get the detector's verdict on what it was given.
 */
#include "cli/AudioCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "shared/Bytes.h"

namespace {

struct Format {
    uint16_t tag = 0;  // 1 PCM, 6 A-law
    uint16_t channels = 0;
    uint16_t bits = 0;
    long dataOffset = -1;
    uint32_t dataBytes = 0;
};

// Walks the chunks of the RIFF header; false when it is not a WAV file.
bool ReadFormat(std::FILE* f, Format& fmt) {
    uint8_t head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    long at = 12;
    for (int chunks = 0; chunks < 64; ++chunks) {
        uint8_t chunk[8];
        if (std::fseek(f, at, SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8) return false;
        const uint32_t size = ReadLE32(chunk + 4);
        // The fmt chunk must come before the data chunk; otherwise channels is still 0 when data
        // is reached and the file is rejected.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            uint8_t body[16];
            if (std::fread(body, 1, 16, f) != 16) return false;
            fmt.tag = ReadLE16(body);
            fmt.channels = ReadLE16(body + 2);
            fmt.bits = ReadLE16(body + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            fmt.dataOffset = at + 8;
            fmt.dataBytes = size;
            return fmt.channels == 1 || fmt.channels == 2;
        }
        // Chunks are word-aligned, so an odd size adds a pad byte: a 5-byte chunk at 12 puts the
        // next header at 12 + 8 + 5 + 1 = 26.
        at += 8 + static_cast<long>(size) + (size & 1);
    }
    return false;
}

}  // namespace

ScrambleVerdict JudgeWavFile(const std::string& path) {
    std::FILE* f = OpenNativeFile(path.c_str(), "rb");
    if (!f) return ScrambleVerdict::Unknown;
    Format fmt;
    const bool alaw = ReadFormat(f, fmt) && fmt.tag == 6 && fmt.bits == 8;
    const bool pcm = fmt.dataOffset >= 0 && fmt.tag == 1 && fmt.bits == 16;
    if ((!alaw && !pcm) || std::fseek(f, fmt.dataOffset, SEEK_SET) != 0) {
        std::fclose(f);
        return ScrambleVerdict::Unknown;
    }
    // One window per feed, so each feed gives that window's verdict.
    ScrambleDetector detector(fmt.channels);
    const size_t values = ScrambleDetector::kWindowFrames * fmt.channels;
    const size_t bytesPerValue = pcm ? 2 : 1;
    std::vector<uint8_t> raw(values * bytesPerValue);
    std::vector<int16_t> samples(pcm ? values : 0);
    int scrambled = 0, windows = 0;
    uint32_t left = fmt.dataBytes;
    for (;;) {
        // Reading stops at the data chunk's declared size, so chunks after it are never taken for
        // audio.
        const size_t want = left < raw.size() ? left : raw.size();
        const size_t got = want ? std::fread(raw.data(), 1, want, f) : 0;
        left -= static_cast<uint32_t>(got);
        const size_t n = got / bytesPerValue;
        if (pcm) {
            for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(ReadLE16(raw.data() + 2 * i));
        }
        const ScrambleVerdict v = pcm ? detector.FeedPcm(samples.data(), n) : detector.FeedAlaw(raw.data(), n);
        // A short read ends the loop. It is still fed so the pending verdict sees it, but it casts
        // no vote.
        if (n < values) break;
        ++windows;
        scrambled += v == ScrambleVerdict::Scrambled;
    }
    std::fclose(f);
    if (windows == 0) return detector.JudgePending();
    // A strict majority is needed: 3 of 5 windows is Scrambled, 2 of 4 is Clear.
    return 2 * scrambled > windows ? ScrambleVerdict::Scrambled : ScrambleVerdict::Clear;
}

std::string ScrambledMessage(const std::string& what) {
    return what + " sounds like noise: its audio looks scrambled, most likely the audio password is wrong or "
                  "missing (--audio-password-file); --force keeps it anyway";
}
