/*
 * Checks how received history lines become call records and how the history download walks its
 * date range day by day. A fake request link records the day code of every eight-byte history
 * request in g_sentDays and reports the link state from g_linkUp; HistoryDownloadTest installs it
 * and loads one wildcard rule before each test. WalkDays drives a download by answering each
 * captured request with an end-of-day message until no new request appears. Results are read back
 * through g_nCallCount, ReadCallRecord, the status text and the window's message boxes.
 */
#include <mutex>

#include "CallDataFixture.h"

using namespace calldata_test;

namespace {

// A recorder end that takes the day requests in place of the protocol client.
std::mutex g_sentLock;
std::vector<int32_t> g_sentDays;
// Tests clear this to make the client see a dropped connection.
std::atomic<bool> g_linkUp{true};

// Only an eight-byte message whose first word is the history request type counts; its second word,
// the day code, is kept under g_sentLock because Sent reads the same list. Every call returns
// nullptr.
const char* CaptureRequest(const void* data, int length) {
    const auto* m = static_cast<const uint8_t*>(data);
    if (length == 8 && ReadLE32(m) == MSG_HISTORY_REQUEST) {
        std::lock_guard<std::mutex> lock(g_sentLock);
        g_sentDays.push_back(static_cast<int32_t>(ReadLE32(m + 4)));
    }
    return nullptr;
}

bool LinkUp() { return g_linkUp.load(); }

class HistoryDownloadTest : public CallDataTest {
protected:
    void SetUp() override {
        CallDataTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_sentLock);
            g_sentDays.clear();
        }
        g_linkUp = true;
        SetHistoryRequestLink({CaptureRequest, LinkUp});
        Load({{1, 3, "*", "*"}});
    }

    static std::vector<int32_t> Sent() {
        std::lock_guard<std::mutex> lock(g_sentLock);
        return g_sentDays;
    }

    void SetRange(const char* from, const char* to) {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        CopyText(Settings.m_szDateFrom, from);
        CopyText(Settings.m_szDateTo, to);
    }

    // Starts a download and answers every request with an empty day until
    // the client asks for nothing more.
    std::vector<int32_t> WalkDays(const char* from, const char* to) {
        SetRange(from, to);
        StartHistoryDownload();
        size_t answered = 0;
        // Each pass answers one request; an end of day may send the next request at once, so the
        // loop ends only when an answer brings no new request.
        while (Sent().size() > answered) {
            ++answered;
            EndOfDay();
        }
        return Sent();
    }

    CallRecord Record(int index) {
        CallRecord r{};
        // A failed read is reported with its index and the cleared record is returned, so the test
        // goes on.
        EXPECT_TRUE(ReadCallRecord(index, r)) << index;
        return r;
    }
};

}  // namespace

TEST_F(HistoryDownloadTest, ParsesTheLineIntoTheRecord) {
    // Fields are separated by semicolons: date and time, direction mark, caller, callee, then the
    // five numbers.
    StoreLine(std::string("2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560") + '\0');
    ASSERT_EQ(g_nCallCount.load(), 1);
    CallRecord r = Record(0);
    EXPECT_STREQ(r.date, "2019-02-05");
    EXPECT_STREQ(r.time, "14:03:27");
    EXPECT_EQ(r.direction, 0);
    EXPECT_STREQ(r.caller, "555");
    EXPECT_STREQ(r.callee, "101-102");
    EXPECT_EQ(r.talkSeconds, 35);
    EXPECT_EQ(r.waitSeconds, 12);
    EXPECT_EQ(r.hangupCause, 16);
    EXPECT_EQ(r.recordCode, 77);
    EXPECT_EQ(r.recordLength, 560);

    // Numbers read as "%d" does: white space and a sign, up to the first non-digit.
    StoreLine("2019-02-05 14:03:27;TX;1;2; 7x;-3;+16;abc;12;ignored;fields");
    r = Record(1);
    EXPECT_EQ(r.direction, 1);
    EXPECT_EQ(r.talkSeconds, 7);
    EXPECT_EQ(r.waitSeconds, -3);
    EXPECT_EQ(r.hangupCause, 16);
    EXPECT_EQ(r.recordCode, 0) << "not a number: the field stays as the cleared record has it";
    EXPECT_EQ(r.recordLength, 12);
}

TEST_F(HistoryDownloadTest, DirectionMarks) {
    // Only marks beginning with upper-case RX, RX1 included, give direction 0; lower case, a lone
    // R and an empty mark all give 1.
    const std::pair<const char*, int> cases[] = {{"RX", 0}, {"RX1", 0}, {"TX", 1}, {"rx", 1}, {"R", 1}, {"", 1}};
    for (const auto& [mark, direction] : cases) {
        // Emptied for each case so the line just stored is record 0.
        ResetCallStore();
        StoreLine(std::string("2019-02-05 14:03:27;") + mark + ";1;2;3;4;5;6;7");
        EXPECT_EQ(Record(0).direction, direction) << mark;
    }
}

TEST_F(HistoryDownloadTest, LongAndShortLinesStayInsideTheirFields) {
    const std::string longNumber(40, '7');
    StoreLine("2019-02-05 14:03:27;RX;" + longNumber + ";" + longNumber + ";35;12;16;77;560");
    CallRecord r = Record(0);
    // A 40-digit number keeps only its first 31 characters in both number fields.
    EXPECT_EQ(std::string(r.caller), std::string(31, '7'));
    EXPECT_EQ(std::string(r.callee), std::string(31, '7'));
    EXPECT_EQ(r.talkSeconds, 35) << "the fields after a long one are still found";

    // A line with fewer fields keeps nothing of the previous call.
    StoreLine("2019-02-06 09:00:00;TX;444");
    r = Record(1);
    EXPECT_STREQ(r.date, "2019-02-06");
    EXPECT_STREQ(r.caller, "444");
    EXPECT_STREQ(r.callee, "");
    EXPECT_EQ(r.talkSeconds, 0);
    EXPECT_EQ(r.recordCode, 0);
    EXPECT_EQ(r.recordLength, 0);
    EXPECT_EQ(r.listRow, -1);

    // Lines cut anywhere, without a terminator, are read only up to the frame's end.
    StoreLine("2019-02");
    EXPECT_STREQ(Record(2).date, "2019-02");
    EXPECT_STREQ(Record(2).time, "");
    StoreLine("2019-02-07 10:1");
    EXPECT_STREQ(Record(3).time, "10:1");
    StoreLine("");
    EXPECT_STREQ(Record(4).date, "");

    // A message too short to hold the flag is ignored.
    uint8_t typeOnly[4];
    WriteLE32(typeOnly, MSG_HISTORY_LINE);
    StoreHistoryLine(typeOnly, sizeof typeOnly);
    EXPECT_EQ(g_nCallCount.load(), 5);
}

TEST_F(HistoryDownloadTest, OnlyPermittedCallsAreKept) {
    // With the second rule the first line is dropped while the next two are kept, so record 0 is
    // the line with record code 78.
    Load({{1, 3, "*", "*"}, {0, 2, "102", "*"}});
    StoreLine("2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560");
    EXPECT_EQ(g_nCallCount.load(), 0);
    StoreLine("2019-02-05 14:04:00;RX;555;101-103;1;1;16;78;10");
    ASSERT_EQ(g_nCallCount.load(), 1);
    EXPECT_EQ(Record(0).recordCode, 78);
    StoreLine("2019-02-05 14:05:00;TX;102;555;1;1;16;79;10");
    EXPECT_EQ(g_nCallCount.load(), 2);
}

TEST_F(HistoryDownloadTest, DayWalks) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<int32_t> days;
    };
    // Day codes are the year's last two digits, month and day in decimal: 2019-02-05 gives 190205.
    // The walk gives every month 31 days, so 2019-02-29 to 2019-02-31 are requested too.
    const Case cases[] = {
        {"2019-02-05", "2019-02-05", {190205}},
        {"2019-02-27", "2019-03-02", {190227, 190228, 190229, 190230, 190231, 190301, 190302}},
        {"2019-12-30", "2019-12-01", {191230, 191231, 200101}},
        {"2020-03-01", "2019-12-31", {200301}},
    };
    for (const auto& c : cases) {
        {
            // Captured days and the pending flag are cleared for each case so each walk is judged
            // alone.
            std::lock_guard<std::mutex> lock(g_sentLock);
            g_sentDays.clear();
        }
        g_bRefreshPending = false;
        EXPECT_EQ(WalkDays(c.from, c.to), c.days) << c.from << " to " << c.to;
        EXPECT_TRUE(g_bRefreshPending.load()) << "the finished download asks for the list";
    }
    // The status shows the last day requested in the last case, 200301, as 01.03.2020.
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "Загрука даты 01.03.2020 ...");
}

TEST_F(HistoryDownloadTest, StepLimitEndsALongRange) {
    auto days = WalkDays("2000-01-01", "2099-12-31");
    // With 31-day months a year is 372 steps: 9151 = 24 * 372 + 223 and 223 = 7 * 31 + 6, taking
    // 2000-01-01 (code 101) to 2024-08-07.
    ASSERT_EQ(days.size(), 9152u) << "the start day and 9151 advances";
    EXPECT_EQ(days.front(), 101);
    // 9151 advances of 31-day months: 24 years, 7 months and 6 days on.
    EXPECT_EQ(days.back(), DayCode(2024, 8, 7));
    EXPECT_TRUE(g_bRefreshPending.load());
}

TEST_F(HistoryDownloadTest, StartEmptiesTheStoreAndStallsWithoutConnection) {
    StoreLine("2019-02-05 14:03:27;RX;555;101;35;12;16;77;560");
    g_linkUp = false;
    win.SetText(IDC_TOTALS, "before");
    SetRange("2019-02-05", "2019-02-06");
    // Starting empties the store even when the link is down, but then sends no request, sets no
    // status and asks for no refresh.
    StartHistoryDownload();
    EXPECT_EQ(g_nCallCount.load(), 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "before") << "not connected: no status either";
    EXPECT_FALSE(g_bRefreshPending.load());
}

TEST_F(HistoryDownloadTest, OverflowAtTheCapEmptiesTheStoreAtTheEndOfTheDay) {
    SetRange("2019-02-05", "2019-02-06");
    StartHistoryDownload();
    auto line = HistoryLine("2019-02-05 14:03:27;RX;555;101;35;12;16;77;560");
    // One short of the cap, then a line that exactly fills the store, then one more that is
    // dropped without a message.
    for (int i = 0; i < kCallStoreSize - 1; ++i) StoreHistoryLine(line.data(), static_cast<int>(line.size()));
    ASSERT_EQ(g_nCallCount.load(), kCallStoreSize - 1);
    StoreLine("2019-02-05 23:59:59;RX;555;101;1;1;16;500000;1");
    ASSERT_EQ(g_nCallCount.load(), kCallStoreSize);
    EXPECT_EQ(Record(kCallStoreSize - 1).recordCode, 500000);
    StoreLine("2019-02-05 23:59:59;RX;555;101;1;1;16;500001;1");
    EXPECT_EQ(g_nCallCount.load(), kCallStoreSize) << "a full store ignores further lines";
    EXPECT_TRUE(win.Messages().empty());

    // The overflow shows only at the end of the day: the store is emptied, a refresh is asked for,
    // one message box appears and 2019-02-06 is never requested.
    EndOfDay();
    EXPECT_EQ(g_nCallCount.load(), 0);
    EXPECT_TRUE(g_bRefreshPending.load());
    EXPECT_EQ(MessageTexts(),
              (std::vector<std::string>{"Не удалось загрузить вызовы, сократите интевал дат и повторите попытку"}));
    EXPECT_EQ(Sent(), (std::vector<int32_t>{190205})) << "the download ends there";
}

TEST_F(HistoryDownloadTest, DisconnectMidDownloadEmptiesTheStore) {
    SetRange("2019-02-05", "2019-02-07");
    StartHistoryDownload();
    StoreLine("2019-02-05 10:00:00;RX;555;101;35;12;16;77;560");
    EndOfDay();
    StoreLine("2019-02-06 10:00:00;RX;555;101;35;12;16;78;560");
    ASSERT_EQ(g_nCallCount.load(), 2);

    // What the connection's loss does to this subsystem.
    g_linkUp = false;
    // The test does by hand what losing the connection does here: empty the call store and rules
    // and ask for a refresh.
    ResetCallStore();
    ResetRules();
    g_bRefreshPending = true;
    EndOfDay();  // a late end of day requests nothing
    EXPECT_EQ(Sent(), (std::vector<int32_t>{190205, 190206}));
    EXPECT_EQ(g_nCallCount.load(), 0);

    // The next tick rebuilds an empty list.
    BuildHistoryList();
    EXPECT_EQ(win.GetRowCount(IDC_HISTORY_LIST), 0);

    // A new download after reconnecting starts afresh from the first day.
    g_linkUp = true;
    Load({{1, 3, "*", "*"}});
    StartHistoryDownload();
    // Restarts from 2019-02-05 although the earlier download had reached 2019-02-06.
    EXPECT_EQ(Sent().back(), 190205);
}
