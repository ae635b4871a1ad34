/*
 * Checks the keystream's parts against independent references. Md5 is checked against known
 * digests, one register clock against hand-worked values, the seed sum against the character
 * codes, Derive against the test Scrambler, descrambling word by word and in blocks, and Skip
 * against a plain loop of clocks. AudioKeystream's m_state is read and set directly, so each stage
 * is checked on its own before a later stage relies on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/Keystream.h"

using audiotest::PlainClock;
using audiotest::Scrambler;

namespace {

// Formats the 16 digest bytes as 32 lowercase hex characters. Each snprintf of size 3 writes two
// digits and a terminator that the next call overwrites, so the last call ends the string at
// s[32].
std::string Hex(const uint8_t d[16]) {
    char s[33];
    for (int i = 0; i < 16; ++i) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

std::string Md5Hex(const std::string& text) {
    uint8_t d[16];
    Md5(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d);
    return Hex(d);
}

}  // namespace

TEST(Md5, Rfc1321SuiteAndBlockBoundaries) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Around the padding limits: the length fits in the last block or needs another.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
        {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
        {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5"},
    };
    // The length goes into the failure message because the 55 to 120-character cases differ only
    // in length, so the message shows which padding case broke.
    for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << "length " << c.text.size();
}

// Each clock shifts right by one and feeds bit 0 XOR bit 15 into bit 31. 0x00008001 has both bits
// set, feeds 0 and becomes 0x00004000, while 0x00008000 feeds 1 and becomes 0x80004000. Zero is a
// fixed point and stays zero.
TEST(AudioKeystream, ClockExamples) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x00000001, 0x80000000}, {0x00008000, 0x80004000}, {0x00008001, 0x00004000},
        {0xFFFFFFFF, 0x7FFFFFFF}, {0x00000000, 0x00000000},
    };
    for (auto [before, after] : cases) {
        AudioKeystream k;
        k.m_state = before;
        k.Step();
        EXPECT_EQ(k.m_state, after) << std::hex << before;
    }
}

// The two texts differ only in their first four characters, so any difference between the sums
// comes from how W(0) is read.
TEST(AudioKeystream, SeedWordsAreLittleEndianCharacterCodes) {
    const std::pair<std::string, uint32_t> cases[] = {
        // W(0) = 0x33323130 ("0123"), W(1..7) = 0x30303030, multipliers 1..8, modulo 2^32.
        {"0123" + std::string(28, '0'), 0x33323130u + 35u * 0x30303030u},
        // Uppercase hex digits enter as 0x41..0x46.
        {"ABCD" + std::string(28, '0'), 0x44434241u + 35u * 0x30303030u},
    };
    for (const auto& [text, sum] : cases) EXPECT_EQ(DigestTextSum(text.c_str()), sum) << text;
    // 0x33323130 + 35 × 0x30303030 is 0x6C9C8C7C0 in full. Only its low 32 bits, 0xC9C8C7C0, may
    // remain.
    EXPECT_EQ(0x33323130u + 35u * 0x30303030u, 0xC9C8C7C0u) << "the sum wraps";
}

TEST(AudioKeystream, DeriveMatchesTheRecordersSeed) {
    // The last password is not ASCII, so its UTF-8 bytes go into the digest. The id 0xFFFFFFFF
    // makes sum + id wrap.
    const std::string passwords[] = {"", "a", "1234567890123456789" /* 19 characters */, "пароль"};
    const uint32_t ids[] = {0, 1234, 999999, 0xFFFFFFFF};
    for (const auto& pw : passwords) {
        for (uint32_t id : ids) {
            AudioKeystream k;
            k.Derive(pw.c_str(), id);
            EXPECT_EQ(k.m_state, Scrambler(pw, id).state) << "password '" << pw << "' id " << id;
        }
    }
    AudioKeystream a, b;
    a.Derive(nullptr, 7);
    b.Derive("", 7);
    EXPECT_EQ(a.m_state, b.m_state) << "no password is the empty one";
}

TEST(AudioKeystream, DescramblingUndoesTheRecordersScrambling) {
    const std::vector<uint8_t> plain = audiotest::RandomBytes(4 * 1000, 1);
    // Both start offsets begin from the freshly derived register. The offset therefore changes
    // only the XOR term, not how far the register has run.
    for (uint32_t startOffset : {0u, 4000u}) {
        Scrambler s("секрет", 4711);
        std::vector<uint8_t> data = plain;
        s.Scramble(data.data(), data.size(), startOffset);

        // Word by word.
        AudioKeystream k;
        k.Derive("секрет", 4711);
        for (size_t i = 0; i < data.size(); i += 4) {
            const uint32_t w = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) | (static_cast<uint32_t>(data[i + 3]) << 24);
            const uint32_t p = k.Descramble(w, startOffset + static_cast<uint32_t>(i));
            ASSERT_EQ(p, audiotest::LE32(plain, i)) << "word " << i / 4;
        }
        // The register clocks once per word, so after 1000 words the two registers must match.
        EXPECT_EQ(k.m_state, s.state);

        // In blocks of every length from 0 to 40 words, in place and into another buffer.
        AudioKeystream b;
        b.Derive("секрет", 4711);
        std::vector<uint8_t> out = data;
        size_t at = 0;
        uint32_t len = 0;
        while (at < data.size()) {
            // Block lengths cycle through 0 to 40 words, capped by the words that are left. A
            // zero-length block must leave the register unclocked, or every later word would be
            // off by one clock.
            const uint32_t words = std::min<uint32_t>(len++ % 41, static_cast<uint32_t>((data.size() - at) / 4));
            // Blocks alternate between descrambling out in place and copying from the scrambled
            // data buffer into out.
            const bool inPlace = len % 2;
            b.DescrambleCopy(inPlace ? out.data() + at : data.data() + at, out.data() + at, words,
                             startOffset + static_cast<uint32_t>(at));
            at += 4 * words;
        }
        EXPECT_EQ(out, plain);
        EXPECT_EQ(b.m_state, s.state);
    }
}

TEST(AudioKeystream, SkipEqualsThePlainLoopOfClocks) {
    std::mt19937 rng(7);
    // Counts just below, at and above several powers of two, plus 40 random counts under
    // 2,000,000. Each is compared from three starting registers.
    std::vector<uint32_t> counts = {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 256, 1000, 65535, 65536};
    for (int i = 0; i < 40; ++i) counts.push_back(rng() % 2000000);
    for (uint32_t count : counts) {
        for (uint32_t start : {0x00000001u, 0xDEADBEEFu, static_cast<uint32_t>(rng())}) {
            AudioKeystream k;
            k.m_state = start;
            k.Skip(count);
            uint32_t s = start;
            for (uint32_t i = 0; i < count; ++i) s = PlainClock(s);
            ASSERT_EQ(k.m_state, s) << "count " << count << " from " << std::hex << start;
        }
    }
    // The furthest resume of a live stream: offset 230399996.
    AudioKeystream k;
    k.Derive("", 12);
    uint32_t s = k.m_state;
    // 230399996 bytes are 57599999 words, the most clocks a resume can need.
    k.Skip(230399996 / 4);
    for (uint32_t i = 0; i < 230399996 / 4; ++i) s = PlainClock(s);
    EXPECT_EQ(k.m_state, s);
}
