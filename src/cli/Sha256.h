// SHA-256 (FIPS 180-4) of a byte stream, fed in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t length);
    // The digest as 64 lower-case hex digits; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const uint8_t* p);

    uint32_t m_state[8];
    uint8_t m_buffer[64];
    size_t m_fill = 0;
    uint64_t m_bytes = 0;
};

// The digest of a whole file; false when it cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex);
