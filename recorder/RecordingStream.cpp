/*
 * Produces one recording's bytes on demand. Begin fixes the audio length, the synthetic signal,
 * and whether and with which key the audio is scrambled. Each NextPiece call writes the WAV header
 * once, then the next stretch of rendered A-law audio. The audio offset kept between calls both
 * picks the signal frames to render and positions the scrambler, so pieces must be fetched in
 * order to match one continuous render.
 */
#include "RecordingStream.h"

#include <cstring>

#include "protocol/Messages.h"

void WriteAlawWavHeader(uint8_t* out, uint32_t audioBytes) {
    std::memcpy(out, "RIFF", 4);
    // The RIFF size is the whole file minus the 8 bytes of the RIFF tag and its size field; with
    // 1000 audio bytes it is 1000 + 46 - 8 = 1038.
    WriteLE32(out + 4, audioBytes + kWavHeaderBytes - 8);
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    WriteLE32(out + 16, 18);
    WriteLE16(out + 20, 6);  // A-law
    WriteLE16(out + 22, 2);  // channels
    WriteLE32(out + 24, kFramesPerSecond);
    WriteLE32(out + 28, kAlawBytesPerSecond);
    WriteLE16(out + 32, 2);  // bytes per frame
    WriteLE16(out + 34, 8);  // bits per sample
    WriteLE16(out + 36, 0);  // extra format bytes
    std::memcpy(out + 38, "data", 4);
    WriteLE32(out + 42, audioBytes);
}

void ScrambleWords(AudioKeystream& keystream, uint8_t* data, size_t count, uint32_t offset) {
    // Only whole words are touched: with count 10 the words at 0 and 4 change, and bytes 8 and 9
    // keep their rendered values.
    for (size_t i = 0; i + 4 <= count; i += 4) {
        const uint32_t word = keystream.Descramble(ReadLE32(data + i), offset + static_cast<uint32_t>(i));
        WriteLE32(data + i, word);
    }
}

void RecordingStream::Begin(int32_t recordCode, int32_t waitSeconds, uint32_t totalBytes, bool wav,
                            const std::string& password) {
    m_wav = wav;
    m_headerLeft = wav ? kWavHeaderBytes : 0;
    // A listed WAV length no larger than the header gives zero audio bytes instead of an unsigned
    // wrap.
    m_audioBytes = wav ? (totalBytes > kWavHeaderBytes ? totalBytes - kWavHeaderBytes : 0) : totalBytes;
    m_audioOffset = 0;
    // Ringback covers the first waitSeconds worth of frames; zero or a negative wait gives none.
    const uint32_t ring = waitSeconds > 0 ? static_cast<uint32_t>(waitSeconds) * kFramesPerSecond : 0;
    m_signal = SignalForId(static_cast<uint32_t>(recordCode), ring);
    m_scramble = !wav || !password.empty();
    // The keystream is derived even when scrambling is off, with the record code as its second
    // input.
    m_keystream.Derive(password.c_str(), static_cast<uint32_t>(recordCode));
}

size_t RecordingStream::NextPiece(uint8_t* out, size_t maxBytes) {
    size_t n = 0;
    // m_headerLeft is nonzero only before the first piece of a WAV recording, so the header goes
    // out once, ahead of any audio.
    if (m_headerLeft) {
        WriteAlawWavHeader(out, m_audioBytes);
        n = kWavHeaderBytes;
        m_headerLeft = 0;
    }
    // Once all audio has been given, audio is 0 and the call returns 0, which is how the caller
    // learns the recording is complete.
    uint32_t audio = m_audioBytes - m_audioOffset;
    if (audio > maxBytes) audio = static_cast<uint32_t>(maxBytes);
    RenderAlaw(m_signal, m_audioOffset, out + n, audio);
    // A trailing part word stays plain: the client keeps only whole words.
    if (m_scramble) ScrambleWords(m_keystream, out + n, audio, m_audioOffset);
    m_audioOffset += audio;
    return n + audio;
}
