// The bytes of one recording, produced piece by piece: a 46-byte WAV header
// (WAV recordings only) and stereo A-law audio whose 32-bit words are
// scrambled with the audio keystream. Offsets of the scrambling count from
// the first audio byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Signal.h"
#include "audio/Keystream.h"

constexpr int kWavHeaderBytes = 46;

// The 46-byte header of an A-law WAV file holding audioBytes of audio.
void WriteAlawWavHeader(uint8_t* out, uint32_t audioBytes);

class RecordingStream {
public:
    // totalBytes is the recording's length as listed in the history (the
    // header included for WAV). Raw audio is always scrambled (with the bare
    // key prefix when there is no password); WAV audio only with a password.
    void Begin(int32_t recordCode, int32_t waitSeconds, uint32_t totalBytes, bool wav, const std::string& password);

    // Writes the next piece, at most maxBytes (a multiple of 4) of audio, plus
    // the whole header in the first piece of a WAV recording. Returns its
    // length; 0 when the recording is complete.
    size_t NextPiece(uint8_t* out, size_t maxBytes);

    bool Done() const { return m_headerLeft == 0 && m_audioOffset >= m_audioBytes; }
    bool Wav() const { return m_wav; }

private:
    SignalSpec m_signal;
    AudioKeystream m_keystream;
    bool m_wav = false;
    bool m_scramble = false;
    uint32_t m_headerLeft = 0;
    uint32_t m_audioBytes = 0;
    uint32_t m_audioOffset = 0;
};

// Scrambles (or descrambles: it is an XOR) the whole words of count bytes
// that start at audio byte offset; the keystream is clocked once per word.
void ScrambleWords(AudioKeystream& keystream, uint8_t* data, size_t count, uint32_t offset);
