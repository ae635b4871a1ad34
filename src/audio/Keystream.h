// The register that removes the recorder's scrambling of audio words.
#pragma once

#include <cstdint>

class AudioKeystream {
public:
    void Derive(const char* password, uint32_t id);
    void Step();
    uint32_t Descramble(uint32_t word, uint32_t offset);
    // Clocks the register count times, in constant time (jump-ahead).
    void Skip(uint32_t count);

    uint32_t m_state = 0;
};

extern AudioKeystream g_liveKeystream;
extern AudioKeystream g_recordKeystream;

// MD5 (RFC 1321) of len bytes into digest[16].
void Md5(const uint8_t* data, uint64_t len, uint8_t digest[16]);
