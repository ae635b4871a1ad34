/*
 * Turns a WAV file's bytes into a PcmClip of interleaved 16-bit stereo frames. DecodeWav checks
 * the RIFF/WAVE head, walks the chunks for "fmt " and "data", checks the encoding, then widens
 * every sample, copying a mono sample to both sides. DecodeWavFile reads the whole file into
 * memory and hands it to DecodeWav.
 */
#include "audio/player/WavClip.h"

#include <cstdio>
#include <cstring>

#include "audio/Alaw.h"
#include "shared/Bytes.h"

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatAlaw = 6;
constexpr uint16_t kFormatMulaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;

// G.711 mu-law expansion on the same 16-bit scale as the A-law table.
int16_t MulawToLinear(uint8_t code) {
    // The code is stored inverted: the top bit is the sign, the next three pick the shift, the low
    // four the step.
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

int16_t SampleAt(const uint8_t* p, uint16_t format, int bits) {
    if (format == kFormatAlaw) return AlawToLinear(*p);
    if (format == kFormatMulaw) return MulawToLinear(*p);
    // 8-bit PCM is unsigned around 128: 128 gives 0, 255 gives 32512, 0 gives -32768.
    if (bits == 8) return static_cast<int16_t>((p[0] - 128) * 256);
    return static_cast<int16_t>(ReadLE16(p));
}

}  // namespace

WavError DecodeWav(const uint8_t* data, size_t size, PcmClip& clip) {
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return WavError::NotWav;
    }
    const uint8_t* fmt = nullptr;
    size_t fmtSize = 0;
    const uint8_t* audio = nullptr;
    size_t audioSize = 0;
    // Walk the chunks; every length is measured against what is left.
    size_t pos = 12;
    // The walk stops at the first "data" chunk, so a "fmt " placed after it is never seen and the
    // file is NotWav.
    while (pos + 8 <= size && !audio) {
        const uint8_t* head = data + pos;
        // Cannot wrap: the loop condition keeps pos + 8 within size.
        const size_t left = size - pos - 8;
        // A chunk claiming 1,000,000 bytes with 500 left is taken as 500 bytes.
        const size_t len = ReadLE32(head + 4) < left ? ReadLE32(head + 4) : left;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            fmt = head + 8;
            fmtSize = len;
        } else if (std::memcmp(head, "data", 4) == 0) {
            audio = head + 8;
            audioSize = len;
        }
        // Odd-length chunks carry one pad byte, skipped here.
        pos += 8 + len + (len & 1);
    }
    if (!fmt || fmtSize < 16 || !audio) return WavError::NotWav;

    uint16_t format = ReadLE16(fmt);
    const int channels = ReadLE16(fmt + 2);
    const uint32_t rate = ReadLE32(fmt + 4);
    const int bits = ReadLE16(fmt + 14);
    // The extensible header's real encoding tag sits at the start of its sub-format.
    if (format == kFormatExtensible && fmtSize >= 26) format = ReadLE16(fmt + 24);  // the sub-format's first two bytes
    const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16);
    const bool g711 = (format == kFormatAlaw || format == kFormatMulaw) && bits == 8;
    // Bits are checked here, so bytesPerFrame below is never zero; clip is untouched on every
    // failure before this point.
    if (!(pcm || g711) || channels < 1 || channels > 2 || rate < 1000 || rate > 192000) return WavError::Unsupported;

    const size_t bytesPerSample = static_cast<size_t>(bits / 8);
    const size_t bytesPerFrame = bytesPerSample * static_cast<size_t>(channels);
    // 1001 bytes of 16-bit stereo give 1001 / 4 = 250 frames.
    const size_t frames = audioSize / bytesPerFrame;  // a part frame at the end is not played
    clip.framesPerSecond = static_cast<int>(rate);
    clip.samples.resize(2 * frames);
    int16_t* out = clip.samples.data();
    const size_t count = frames * static_cast<size_t>(channels);  // samples in the file
    // One loop per case, each a table lookup or a plain copy per sample:
    // an hour of sound decodes in a blink.
    if (bits == 8) {
        // Built through SampleAt so every 8-bit encoding costs one lookup per byte.
        int16_t table[256];
        for (int c = 0; c < 256; ++c) {
            const uint8_t code = static_cast<uint8_t>(c);
            table[c] = SampleAt(&code, format, 8);
        }
        if (channels == 2) {
            for (size_t i = 0; i < count; ++i) out[i] = table[audio[i]];
        } else {
            for (size_t i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = table[audio[i]];
        }
    } else if (channels == 2) {
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(ReadLE16(audio + 2 * i));
    } else {
        for (size_t i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(ReadLE16(audio + 2 * i));
    }
    return WavError::None;
}

WavError DecodeWavFile(const char* path, PcmClip& clip) {
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return WavError::Unreadable;
    std::vector<uint8_t> bytes;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // ftell gives -1 on failure, which the size check turns into Unreadable.
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(size));
        // A short read also counts as Unreadable.
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) return WavError::Unreadable;
    return DecodeWav(bytes.data(), bytes.size(), clip);
}
