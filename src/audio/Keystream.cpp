// The audio keystream: MD5 of the key text seeds a 32-bit shift register that
// is clocked once per audio word.
#include "audio/Keystream.h"

#include <array>
#include <bit>
#include <cstring>

#include "shared/Bytes.h"

// Two program-wide registers; deriving or advancing one leaves the other untouched.
AudioKeystream g_liveKeystream;
AudioKeystream g_recordKeystream;

namespace {

// ---- MD5 (RFC 1321) ----

struct Md5Context {
    uint32_t a = 0x67452301, b = 0xefcdab89, c = 0x98badcfe, d = 0x10325476;
    uint64_t length = 0;  // bytes fed so far
    uint8_t block[64] = {};
    // Always below 64 between calls, because a full block is compressed at once.
    uint32_t used = 0;    // bytes waiting in block
};

constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kMd5Shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// Reads the block as sixteen little-endian words and runs four rounds of sixteen steps, each with
// its own boolean function and word order, then adds the result to the running state.
void Md5Block(Md5Context& ctx, const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLE32(block + 4 * i);
    uint32_t a = ctx.a, b = ctx.b, c = ctx.c, d = ctx.d;
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + std::rotl(a + f + kMd5Sines[i] + x[g], kMd5Shifts[i]);
        a = t;
    }
    ctx.a += a;
    ctx.b += b;
    ctx.c += c;
    ctx.d += d;
}

// Buffers input into 64-byte blocks and compresses each one as it fills; length counts every byte
// for the final padding.
void Md5Update(Md5Context& ctx, const uint8_t* data, uint64_t len) {
    ctx.length += len;
    while (len > 0) {
        uint32_t take = 64 - ctx.used;
        if (take > len) take = static_cast<uint32_t>(len);
        std::memcpy(ctx.block + ctx.used, data, take);
        ctx.used += take;
        data += take;
        len -= take;
        if (ctx.used == 64) {
            Md5Block(ctx, ctx.block);
            ctx.used = 0;
        }
    }
}

void Md5Final(Md5Context& ctx, uint8_t digest[16]) {
    const uint64_t bits = ctx.length * 8;
    static const uint8_t kPad[64] = {0x80};
    // Pad to 56 bytes mod 64, then the 64-bit little-endian bit length.
    const uint32_t padLen = ctx.used < 56 ? 56 - ctx.used : 120 - ctx.used;
    // With 10 bytes waiting the pad is 46, reaching 56; with 60 waiting it is 60, reaching 120;
    // the 8 length bytes then complete a block.
    Md5Update(ctx, kPad, padLen);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    Md5Update(ctx, lengthBytes, 8);
    WriteLE32(digest, ctx.a);
    WriteLE32(digest + 4, ctx.b);
    WriteLE32(digest + 8, ctx.c);
    WriteLE32(digest + 12, ctx.d);
}

// ---- the register ----

constexpr const char kKeyPrefix[] = "audiokey:";
// The register is clocked this many times between derivation and its first key word.
constexpr int kWarmUpClocks = 100;

// Shifts right by one and feeds bit 0 XOR bit 15 into the top bit: 0x00008000 becomes 0x80004000.
constexpr uint32_t Clock(uint32_t s) {
    const uint32_t b = (s ^ (s >> 15)) & 1u;
    return (s >> 1) | (b << 31);
}

// Sixteen clocks at once: the bits shifted in during the first 16 clocks are
// bit j XOR bit j+15 of the starting value (j = 0..15), all of them original
// bits, so they can be taken together.
constexpr uint32_t Clock16(uint32_t s) { return (s >> 16) | ((s ^ (s >> 15)) << 16); }

// The clock is linear over GF(2), so n clocks are a 32x32 bit matrix. A
// matrix is kept as its 32 columns: column j is the image of bit j.
using BitMatrix = std::array<uint32_t, 32>;

// XORs together the columns of the bits set in v; 0u minus a bit is either all ones or zero, which
// selects a column without a branch.
constexpr uint32_t Apply(const BitMatrix& m, uint32_t v) {
    uint32_t r = 0;
    for (int j = 0; j < 32; ++j) r ^= m[static_cast<size_t>(j)] & (0u - ((v >> j) & 1u));
    return r;
}

// kClockPowers[k] = the clock applied 2^k times.
constexpr std::array<BitMatrix, 32> MakeClockPowers() {
    // Power 0 holds the image of each single bit under one clock; each following power is the
    // previous matrix applied to its own columns, which doubles the number of clocks.
    std::array<BitMatrix, 32> powers{};
    for (int j = 0; j < 32; ++j) powers[0][static_cast<size_t>(j)] = Clock(1u << j);
    for (size_t k = 1; k < 32; ++k) {
        for (size_t j = 0; j < 32; ++j) powers[k][j] = Apply(powers[k - 1], powers[k - 1][j]);
    }
    return powers;
}

constexpr std::array<BitMatrix, 32> kClockPowers = MakeClockPowers();

// Checks at compile time that the 16-clock matrix agrees with Clock16.
static_assert(Apply(kClockPowers[4], 0x12345678u) == Clock16(0x12345678u), "jump table matches the clock");

}  // namespace

void Md5(const uint8_t* data, uint64_t len, uint8_t digest[16]) {
    Md5Context ctx;
    Md5Update(ctx, data, len);
    Md5Final(ctx, digest);
}

// Reads exactly 32 bytes as eight little-endian words and weights them 1 to 8, wrapping modulo
// 2^32; no terminator is needed.
uint32_t DigestTextSum(const char* digestText) {
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t w = ReadLE32(reinterpret_cast<const uint8_t*>(digestText + 4 * i));
        sum += static_cast<uint32_t>(i + 1) * w;
    }
    return sum;
}

// A null password hashes the prefix alone; the same password and id always give the same state.
void AudioKeystream::Derive(const char* password, uint32_t id) {
    Md5Context ctx;
    Md5Update(ctx, reinterpret_cast<const uint8_t*>(kKeyPrefix), sizeof kKeyPrefix - 1);
    if (password) Md5Update(ctx, reinterpret_cast<const uint8_t*>(password), std::strlen(password));
    uint8_t digest[16];
    Md5Final(ctx, digest);

    static const char kHex[] = "0123456789ABCDEF";
    char text[32];
    // Writes the digest as 32 uppercase hex characters with no terminator, exactly the 32 bytes
    // DigestTextSum reads.
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 15];
    }
    uint32_t s = DigestTextSum(text) + id + kKeyConstant;
    for (int i = 0; i < kWarmUpClocks; ++i) s = Clock(s);
    m_state = s ^ kKeyConstant;
}

void AudioKeystream::Step() { m_state = Clock(m_state); }

// Gives one key word per 4-byte audio word and clocks the register once, so calls must come in the
// audio's word order with offset the word's byte offset.
uint32_t AudioKeystream::Descramble(uint32_t word, uint32_t offset) {
    const uint32_t k = m_state + (offset ^ kKeyConstant);
    m_state = Clock(m_state);
    return word ^ k;
}

// Splits count into powers of two: 5 clocks apply the 1-clock matrix, then the 4-clock one. At
// most 32 matrix steps give the same state as count calls to Step.
void AudioKeystream::Skip(uint32_t count) {
    uint32_t s = m_state;
    for (size_t k = 0; count != 0; ++k, count >>= 1) {
        if (count & 1u) s = Apply(kClockPowers[k], s);
    }
    m_state = s;
}

// Gives the same output and final state as Descramble on each word in turn.
void AudioKeystream::DescrambleCopy(const uint8_t* src, uint8_t* dst, uint32_t words, uint32_t offset) {
    // Sixteen registers, one clock apart, each advanced sixteen clocks per
    // block: the words of a block no longer wait on each other's clock. The
    // block is written as explicit vector code so that every optimisation
    // level keeps it vectorised.
    constexpr uint32_t kLanes = 16;
    uint32_t s = m_state;
    if (words >= kLanes) {
        uint32_t lane[kLanes];
        uint32_t at[kLanes];
        // Lane j starts j clocks ahead and at offset + 4j; after a block each lane is 16 clocks
        // further on, ready for the word 16 places later.
        for (uint32_t j = 0; j < kLanes; ++j) {
            lane[j] = s;
            at[j] = offset + 4 * j;
            s = Clock(s);
        }
        const uint32_t blocks = words / kLanes;
#if defined(__GNUC__)
        if constexpr (std::endian::native == std::endian::little) {
            using Block = uint32_t __attribute__((vector_size(4 * kLanes)));
            Block v;
            Block pos;
            std::memcpy(&v, lane, sizeof v);
            std::memcpy(&pos, at, sizeof pos);
            // Subtracting pos from itself gives a zero vector, so adding a scalar spreads it over
            // every lane.
            const Block step = pos - pos + 4 * kLanes;
            const Block key = pos - pos + kKeyConstant;
            for (uint32_t b = 0; b < blocks; ++b) {
                Block w;
                std::memcpy(&w, src, sizeof w);
                w ^= v + (pos ^ key);
                // The same sixteen clocks as Clock16, applied to every lane at once.
                v = (v >> 16) | ((v ^ (v >> 15)) << 16);
                pos += step;
                std::memcpy(dst, &w, sizeof w);
                src += sizeof w;
                dst += sizeof w;
            }
            std::memcpy(lane, &v, sizeof v);
        } else
#endif
        {
            for (uint32_t b = 0; b < blocks; ++b) {
                for (uint32_t j = 0; j < kLanes; ++j) {
                    // Scalar form of the same block for other compilers and byte orders; the
                    // offset of lane j in block b is at[j] + 64b.
                    WriteLE32(dst + 4 * j, ReadLE32(src + 4 * j) ^ (lane[j] + ((at[j] + 4 * kLanes * b) ^ kKeyConstant)));
                    lane[j] = Clock16(lane[j]);
                }
                src += 4 * kLanes;
                dst += 4 * kLanes;
            }
        }
        offset += 4 * kLanes * blocks;
        // Lane 0 has advanced 16 clocks per block, exactly the state for the first word after the
        // blocks: with 40 words, two blocks cover 32 and the loop below handles the other 8 from
        // there.
        s = lane[0];
        words -= blocks * kLanes;
    }
    for (uint32_t i = 0; i < words; ++i) {
        WriteLE32(dst, ReadLE32(src) ^ (s + (offset ^ kKeyConstant)));
        s = Clock(s);
        src += 4;
        dst += 4;
        offset += 4;
    }
    m_state = s;
}
