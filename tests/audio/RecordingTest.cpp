/*
 * Tests downloading a call recording. RequestRecording(0) takes record 0 of CallStore and derives
 * g_recordKeystream from the password and the record's code. AppendRecordChunk takes the arriving
 * pieces, and FinishRecording writes the result to a temporary file, then opens, saves or exports
 * it through the installed window. Raw A-law streams are descrambled and written as 16-bit PCM WAV
 * behind a 58-byte header. Recorder WAV files keep their 46-byte header, and their audio is
 * descrambled only when a password is set. g_nRecordBytes counts the bytes taken and returns to 0
 * after each download, and every test works in a fresh directory where temporary recordings are
 * named Orvex*.wav.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/Keystream.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "ui/MainDlg.h"

namespace fs = std::filesystem;
using audiotest::Expand;
using audiotest::LE32;
using audiotest::RandomBytes;
using audiotest::ReadFile;
using audiotest::SetAudioSettings;

namespace {

// Fills a field as the store may hold it: terminated only when the text is shorter.
template <size_t N>
void Fill(char (&field)[N], const char* text) {
    // Zeroing first leaves a terminator whenever the text is shorter than N. A text of N or more
    // characters fills the field with none, as the 32-character caller below does.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

CallRecord MakeRecord(int direction, const char* caller, const char* callee, const char* date, const char* time,
                      int32_t talkSeconds, int32_t code) {
    // The record is value-initialised, so fields not set here, such as recordLength, are 0,
    // meaning no listed length.
    CallRecord r{};
    r.direction = direction;
    Fill(r.caller, caller);
    Fill(r.callee, callee);
    Fill(r.date, date);
    Fill(r.time, time);
    r.talkSeconds = talkSeconds;
    r.recordCode = code;
    return r;
}

// Scrambles a stream as the recorder does; a last partial word as if padded with 0.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> bytes, const std::string& password, uint32_t code) {
    // Padding to a whole word lets Scrambler, which handles only whole words, cover a last partial
    // word; resizing back removes the padding again. Each call starts from a fresh key at offset
    // 0.
    const size_t n = bytes.size();
    bytes.resize((n + 3) / 4 * 4, 0);
    audiotest::Scrambler(password, code).Scramble(bytes.data(), bytes.size(), 0);
    bytes.resize(n);
    return bytes;
}

// A recorder WAV header: 46 bytes, A-law stereo, for `audioBytes` of audio.
std::vector<uint8_t> RecorderWavHeader(uint32_t audioBytes) {
    // RIFF size is audio + 38 (46 − 8). The 18-byte fmt chunk holds format 6, 2 channels, 8000
    // frames and 16000 bytes per second, and 2-byte frames of 8 bits. A zero extra-size word sits
    // at 36, and the data chunk starts at 38.
    std::vector<uint8_t> h(46, 0);
    std::memcpy(h.data(), "RIFF", 4);
    WriteLE32(h.data() + 4, audioBytes + 38);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    WriteLE32(h.data() + 16, 18);
    h[20] = 6;  // A-law
    h[22] = 2;
    WriteLE32(h.data() + 24, 8000);
    WriteLE32(h.data() + 28, 16000);
    h[32] = 2;
    h[34] = 8;
    std::memcpy(h.data() + 38, "data", 4);
    WriteLE32(h.data() + 42, audioBytes);
    return h;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(RecordRequest, MessageAndTextTable) {
    std::string longCaller(32, 'A');  // fills its field without a terminator
    // Each message is the type, a YYMMDD day, an HHMMSS time and the record code as words, then
    // the text and its terminator, so its length is 17 + text. Direction 1 gives "out" with caller
    // then callee, 0 gives "inc" with the two swapped, and 5 is treated like 1. The malformed
    // third record shows that characters 4 and 7 of the date and 2 of the time become underscores,
    // whatever they hold.
    const struct {
        CallRecord r;
        uint32_t day, time;
        std::string text;
    } cases[] = {
        {MakeRecord(1, "201", "5550123", "2019-02-06", "14:05:09", 0, 1234), 190206, 140509,
         "out-201-5550123-2019_02_06-14_05_09"},
        {MakeRecord(0, "201", "5550123", "2019-02-06", "14:05:09", 0, 1234), 190206, 140509,
         "inc-5550123-201-2019_02_06-14_05_09"},
        {MakeRecord(5, "1", "2", "2019-2-6", "9:5:7", 0, 1234), 190206, 90507, "out-1-2-2019_2-_-9:_:7"},
        {MakeRecord(1, longCaller.c_str(), "2", "2024-12-31", "23:59:59", 0, 1234), 241231, 235959,
         "out-" + longCaller + "-2-2024_12_31-23_59_59"},
    };
    for (const auto& c : cases) {
        uint8_t m[256];
        const int length = BuildRecordRequest(c.r, m, sizeof m);
        ASSERT_EQ(length, 17 + static_cast<int>(c.text.size())) << c.text;
        EXPECT_EQ(ReadLE32(m), MSG_RECORD_REQUEST);
        EXPECT_EQ(ReadLE32(m + 4), c.day);
        EXPECT_EQ(ReadLE32(m + 8), c.time);
        EXPECT_EQ(ReadLE32(m + 12), 1234u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 16)), c.text);
        EXPECT_EQ(m[length - 1], 0);
    }
    uint8_t small[40];
    // The first message needs 17 + 35 = 52 bytes, so a 40-byte buffer gives 0.
    EXPECT_EQ(BuildRecordRequest(cases[0].r, small, sizeof small), 0) << "never written past the buffer";
}

class RecordingTest : public ::testing::Test {
protected:
    // Record 0 is an outgoing call with code 1234 and 10 talk seconds, downloaded by every
    // RequestRecording(0) unless a test stores another. playFromStart is on, so nothing is cut.
    void SetUp() override {
        InstallWindow(&window);
        // The window logic opens, saves or exports what a download delivers.
        InstallWindowNotices();
        SetAudioSettings("", false, true, -1);
        g_bSaveInstead = false;
        g_nExportPos = -1;
        Store(MakeRecord(1, "201", "5550123", "2019-02-06", "14:05:09", 10, 1234));
    }
    // Clearing the player and the record buffer forgets any installed callback and any outstanding
    // request before the next test.
    void TearDown() override {
        SetRecordingPlayer(nullptr);
        ResetRecordBuffer();
        InstallWindow(nullptr);
        SetAudioSettings("", false, false, -1);
        g_bSaveInstead = false;
        g_nExportPos = -1;
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        g_nCallCount = 0;
    }

    void Store(const CallRecord& r) {
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        CallStore[0] = r;
        g_nCallCount = 1;
    }

    // Sends the bytes in pieces of the given sizes, in turn; the last piece takes the rest.
    static void Feed(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
        // Once the sizes run out, the rest goes in one call, and an empty list sends everything at
        // once. For example, 3000 bytes with {1000} go as 1000, then 2000.
        size_t at = 0;
        for (size_t i = 0; at < bytes.size(); ++i) {
            const size_t n = i < pieces.size() ? std::min(pieces[i], bytes.size() - at) : bytes.size() - at;
            AppendRecordChunk(bytes.data() + at, static_cast<int>(n));
            at += n;
        }
    }

    std::vector<fs::path> TempFiles() {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir.path)) {
            const std::string name = e.path().filename().string();
            // rfind with position 0 is a prefix test, so only files named like temporary
            // recordings count.
            if (name.rfind("Orvex", 0) == 0 && e.path().extension() == ".wav") files.push_back(e.path());
        }
        return files;
    }

    // Finishes the download and returns the one temporary file it wrote.
    std::vector<uint8_t> Finish() {
        FinishRecording();
        const auto files = TempFiles();
        EXPECT_EQ(files.size(), 1u);
        // An empty result on a missing file lets the caller's comparisons fail instead of reading
        // out of range.
        return files.empty() ? std::vector<uint8_t>{} : ReadFile(files[0]);
    }

    // For n codes, the header is 58 bytes: RIFF size 2n + 50, PCM stereo at 8000 frames and 32000
    // bytes per second, and 4-byte frames of 16 bits. A fact chunk holds n/2 frames and the data
    // chunk 2n bytes. For n = 20001 that is 40002 data bytes and 10000 frames; the odd code's half
    // frame is not counted.
    static void ExpectPcmHeader(const std::vector<uint8_t>& f, uint32_t n) {
        ASSERT_GE(f.size(), 58u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
        EXPECT_EQ(LE32(f, 4), 2 * n + 50);
        EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(LE32(f, 16), 18u);
        EXPECT_EQ(LE32(f, 20), 0x00020001u) << "PCM, 2 channels";
        EXPECT_EQ(LE32(f, 24), 8000u);
        EXPECT_EQ(LE32(f, 28), 32000u);
        EXPECT_EQ(LE32(f, 32), 0x00100004u) << "4 bytes per frame, 16 bits";
        EXPECT_EQ(f[36] | (f[37] << 8), 0);
        EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "fact");
        EXPECT_EQ(LE32(f, 42), 4u);
        EXPECT_EQ(LE32(f, 46), n / 2);
        EXPECT_EQ(std::string(f.begin() + 50, f.begin() + 54), "data");
        EXPECT_EQ(LE32(f, 54), 2 * n);
        EXPECT_EQ(f.size(), 58 + 2 * static_cast<size_t>(n));
    }

    // The directory is set through ORVEX_DIR for the whole test, so temporary recordings land in
    // dir.path.
    audiotest::TempWorkDir dir;
    CHeadlessWindow window;
};

TEST_F(RecordingTest, RawRecordingIsDescrambledInPiecesOfAnySize) {
    // 20001 bytes: an odd count, so the last frame has only its left sample.
    const auto plain = RandomBytes(20001, 1);
    // The empty pattern sends everything in one call. The others start with 7 bytes, so words are
    // split across pieces, and end with a large remainder.
    const std::vector<std::vector<size_t>> patterns = {{}, {7, 7, 1, 2, 3, 4096, 5}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 10000}};
    for (const char* password : {"", "секрет"}) {
        for (const auto& pieces : patterns) {
            SetAudioSettings(password, false, true, -1);
            RequestRecording(0);
            // The register is derived from the password and code 1234 at the request itself,
            // before any piece arrives.
            EXPECT_EQ(g_recordKeystream.m_state, audiotest::Scrambler(password, 1234).state) << "derived at the request";
            const auto sent = Scrambled(plain, password, 1234);
            if (!pieces.empty()) {
                AppendRecordChunk(sent.data(), 7);
                // Of the first 7 bytes, only one whole word is counted. The other 3 must still
                // reach the file, as the comparison below requires.
                EXPECT_EQ(g_nRecordBytes.load(), 4) << "whole words are counted";
                // The first 7 bytes are already sent, so the rest follows with the remaining
                // sizes.
                Feed(std::vector<uint8_t>(sent.begin() + 7, sent.end()), {pieces.begin() + 1, pieces.end()});
            } else {
                Feed(sent, {});
            }
            const auto f = Finish();
            ExpectPcmHeader(f, 20001);
            ASSERT_TRUE(std::equal(f.begin() + 58, f.end(), Expand(plain, false).begin()))
                << "password '" << password << "', " << pieces.size() << " pieces";
            // The count is back to 0 once the download ends, so the next request can start.
            EXPECT_EQ(g_nRecordBytes.load(), 0);
            EXPECT_EQ(window.ShellOpened().size(), 1u);
            window.ClearLog();
            // Removing the file lets TempFiles find exactly one file in the next round.
            fs::remove(TempFiles()[0]);
        }
    }
}

TEST_F(RecordingTest, RecorderWavIsKeptAndItsAudioDescrambledWhenAPasswordIsSet) {
    const auto audio = RandomBytes(10001, 2);
    const auto header = RecorderWavHeader(10001);
    for (const char* password : {"", "секрет"}) {
        SetAudioSettings(password, false, true, -1);
        RequestRecording(0);
        // Without a password the audio is sent plain and must be stored as sent. With one, only
        // the audio is scrambled, from its own offset 0; the header is left plain.
        const auto sent = Concat(header, *password ? Scrambled(audio, password, 1234) : audio);
        Feed(sent, {100, 7, 13, 2});
        // Either way, the file is the header followed by the plain audio.
        EXPECT_EQ(Finish(), Concat(header, audio)) << "password '" << password << "'";
        fs::remove(TempFiles()[0]);
    }

    // A first piece shorter than the header makes a raw recording, "RIFF" or not.
    SetAudioSettings("", false, true, -1);
    RequestRecording(0);
    // 45 bytes are one short of the 46-byte header, so the whole stream is treated as raw codes:
    // 45 + 10001 = 10046 of them.
    const auto riff = Concat(std::vector<uint8_t>(header.begin(), header.begin() + 45), audio);
    Feed(Scrambled(riff, "", 1234), {45});
    const auto f = Finish();
    ExpectPcmHeader(f, static_cast<uint32_t>(riff.size()));
    EXPECT_TRUE(std::equal(f.begin() + 58, f.end(), Expand(riff, false).begin()));
}

// Of a recording whose length the history lists, the audio after the answer
// is written as it arrives; of one whose length is not known, at the end.
TEST_F(RecordingTest, AnswerCutKeepsTheLastTalkSeconds) {
    // Audio runs at 16000 bytes per second, so 10 talk seconds keep the last 160000 bytes. Of
    // 200000 bytes that means from 40000; of 160000, or with 20 s, it means everything. A listed
    // length puts the answer at the listed length minus 160000, even when fewer bytes arrive. When
    // keptFrom equals bytes, nothing is kept, as with 0 or negative talk seconds.
    const struct {
        bool wav;
        int32_t talkSeconds;
        size_t bytes;
        size_t listed;    // audio bytes the history lists; 0: not listed
        size_t keptFrom;  // first audio byte kept
    } cases[] = {
        {false, 10, 200000, 0, 40000},
        {false, 10, 160000, 0, 0},
        {false, 20, 200000, 0, 0},
        {true, 10, 200000, 0, 40000},
        {true, 0, 1000, 0, 1000},
        {false, -5, 1000, 0, 1000} /* never more than all */,
        {false, 10, 200001, 200001, 40001},
        {true, 10, 200000, 200000, 40000},
        {false, 0, 1000, 1000, 1000},
        // The download ends early: the answer stays where the listing puts it.
        {false, 10, 190000, 200000, 40000},
        {true, 10, 190000, 200000, 40000},
        {false, 10, 30000, 200000, 30000} /* ended before the answer */,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wav ? "wav " : "raw ") << c.bytes << " bytes, listed " << c.listed << ", "
                                        << c.talkSeconds << " s");
        CallRecord r = MakeRecord(1, "201", "5550123", "2019-02-06", "14:05:09", c.talkSeconds, 1234);
        // A listed WAV length includes the 46-byte header, so 200000 bytes of audio are listed as
        // 200046.
        if (c.listed) r.recordLength = static_cast<int32_t>(c.listed + (c.wav ? 46 : 0));
        Store(r);
        // playFromStart off turns on the cut at the answer; SetUp's setting keeps whole
        // recordings.
        SetAudioSettings("", false, false, -1);
        RequestRecording(0);
        const auto audio = RandomBytes(c.bytes, 3);
        const std::vector<uint8_t> kept(audio.begin() + static_cast<long>(c.keptFrom), audio.end());
        if (c.wav) {
            Feed(Concat(RecorderWavHeader(static_cast<uint32_t>(c.bytes)), audio), {65000});
            const auto f = Finish();
            ASSERT_EQ(f.size(), 46 + kept.size());
            // Both the RIFF size and the data size are rewritten for the kept audio.
            EXPECT_EQ(LE32(f, 4), 46 + kept.size() - 8);
            EXPECT_EQ(LE32(f, 42), kept.size());
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), f.begin() + 46));
        } else {
            Feed(Scrambled(audio, "", 1234), {65000});
            // A raw recording with nothing after the answer ends with the "no recording" message
            // and no file.
            if (kept.empty()) {
                FinishRecording();
                EXPECT_TRUE(TempFiles().empty()) << "nothing left to play, no file";
                ASSERT_EQ(window.Messages().size(), 1u);
                EXPECT_EQ(window.Messages()[0].text, "Запись отсутствует.");
                EXPECT_TRUE(window.ShellOpened().empty());
            } else {
                const auto f = Finish();
                ExpectPcmHeader(f, static_cast<uint32_t>(kept.size()));
                EXPECT_TRUE(std::equal(f.begin() + 58, f.end(), Expand(kept, false).begin()));
            }
        }
        window.ClearLog();
        for (const auto& p : TempFiles()) fs::remove(p);
    }
}

TEST_F(RecordingTest, MixToMonoConvertsRawAndLeavesWavAlone) {
    SetAudioSettings("", true, true, -1);
    // An odd count: the byte after the recording must not become the last frame's right channel.
    const auto plain = RandomBytes(4001, 4);
    // Marks the buffer byte just past the 4001 codes. Using it as the last frame's right channel
    // would change the last sample.
    RecordBuffer[plain.size()] = 0xAA;
    RequestRecording(0);
    Feed(Scrambled(plain, "", 1234), {333});
    const auto f = Finish();
    ExpectPcmHeader(f, 4001);
    const std::vector<uint8_t> samples(f.begin() + 58, f.end());
    EXPECT_EQ(samples, Expand(plain, true));
    for (size_t i = 0; i + 4 <= samples.size(); i += 4) {
        ASSERT_TRUE(samples[i] == samples[i + 2] && samples[i + 1] == samples[i + 3]) << "frame " << i / 4;
    }
    const int16_t last = static_cast<int16_t>(samples[samples.size() - 2] | (samples.back() << 8));
    // The last sample is the final left code mixed with 0.
    EXPECT_EQ(last, MixToMono(AlawToLinear(plain.back()), 0));
    fs::remove(TempFiles()[0]);

    RequestRecording(0);
    const auto wav = Concat(RecorderWavHeader(4001), plain);
    Feed(wav, {1000});
    // A recorder WAV is stored as received, even with mixing on.
    EXPECT_EQ(Finish(), wav);
}

// Written as it arrives, a long recording crosses the file's write blocks
// many times, in pieces of odd sizes, with a frame split between pieces.
TEST_F(RecordingTest, LongRecordingIsWrittenWholeAsItArrives) {
    // 300001 bytes is an odd count. Pieces of 333 or 65527 bytes are not multiples of 4, so words
    // and frames are split between pieces.
    const auto plain = RandomBytes(300001, 9);
    const auto sent = Scrambled(plain, "", 1234);
    for (bool mix : {false, true}) {
        for (size_t piece : {size_t{333}, size_t{65527}}) {
            SCOPED_TRACE(testing::Message() << (mix ? "mono" : "stereo") << ", pieces of " << piece);
            SetAudioSettings("", mix, true, -1);
            RequestRecording(0);
            // sent.size() / piece + 1 pieces always cover the stream; Feed stops once everything
            // is sent.
            Feed(sent, std::vector<size_t>(sent.size() / piece + 1, piece));
            const auto f = Finish();
            ExpectPcmHeader(f, static_cast<uint32_t>(plain.size()));
            EXPECT_TRUE(std::equal(f.begin() + 58, f.end(), Expand(plain, mix).begin()));
            for (const auto& p : TempFiles()) fs::remove(p);
        }
    }
}

TEST_F(RecordingTest, EmptyRecordingShowsNoRecording) {
    RequestRecording(0);
    FinishRecording();
    EXPECT_TRUE(TempFiles().empty()) << "no file is left of an empty recording";
    ASSERT_EQ(window.Messages().size(), 1u);
    EXPECT_EQ(window.Messages()[0].text, "Запись отсутствует.");
    // The message is a plain OK box, and nothing is opened.
    EXPECT_EQ(window.Messages()[0].kind, MsgBoxKind::Ok);
    EXPECT_TRUE(window.ShellOpened().empty());
}

TEST_F(RecordingTest, PiecesAreTakenOnlyForOurRequestAndUpToItsListedLength) {
    const int64_t dropped = RecordPiecesDropped();
    const auto plain = RandomBytes(3000, 8);
    const auto scrambled = Scrambled(plain, "", 1234);

    // Nothing outstanding: pieces and ends leave no trace but the count.
    Feed(scrambled, {1000});
    FinishRecording();
    EXPECT_EQ(g_nRecordBytes.load(), 0);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_TRUE(window.Messages().empty());
    // With no request outstanding, the two pieces of 1000 and 2000 bytes and the end make three
    // drops.
    EXPECT_EQ(RecordPiecesDropped() - dropped, 3);

    // Listed at 2000 bytes: a piece that crosses the length is cut there,
    // the ones after it are dropped.
    CallRecord r = MakeRecord(1, "201", "5550123", "2019-02-06", "14:05:09", 10, 1234);
    r.recordLength = 2000;
    Store(r);
    RequestRecording(0);
    // The 1500-byte piece fits, the 1000-byte piece is cut after 500, and the 500-byte piece
    // arrives after the length is reached. The drop count rises by 2 during this feed.
    Feed(scrambled, {1500, 1000, 500});
    EXPECT_EQ(g_nRecordBytes.load(), 2000);
    EXPECT_EQ(RecordPiecesDropped() - dropped, 5);
    const auto f = Finish();
    ExpectPcmHeader(f, 2000);
    const std::vector<uint8_t> kept(plain.begin(), plain.begin() + 2000);
    EXPECT_TRUE(std::equal(f.begin() + 58, f.end(), Expand(kept, false).begin()));

    // The request is answered: its end is the last thing taken for it.
    fs::remove(TempFiles()[0]);
    // Once the request is answered, one piece and one end are dropped: 5 + 2 = 7.
    Feed(scrambled, {});
    FinishRecording();
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(RecordPiecesDropped() - dropped, 7);

    // A new connection forgets the request too.
    RequestRecording(0);
    // ResetRecordBuffer drops the request made just before, so the following pieces are not taken.
    ResetRecordBuffer();
    Feed(scrambled, {});
    EXPECT_EQ(g_nRecordBytes.load(), 0);
    // Only the earlier download opened anything.
    EXPECT_EQ(window.ShellOpened().size(), 1u);
}

TEST_F(RecordingTest, SaveAsCopiesUnderTheNameWithTheCodeSuffix) {
    fs::create_directories(dir.path / "calls");
    const auto plain = RandomBytes(1000, 5);
    // The saved name gets the code as six digits with leading zeros: 1234 gives record-001234.wav
    // and 7 gives x-000007.wav. An empty chosen path stands for a cancelled dialog.
    const struct {
        int32_t code;
        std::string chosen;
        std::string target;  // empty: cancelled
    } cases[] = {
        {1234, "calls/record.wav", "calls/record-001234.wav"},
        {7, "calls/x.wav", "calls/x-000007.wav"},
        {1234, "", ""},
    };
    for (const auto& c : cases) {
        Store(MakeRecord(0, "201", "5550123", "2019-02-06", "14:05:09", 10, c.code));
        g_bSaveInstead = true;
        // Each download answers one queued dialog; an empty path cancels it.
        window.QueueSavePath(c.chosen.empty() ? "" : (dir.path / c.chosen).string());
        RequestRecording(0);
        Feed(Scrambled(plain, "", static_cast<uint32_t>(c.code)), {});
        const auto temp = Finish();
        if (!c.target.empty()) {
            EXPECT_EQ(ReadFile(dir.path / c.target), temp) << c.target;
        }
        EXPECT_EQ(TempFiles().size(), 1u) << "the temporary file stays";
        EXPECT_TRUE(window.ShellOpened().empty());
        fs::remove(TempFiles()[0]);
    }
    // The chosen name itself is never written, only the name with the code added.
    EXPECT_FALSE(fs::exists(dir.path / "calls/record.wav"));
    const auto dialogs = window.SaveDialogs();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_STREQ(dialogs[0].filter, "Файлы с записями (*.wav)|*.wav||");
    EXPECT_STREQ(dialogs[0].defaultExt, "wav");
    EXPECT_STREQ(dialogs[0].initialName, "record");
    EXPECT_TRUE(dialogs[0].confirmOverwrite);
}

TEST_F(RecordingTest, TemporaryRecordingIsPrivateAndASaveThatFailsIsReported) {
    g_bSaveInstead = true;
    const std::string chosen = (dir.path / "no-such-dir" / "record.wav").string();
    window.QueueSavePath(chosen);
    RequestRecording(0);
    Feed(Scrambled(RandomBytes(1000, 9), "", 1234), {});
    Finish();
    ASSERT_EQ(TempFiles().size(), 1u);
#ifndef _WIN32  // file modes are POSIX's
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(fs::status(TempFiles()[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    ASSERT_EQ(window.Messages().size(), 1u);
    // The failure message names the path with the code added, not the one chosen.
    EXPECT_EQ(window.Messages()[0].text,
              "Не удалось сохранить запись в '" + (dir.path / "no-such-dir" / "record-001234.wav").string() + "'");
}

// A window with a player of its own gets the file and the call instead of
// the shell; saving (the repeat) and exporting do not go to it.
TEST_F(RecordingTest, AnInstalledPlayerGetsTheFileAndTheCall) {
    static std::vector<std::pair<std::string, CallRecord>> played;
    played.clear();
    // played is static, so the lambda can use it without capturing anything. It records each path
    // and call it is given.
    SetRecordingPlayer([](const char* path, const CallRecord& call) { played.emplace_back(path, call); });
    Store(MakeRecord(1, "201", "5550123", "2019-02-06", "14:05:09", 35, 4321));
    RequestRecording(0);
    Feed(Scrambled(RandomBytes(1000, 9), "", 4321), {});
    FinishRecording();
    ASSERT_EQ(played.size(), 1u);
    // The player gets the temporary file itself, which stays in the work directory.
    EXPECT_EQ(played[0].first, TempFiles().at(0).string());
    EXPECT_EQ(played[0].second.recordCode, 4321);
    EXPECT_EQ(played[0].second.talkSeconds, 35);
    EXPECT_STREQ(played[0].second.caller, "201");
    EXPECT_STREQ(played[0].second.time, "14:05:09");
    EXPECT_TRUE(window.ShellOpened().empty());

    // g_bSaveInstead makes the next delivery open a save dialog, cancelled here, and the player is
    // not called.
    g_bSaveInstead = true;
    window.QueueSavePath("");
    RequestRecording(0);
    Feed(Scrambled(RandomBytes(1000, 9), "", 4321), {});
    FinishRecording();
    EXPECT_EQ(played.size(), 1u) << "a repeat offers saving";
    EXPECT_EQ(window.SaveDialogs().size(), 1u);

    SetRecordingPlayer(nullptr);
    g_bSaveInstead = false;
    RequestRecording(0);
    Feed(Scrambled(RandomBytes(1000, 9), "", 4321), {});
    FinishRecording();
    EXPECT_EQ(window.ShellOpened().size(), 1u) << "without a player, the shell opens it";
}

TEST_F(RecordingTest, ExportMovesTheFileWithoutMessages) {
    // g_nExportPos of 0 marks an export in progress, so the delivered file goes to g_szExportName.
    g_nExportPos = 0;
    const fs::path target = dir.path / "export.wav";
    const fs::path temp = dir.path / "Orvex1.wav";
    std::ofstream(temp) << "audio";
    CopyText(g_szExportName, target.string().c_str());
    // The file is moved, not copied: the temporary file is gone afterwards.
    DeliverRecordingFile(temp.string().c_str());
    DeliverRecordingFile(nullptr);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(ReadFile(target).size(), 5u);
    EXPECT_TRUE(window.Messages().empty());
    EXPECT_TRUE(window.ShellOpened().empty());
}

TEST_F(RecordingTest, TempFileThatCannotBeWrittenIsReportedRemovedAndEndsTheDownload) {
    // Three ways the temporary file can fail: its directory does not exist, a 20-byte write limit
    // stops it inside the 58-byte header, or a 1000-byte limit stops it in the audio during an
    // export.
    const struct {
        const char* what;
        bool missingDir;
        int64_t writeLimit;
        bool exporting;
    } cases[] = {
        {"directory gone", true, -1, false},
        {"disk full in the header", false, 20, false},
        {"disk full in the audio", false, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.ClearLog();
        const fs::path work = c.missingDir ? dir.path / "missing" : dir.path;
        // ORVEX_DIR points at the missing subdirectory in the first case. ResetWorkDir makes the
        // new value take effect.
        SetEnvironmentValue("ORVEX_DIR", work.string().c_str());
        ResetWorkDir();
        // The limit applies to file writes until it is set back to -1 below.
        SetSafeFileWriteLimit(c.writeLimit);
        g_nExportPos = c.exporting ? 0 : -1;
        g_nExportWritten = 0;
        RequestRecording(0);
        Feed(RandomBytes(4000, 6), {});
        FinishRecording();
        SetSafeFileWriteLimit(-1);

        const auto messages = window.Messages();
        // An export also reports that it stopped after 0 records.
        ASSERT_EQ(messages.size(), c.exporting ? 2u : 1u);
        const std::string prefix = "Не удалось создать (перезаписать файл) '" + (work / "Orvex").string();
        EXPECT_EQ(messages[0].text.rfind(prefix, 0), 0u) << messages[0].text;
        EXPECT_EQ(messages[0].text.substr(messages[0].text.size() - 5), ".wav'");
        if (c.exporting) {
            EXPECT_EQ(messages[1].text, "Экспорт прерван, выгружено 0 записей.");
        }
        // The export is over, and its position is back to -1.
        EXPECT_EQ(g_nExportPos.load(), -1);
        EXPECT_EQ(g_nRecordBytes.load(), 0) << "the next request may start";
        EXPECT_TRUE(window.ShellOpened().empty());
        // Only directories may remain, so the temporary file was removed.
        for (const auto& e : fs::directory_iterator(dir.path)) {
            EXPECT_TRUE(fs::is_directory(e.path())) << "nothing left, not even a temporary file: " << e.path();
        }
    }
    // Restores the fixture's directory for teardown and later tests.
    SetEnvironmentValue("ORVEX_DIR", dir.path.string().c_str());
    ResetWorkDir();
}

TEST_F(RecordingTest, PieceBeyondTheBufferIsIgnored) {
    // No password: a WAV recording is stored as it comes; cut at the answer
    // of an unlisted length: collected in the buffer, not written as it comes.
    SetAudioSettings("", false, false, -1);
    RequestRecording(0);
    // With no password, playFromStart off and no listed length, the WAV is collected in the
    // buffer, so its 46 header bytes count toward kRecordBufferSize.
    const auto header = RecorderWavHeader(0);
    AppendRecordChunk(header.data(), 46);
    const std::vector<uint8_t> piece(65000, 0x55);
    while (g_nRecordBytes.load() + 65000 <= kRecordBufferSize) AppendRecordChunk(piece.data(), 65000);
    const int32_t before = g_nRecordBytes.load();
    // A piece that would pass kRecordBufferSize is ignored whole, not cut to fit.
    AppendRecordChunk(piece.data(), 65000);
    EXPECT_EQ(g_nRecordBytes.load(), before);
    // A piece ending exactly at the limit is taken.
    AppendRecordChunk(piece.data(), kRecordBufferSize - before);
    EXPECT_EQ(g_nRecordBytes.load(), kRecordBufferSize);
    // At the limit, even a single byte is ignored.
    AppendRecordChunk(piece.data(), 1);
    EXPECT_EQ(g_nRecordBytes.load(), kRecordBufferSize);
}

TEST_F(RecordingTest, RequestsOnTheUserThreadRaceFreeWithTheReceiveThread) {
    const auto plain = RandomBytes(3000, 7);
    std::atomic<bool> done{false};
    // The receiver feeds and finishes 30 rounds regardless of requests, while the main thread
    // makes requests at the same time. Pieces that arrive while a request stands are taken, so
    // g_nRecordBytes can rise.
    std::thread receiver([&] {
        for (int round = 0; round < 30; ++round) {
            Feed(plain, {7, 100, 1000});
            FinishRecording();
        }
        done = true;
    });
    int32_t seen = 0;
    while (!done.load()) {
        RequestRecording(0);
        seen = std::max(seen, g_nRecordBytes.load());
        std::this_thread::yield();
    }
    receiver.join();
    // No reading can exceed all the bytes sent, 30 × 3000.
    EXPECT_LE(seen, 3000 * 30);
}
