// The parts of orvex-cli that stand on their own: digests, dates, printable
// text and the manifest file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstring>
#include <filesystem>
#include <string>

#include "RecorderHarness.h"
#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "cli/Manifest.h"
#include "cli/Sha256.h"
#include "shared/Settings.h"

namespace fs = std::filesystem;

namespace {

// Each message goes through Update in pieces of 1, 63 and 997 bytes, and in one call, because a
// piece of size()+1 is longer than the message. The digest must come out the same whatever the
// split. Pieces of 63 bytes cross each 64-byte block at a different offset. The one-byte split is
// skipped for the million-byte message, where it would mean a million calls.
TEST(Sha256Test, KnownDigestsWhateverThePiecesFedIn) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the block of the last bytes.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{63}, size_t{997}, c.message.size() + 1}) {
            if (piece == 1 && c.message.size() > 1000) continue;
            Sha256 sha;
            for (size_t at = 0; at < c.message.size(); at += piece) {
                // std::min trims the last piece: 56 bytes in pieces of 63 make one call of 56. For
                // the empty message the loop never runs, so HexDigest is taken over no input at
                // all.
                sha.Update(c.message.data() + at, std::min(piece, c.message.size() - at));
            }
            EXPECT_EQ(sha.HexDigest(), c.digest) << c.message.size() << " bytes in pieces of " << piece;
        }
    }
}

// Traced cases: from 2024-03-01, "yesterday" is 2024-02-29 because 2024 is a leap year, and from
// 2023-03-01, "-1d" is 2023-02-28. "-366d" from 2024-03-01 lands on 2023-03-01 because the span
// holds 2024-02-29. The refused cases show that only the exact lowercase words, '-' followed by
// digits and 'd', and real calendar dates are accepted.
TEST(CliDateTest, RelativeDatesCountBackOverMonthsYearsAndLeapDays) {
    struct Case {
        CliDate today;
        const char* text;
        bool ok;
        CliDate date;
    };
    const Case cases[] = {
        {{2024, 3, 1}, "today", true, {2024, 3, 1}},
        {{2024, 3, 1}, "yesterday", true, {2024, 2, 29}},
        {{2023, 3, 1}, "-1d", true, {2023, 2, 28}},
        {{2025, 1, 1}, "yesterday", true, {2024, 12, 31}},
        {{2024, 3, 1}, "-0d", true, {2024, 3, 1}},
        {{2024, 3, 1}, "-366d", true, {2023, 3, 1}},
        {{2024, 3, 1}, "2024-02-29", true, {2024, 2, 29}},
        {{2024, 3, 1}, "2023-02-29", false, {}},
        {{2024, 3, 1}, "2024-04-31", false, {}},
        {{2024, 3, 1}, "-d", false, {}},
        {{2024, 3, 1}, "-1", false, {}},
        {{2024, 3, 1}, "1d", false, {}},
        {{2024, 3, 1}, "-+1d", false, {}},
        {{2024, 3, 1}, "- 1d", false, {}},
        {{2024, 3, 1}, "Today", false, {}},
        {{2024, 3, 1}, "tomorrow", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CliDate d;
        // An ASSERT here ends the whole test at the first wrong return value. For refused texts
        // the output date is never looked at.
        ASSERT_EQ(ParseCliDate(c.text, c.today, d), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(d.year, c.date.year);
        EXPECT_EQ(d.month, c.date.month);
        EXPECT_EQ(d.day, c.date.day);
    }
}

TEST(PrintableTest, ControlCharactersAndBrokenUtf8BecomeQuestionMarks) {
    const std::pair<std::string, std::string> cases[] = {
        {"4951234567", "4951234567"},
        {"\xD0\x98\xD0\xB2 \xE2\x82\xAC \xF0\x9F\x93\x9E", "\xD0\x98\xD0\xB2 \xE2\x82\xAC \xF0\x9F\x93\x9E"},
        {"\x1b[31mred", "?[31mred"},
        {"a\tb\r\nc", "a?b??c"},
        {"\x7f", "?"},
        {"\xC2\x9B" "2J", "?2J"},          // C1 CSI
        {"\x9B" "2J", "?2J"},              // a lone byte some terminals read as CSI
        {"\xC0\xAF", "??"},                // over-long '/'
        {"\xED\xA0\x80", "???"},           // a surrogate
        {"\xE2\x82", "??"},                // cut off
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Printable(in), out) << in;
}

// Each test gets a fresh temporary folder. The folder is removed through an error_code, so a
// failed removal cannot throw out of TearDown.
class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override { dir = MakeTempDir(); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// Only the date, code and caller vary. The time and callee are fixed, so manifest lookups in these
// tests hinge on date and code.
CallRecord Call(const char* date, int code, const char* caller) {
    CallRecord r{};
    CopyText(r.date, date);
    CopyText(r.time, "10:00:00");
    CopyText(r.caller, caller);
    CopyText(r.callee, "101");
    r.recordCode = code;
    return r;
}

TEST_F(ManifestTest, CallsListedAreFoundAgainByCodeAndDateAndACutLineIsDropped) {
    const std::string path = dir + "/m.csv";
    std::string error;
    {
        // The inner block ends this Manifest's lifetime before the file is edited by hand and
        // opened again.
        Manifest m;
        ASSERT_TRUE(m.Open(path, error)) << error;
        // A number that needs quoting and one with a line break.
        ASSERT_TRUE(m.Append("a, \"b\".wav", Call("2019-02-05", 77, "Ива,\"нов\""), 10, "00ff", error)) << error;
        ASSERT_TRUE(m.Append("c.wav", Call("2019-02-06", 77, "1\n2"), 10, "00ff", error)) << error;
    }
    // A run killed in the middle of its next line.
    WriteTextFile(path, ReadTextFile(path) + "d.wav,2019-02-07,10:0");
    Manifest again;
    ASSERT_TRUE(again.Open(path, error)) << error;
    // The lookups pass an empty caller and still match the lines written with other callers, so
    // Contains goes by date and code. Code 78 on a listed date is not found.
    EXPECT_TRUE(again.Contains(Call("2019-02-05", 77, "")));
    EXPECT_TRUE(again.Contains(Call("2019-02-06", 77, "")));
    EXPECT_FALSE(again.Contains(Call("2019-02-07", 77, "")));
    EXPECT_FALSE(again.Contains(Call("2019-02-05", 78, "")));
    const std::string text = ReadTextFile(path);
    const std::string headerLine = std::string(kManifestHeader) + kTextLineEnd;  // the system's line ends
    EXPECT_EQ(text.substr(0, headerLine.size()), headerLine);
    EXPECT_EQ(text.back(), '\n') << "the cut line is gone";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << "one line per call";
    // The file name holds a comma and quotes, so it must be written quoted with its inner quotes
    // doubled.
    EXPECT_NE(text.find("\"a, \"\"b\"\".wav\""), std::string::npos) << text;
}

// Each path must fail with a non-empty error: a CSV whose header differs, a directory, a file in a
// missing folder, and a FIFO (the NUL device on Windows). A FIFO opened for reading with no writer
// blocks, so this test would hang if Open waited on it.
TEST_F(ManifestTest, WhatIsNoManifestIsRefusedWithoutWaiting) {
    WriteTextFile(dir + "/other.csv", "name,size\nx,1\n");
    fs::create_directories(dir + "/adir");
    std::vector<std::string> paths = {dir + "/other.csv", dir + "/adir", dir + "/missing/m.csv"};
#ifdef _WIN32
    paths.push_back("NUL");  // a device opens like a file
#else
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    paths.push_back(dir + "/fifo");
#endif
    for (const std::string& path : paths) {
        Manifest m;
        std::string error;
        EXPECT_FALSE(m.Open(path, error)) << path;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
