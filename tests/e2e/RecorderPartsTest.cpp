// The recorder's own parts: A-law compression, the signal, accounts, the
// history file and the generated history, the simulated switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "Accounts.h"
#include "Alaw.h"
#include "History.h"
#include "Signal.h"
#include "Switch.h"
#include "audio/LivePlayback.h"
#include "protocol/Messages.h"

namespace {

// Power of one frequency in a block of samples (Goertzel).
double TonePower(const std::vector<int>& x, double hz) {
    // Goertzel recurrence with w = 2π·hz/kFramesPerSecond and c = 2cos w: each sample sets s0 = v
    // + c·s1 − s2, and after the last sample the power is s1² + s2² − c·s1·s2.
    const double w = 2.0 * std::numbers::pi * hz / kFramesPerSecond;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// What a listener gets of a channel: the A-law bytes expanded by the client.
std::vector<int> Heard(const SignalSpec& spec, uint32_t firstFrame, uint32_t frames, int channel) {
    // Samples are interleaved two bytes per frame, left at even offsets and right at odd ones, so
    // frame 10 of channel 1 is byte 21. Rendering starts at byte firstFrame × 2.
    std::vector<uint8_t> alaw(frames * 2);
    RenderAlaw(spec, firstFrame * 2, alaw.data(), alaw.size());
    std::vector<int> out;
    for (uint32_t f = 0; f < frames; ++f) out.push_back(AlawToLinear(alaw[f * 2 + static_cast<uint32_t>(channel)]));
    return out;
}

}  // namespace

TEST(Alaw, CompressionInvertsTheClientsExpansionForEveryCode) {
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(LinearToAlaw(AlawToLinear(code)), code) << "code " << code;
}

TEST(Alaw, EverySampleLandsInItsOwnStep) {
    // The reconstruction value is the middle of the step that holds the sample.
    for (int s = -32768; s <= 32767; ++s) {
        const int m = s < 0 ? -s : s;
        // Magnitudes below 512 share a step of 16, and above that the step doubles per octave. For
        // m = 1000, floor(log2) is 9 and the step is 32; for m = 32767 it is 14 and the step is
        // 1024.
        const int step = m < 512 ? 16 : 16 << (static_cast<int>(std::log2(m)) - 8);
        const int back = AlawToLinear(LinearToAlaw(s));
        // The client expands the first positive step (0..15) to 0, not 8.
        const int bound = s > 0 && s < 16 ? 15 : step / 2;
        ASSERT_LE(std::abs(back - s), bound) << "sample " << s;
        // A nonzero result keeps the sign of a nonzero sample.
        ASSERT_TRUE(s == 0 || back == 0 || (back < 0) == (s < 0)) << "sample " << s;
    }
}

TEST(Signal, EachSideSpeaksAtItsOwnPitchInTurnsAndTheOtherIsSilent) {
    // The second argument is 0, so the turns begin at frame 0, as the windows below assume.
    const SignalSpec spec = SignalForId(1, 0);
    ASSERT_EQ(spec.leftHz, 440);
    ASSERT_EQ(spec.rightHz, 660);
    // A 3-second turn: id 1 lets the right side speak first.
    for (int channel = 0; channel < 2; ++channel) {
        const uint32_t turnStart = channel == 1 ? 0 : 3 * kFramesPerSecond;
        const std::vector<int> speaking = Heard(spec, turnStart, 3 * kFramesPerSecond, channel);
        const std::vector<int> silent = Heard(spec, turnStart, 3 * kFramesPerSecond, 1 - channel);
        const double own = TonePower(speaking, channel == 0 ? 440 : 660);
        const double other = TonePower(speaking, channel == 0 ? 660 : 440);
        // The speaker's own pitch must carry over 100 times the power of the other side's pitch in
        // the same three seconds.
        EXPECT_GT(own, 100 * other) << "channel " << channel;
        // The silent side must expand to exact zeros, not just to low noise.
        for (int v : silent) ASSERT_EQ(v, 0) << "channel " << 1 - channel;
    }
    EXPECT_NE(SignalForId(2, 0).leftHz, spec.leftHz);
}

TEST(Signal, RingbackIsOneSecondOnFourOffOnTheCallerSideUntilTheAnswer) {
    // The answer comes at 12 s. With one second of ring and four of pause from frame 0, ring
    // sounds at 0–1, 5–6 and 10–11 s, so 5–6 s is on and 6–10 s is silent. The +1 keeps the
    // comparison meaningful when the 440 Hz power is zero.
    const SignalSpec spec = SignalForId(3, 12 * kFramesPerSecond);
    const std::vector<int> on = Heard(spec, 5 * kFramesPerSecond, kFramesPerSecond, 0);
    EXPECT_GT(TonePower(on, kRingbackHz), 1000 * (TonePower(on, 440) + 1));
    for (int v : Heard(spec, 6 * kFramesPerSecond, 4 * kFramesPerSecond, 0)) ASSERT_EQ(v, 0);
    for (int v : Heard(spec, 0, 12 * kFramesPerSecond, 1)) ASSERT_EQ(v, 0);
    // After the answer the conversation starts.
    std::vector<int> talk = Heard(spec, 12 * kFramesPerSecond, 6 * kFramesPerSecond, 0);
    std::vector<int> right = Heard(spec, 12 * kFramesPerSecond, 6 * kFramesPerSecond, 1);
    // The two channels are joined because each speaks only in turns, so together they hold both
    // pitches over the whole six seconds.
    talk.insert(talk.end(), right.begin(), right.end());
    EXPECT_GT(TonePower(talk, SignalForId(3, 0).leftHz) + TonePower(talk, SignalForId(3, 0).rightHz),
              100 * (TonePower(talk, kRingbackHz) + 1));
}

TEST(Accounts, ParsesAccountsRulesWordsNumbersAndEmptyPatterns) {
    std::vector<Account> accounts;
    std::string error;
    // The input mixes a CRLF line ending, a comment line, a trailing comment, a blank line, the
    // quoted empty pattern, and a numeric result and kind.
    ASSERT_TRUE(ParseAccounts("# test\r\n"
                              "account vizit vizit\n"
                              "rule allow both * *   # everything\n"
                              "rule deny in 102 \"\"\n"
                              "\n"
                              "account boss 1234\n"
                              "rule 7 1 1?? ?5*\n"
                              "rule 0 9 * *\n",
                              accounts, error))
        << error;
    ASSERT_EQ(accounts.size(), 2u);
    ASSERT_EQ(accounts[0].rules.size(), 2u);
    // allow maps to 1 and deny to 0; both maps to kind 3 and in to 2, and numbers are kept as
    // written.
    EXPECT_EQ(accounts[0].rules[0].result, 1);
    EXPECT_EQ(accounts[0].rules[0].kind, 3);
    EXPECT_STREQ(accounts[0].rules[0].ownPattern, "*");
    EXPECT_EQ(accounts[0].rules[1].result, 0);
    EXPECT_EQ(accounts[0].rules[1].kind, 2);
    EXPECT_STREQ(accounts[0].rules[1].ownPattern, "102");
    EXPECT_STREQ(accounts[0].rules[1].peerPattern, "");
    EXPECT_EQ(accounts[1].rules[0].result, 7);
    EXPECT_EQ(accounts[1].rules[0].kind, 1);
    EXPECT_STREQ(accounts[1].rules[0].peerPattern, "?5*");
    EXPECT_EQ(accounts[1].rules[1].kind, 9);  // sent as it is; inert at the client

    // The lookup compares name and password exactly, case included, and returns a pointer into the
    // vector.
    EXPECT_EQ(FindAccount(accounts, "boss", "1234"), &accounts[1]);
    EXPECT_EQ(FindAccount(accounts, "boss", "123"), nullptr);
    EXPECT_EQ(FindAccount(accounts, "Boss", "1234"), nullptr);
}

TEST(Accounts, RejectsMistakesWithTheLineNumber) {
    const std::string longWord(32, 'x');
    struct Case { std::string text; std::string error; };
    const Case cases[] = {
        {"rule allow both * *\n", "line 1: a rule must follow its account"},
        {"account a b\nrule allow sideways * *\n", "line 2: kind is out, in, both or a number"},
        {"account a b\nrule 256 both * *\n", "line 2: result is allow, deny or 0..255"},
        {"account a b\nrule allow both * " + longWord + "\n", "line 2: a pattern holds at most 31 characters"},
        {"account a b\nrule allow both *\n", "line 2: expected: rule RESULT KIND OWN PEER"},
        {"account " + longWord + " b\n", "line 1: name and password hold at most 31 characters"},
        {"account a b\naccount a c\n", "line 2: account a is defined twice"},
        {"acount a b\n", "line 1: unknown keyword 'acount'"},
        {"# nothing\n", "no account defined"},
    };
    // Each failing text leaves the vector empty, even when earlier lines were valid, and the error
    // names the line of the first mistake.
    for (const Case& c : cases) {
        std::vector<Account> accounts;
        std::string error;
        EXPECT_FALSE(ParseAccounts(c.text, accounts, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(accounts.empty());
    }
    std::string many = "account a b\n";
    for (int i = 0; i <= kMaxRulesPerAccount; ++i) many += "rule allow both * *\n";
    std::vector<Account> accounts;
    std::string error;
    EXPECT_FALSE(ParseAccounts(many, accounts, error));
    EXPECT_EQ(error, "line 912: more than 910 rules for one account");
}

TEST(Accounts, LoginBlockIsDescrambledAndFieldsWithoutNulAreCut) {
    // Four type bytes come first, then a 32-byte name field and a 32-byte password field.
    uint8_t m[68] = {};
    WriteLE32(m, MSG_LOGIN);
    std::memcpy(m + 4, "vizit", 6);
    std::memset(m + 36, 'p', 32);  // no NUL in the password field
    for (int i = 0; i < 64; ++i) m[4 + i] ^= LoginKeyByte(i);
    // These values match the harness formula ((i+2)(i+1)+100) mod 256: 2·1+100 = 102 at i = 0 and
    // 7·6+100 = 142 at i = 5.
    EXPECT_EQ(LoginKeyByte(0), 102);
    EXPECT_EQ(LoginKeyByte(5), 142);
    char name[32];
    char password[32];
    ASSERT_TRUE(ReadLogin(m, sizeof m, name, password));
    EXPECT_STREQ(name, "vizit");
    EXPECT_EQ(std::string(password), std::string(31, 'p'));
    // One byte short of 68 fails and leaves the name empty.
    EXPECT_FALSE(ReadLogin(m, 67, name, password));
    EXPECT_STREQ(name, "");
}

TEST(HistoryFile, KeepsLinesAsWrittenInFileOrderPerDay) {
    History h;
    std::string error;
    // Day codes are YYMMDD and time codes HHMMSS, so 2019-02-05 14:03:27 gives 190205 and 140327.
    // The four-field line is accepted with record code 0, and the impossible date 2019-02-30 is
    // kept under 190230.
    ASSERT_TRUE(h.LoadCsv("# calls\r\n"
                          "2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560\r\n"
                          "2019-02-06 09:00:00;TX;201;5550123;10;3;16;78;208046\n"
                          "2019-02-05 08:00:00;rx;1;2\n"
                          "\n"
                          "2019-02-30 10:00:00;RX;3;4;0;5;19;77;80000\n",
                          error))
        << error;
    const auto& day = h.Day(190205);
    ASSERT_EQ(day.size(), 2u);
    // Calls stay in file order within a day, so 14:03:27 comes before 08:00:00, and the stored
    // line drops its CR.
    EXPECT_EQ(day[0]->line, "2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560");
    EXPECT_EQ(day[0]->direction, 0);
    EXPECT_EQ(day[0]->timeCode, 140327);
    EXPECT_EQ(day[0]->recordLength, 560);
    EXPECT_EQ(day[1]->line, "2019-02-05 08:00:00;rx;1;2");
    EXPECT_EQ(day[1]->direction, 1);  // only "RX" in capitals is incoming
    EXPECT_EQ(day[1]->recordCode, 0);
    EXPECT_EQ(h.Day(190230).size(), 1u);
    EXPECT_TRUE(h.Day(190207).empty());

    // Code 77 is on two days: the day and time asked for decide.
    EXPECT_EQ(h.FindRecording(190205, 140327, 77), day[0]);
    // Time 0 on 190230 still finds the 10:00:00 call, and the later day 191231 finds the code-78
    // call of 190206.
    EXPECT_EQ(h.FindRecording(190230, 0, 77), h.Day(190230)[0]);
    EXPECT_EQ(h.FindRecording(191231, 0, 78)->dayCode, 190206);
    // Code 0 matches nothing, even at 80000, the time of the call whose code is 0.
    EXPECT_EQ(h.FindRecording(190205, 80000, 0), nullptr);
    EXPECT_EQ(h.FindRecording(190205, 0, 79), nullptr);
}

TEST(HistoryFile, RejectsLinesItCannotServe) {
    struct Case { std::string line; const char* error; };
    // The trailing semicolon makes the x padding a field after the record length.
    const std::string stamp = "2019-02-05 14:03:27;RX;1;2;3;4;5;6;7;";
    const Case cases[] = {
        {"2019-2-05 14:03:27;RX;1;2;3;4;5;6;7", "line 2: expected YYYY-MM-DD HH:MM:SS at the start (year 2000 or later)"},
        {"2019-13-05 14:03:27;RX;1;2;3;4;5;6;7", "line 2: expected YYYY-MM-DD HH:MM:SS at the start (year 2000 or later)"},
        {"1999-12-31 14:03:27;RX;1;2;3;4;5;6;7", "line 2: expected YYYY-MM-DD HH:MM:SS at the start (year 2000 or later)"},
        {"2019-02-05 14:03:27;RX;1;2;x;4;5;6;7", "line 2: talk is not a number"},
        {"2019-02-05 14:03:27;RX;1;2;3;4;5;6;7z", "line 2: record length is not a number"},
        {"2019-02-05 14:03:27;RX;1;2;3;4;5;6;-7", "line 2: record length is negative"},
        // With the type and flag words, a message the client could not receive.
        {stamp + std::string(65527 - stamp.size(), 'x'), "line 2: too long for one message"},
    };
    for (const Case& c : cases) {
        History h;
        std::string error;
        EXPECT_FALSE(h.LoadCsv(std::string("2019-02-05 00:00:00;RX;1;2\n") + c.line + "\n", error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
        EXPECT_EQ(h.CallCount(), 0u);
    }
    History h;
    std::string error;
    // A line of 65526 characters, one less than the rejected case, loads.
    EXPECT_TRUE(h.LoadCsv(stamp + std::string(65526 - stamp.size(), 'x'), error)) << error;
}

TEST(DemoHistory, SameSeedSameCallsAndADayDoesNotDependOnTheRange) {
    History a, b, c, d;
    // The arguments give seed, end date and day count. The 59 days ending 2019-03-31 cover
    // February 1 to March 31 (28 + 31), and d covers the 20 days from February 19 to March 10.
    a.GenerateDemo(7, 2019, 3, 31, 59, RecordFormat::OddWav);
    b.GenerateDemo(7, 2019, 3, 31, 59, RecordFormat::OddWav);
    c.GenerateDemo(8, 2019, 3, 31, 59, RecordFormat::OddWav);
    d.GenerateDemo(7, 2019, 3, 10, 20, RecordFormat::OddWav);
    ASSERT_EQ(a.CallCount(), b.CallCount());
    auto lines = [](const History& h, int32_t day) {
        std::vector<std::string> out;
        for (const HistoryCall* call : h.Day(day)) out.push_back(call->line);
        return out;
    };
    for (int32_t day : {190201, 190228, 190331}) EXPECT_EQ(lines(a, day), lines(b, day));
    EXPECT_NE(lines(a, 190301), lines(c, 190301));
    // Day 190301 comes out the same from the 59-day and the 20-day range.
    EXPECT_EQ(lines(a, 190301), lines(d, 190301));
    EXPECT_TRUE(a.Day(190131).empty());
    EXPECT_TRUE(a.Day(190401).empty());
    // 2019 has no February 29.
    EXPECT_TRUE(a.Day(190229).empty());
}

TEST(DemoHistory, DaysLookLikeAnOfficeSwitch) {
    History h;
    h.GenerateDemo(1, 2019, 6, 30, 91, RecordFormat::OddWav);
    EXPECT_EQ(h.DayCount(), 91u);
    std::set<int32_t> codes;
    std::set<int> causes;
    int answered = 0, incoming = 0, total = 0, lists = 0;
    for (int64_t d = DaysFromCivil(2019, 4, 1); d <= DaysFromCivil(2019, 6, 30); ++d) {
        int y = 0, m = 0, day = 0;
        CivilFromDays(d, y, m, day);
        const auto& calls = h.Day(DayCode(y, m, day));
        const int n = static_cast<int>(calls.size());
        // Weekday counts Monday as 0, so values below 5 are Monday to Friday.
        const bool weekday = Weekday(d) < 5;
        EXPECT_TRUE(weekday ? n >= 180 && n <= 420 : n >= 15 && n <= 90) << y << "-" << m << "-" << day << ": " << n;
        char date[11];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, day);
        int32_t previous = -1;
        for (const HistoryCall* c : calls) {
            ++total;
            ASSERT_EQ(c->line.compare(0, 10, date), 0) << c->line;
            // Generated calls are in time order within a day, unlike calls loaded from a file.
            ASSERT_GE(c->timeCode, previous) << c->line;
            previous = c->timeCode;
            ASSERT_EQ(std::count(c->line.begin(), c->line.end(), ';'), 8) << c->line;
            ASSERT_TRUE(c->caller.size() >= 3 && c->caller.size() <= 11) << c->line;
            ASSERT_EQ(c->caller.find_first_not_of("0123456789"), std::string::npos) << c->line;
            ASSERT_EQ(c->callee.find_first_not_of("0123456789-"), std::string::npos) << c->line;
            ASSERT_LE(c->callee.size(), 31u);
            causes.insert(c->hangupCause);
            incoming += c->direction == 0;
            // A dash in the callee marks a list such as 103-104.
            lists += c->callee.find('-') != std::string::npos;
            if (c->talkSeconds > 0) {
                ++answered;
                ASSERT_NE(c->recordCode, 0) << c->line;
            }
            if (c->recordCode == 0) {
                ASSERT_EQ(c->recordLength, 0) << c->line;
                continue;
            }
            // Recording codes are unique across all 91 days, not only within one day.
            ASSERT_TRUE(codes.insert(c->recordCode).second) << "code used twice: " << c->line;
            // Odd codes carry a 46-byte header. The length is 16000 bytes per second of wait and
            // talk plus the header: 5 s of wait and 30 s of talk under an odd code give 35 × 16000
            // + 46 = 560046.
            const int header = (c->recordCode & 1) ? 46 : 0;
            ASSERT_EQ(c->recordLength, (c->waitSeconds + c->talkSeconds) * 16000 + header) << c->line;
            // Each recorded call is found again by its own day, time and code.
            ASSERT_EQ(h.FindRecording(c->dayCode, c->timeCode, c->recordCode), c);
        }
    }
    // Most calls are answered, both directions occur, hunt groups and the
    // usual causes show up.
    EXPECT_GT(answered, total * 70 / 100);
    // The bounds are 70–86 % answered and 45–65 % incoming (direction 0).
    EXPECT_LT(answered, total * 86 / 100);
    EXPECT_GT(incoming, total * 45 / 100);
    EXPECT_LT(incoming, total * 65 / 100);
    EXPECT_GT(lists, 0);
    // Each of causes 16, 17 and 19 must appear at least once.
    for (int cause : {16, 17, 19}) EXPECT_TRUE(causes.count(cause)) << cause;
}

TEST(Calendar, CivilDaysRoundTripAndWeekdays) {
    // The round trip covers every day from 1999-12-01 to 2030-12-31.
    for (int64_t d = DaysFromCivil(1999, 12, 1); d < DaysFromCivil(2031, 1, 1); ++d) {
        int y = 0, m = 0, day = 0;
        CivilFromDays(d, y, m, day);
        ASSERT_EQ(DaysFromCivil(y, m, day), d);
    }
    EXPECT_EQ(DaysFromCivil(2019, 3, 1) - DaysFromCivil(2019, 2, 28), 1);
    // 2019 is not a leap year and 2020 is, so the gap across the end of February is one day and
    // then two.
    EXPECT_EQ(DaysFromCivil(2020, 3, 1) - DaysFromCivil(2020, 2, 28), 2);
    EXPECT_EQ(Weekday(DaysFromCivil(2019, 2, 5)), 1);  // a Tuesday
    EXPECT_EQ(Weekday(DaysFromCivil(2024, 6, 2)), 6);  // a Sunday
}

TEST(LineSwitch, StaticCallsSitOnTheirPositions) {
    LineSwitch sw;
    sw.Start(SwitchMode::Static, 1, 8, 1000);
    EXPECT_EQ(sw.ActiveCount(), 3);
    const LineEntry e = sw.Entry(241);
    EXPECT_EQ(e.group, 3);
    EXPECT_EQ(e.subgroup, 1);
    EXPECT_EQ(e.channel, 17);
    EXPECT_EQ(e.active, 1);
    EXPECT_EQ(e.direction, 1);
    EXPECT_EQ(e.talking, 1);
    EXPECT_STREQ(e.caller, "102");
    EXPECT_STREQ(e.callee, "5550123");
    // Position 1279 holds a call that is not talking yet, to the list 103-104.
    EXPECT_EQ(sw.Entry(1279).talking, 0);
    EXPECT_STREQ(sw.Entry(1279).callee, "103-104");
    // Unused positions read as inactive with empty strings.
    const LineEntry idle = sw.Entry(0);
    EXPECT_EQ(idle.active, 0);
    EXPECT_STREQ(idle.caller, "");
    std::vector<int32_t> changed;
    // Advancing a static switch far ahead changes no position.
    sw.Advance(1000000, changed);
    EXPECT_TRUE(changed.empty());
    // From the start time of 1000 ms, offsets grow by 16 bytes per millisecond: 2001 × 16 = 32016.
    EXPECT_EQ(sw.CallAt(241)->StreamOffsetAt(1000 + 2001), 32016u);  // 2001 ms, a whole word
}

TEST(LineSwitch, SimulatedCallsRingGetAnsweredAndEndAndAreReported) {
    LineSwitch a, b;
    // With the same seed and start, the two switches must report identical changes at every step.
    a.Start(SwitchMode::Simulated, 5, 8, 0);
    b.Start(SwitchMode::Simulated, 5, 8, 0);
    EXPECT_GT(a.ActiveCount(), 0);  // already busy at the start
    int started = 0, answered = 0, ended = 0;
    std::vector<int32_t> changed, changedB;
    std::vector<LineEntry> before(kLineTableSize);
    // This snapshot of every position is compared byte by byte after each step, so any change
    // missing from changed fails the test.
    for (int32_t p = 0; p < kLineTableSize; ++p) before[static_cast<size_t>(p)] = a.Entry(p);
    // Thirty minutes in steps of 250 ms make 7201 steps, counting t = 0.
    for (int64_t t = 0; t <= 30 * 60000; t += 250) {
        changed.clear();
        changedB.clear();
        a.Advance(t, changed);
        b.Advance(t, changedB);
        ASSERT_EQ(changed, changedB);
        std::set<int32_t> reported(changed.begin(), changed.end());
        for (int32_t p = 0; p < kLineTableSize; ++p) {
            const LineEntry now = a.Entry(p);
            LineEntry& old = before[static_cast<size_t>(p)];
            const bool differs = std::memcmp(&now, &old, sizeof now) != 0;
            if (differs) {
                ASSERT_TRUE(reported.count(p)) << "unreported change at " << p;
            }
            // Idle to active counts as a start, active and silent to talking as an answer, and
            // active to idle as an end.
            if (!old.active && now.active) ++started;
            if (old.active && now.active && !old.talking && now.talking) ++answered;
            if (old.active && !now.active) ++ended;
            if (now.active) {
                // Active calls show a caller and a callee of at least three characters each.
                ASSERT_GT(std::strlen(now.caller), 2u);
                ASSERT_GT(std::strlen(now.callee), 2u);
            }
            old = now;
        }
        // Fewer than 80 calls are ever active at once.
        ASSERT_LT(a.ActiveCount(), 80);
    }
    // About 8 calls a minute for 30 minutes.
    EXPECT_GT(started, 150);
    EXPECT_LT(started, 350);
    // More than half of the started calls must be answered, and more than half must end, within
    // the 30 minutes.
    EXPECT_GT(answered, started / 2);
    EXPECT_GT(ended, started / 2);
}
