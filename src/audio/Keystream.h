// The register that removes the recorder's scrambling of audio words.
#pragma once

#include <cstdint>

// Added to the seed, XORed into the derived register and into every word's
// byte offset: one value in all three places.
constexpr uint32_t kKeyConstant = 0x2A6C4E;

class AudioKeystream {
public:
    void Derive(const char* password, uint32_t id);
    void Step();
    uint32_t Descramble(uint32_t word, uint32_t offset);
    // Clocks the register count times, in constant time (jump-ahead).
    void Skip(uint32_t count);

    // Descrambles `words` consecutive little-endian words from src into dst
    // (which may be src itself), the first at byte offset `offset`; the same
    // as Descramble on each word in order, only faster.
    void DescrambleCopy(const uint8_t* src, uint8_t* dst, uint32_t words, uint32_t offset);

    uint32_t m_state = 0;
};

extern AudioKeystream g_liveKeystream;
extern AudioKeystream g_recordKeystream;

// MD5 (RFC 1321) of len bytes into digest[16].
void Md5(const uint8_t* data, uint64_t len, uint8_t digest[16]);

// The seed sum of a 32-character digest text: 1*W(0) + ... + 8*W(7), with
// W(i) the characters 4i..4i+3 read as a little-endian word.
uint32_t DigestTextSum(const char* digestText);
