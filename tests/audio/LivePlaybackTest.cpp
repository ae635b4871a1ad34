/*
 * Drives live playback end to end. Chunk builds MSG_LIVE_AUDIO messages scrambled with the test
 * Scrambler, DecodeLiveChunk decodes them onto a headless audio device, and the bytes each buffer
 * received are compared with Expand of the plain codes. The LiveTest fixture installs that device
 * and a headless window and opens the output before each test. The decoder keeps its stream id,
 * offset and register between calls, visible as g_nLiveStreamId and g_nLiveOffset, so within a
 * test each chunk is read in the light of the ones before it. The tests cover keying, dropping,
 * mixing, a full ring, device changes, concurrent reopening, WAV capture and muting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/LivePlayback.h"
#include "audio/ScrambleDetector.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "shared/ControlIds.h"

using audiotest::Expand;
using audiotest::RandomBytes;
using audiotest::Scrambler;
using audiotest::SetAudioSettings;

namespace {

// A MSG_LIVE_AUDIO message, exactly as long as its audio, scrambled as the
// recorder does when `password` is given. `declared` overrides byteCount.
std::vector<uint8_t> Chunk(uint32_t id, uint32_t offset, const std::vector<uint8_t>& codes,
                           const std::optional<std::string>& password, std::optional<uint32_t> declared = {}) {
    // The audio is keyed with the id modulo 1000000, so 1000017 is keyed as 17. The register is
    // advanced by offset/4 clocks, so scrambling starts where it would for a recorder that had
    // already sent offset bytes. An id of 0 or no password leaves the audio plain.
    std::vector<uint8_t> audio = codes;
    if (password && id != 0) {
        Scrambler s(*password, id % 1000000);
        s.Advance(offset / 4);
        audio.resize((codes.size() + 3) / 4 * 4, 0);  // a partial word is scrambled as if padded with 0
        s.Scramble(audio.data(), audio.size(), offset);
        // Cutting the audio back keeps the message exactly as long as the codes, so the padding
        // bytes are never sent.
        audio.resize(codes.size());
    }
    // The 16-byte head holds the message type, stream id, stream offset and byte count as
    // little-endian words. The audio follows it.
    uint8_t head[16];
    WriteLE32(head, MSG_LIVE_AUDIO);
    WriteLE32(head + 4, id);
    WriteLE32(head + 8, offset);
    WriteLE32(head + 12, declared ? *declared : static_cast<uint32_t>(audio.size()));
    std::vector<uint8_t> m(head, head + 16);
    m.resize(16 + audio.size());
    std::copy(audio.begin(), audio.end(), m.begin() + 16);
    return m;
}

}  // namespace

// Codes that differ only in bit 7 give opposite samples, except 0xD5 and 0x55, which give 0 and
// -8. The loop also checks that no code goes beyond ±32256.
TEST(Alaw, TellingEntriesAndSymmetry) {
    const std::pair<int, int> cases[] = {
        {0xD5, 0},    {0x55, -8},    {0xD4, 24},     {0x54, -24},     {0x80, 5504},
        {0x00, -5504}, {0xAA, 32256}, {0x2A, -32256}, {0x1D5, 0} /* only the low 8 bits count */,
    };
    for (auto [code, sample] : cases) EXPECT_EQ(AlawToLinear(code), sample) << std::hex << code;
    int lowest = 0, highest = 0;
    for (int c = 0; c < 256; ++c) {
        lowest = std::min<int>(lowest, AlawToLinear(c));
        highest = std::max<int>(highest, AlawToLinear(c));
        if (c != 0xD5 && c != 0x55) {
            EXPECT_EQ(AlawToLinear(c ^ 0x80), -AlawToLinear(c)) << std::hex << c;
        }
    }
    EXPECT_EQ(lowest, -32256);
    EXPECT_EQ(highest, 32256);
}

// The expected values are three quarters of the sum, truncated toward zero, then clamped. 100 +
// 100 = 200 gives 150, -3 gives -2.25 and so -2, and 21834 × 2 = 43668 gives 32751. 64512 would
// give 48384 and is clamped to 32752.
TEST(Alaw, MixToMonoScalesTruncatesAndClamps) {
    const struct {
        int a, b, m;
    } cases[] = {
        {32256, 32256, 32752}, {-32256, -32256, -32752}, {5504, -5504, 0}, {100, 100, 150},
        {1, 0, 0},             {-1, 0, 0},               {-3, 0, -2} /* toward zero */,
        {21834, 21834, 32751} /* just under the limit */,
    };
    for (const auto& c : cases) EXPECT_EQ(MixToMono(c.a, c.b), c.m) << c.a << "," << c.b;
}

class LiveTest : public ::testing::Test {
protected:
    // Sets a password, no mixing, playFromStart on and device 0. The output must open before any
    // chunk is decoded, or nothing would be queued.
    void SetUp() override {
        InstallAudio(&audio);
        InstallWindow(&window);
        SetAudioSettings("секрет", false, true, 0);
        ASSERT_TRUE(OpenAudioOutput());
    }
    // Restores an empty password and device -1, so the next test starts with no device chosen.
    void TearDown() override {
        CloseAudioOutput();
        InstallAudio(nullptr);
        InstallWindow(nullptr);
        SetAudioSettings("", false, false, -1);
    }

    // Feeds one chunk and lets the device play everything; the bytes queued
    // for the chunk, or nothing when it was not queued.
    std::optional<std::vector<uint8_t>> Play(const std::vector<uint8_t>& message) {
        // Counting first tells this chunk's buffer apart from buffers queued earlier.
        const size_t before = audio.Written().size();
        DecodeLiveChunk(message.data(), static_cast<int>(message.size()));
        // The snapshot is taken before the device is drained, so it holds what this chunk queued.
        const auto written = audio.Written();
        // Completing every buffer empties the ring, so the next Play never finds it full.
        while (audio.CompleteBuffer()) {
        }
        if (written.size() == before) return std::nullopt;
        // One chunk must give exactly one buffer.
        EXPECT_EQ(written.size(), before + 1);
        return written.back();
    }

    // Two devices are listed, so devices 0 and 1 can open and device 2 cannot.
    CHeadlessAudio audio{{"Speakers", "Headphones"}};
    CHeadlessWindow window;
};

TEST_F(LiveTest, StreamIsDescrambledAcrossContinuationsGapsAndRepeats) {
    const uint32_t id = 1000017;  // keyed as 17
    const auto a = RandomBytes(400, 1), b = RandomBytes(400, 2), c = RandomBytes(800, 3), d = RandomBytes(400, 4);
    const auto e = RandomBytes(1000, 5);
    EXPECT_EQ(Play(Chunk(id, 0, a, "секрет")), Expand(a, false));
    EXPECT_EQ(Play(Chunk(id, 400, b, "секрет")), Expand(b, false)) << "continuation";
    // 40000 is neither the expected continuation, 800, nor 0. The decoder must derive the key
    // again and skip 10000 words.
    EXPECT_EQ(Play(Chunk(id, 40000, c, "секрет")), Expand(c, false)) << "gap: derived again and skipped";
    EXPECT_EQ(Play(Chunk(id, 0, d, "секрет")), Expand(d, false)) << "repeat from the start";
    // 230399000 lies within the furthest resume, 230399996. Its 1000 bytes end at 230400000.
    EXPECT_EQ(Play(Chunk(id, 230399000, e, "секрет")), Expand(e, false)) << "resume near the end";

    // A continuation keeps its register even when the password changes;
    // the next re-key takes the new password.
    SetAudioSettings("другой", false, true, 0);
    // 230400000 follows directly on from the previous chunk, so it plays with the register already
    // running. This holds even though a fresh key at that offset would be refused and the password
    // has changed.
    EXPECT_EQ(Play(Chunk(id, 230400000, a, "секрет")), Expand(a, false)) << "continues past the resume limit";
    // Offset 8 breaks the continuation, so the stream is keyed again with the password now set.
    EXPECT_EQ(Play(Chunk(id, 8, b, "другой")), Expand(b, false));
}

TEST_F(LiveTest, StreamIdZeroAndEmptyPasswordPlayUnscrambled) {
    const auto codes = RandomBytes(10, 6);
    // 100 + 10 bytes, with 10 rounded up to a whole 12, gives 112.
    EXPECT_EQ(Play(Chunk(0, 100, codes, std::nullopt)), Expand(codes, false));
    EXPECT_EQ(g_nLiveStreamId, 0u);
    EXPECT_EQ(g_nLiveOffset, 112) << "the offset advances by whole words";

    SetAudioSettings("", false, true, 0);
    // With an empty password, a stream with a nonzero id is played as sent.
    EXPECT_EQ(Play(Chunk(55, 0, codes, std::nullopt)), Expand(codes, false));
    // 10 bytes from offset 0 moved the offset to 12, so this chunk is a continuation.
    EXPECT_EQ(Play(Chunk(55, 12, codes, std::nullopt)), Expand(codes, false));
}

TEST_F(LiveTest, PartialLastWordAndEmptyChunk) {
    const auto six = RandomBytes(6, 7), eight = RandomBytes(8, 8);
    // Six codes give twelve bytes of samples. Chunk scrambled the last word's two missing bytes as
    // zeros, and the offset moves on to 8.
    EXPECT_EQ(Play(Chunk(31, 0, six, "секрет")), Expand(six, false)) << "only 2N bytes, missing bytes as 0";
    EXPECT_EQ(g_nLiveOffset, 8);
    // The expected continuation is 8, so offset 6 makes the decoder key afresh and skip to that
    // position.
    EXPECT_EQ(Play(Chunk(31, 6, eight, "секрет")), Expand(eight, false)) << "offset + N re-keys";

    // 6 + 8 = 14 is the continuation point. An empty chunk there queues an empty buffer and leaves
    // the offset at 14.
    EXPECT_EQ(Play(Chunk(31, 14, {}, "секрет")), std::vector<uint8_t>{}) << "an empty buffer is queued";
    EXPECT_EQ(g_nLiveOffset, 14);
}

TEST_F(LiveTest, ChunksThatDoNotFitAreDropped) {
    // A tone: random codes this long would be taken for undecodable audio and muted.
    std::vector<uint8_t> big(50001);
    for (size_t i = 0; i < big.size(); ++i) {
        // i / 2 gives both channels of a frame the same sample: a tone of about 21 frames per
        // period at amplitude 9000.
        big[i] = LinearToAlaw(static_cast<int16_t>(9000 * std::sin(static_cast<double>(i / 2) * 0.3)));
    }
    // 50001 codes are one more than a single buffer takes, so the whole chunk is dropped.
    EXPECT_EQ(Play(Chunk(41, 0, big, "секрет")), std::nullopt) << "more than 50000 bytes";
    const std::vector<uint8_t> most(big.begin(), big.begin() + 50000);
    EXPECT_EQ(Play(Chunk(41, 0, most, "секрет")), Expand(most, false)) << "50000 bytes fill one buffer";

    // byteCount beyond the bytes the message carries: dropped, never read past.
    const auto part = RandomBytes(400, 10);
    // The head declares 800 bytes, but only 400 follow it.
    EXPECT_EQ(Play(Chunk(42, 0, part, "секрет", 800)), std::nullopt);
    // After the dropped chunk the decoder still keys afresh at 800 rather than treating it as a
    // continuation.
    EXPECT_EQ(Play(Chunk(42, 800, part, "секрет")), Expand(part, false)) << "the next chunk re-keys";

    const auto whole = Chunk(42, 1200, part, "секрет");
    // 15 bytes are one short of the 16-byte head.
    EXPECT_EQ(Play(std::vector<uint8_t>(whole.begin(), whole.begin() + 15)), std::nullopt) << "no room for a head";
}

TEST_F(LiveTest, FarOffsetIsDroppedAndTheSameIdAtZeroIsKeyedAfresh) {
    const auto a = RandomBytes(400, 11), b = RandomBytes(400, 12);
    EXPECT_EQ(Play(Chunk(11, 0, a, "секрет")), Expand(a, false));
    // 230400000 is beyond the furthest resume, so the chunk is dropped. The stream id is still
    // taken, and the offset is set to 0.
    EXPECT_EQ(Play(Chunk(22, 230400000, b, std::nullopt)), std::nullopt);
    EXPECT_EQ(g_nLiveStreamId, 22u);
    EXPECT_EQ(g_nLiveOffset, 0);
    // Id 22 at offset 0 now matches the kept stream state, yet the audio must be keyed for 22
    // instead of continuing stream 11's register.
    EXPECT_EQ(Play(Chunk(22, 0, b, "секрет")), Expand(b, false)) << "not the register of stream 11";
    // 0xFFFFFFFC is also beyond the furthest resume, so this chunk is dropped as well.
    EXPECT_EQ(Play(Chunk(22, 0xFFFFFFFC, b, std::nullopt)), std::nullopt);
}

TEST_F(LiveTest, MixToMonoGivesEqualChannels) {
    SetAudioSettings("секрет", true, true, 0);
    // 1001 codes leave the last frame with only a left sample, which Expand mixes with 0.
    const auto codes = RandomBytes(1001, 13);
    const auto played = Play(Chunk(51, 0, codes, "секрет"));
    ASSERT_TRUE(played);
    EXPECT_EQ(*played, Expand(codes, true));
    // In each 4-byte frame, the left sample's two bytes must equal the right sample's.
    for (size_t f = 0; f + 4 <= played->size(); f += 4) {
        ASSERT_EQ((*played)[f], (*played)[f + 2]);
        ASSERT_EQ((*played)[f + 1], (*played)[f + 3]);
    }
}

TEST_F(LiveTest, FullRingDropsTheChunkWithAShortBeep) {
    std::vector<std::vector<uint8_t>> codes;
    // Five chunks are prepared, but the fifth is sent only after a buffer has completed.
    for (uint32_t i = 0; i < 5; ++i) codes.push_back(RandomBytes(400, 20 + i));
    // Nothing completes buffers here, so the fourth chunk finds the ring full.
    for (uint32_t i = 0; i < 4; ++i) {
        const auto m = Chunk(61, 400 * i, codes[i], "секрет");
        DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
    }
    EXPECT_EQ(audio.Queued(), 3);
    EXPECT_EQ(audio.Written().size(), 3u);
    // A single beep of 5000 and 100 marks the dropped fourth chunk.
    EXPECT_EQ(audio.Beeps(), (std::vector<std::pair<int, int>>{{5000, 100}}));

    // Completing the oldest buffer frees one slot.
    ASSERT_TRUE(audio.CompleteBuffer());
    const auto m = Chunk(61, 1600, codes[4], "секрет");
    DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
    const auto written = audio.Written();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2], Expand(codes[2], false));
    // Offset 1600 continues the dropped chunk at 1200. The register must therefore have clocked
    // through that chunk's words even though it was not queued.
    EXPECT_EQ(written[3], Expand(codes[4], false)) << "the dropped chunk's stream goes on";
    EXPECT_EQ(audio.Beeps().size(), 1u);
}

TEST_F(LiveTest, DeviceChoiceAndReopening) {
    // Opening uses stereo, 16 bits, 8000 frames per second, on the configured device.
    EXPECT_EQ(audio.Opens().back().device, 0);
    EXPECT_EQ(audio.Opens().back().format.channels, 2);
    EXPECT_EQ(audio.Opens().back().format.framesPerSecond, 8000);
    EXPECT_EQ(audio.Opens().back().format.bitsPerSample, 16);

    // Fill the ring, then reopen on the other device: it starts empty.
    const auto codes = RandomBytes(40, 30);
    for (uint32_t i = 0; i < 3; ++i) {
        const auto m = Chunk(71, 40 * i, codes, std::nullopt);
        DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
    }
    SetAudioSettings("секрет", false, true, 1);
    // Reopening closes the first device, and its three queued buffers go with it.
    ASSERT_TRUE(OpenAudioOutput());
    EXPECT_EQ(audio.Closes(), 1);
    EXPECT_EQ(audio.Opens().back().device, 1);
    for (uint32_t i = 3; i < 6; ++i) {
        const auto m = Chunk(71, 40 * i, codes, std::nullopt);
        DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
        // Queued counts up 1, 2, 3, so the new ring started empty and no beep is due.
        EXPECT_EQ(audio.Queued(), static_cast<int>(i) - 2);
    }
    EXPECT_TRUE(audio.Beeps().empty());

    // No device, a number the system does not list, a failed open: nothing is
    // open, chunks are still decoded (the offset moves on) but not queued.
    const size_t written = audio.Written().size();
    // -1 means no device, 2 is not among the two listed, and 0 fails because FailNextOpen was
    // called.
    for (int device : {-1, 2, 0}) {
        SetAudioSettings("секрет", false, true, device);
        if (device == 0) audio.FailNextOpen();
        EXPECT_FALSE(OpenAudioOutput()) << device;
        EXPECT_FALSE(IsAudioOutputOpen());
    }
    const auto m = Chunk(71, 240, codes, std::nullopt);
    DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
    // 240 + 40 = 280: the chunk was decoded though there was no open device to queue it on.
    EXPECT_EQ(g_nLiveOffset, 280);
    EXPECT_EQ(audio.Written().size(), written);
    // QueuePlayback reports false while no output is open.
    EXPECT_FALSE(QueuePlayback(codes.data(), 40));
}

TEST_F(LiveTest, ReopeningWhileChunksArriveIsSafe) {
    std::atomic<bool> stop{false};
    // Completes buffers as fast as they arrive, so the ring seldom stays full.
    std::thread player([&] {
        while (!stop.load()) {
            if (!audio.CompleteBuffer()) std::this_thread::yield();
        }
    });
    std::thread receiver([&] {
        for (uint32_t i = 0; i < 2000; ++i) {
            // Each chunk is one repeated code, so a correctly descrambled buffer holds one sample
            // 400 times. A wrongly keyed or mixed-up buffer would not.
            const std::vector<uint8_t> codes(400, static_cast<uint8_t>(i));
            const auto m = Chunk(81, 400 * i, codes, "секрет");
            DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
        }
    });
    // Switches between devices 0 and 1, sometimes closing first, while the other thread keeps
    // sending chunks.
    for (int i = 0; i < 200; ++i) {
        SetAudioSettings("секрет", false, true, i % 2);
        if (i % 7 == 0) CloseAudioOutput();
        OpenAudioOutput();
        std::this_thread::yield();
    }
    receiver.join();
    // stop is set only after the receiver has finished, so the player drains what the last chunks
    // queued.
    stop = true;
    player.join();

    // Every buffer that reached a device is one whole, correctly descrambled chunk.
    const auto written = audio.Written();
    EXPECT_FALSE(written.empty());
    for (const auto& w : written) {
        // 400 codes expand to 800 bytes. Any other size would mean a chunk was split or merged.
        ASSERT_EQ(w.size(), 800u);
        for (size_t k = 2; k < w.size(); k += 2) ASSERT_TRUE(w[k] == w[0] && w[k + 1] == w[1]);
    }
}

TEST(HeadlessAudio, CapturesWhatItPlaysToAWavFile) {
    audiotest::TempWorkDir dir;
    const std::string path = (dir.path / "played.wav").string();
    const auto a = RandomBytes(400, 40), b = RandomBytes(402, 41);
    {
        // Immediate playback completes buffers by itself, so the loop below only waits for Queued
        // to reach 0.
        CHeadlessAudio audio({"File"}, CHeadlessAudio::Playback::Immediate);
        audio.KeepWritten(false);  // a long listener: the audio goes to the file only
        ASSERT_TRUE(audio.CaptureToWav(path.c_str()));
        InstallAudio(&audio);
        SetAudioSettings("", false, true, 0);
        ASSERT_TRUE(OpenAudioOutput());
        // 400 codes, then 402 continuing at offset 400. The password is empty and Chunk scrambles
        // neither.
        for (const auto& [offset, codes] : {std::pair{0u, a}, std::pair{400u, b}}) {
            const auto m = Chunk(91, offset, codes, std::nullopt);
            DecodeLiveChunk(m.data(), static_cast<int>(m.size()));
            while (audio.Queued() != 0) std::this_thread::yield();
        }
        CloseAudioOutput();
        InstallAudio(nullptr);
        SetAudioSettings("", false, false, -1);
        EXPECT_TRUE(audio.Written().empty()) << "nothing kept in memory";
        // Until EndCapture the data is not under path, so a half-written WAV never appears at that
        // name.
        EXPECT_FALSE(std::filesystem::exists(path)) << "the file reaches its name only when complete";
        EXPECT_TRUE(audio.EndCapture());
    }
    const auto file = audiotest::ReadFile(path);
    auto expected = Expand(a, false);
    const auto more = Expand(b, false);
    expected.insert(expected.end(), more.begin(), more.end());
    // The file is a 44-byte header followed by 800 + 804 = 1604 bytes of samples.
    ASSERT_EQ(file.size(), 44 + expected.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size is the file size minus 8, so 36 plus the data size. The rate is at byte 24 and
    // the data size at byte 40.
    EXPECT_EQ(audiotest::LE32(file, 4), 36 + expected.size());
    EXPECT_EQ(audiotest::LE32(file, 24), 8000u);
    EXPECT_EQ(audiotest::LE32(file, 40), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
}

// Audio read with the wrong password is muted, with a status text, half a
// second after it starts; a new password takes effect with the next chunk and
// the sound comes back as soon as it decodes.
TEST_F(LiveTest, UndecodableAudioIsMutedUntilThePasswordIsRight) {
    // 1600 codes are 800 stereo frames: 100 ms at 8000 frames per second.
    std::vector<uint8_t> tone(1600);  // 100 ms chunks of a stereo tone
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = LinearToAlaw(static_cast<int16_t>(9000 * std::sin(static_cast<double>(i / 2) * 0.2)));
    }
    // A muted chunk expands to 1600 zero samples, 3200 bytes.
    const std::vector<uint8_t> silence(3200, 0);
    SetAudioSettings("wrong", false, true, 0);
    uint32_t offset = 0;
    // Each call plays the next 100 ms chunk, scrambled with the right password, and moves offset
    // on by 1600.
    auto next = [&] {
        auto played = Play(Chunk(77, offset, tone, "секрет"));
        offset += 1600;
        return played;
    };
    // Four chunks are only 400 ms, so they play even though they do not decode.
    for (int i = 0; i < 4; ++i) EXPECT_NE(next(), silence) << "judged only after half a second";
    // The fifth chunk completes 500 ms; it and the two after it come out as silence.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(next(), silence);  // the first completes the window
    EXPECT_EQ(window.Get(IDC_STATUS).text, kTextAudioScrambled);
    EXPECT_TRUE(GetLivePlaybackStats().scrambled);

    SetAudioSettings("секрет", false, true, 0);
    // RequestLiveRekey makes the next chunk derive its key with the new password instead of
    // continuing the old register.
    RequestLiveRekey();
    EXPECT_EQ(next(), Expand(tone, false)) << "re-keyed at once";
    EXPECT_EQ(window.Get(IDC_STATUS).text, kTextAudioDecodes);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(next(), Expand(tone, false));
    EXPECT_FALSE(GetLivePlaybackStats().scrambled);
    // Only the three silent chunks count as muted; the four played before the judgement do not.
    EXPECT_EQ(GetLivePlaybackStats().mutedChunks, 3u);
}
