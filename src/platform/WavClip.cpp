/*
 * Parses a RIFF WAVE image in memory into interleaved 16-bit samples. It accepts only PCM with one
 * or two channels, 8 or 16 bits, and 1000 to 192000 frames per second. ReadWavClip loads at most
 * maxBytes of a file and hands them to ParseWavClip. ParseWavClip walks the chunks to the first
 * data chunk that follows a format chunk. out is reset at the start of each call.
 */
#include "platform/WavClip.h"

#include "platform/Platform.h"

#include <cstdio>
#include <cstring>

namespace {

// Byte 0 is least significant. p[3] is widened before the 24-bit shift so its high bit does not
// land in int's sign.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool ParseWavClip(const uint8_t* data, size_t size, WavClip& out) {
    out = WavClip{};
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return false;
    int bits = 0;
    bool haveFormat = false;
    size_t at = 12;
    // A whole chunk header must remain. at never passes size, because every step is checked
    // against the bytes left.
    while (size - at >= 8) {
        const uint8_t* chunk = data + at;
        const uint32_t length = Le32(chunk + 4);
        const size_t body = at + 8;
        const size_t have = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fmt body needs 16 bytes, both declared and present; bits lies at body offset 14,
            // which is chunk + 22.
            if (length < 16 || have < 16) return false;
            const uint16_t tag = Le16(chunk + 8);
            out.channels = Le16(chunk + 10);
            out.framesPerSecond = static_cast<int>(Le32(chunk + 12));
            bits = Le16(chunk + 22);
            if (tag != 1 || out.channels < 1 || out.channels > 2 || (bits != 8 && bits != 16) ||
                out.framesPerSecond < 1000 || out.framesPerSecond > 192000) {
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            // A data size past the end of the file (a recording cut short) is cut to what is there.
            const size_t bytes = length < have ? length : have;
            const uint8_t* p = data + body;
            if (bits == 16) {
                out.samples.resize(bytes / 2);
                for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = static_cast<int16_t>(Le16(p + 2 * i));
            } else {
                out.samples.resize(bytes);
                // Unsigned 8-bit samples are centred and scaled: 0 gives -32768, 128 gives 0, and
                // 255 gives 32512.
                for (size_t i = 0; i < bytes; ++i) out.samples[i] = static_cast<int16_t>((p[i] - 128) * 256);
            }
            // Keeps only whole frames; for example, stereo 16-bit with 10 bytes gives 5 samples,
            // cut to 4.
            out.samples.resize(out.samples.size() / static_cast<size_t>(out.channels) *
                               static_cast<size_t>(out.channels));
            return true;
        }
        // Chunk bodies are padded to an even length. A chunk claiming more bytes than remain fails
        // the parse.
        const size_t step = 8 + static_cast<size_t>(length) + (length & 1u);
        if (step > size - at) return false;
        at += step;
    }
    return false;
}

bool ReadWavClip(const char* path, WavClip& out, size_t maxBytes) {
    out = WavClip{};
    std::FILE* f = path ? OpenNativeFile(path, "rb") : nullptr;
    if (!f) return false;
    std::vector<uint8_t> data;
    uint8_t buf[8192];
    size_t n = 0;
    // The last 8192-byte block may overshoot maxBytes and is cut back. A data chunk cut off there
    // still parses.
    while (data.size() < maxBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    std::fclose(f);
    if (data.size() > maxBytes) data.resize(maxBytes);
    return ParseWavClip(data.data(), data.size(), out);
}
