// orvex-recorder as a process, spoken to over loopback with raw sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Accounts.h"
#include "History.h"
#include "RecorderHarness.h"
#include "RecordingStream.h"
#include "Signal.h"
#include "Switch.h"
#include "audio/Keystream.h"
#include "protocol/Messages.h"

namespace {

// Both are milliseconds handed to the reads and log waits. Every check that something does not
// arrive costs the full kQuiet, so raising it slows each such test.
constexpr int kWait = 5000;   // for what must come
constexpr int kQuiet = 300;   // for what must not

// The same text is written to accounts.conf for the recorder and parsed in-process by the login
// test, so expected rules come from the parser rather than from hand-written bytes.
const char kConfig[] =
    "account vizit vizit\n"
    "rule allow in 1?? *\n"
    "rule deny both 102 *\n"
    "account boss secret\n"
    "rule 5 both * *\n";

// Code 10 is a raw recording (3 seconds), 11 a WAV one, 77 a WAV whose audio
// is not a whole number of words.
const char kCalls[] =
    "2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560\n"
    "2019-02-05 15:00:00;TX;201;5550123;2;1;16;10;48000\n"
    "2019-02-05 16:00:00;RX;5550124;202;2;1;16;11;48046\n"
    "2019-02-06 09:00:00;rx;1;2\n"
    "2019-02-30 10:00:00;RX;3;4;0;5;19;0;0\n";

// Uses the steady clock, so deadlines in the live tests are not disturbed by changes to the wall
// clock.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The head is three 32-bit words (day, time, code), then the text and a NUL. Day and time are
// packed decimals: 190205 is the day of the 2019-02-05 lines in kCalls, and 150000 is 15:00:00.
// Negative values would pass through the casts bit for bit.
Bytes RecordRequest(int32_t day, int32_t time, int32_t code, const std::string& text) {
    Bytes m = Message(MSG_RECORD_REQUEST, {static_cast<uint32_t>(day), static_cast<uint32_t>(time),
                                           static_cast<uint32_t>(code)});
    // Without the appended text and NUL, the message is only the 16-byte head, which the recorder
    // logs as record-request-short.
    m.insert(m.end(), text.begin(), text.end());
    m.push_back(0);
    return m;
}

// Skips the type word and the word at offset 4 that ReadDay reads as the end marker. The remainder
// is taken verbatim, so any extra byte the recorder sent would break the string comparisons.
std::string LineText(const Bytes& m) { return std::string(m.begin() + 8, m.end()); }

// Starts a recorder with the test's accounts and calls in its directory.
void StartWithFiles(RecorderProcess& recorder, std::vector<std::string> args) {
    // Both files go into the recorder's own directory. The caller's extra options stay ahead of
    // the fixed ones appended next.
    WriteTextFile(recorder.Dir() + "/accounts.conf", kConfig);
    WriteTextFile(recorder.Dir() + "/calls.csv", kCalls);
    // Turns the line table off and sets the echo interval to zero for every test that uses this
    // helper.
    args.insert(args.end(), {"--config", recorder.Dir() + "/accounts.conf", "--history", recorder.Dir() + "/calls.csv",
                             "--lines", "off", "--echo-interval", "0"});
    // A failed ASSERT here returns only from this helper, not from the test. The caller carries on
    // and then fails at its own Connect.
    ASSERT_TRUE(recorder.Start(args));
}

// The lines of a day up to its end message; false if the day did not end.
bool ReadDay(RawClient& client, std::vector<std::string>& lines) {
    // Cleared first, so a vector reused across calls holds only this day's lines.
    lines.clear();
    Bytes m;
    // ReadType fails on timeout or on a closed connection. Either way the function returns false
    // with the lines read so far kept; the drop-after-lines test relies on exactly that.
    while (client.ReadType(MSG_HISTORY_LINE, m, kWait)) {
        // A frame too short to hold the word at offset 4 counts as a failed day rather than being
        // read out of range.
        if (m.size() < 8) return false;
        // The end message's own text is not added to lines.
        if (WordAt(m, 4) == 0) return true;
        lines.push_back(LineText(m));
    }
    return false;
}

// Descrambles, in place, the words of an audio stream from offset on.
void Descramble(AudioKeystream& ks, uint8_t* data, size_t n, uint32_t offset) {
    // Only whole 4-byte words are processed; 1 to 3 trailing bytes stay as they are. Each word is
    // keyed by its absolute byte position: with offset 1600, the word at i=8 uses 1608.
    for (size_t i = 0; i + 4 <= n; i += 4)
        WriteLE32(data + i, ks.Descramble(ReadLE32(data + i), offset + static_cast<uint32_t>(i)));
}

}  // namespace

// One connection carries all six logins. Each must still get a MSG_RULES reply, so a refused login
// does not end the session.
TEST(RecorderLogin, AcceptedAccountsGetTheirRulesAndRefusedOnesNone) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {});
    std::vector<Account> accounts;
    std::string error;
    ASSERT_TRUE(ParseAccounts(kConfig, accounts, error));

    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    // A login frame cut to 40 bytes, shorter than a full login, must be treated like a refused
    // one.
    Bytes cut = LoginMessage("vizit", "vizit");
    cut.resize(40);
    // A null account means the login must be refused and answered with no rules.
    struct Case { Bytes login; const Account* account; };
    const Case cases[] = {
        {LoginMessage("vizit", "vizit"), &accounts[0]},
        {LoginMessage("boss", "secret"), &accounts[1]},
        {LoginMessage("boss", "vizit"), nullptr},
        {LoginMessage("nobody", ""), nullptr},
        {LoginMessage("", ""), nullptr},
        {cut, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(client.Send(c.login));
        Bytes rules;
        ASSERT_TRUE(client.ReadType(MSG_RULES, rules, kWait));
        // The reply is a 4-byte type word plus 72 bytes per rule. For example, boss has one rule,
        // giving 76 bytes; a refusal gives just the 4-byte type word.
        const size_t count = c.account ? c.account->rules.size() : 0;
        ASSERT_EQ(rules.size(), 4 + 72 * count);
        if (count) {
            // Compares byte for byte against the parsed Account rules, so the wire layout must
            // equal the in-memory rule layout.
            EXPECT_EQ(std::memcmp(rules.data() + 4, c.account->rules.data(), 72 * count), 0);
        }
    }
    // Stop returns the recorder's exit status, which must be zero after all those refusals.
    EXPECT_EQ(recorder.Stop(), 0);
}

// Covers a valid day, an impossible date (Feb 30), a day with no lines, and a line with too few
// fields. Each is served exactly as written in the CSV, followed by an end message.
TEST(RecorderHistory, EachDayIsItsLinesAsWrittenThenTheEnd) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {});
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    // Asked for all at once; answered in order.
    const std::vector<std::pair<int32_t, std::vector<std::string>>> days = {
        {190205,
         {"2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560", "2019-02-05 15:00:00;TX;201;5550123;2;1;16;10;48000",
          "2019-02-05 16:00:00;RX;5550124;202;2;1;16;11;48046"}},
        {190230, {"2019-02-30 10:00:00;RX;3;4;0;5;19;0;0"}},
        {190231, {}},
        {190206, {"2019-02-06 09:00:00;rx;1;2"}},
    };
    // All four requests go out before any reply is read, so the check also proves that replies
    // keep request order.
    for (const auto& day : days) ASSERT_TRUE(client.Send(Message(MSG_HISTORY_REQUEST, {static_cast<uint32_t>(day.first)})));
    for (const auto& day : days) {
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadDay(client, lines)) << day.first;
        EXPECT_EQ(lines, day.second) << day.first;
    }
    Bytes m;
    // After the four end messages nothing else may arrive.
    EXPECT_FALSE(client.Read(m, kQuiet));
}

// The recorder and the test build the same demo history from the same seed and range. The lines of
// each requested day must therefore match exactly, including days outside the range.
TEST(RecorderHistory, DemoDaysAreTheGeneratedOnesAndTheBuiltInAccountHasEveryRight) {
    RecorderProcess recorder;
    ASSERT_TRUE(recorder.Start({"--demo", "--seed", "3", "--demo-end", "2019-03-31", "--demo-days", "31", "--lines",
                                "off", "--echo-interval", "0"}));
    History expected;
    // Mirrors the command line: seed 3, end 2019-03-31, 31 days. The format argument has no option
    // on the command line, so it must match whatever the recorder uses in demo mode.
    expected.GenerateDemo(3, 2019, 3, 31, 31, RecordFormat::OddWav);

    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    ASSERT_TRUE(client.Send(LoginMessage("vizit", "vizit")));
    Bytes rules;
    ASSERT_TRUE(client.ReadType(MSG_RULES, rules, kWait));
    // The built-in account has a single 72-byte rule.
    ASSERT_EQ(rules.size(), 4u + 72u);
    // Checks fixed offsets in the frame: a byte at 4, a word at 8, and two NUL-terminated strings
    // at 12 and 44, 32 bytes apart.
    EXPECT_EQ(rules[4], 1);
    EXPECT_EQ(WordAt(rules, 8), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(rules.data() + 12), "*");
    EXPECT_STREQ(reinterpret_cast<const char*>(rules.data() + 44), "*");

    // The list mixes days inside the demo range, the impossible 190229, and days before and after
    // the range. Expected lines come from expected.Day, with no assumption that any of them is
    // empty.
    for (int32_t day : {190311, 190316, 190229, 190228, 190401}) {
        ASSERT_TRUE(client.Send(Message(MSG_HISTORY_REQUEST, {static_cast<uint32_t>(day)})));
        std::vector<std::string> lines, want;
        ASSERT_TRUE(ReadDay(client, lines)) << day;
        for (const HistoryCall* c : expected.Day(day)) want.push_back(c->line);
        EXPECT_EQ(lines, want) << day;
    }
    // Keeps the comparison from passing trivially on empty days.
    EXPECT_GT(expected.Day(190311).size(), 100u);
}

// An odd code is treated as WAV by the test. An empty password means no --audio-password option is
// given.
struct RecordingCase {
    int32_t code;
    const char* password;
};

class RecorderRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecorderRecording, PiecesWaitForTheirAcknowledgementAndRebuildTheRecording) {
    const RecordingCase c = GetParam();
    // Only holds for the codes 10 and 11 used here.
    const bool wav = c.code % 2 != 0;
    // These are the byte counts in the last field of the CSV lines for codes 10 and 11.
    const uint32_t total = wav ? 48046 : 48000;
    RecorderProcess recorder;
    std::vector<std::string> args = {"--piece-bytes", "4000"};
    // The first character of the password decides whether the option is passed; "" passes none.
    if (*c.password) args.insert(args.end(), {"--audio-password", c.password});
    StartWithFiles(recorder, args);
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    // Day, time and text match the CSV line of each code, so the recorder must log no mismatch
    // (checked at the end).
    ASSERT_TRUE(client.Send(wav ? RecordRequest(190205, 160000, 11, "inc-202-5550124-2019_02_05-16_00_00")
                                : RecordRequest(190205, 150000, 10, "out-201-5550123-2019_02_05-15_00_00")));

    Bytes recording, m;
    std::vector<size_t> pieces;
    for (;;) {
        ASSERT_TRUE(client.ReadType(MSG_RECORD_CHUNK, m, kWait));
        ASSERT_GE(m.size(), 8u);
        // A chunk whose word at offset 4 is zero ends the download and carries no audio.
        if (WordAt(m, 4) == 0) break;
        pieces.push_back(m.size() - 8);
        recording.insert(recording.end(), m.begin() + 8, m.end());
        // Only after the first piece does the test wait kQuiet for an unacknowledged piece; doing
        // it after every piece would add 11 more waits.
        if (pieces.size() == 1) {
            // Nothing more until the acknowledgement.
            Bytes early;
            EXPECT_FALSE(client.ReadType(MSG_RECORD_CHUNK, early, kQuiet));
        }
        ASSERT_TRUE(client.Send(Message(MSG_RECORD_ACK)));
    }
    ASSERT_EQ(recording.size(), total);
    // Worked numbers: a WAV download is one 4046-byte piece plus 11 of 4000, giving 48046 bytes. A
    // raw one is 12 × 4000 = 48000 bytes.
    EXPECT_EQ(pieces.front(), wav ? 4046u : 4000u);
    EXPECT_EQ(pieces.size(), 12u);

    const size_t head = wav ? kWavHeaderBytes : 0;
    if (wav) {
        uint8_t header[kWavHeaderBytes];
        // The header must equal the one WriteAlawWavHeader builds for the audio size. The spot
        // checks cover the RIFF tag, the RIFF size (total − 8), the format byte at 20, and the
        // data size at 42.
        WriteAlawWavHeader(header, total - kWavHeaderBytes);
        EXPECT_EQ(std::memcmp(recording.data(), header, kWavHeaderBytes), 0);
        EXPECT_EQ(std::memcmp(recording.data(), "RIFF", 4), 0);
        EXPECT_EQ(WordAt(recording, 4), total - 8);
        EXPECT_EQ(recording[20], 6);  // A-law
        EXPECT_EQ(WordAt(recording, 42), total - kWavHeaderBytes);
    }
    const size_t audioBytes = total - head;
    std::vector<uint8_t> plain(audioBytes);
    // The expected plain audio is the code's signal rendered as A-law from byte 0, filling exactly
    // the audio part.
    RenderAlaw(SignalForId(static_cast<uint32_t>(c.code), 1 * kFramesPerSecond), 0, plain.data(), plain.size());
    // Raw recordings are scrambled even without a password (keyed with ""); WAV audio only when a
    // password is set.
    const bool scrambled = !wav || *c.password;
    // The received audio must differ from the plain audio exactly when it is scrambled, and must
    // equal it once descrambled.
    EXPECT_EQ(std::memcmp(recording.data() + head, plain.data(), audioBytes) != 0, scrambled);
    if (scrambled) {
        AudioKeystream ks;
        // The keystream is keyed by the password and the recording's code. Descrambling starts at
        // offset 0 because the audio begins right after the header.
        ks.Derive(c.password, static_cast<uint32_t>(c.code));
        Descramble(ks, recording.data() + head, audioBytes, 0);
    }
    EXPECT_EQ(std::memcmp(recording.data() + head, plain.data(), audioBytes), 0);
    // The request matched the CSV, so no mismatch line may be logged.
    EXPECT_EQ(recorder.Log().find("record-request-mismatch"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(RawAndWav, RecorderRecording,
                         ::testing::Values(RecordingCase{10, ""}, RecordingCase{10, "1234"}, RecordingCase{11, ""},
                                           RecordingCase{11, "1234"}),
                         [](const ::testing::TestParamInfo<RecordingCase>& p) {
                             // Builds suffixes such as WavWithPassword. The four parameter sets
                             // give four distinct names, as gtest requires.
                             return std::string(p.param.code % 2 ? "Wav" : "Raw") +
                                    (*p.param.password ? "WithPassword" : "WithoutPassword");
                         });

TEST(RecorderRecordingRequests, UnknownCodesEndAtOnceAndOddRequestsAreLogged) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {});
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    Bytes m;
    // Codes 999 and 0 have no recording. The whole reply is a single end chunk of 8 bytes.
    for (int32_t code : {999, 0}) {
        ASSERT_TRUE(client.Send(RecordRequest(190205, 150000, code, "out-201-5550123-2019_02_05-15_00_00")));
        ASSERT_TRUE(client.ReadType(MSG_RECORD_CHUNK, m, kWait));
        EXPECT_EQ(m, Message(MSG_RECORD_CHUNK, {0})) << code;
    }
    // A head without its text is not answered.
    ASSERT_TRUE(client.Send(Message(MSG_RECORD_REQUEST, {190205, 150000, 10})));
    EXPECT_FALSE(client.Read(m, kQuiet));
    EXPECT_TRUE(recorder.WaitForLog("EV record-request-short 16", kWait));
    // The text a client builds wrongly is served anyway, and logged.
    ASSERT_TRUE(client.Send(RecordRequest(190205, 150000, 10, "inc-201-5550123-2019-02-05-15:00:00")));
    ASSERT_TRUE(client.ReadType(MSG_RECORD_CHUNK, m, kWait));
    // This download is left unacknowledged so that the next request has to abandon it.
    EXPECT_EQ(WordAt(m, 4), 1u);
    EXPECT_TRUE(recorder.WaitForLog("EV record-request-mismatch day=190205 time=150000 "
                                    "text=inc-201-5550123-2019-02-05-15:00:00 expected day=190205 time=150000 "
                                    "text=out-201-5550123-2019_02_05-15_00_00",
                                    kWait));
    // A new request abandons the one in progress.
    ASSERT_TRUE(client.Send(RecordRequest(190205, 140327, 77, "inc-101-102-555-2019_02_05-14_03_27")));
    std::vector<size_t> sizes;
    for (;;) {
        ASSERT_TRUE(client.ReadType(MSG_RECORD_CHUNK, m, kWait));
        if (WordAt(m, 4) == 0) break;
        sizes.push_back(m.size() - 8);
        ASSERT_TRUE(client.Send(Message(MSG_RECORD_ACK)));
    }
    // Exactly one 560-byte piece, then the end chunk.
    EXPECT_EQ(sizes, std::vector<size_t>{560});
    EXPECT_EQ(recorder.Stop(), 0);
}

TEST(RecorderRobustness, MisbehavingClientsAreLoggedIgnoredAndSurvived) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {});
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(recorder.Port()));
        // Each entry is framed by Send. The recorder has to log it and keep going, which the
        // history reply sent afterwards proves.
        const Bytes bad[] = {
            {},                                           // empty message
            {0x0A, 0x00},                                 // part of a type word
            Message(0xA88A0007, {1}),                     // outside the catalogue
            Message(MSG_LINES, {1}),                      // a recorder-only type
            {0x1A, 0x00, 0x8A, 0xA8, 0x05, 0xE7},         // history request cut short
            {0x06, 0x00, 0x8A, 0xA8},                     // listen without a position
            Message(MSG_LISTEN, {5000}),                  // no such position
            Message(MSG_RECORD_ACK),                      // nothing to acknowledge
        };
        for (const Bytes& m : bad) ASSERT_TRUE(client.Send(m));
        ASSERT_TRUE(client.Send(Message(MSG_HISTORY_REQUEST, {190206})));
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadDay(client, lines));
        EXPECT_EQ(lines.size(), 1u);
        // The log is read after the reply to the history request, which was sent after every bad
        // message.
        const std::string log = recorder.Log();
        for (const char* line : {"RX short 0 \n", "RX short 2 0A00\n", "RX 0xA88A0007 8 07008AA801000000\n",
                                 "EV ignored-type 0xA88A0007", "RX MSG_LINES 8 09008AA801000000\n",
                                 "RX MSG_HISTORY_REQUEST 6 1A008AA805E7\n", "EV history-request-short",
                                 "EV listen-short", "EV listen-bad-position 5000", "EV ack-unexpected"})
            EXPECT_NE(log.find(line), std::string::npos) << line;

        // The longest frame there is, then half a frame and away.
        std::vector<uint8_t> big(2 + 65535, 0xEE);
        // SendRaw skips framing. The two leading bytes 0xFF announce 65535 bytes, the most a
        // 16-bit length can carry.
        big[0] = 0xFF;
        big[1] = 0xFF;
        ASSERT_TRUE(client.SendRaw(big.data(), big.size()));
        // This frame announces more bytes than the four that follow. The client is then destroyed
        // at the closing brace, so the recorder sees the connection drop mid-frame.
        const uint8_t half[] = {100, 0, 0x0B, 0x00, 0x8A, 0xA8};
        ASSERT_TRUE(client.SendRaw(half, sizeof half));
        // The recorder logs only a prefix of the payload in hex, so only the start is matched.
        EXPECT_TRUE(recorder.WaitForLog("RX 0xEEEEEEEE 65535 EEEE", kWait));
    }
    // The disconnect must be logged and the recorder must accept a new client, which then logs in
    // normally.
    ASSERT_TRUE(recorder.WaitForLog("EV disconnect", kWait));
    RawClient next;
    ASSERT_TRUE(next.Connect(recorder.Port()));
    ASSERT_TRUE(next.Send(LoginMessage("boss", "secret")));
    Bytes rules;
    ASSERT_TRUE(next.ReadType(MSG_RULES, rules, kWait));
    EXPECT_EQ(rules.size(), 4u + 72u);
    EXPECT_EQ(recorder.Stop(), 0);
}

TEST(RecorderRobustness, ServesOneClientAtATimeAndGoesOnAfterADrop) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {"--piece-bytes", "4000"});
    RawClient first, second;
    ASSERT_TRUE(first.Connect(recorder.Port()));
    ASSERT_TRUE(first.Send(LoginMessage("vizit", "vizit")));
    Bytes m;
    ASSERT_TRUE(first.ReadType(MSG_RULES, m, kWait));
    // While the first client is connected, a second one is closed by the recorder at once and
    // logged.
    ASSERT_TRUE(second.Connect(recorder.Port()));
    EXPECT_TRUE(second.WaitClosed(kWait));
    EXPECT_TRUE(recorder.WaitForLog("EV refused-second-client", kWait));

    // The first client vanishes in the middle of a recording.
    ASSERT_TRUE(first.Send(RecordRequest(190205, 150000, 10, "out-201-5550123-2019_02_05-15_00_00")));
    ASSERT_TRUE(first.ReadType(MSG_RECORD_CHUNK, m, kWait));
    // The first client closes after one unacknowledged piece, so the download is cut off partway.
    first.Close();
    ASSERT_TRUE(recorder.WaitForLog("EV disconnect closed by the client", kWait));

    RawClient third;
    ASSERT_TRUE(third.Connect(recorder.Port()));
    ASSERT_TRUE(third.Send(LoginMessage("boss", "secret")));
    ASSERT_TRUE(third.ReadType(MSG_RULES, m, kWait));
    EXPECT_EQ(m.size(), 4u + 72u);
    // A stray acknowledgement from the new client must not resume the lost download; the quiet
    // read at the end confirms no chunk comes.
    ASSERT_TRUE(third.Send(Message(MSG_RECORD_ACK)));  // belongs to the lost download
    ASSERT_TRUE(third.Send(Message(MSG_HISTORY_REQUEST, {190206})));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadDay(third, lines));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(third.ReadType(MSG_RECORD_CHUNK, m, kQuiet));
    EXPECT_EQ(recorder.Stop(), 0);
}

// Day 190205 has three lines. The first connection is dropped after two of them, and only that
// first time.
TEST(RecorderFaults, DropsTheConnectionOnceAfterNHistoryLines) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {"--drop-after-lines", "2"});
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    ASSERT_TRUE(client.Send(Message(MSG_HISTORY_REQUEST, {190205})));
    std::vector<std::string> lines;
    // ReadDay fails once the socket closes, and keeps the two lines it got.
    EXPECT_FALSE(ReadDay(client, lines));
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_TRUE(client.WaitClosed(kWait));
    // Only once: the next connection gets the whole day.
    ASSERT_TRUE(client.Connect(recorder.Port()));
    ASSERT_TRUE(client.Send(Message(MSG_HISTORY_REQUEST, {190205})));
    EXPECT_TRUE(ReadDay(client, lines));
    EXPECT_EQ(lines.size(), 3u);
}

TEST(RecorderFaults, DropsTheConnectionOnceAfterNRecordingPieces) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {"--drop-after-pieces", "2", "--piece-bytes", "4000"});
    RawClient client;
    const Bytes request = RecordRequest(190205, 150000, 10, "out-201-5550123-2019_02_05-15_00_00");
    ASSERT_TRUE(client.Connect(recorder.Port()));
    ASSERT_TRUE(client.Send(request));
    Bytes m;
    int pieces = 0;
    while (client.ReadType(MSG_RECORD_CHUNK, m, kWait)) {
        ASSERT_EQ(WordAt(m, 4), 1u);
        ++pieces;
        // Not asserted: after the second piece the recorder may already have closed the socket.
        client.Send(Message(MSG_RECORD_ACK));
    }
    EXPECT_EQ(pieces, 2);
    // The loop ended because the connection closed, not because an end chunk came; the word check
    // above rules that out.
    EXPECT_TRUE(client.Closed());
    ASSERT_TRUE(client.Connect(recorder.Port()));
    ASSERT_TRUE(client.Send(request));
    pieces = 0;
    for (;;) {
        ASSERT_TRUE(client.ReadType(MSG_RECORD_CHUNK, m, kWait));
        if (WordAt(m, 4) == 0) break;
        ++pieces;
        ASSERT_TRUE(client.Send(Message(MSG_RECORD_ACK)));
    }
    // The second connection gets all 48000 bytes: 12 pieces of 4000.
    EXPECT_EQ(pieces, 12);
}

// With malformed output on, a refused login gets only the bare rules frame. The malformed series
// follows an accepted login, and only once per connection.
TEST(RecorderFaults, MalformedMessagesFollowAnAcceptedLoginOnly) {
    RecorderProcess recorder;
    StartWithFiles(recorder, {"--malformed", "all"});
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    Bytes m;
    ASSERT_TRUE(client.Send(LoginMessage("vizit", "wrong")));
    ASSERT_TRUE(client.Read(m, kWait));
    // A refusal is exactly the 4-byte rules type word.
    EXPECT_EQ(m, Message(MSG_RULES));
    EXPECT_FALSE(client.Read(m, kQuiet));

    ASSERT_TRUE(client.Send(LoginMessage("vizit", "vizit")));
    ASSERT_TRUE(client.Read(m, kWait));
    ASSERT_EQ(TypeOf(m), MSG_RULES);
    // (type or 0 when shorter than a type word, length, word at offset, its value)
    struct Expect { uint32_t type; size_t length; size_t at; uint32_t value; };
    // The malformed frames are expected in exactly this order. A type of 0 is a placeholder for
    // frames shorter than a type word.
    const Expect expected[] = {
        // too short for their heads
        {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 3, 0, 0},
        {MSG_LINES, 4, 0, MSG_LINES}, {MSG_LINES, 6, 0, MSG_LINES},
        {MSG_HISTORY_LINE, 4, 0, MSG_HISTORY_LINE}, {MSG_HISTORY_LINE, 6, 0, MSG_HISTORY_LINE},
        {MSG_RECORD_CHUNK, 4, 0, MSG_RECORD_CHUNK}, {MSG_RECORD_CHUNK, 6, 0, MSG_RECORD_CHUNK},
        {MSG_LIVE_AUDIO, 4, 0, MSG_LIVE_AUDIO}, {MSG_LIVE_AUDIO, 14, 0, MSG_LIVE_AUDIO},
        // types a client never receives
        {0xA88A0007, 8, 4, 1}, {0x12345678, 8, 4, 1}, {0xA88A00FF, 8, 4, 1}, {MSG_POLL, 8, 4, 1},
        {MSG_LISTEN, 8, 4, 1}, {MSG_LOGIN, 68, 4, 1}, {MSG_RECORD_REQUEST, 20, 4, 1}, {MSG_RECORD_ACK, 4, 0, MSG_RECORD_ACK},
        {MSG_HISTORY_REQUEST, 8, 4, 1},
        // entry counts beyond the frame
        {MSG_LINES, 96, 4, 2}, {MSG_LINES, 96, 4, 0xFFFFFFFF}, {MSG_LINES, 96, 4, 0x80000000}, {MSG_LINES, 8, 4, 744},
        // positions outside the table
        {MSG_LINES, 8 + 5 * 88, 4, 5},
        // audio byte counts beyond the frame or over 50000
        {MSG_LIVE_AUDIO, 116, 12, 60000}, {MSG_LIVE_AUDIO, 24, 12, 0xFFFFFFFF}, {MSG_LIVE_AUDIO, 36, 12, 40},
        {MSG_LIVE_AUDIO, 50020, 12, 50004},
    };
    for (const Expect& e : expected) {
        ASSERT_TRUE(client.Read(m, kWait));
        EXPECT_EQ(m.size(), e.length);
        // The type is compared only when the frame holds a type word.
        if (e.length >= 4) {
            EXPECT_EQ(TypeOf(m), e.type);
        }
        // The value is compared only when its word fits. For example, {MSG_LINES, 8, 4, 744}
        // claims 744 entries in a frame with room for none.
        if (e.length >= e.at + 4) {
            EXPECT_EQ(WordAt(m, e.at), e.value) << e.length;
        }
        // The frame with five 88-byte entries must place each one outside the table (group 0–19,
        // subgroup 0–1, channel 0–31), while still marking it active.
        if (e.length == 8 + 5 * 88) {
            for (size_t i = 0; i < 5; ++i) {
                LineEntry entry;
                std::memcpy(&entry, m.data() + 8 + 88 * i, sizeof entry);
                const bool inside = entry.group >= 0 && entry.group < 20 && entry.subgroup >= 0 && entry.subgroup < 2 &&
                                    entry.channel >= 0 && entry.channel < 32;
                EXPECT_FALSE(inside) << i;
                EXPECT_EQ(entry.active, 1);
            }
        }
    }
    EXPECT_FALSE(client.Read(m, kQuiet));
    // Once per connection.
    ASSERT_TRUE(client.Send(LoginMessage("vizit", "vizit")));
    ASSERT_TRUE(client.Read(m, kWait));
    EXPECT_EQ(TypeOf(m), MSG_RULES);
    EXPECT_FALSE(client.Read(m, kQuiet));
}

TEST(RecorderLive, FirstPollGetsEveryPositionThenOnlyChanges) {
    RecorderProcess recorder;
    ASSERT_TRUE(recorder.Start({"--lines", "static", "--echo-interval", "0"}));
    LineSwitch reference;
    // Started with the same static parameters as the recorder, so its entries are the expected
    // ones.
    reference.Start(SwitchMode::Static, 1, 8, 0);

    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    // Flag 1 must return the full table, flag 0 nothing, and flag 1 the full table again. The
    // static table never changes, so there is nothing to send for flag 0.
    for (uint32_t flag : {1u, 0u, 1u}) {
        ASSERT_TRUE(client.Send(Message(MSG_POLL, {flag})));
        Bytes m;
        if (flag == 0) {
            EXPECT_FALSE(client.ReadType(MSG_LINES, m, kQuiet));
            continue;
        }
        std::vector<LineEntry> entries;
        // The full table may span several MSG_LINES frames. Each has an 8-byte head with the entry
        // count at offset 4, then 88 bytes per entry.
        while (entries.size() < kLineTableSize) {
            ASSERT_TRUE(client.ReadType(MSG_LINES, m, kWait));
            const uint32_t count = WordAt(m, 4);
            ASSERT_EQ(m.size(), 8 + 88 * static_cast<size_t>(count));
            for (uint32_t i = 0; i < count; ++i) {
                LineEntry e;
                std::memcpy(&e, m.data() + 8 + 88 * i, sizeof e);
                entries.push_back(e);
            }
        }
        ASSERT_EQ(entries.size(), static_cast<size_t>(kLineTableSize));
        for (int32_t p = 0; p < kLineTableSize; ++p) {
            const LineEntry& e = entries[static_cast<size_t>(p)];
            const LineEntry want = reference.Entry(p);
            // Entries must arrive in position order, so the p-th entry maps back to position p.
            ASSERT_EQ(LinePosition(e.group, e.subgroup, e.channel), p);
            ASSERT_EQ(std::memcmp(&e, &want, sizeof e), 0) << "position " << p;
        }
    }
}

TEST(RecorderLive, SimulatedSwitchSendsItsChanges) {
    RecorderProcess recorder;
    ASSERT_TRUE(recorder.Start({"--lines", "sim", "--calls-per-minute", "600", "--echo-interval", "0"}));
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    ASSERT_TRUE(client.Send(Message(MSG_POLL, {1})));
    std::vector<LineEntry> table(kLineTableSize);
    Bytes m;
    // The first kLineTableSize entries received are the initial full table. Only entries after
    // that are counted as changes.
    size_t synced = 0;
    int started = 0, ended = 0;
    const int64_t deadline = NowMs() + 10000;
    // Runs until at least one call has started and one has ended, or 10 s pass. The 1 s reads let
    // the deadline be checked each second.
    while ((started == 0 || ended == 0) && NowMs() < deadline) {
        if (!client.ReadType(MSG_LINES, m, 1000)) continue;
        const uint32_t count = WordAt(m, 4);
        ASSERT_EQ(m.size(), 8 + 88 * static_cast<size_t>(count));
        for (uint32_t i = 0; i < count; ++i) {
            LineEntry e;
            std::memcpy(&e, m.data() + 8 + 88 * i, sizeof e);
            // The range check must come before LinePosition is used as an index into table.
            ASSERT_TRUE(e.group >= 0 && e.group < 20 && e.subgroup >= 0 && e.subgroup < 2 && e.channel >= 0 &&
                        e.channel < 32);
            LineEntry& old = table[static_cast<size_t>(LinePosition(e.group, e.subgroup, e.channel))];
            // After the initial table, every entry sent must differ from the stored one. Starts
            // and ends are counted from the active flag.
            if (synced >= kLineTableSize) {
                ASSERT_NE(std::memcmp(&old, &e, sizeof e), 0) << "a change that changes nothing";
                started += !old.active && e.active;
                ended += old.active && !e.active;
            }
            old = e;
        }
        synced += count;
    }
    EXPECT_GT(started, 0);
    EXPECT_GT(ended, 0);
}

class RecorderLiveAudio : public ::testing::TestWithParam<const char*> {};

TEST_P(RecorderLiveAudio, ListenedCallStreamsInRealTimeAndStopsWhenNoLongerAsked) {
    const std::string password = GetParam();
    RecorderProcess recorder;
    // 100 ms chunks at 16000 bytes a second give the 1600-byte count asserted below.
    std::vector<std::string> args = {"--lines", "static", "--echo-interval", "0", "--live-chunk-ms", "100"};
    if (!password.empty()) args.insert(args.end(), {"--audio-password", password});
    ASSERT_TRUE(recorder.Start(args));
    const LiveCall* call = nullptr;
    LineSwitch reference;
    reference.Start(SwitchMode::Static, 1, 8, 0);
    // The reference switch predicts which call sits at position 241 and what signal it plays.
    call = reference.CallAt(241);
    ASSERT_NE(call, nullptr);

    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    AudioKeystream ks;
    uint32_t expectedOffset = 0;
    size_t bytes = 0;
    int chunks = 0;
    const int64_t start = NowMs();
    int64_t lastListen = 0;
    Bytes m;
    while (NowMs() - start < 2500) {
        // MSG_LISTEN is repeated every 900 ms to keep the stream alive for 2.5 s.
        if (NowMs() - lastListen >= 900) {
            ASSERT_TRUE(client.Send(Message(MSG_LISTEN, {241})));
            lastListen = NowMs();
        }
        if (!client.ReadType(MSG_LIVE_AUDIO, m, 200)) continue;
        ASSERT_GE(m.size(), 16u);
        const uint32_t id = WordAt(m, 4), offset = WordAt(m, 8), count = WordAt(m, 12);
        ASSERT_EQ(count, 1600u);
        ASSERT_EQ(m.size(), 16u + count);
        // The chunk head carries the call's id only when a password is set; otherwise the id is
        // zero.
        ASSERT_EQ(id, password.empty() ? 0u : call->id);
        ASSERT_EQ(offset % 4, 0u);
        // The keystream is derived once, from the first chunk: keyed with id mod 1000000, then
        // advanced offset/4 words. Every later chunk must continue exactly where the last one
        // ended.
        if (chunks == 0 && !password.empty()) {
            ks.Derive(password.c_str(), id % 1000000);
            ks.Skip(offset / 4);
        } else if (chunks > 0) {
            ASSERT_EQ(offset, expectedOffset);
        }
        if (!password.empty()) Descramble(ks, m.data() + 16, count, offset);
        std::vector<uint8_t> want(count);
        // The expected audio is the call's signal rendered from the chunk's byte offset.
        RenderAlaw(call->Signal(), offset, want.data(), count);
        ASSERT_EQ(std::memcmp(m.data() + 16, want.data(), count), 0) << "chunk " << chunks;
        expectedOffset = offset + count;
        bytes += count;
        ++chunks;
    }
    EXPECT_GE(chunks, 5);
    // Never faster than real time (16000 bytes a second), whatever the load.
    EXPECT_LE(bytes, static_cast<size_t>((NowMs() - start) * 16 + 3200));

    // Without MSG_LISTEN the stream ends after about 2.5 seconds.
    int64_t lastChunk = NowMs();
    // Waits until 1.5 s pass with no chunk, but gives up 15 s after the start. Reaching that limit
    // means the stream never stopped.
    while (NowMs() - lastChunk < 1500 && NowMs() - start < 15000)
        if (client.ReadType(MSG_LIVE_AUDIO, m, 100)) lastChunk = NowMs();
    EXPECT_LT(NowMs() - start, 15000);
    EXPECT_TRUE(recorder.WaitForLog("EV listen-end 241", kWait));
}

INSTANTIATE_TEST_SUITE_P(Scrambling, RecorderLiveAudio, ::testing::Values("", "1234"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(*p.param ? "WithPassword" : "WithoutPassword");
                         });

TEST(RecorderLive, RingingLinesPlayTheRingbackAndIdleLinesNothing) {
    RecorderProcess recorder;
    ASSERT_TRUE(recorder.Start({"--lines", "static", "--echo-interval", "0", "--live-chunk-ms", "20"}));
    LineSwitch reference;
    reference.Start(SwitchMode::Static, 1, 8, 0);
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    Bytes m;
    // Position 0 must produce no audio.
    ASSERT_TRUE(client.Send(Message(MSG_LISTEN, {0})));
    EXPECT_FALSE(client.ReadType(MSG_LIVE_AUDIO, m, kQuiet));
    // A 20 ms chunk gives 320 bytes. They are compared against the reference call's signal at the
    // offset found in the chunk's head.
    ASSERT_TRUE(client.Send(Message(MSG_LISTEN, {1279})));
    ASSERT_TRUE(client.ReadType(MSG_LIVE_AUDIO, m, kWait));
    ASSERT_EQ(m.size(), 16u + 320u);
    std::vector<uint8_t> want(320);
    RenderAlaw(reference.CallAt(1279)->Signal(), WordAt(m, 8), want.data(), want.size());
    EXPECT_EQ(std::memcmp(m.data() + 16, want.data(), want.size()), 0);
}

TEST(RecorderEcho, AsksForEchoesAndLogsAMissingAnswer) {
    RecorderProcess recorder;
    // Read does not answer the echo, so the first one goes unanswered and must be logged. The next
    // is answered by hand.
    ASSERT_TRUE(recorder.Start({"--lines", "off", "--echo-interval", "1", "--echo-timeout", "1"}));
    RawClient client;
    ASSERT_TRUE(client.Connect(recorder.Port()));
    Bytes m;
    ASSERT_TRUE(client.Read(m, kWait));
    EXPECT_EQ(m, Message(MSG_ECHO));
    EXPECT_TRUE(recorder.WaitForLog("EV echo-unanswered", kWait));
    ASSERT_TRUE(client.Read(m, kWait));
    EXPECT_EQ(m, Message(MSG_ECHO));
    ASSERT_TRUE(client.Send(Message(MSG_ECHO)));
    EXPECT_TRUE(recorder.WaitForLog("RX MSG_ECHO 4 1C008AA8\n", kWait));
    // Answering every echo from now on (ReadType does): no further complaint.
    EXPECT_FALSE(client.ReadType(MSG_LINES, m, 2500));
    const std::string log = recorder.Log();
    // find and rfind are equal only if "EV echo-unanswered" occurs once, so no further echo was
    // missed.
    EXPECT_EQ(log.find("EV echo-unanswered"), log.rfind("EV echo-unanswered"));
}
