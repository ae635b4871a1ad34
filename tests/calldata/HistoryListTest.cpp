/*
 * Tests how stored calls become rows of the history list: the number filter on its own, row texts,
 * totals, the 1000-row cap, the filter inputs, time parsing, the effect of the rules and a list
 * that refuses rows. HistoryListTest loads one wildcard rule and stores calls through Call, which
 * gives each a record code counting from 1, so Codes shows which calls became rows and in what
 * order. Build sets the filter in the window and Settings, clears the window's log and rebuilds
 * the list.
 */
#include <cstdio>

#include "CallDataFixture.h"

// The filter cases name only the inputs that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace calldata_test;

namespace {

struct FilterCase {
    const char* filter;
    const char* number;
    bool match;
};

// A leading bracket ties the filter to the number's start, a trailing one to its end, both to the
// whole number; without them it may match anywhere. Comparison is case-sensitive, and an empty
// bracket pair matches only the empty number.
const FilterCase kFilterCases[] = {
    {"234", "12345", true}, {"[234]", "12345", false}, {"[12345]", "12345", true},
    {"[123", "12345", true}, {"345]", "12345", true}, {"12]", "12345", false},
    {"345", "34", false},
    {"[", "12345", true}, {"[", "", true}, {"]", "12345", true},
    {"[]", "", true}, {"[]", "1", false},
    {"[123456", "12345", false},  // a prefix longer than the number
    {"012345]", "12345", false},  // a suffix longer than the number
    {"45", "12345", true},        // found at the last position
    {"[1]", "1", true}, {"]1[", "1]1[", true},  // brackets only count at the ends
    {"a", "A", false},
};

// A list that takes only the first `limit` rows.
class RefusingWindow : public CHeadlessWindow {
public:
    // 1 << 30 rows, more than any test inserts, until a test lowers it; only the history list
    // refuses.
    int limit = 1 << 30;
    int InsertRow(int id, int row, const char* firstCell) override {
        if (id == IDC_HISTORY_LIST && GetRowCount(id) >= limit) return -1;
        return CHeadlessWindow::InsertRow(id, row, firstCell);
    }
};

class HistoryListTest : public CallDataTest {
protected:
    void SetUp() override {
        CallDataTest::SetUp();
        Load({{1, 3, "*", "*"}});
    }

    // One stored call; recordCode numbers the calls in the order stored.
    void Call(const char* time, int direction, const char* caller, const char* callee, int talk, int wait = 0,
              int cause = 16, int length = 100) {
        char line[200];
        std::snprintf(line, sizeof line, "2019-02-05 %s;%s;%s;%s;%d;%d;%d;%d;%d", time, direction == 0 ? "RX" : "TX",
                      caller, callee, talk, wait, cause, ++stored, length);
        StoreLine(line);
    }

    void Build(const Filter& f) {
        ApplyFilterInputs(win, f);
        win.ClearLog();
        BuildHistoryList();
    }

    // The recordCode column of every row.
    std::vector<int> Codes() {
        std::vector<int> out;
        for (const auto& row : win.Get(IDC_HISTORY_LIST).rows) out.push_back(std::stoi(row.at(8)));
        return out;
    }

    int stored = 0;
};

}  // namespace

TEST(NumberFilterTest, MatchesTheTable) {
    for (const auto& c : kFilterCases) {
        EXPECT_EQ(MatchNumberFilter(c.filter, c.number), c.match) << "filter '" << c.filter << "' number '" << c.number << "'";
    }
}

TEST_F(HistoryListTest, RowTexts) {
    Call("10:00:00", 0, "555", "101-102", 0, 75, 16, 560);
    Call("10:00:01", 1, "101", "8800", 5, 0, 17);
    Call("10:00:02", 0, "555", "101", 59, 3, 3);
    Call("10:00:03", 0, "555", "101", 60, 0, -1);
    Call("10:00:04", 0, "555", "101", 125, 123);
    Build({});
    // Talk time 0 shows as ---, under a minute as two-digit seconds and from 60 on as minutes and
    // seconds (125 gives 2 min 05); a wait of 123 keeps three digits. Causes 16 and 17 get words,
    // any other appears as its number in angle brackets.
    const std::vector<std::vector<std::string>> expected = {
        {"2019-02-05", "10:00:00", "вх.", "555", "101-102", "---", "75 сек", "нормал", "1", "560"},
        {"2019-02-05", "10:00:01", "ис.", "101", "8800", "05 сек", "00 сек", "занято", "2", "100"},
        {"2019-02-05", "10:00:02", "вх.", "555", "101", "59 сек", "03 сек", "<3>", "3", "100"},
        {"2019-02-05", "10:00:03", "вх.", "555", "101", "1 мин 00 сек", "00 сек", "<-1>", "4", "100"},
        {"2019-02-05", "10:00:04", "вх.", "555", "101", "2 мин 05 сек", "123 сек", "нормал", "5", "100"},
    };
    EXPECT_EQ(win.Get(IDC_HISTORY_LIST).rows, expected);
    for (int i = 0; i < 5; ++i) {
        CallRecord r{};
        ASSERT_TRUE(ReadCallRecord(i, r));
        EXPECT_EQ(r.listRow, i);
        EXPECT_EQ(r.visible, 1);
    }
}

TEST_F(HistoryListTest, TotalsRoundUpToWholeMinutes) {
    Call("10:00:00", 0, "555", "101", 61);
    Call("10:00:01", 0, "555", "101", 0);
    Call("10:00:02", 0, "555", "101", 3600);
    Build({});
    // 61 + 0 + 3600 = 3661 seconds, rounded up to 62 whole minutes and shown as 1:02.
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "Всего: 3 строк, 1:02 мин");
    ResetCallStore();
    Build({});
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "Всего: 0 строк, 0:00 мин");
}

TEST_F(HistoryListTest, AtMostAThousandRowsInEitherOrder) {
    for (int i = 0; i < 1000; ++i) Call("10:00:00", 0, "555", "101", 1);
    Build({});
    EXPECT_EQ(win.GetRowCount(IDC_HISTORY_LIST), 1000);
    EXPECT_TRUE(win.Messages().empty());

    Call("10:00:00", 0, "555", "101", 1);
    Build({});
    EXPECT_EQ(win.GetRowCount(IDC_HISTORY_LIST), 1000);
    // Totals count all 1001 records though only 1000 have rows: 1001 one-second calls round up to
    // 17 minutes.
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "Всего: 1001 строк, 0:17 мин");
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                  "Отображено только первые 1000 записей из 1001, используйте фильтр для уточнения запроса."}));
    EXPECT_EQ(Codes().front(), 1);
    EXPECT_EQ(Codes().back(), 1000);

    // Reversed: the last record received comes first, and the first one has no row.
    Build({.reverse = true});
    EXPECT_EQ(Codes().front(), 1001);
    EXPECT_EQ(Codes().back(), 2);
    CallRecord first{}, last{};
    ASSERT_TRUE(ReadCallRecord(0, first));
    ASSERT_TRUE(ReadCallRecord(1000, last));
    EXPECT_EQ(first.listRow, -1);
    // Record 0 passes the filter but gets no row because the cap was reached first.
    EXPECT_EQ(first.visible, 1);
    EXPECT_EQ(last.listRow, 0);
}

TEST_F(HistoryListTest, FilterTests) {
    Call("08:29:59", 0, "555", "101", 10);   // 1
    Call("08:30:00", 1, "101", "8800", 10);  // 2
    Call("12:00:00", 0, "777", "102", 0);    // 3 unanswered
    Call("17:00:59", 1, "102", "555", 10);   // 4
    Call("17:01:00", 0, "123", "555", 10);   // 5
    Call("23:59:40", 0, "999", "101", 10);   // 6

    struct Case {
        Filter filter;
        std::vector<int> codes;
    };
    // Direction 1 keeps calls stored as RX and 2 those stored as TX; column 1 matches only the
    // callee, 2 only the caller; -1 filters nothing. Times compare hours and minutes, so 17:00:59
    // passes a 17:00 bound while 08:29:59 fails 08:30; 22:00 to 02:00 does not wrap past midnight,
    // and an empty or unreadable start lets the earliest calls through.
    const Case cases[] = {
        {{.showAll = false}, {1, 2, 4, 5, 6}},
        {{}, {1, 2, 3, 4, 5, 6}},
        {{.direction = 1}, {1, 3, 5, 6}},
        {{.direction = 2}, {2, 4}},
        {{.direction = -1}, {1, 2, 3, 4, 5, 6}},
        {{.number = "555"}, {1, 4, 5}},
        {{.number = "555", .column = 1}, {4, 5}},
        {{.number = "555", .column = 2}, {1}},
        {{.number = "555", .column = -1}, {1, 2, 3, 4, 5, 6}},
        {{.showAll = false, .number = "777"}, {}},
        {{.from = "08:30", .to = "17:00"}, {2, 3, 4}},
        {{.from = "22:00", .to = "02:00"}, {}},
        {{.from = "", .to = "12:00"}, {1, 2, 3}},
        {{.from = "abc", .to = "8:30"}, {1, 2}},
    };
    for (const auto& c : cases) {
        Build(c.filter);
        EXPECT_EQ(Codes(), c.codes) << "direction " << c.filter.direction << " number '" << c.filter.number << "' column "
                                    << c.filter.column << " window " << c.filter.from << "-" << c.filter.to;
    }
}

TEST_F(HistoryListTest, RecordTimesAreReadAsHoursAndMinutes) {
    StoreLine("2019-02-05 xx:yy:zz;RX;555;101;10;0;16;1;1");  // unreadable: passes both bounds
    StoreLine("2019-02-05 9:5:00;RX;555;101;10;0;16;2;1");    // 9 h 5 min
    StoreLine("2019-02-05 10:61:00;RX;555;101;10;0;16;3;1");  // 11 h 1 min
    StoreLine("2019-02-05 09:00:00;RX;555;101;10;0;16;4;1");
    // Minutes past 59 carry into hours, so 10:61 is 661 minutes and falls after the 10:00 bound;
    // the leading space in " 10:0" is skipped, and 9:05 lies inside.
    Build({.from = "9:00", .to = " 10:0"});
    EXPECT_EQ(Codes(), (std::vector<int>{1, 2, 4}));
}

TEST_F(HistoryListTest, NobodyLoggedInListsNothing) {
    Call("10:00:00", 0, "555", "101", 10);
    Build({});
    ASSERT_EQ(win.GetRowCount(IDC_HISTORY_LIST), 1);
    // With no rules the list and totals come out empty although the call is still stored.
    ResetRules();
    Build({});
    EXPECT_EQ(win.GetRowCount(IDC_HISTORY_LIST), 0);
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "Всего: 0 строк, 0:00 мин");
}

TEST_F(HistoryListTest, ApplyFilterMarksEveryRecord) {
    Call("10:00:00", 0, "555", "101", 10);
    Call("10:00:00", 0, "555", "101", 0);
    Build({});
    ApplyFilterInputs(win, {.showAll = false});
    // Marks each record visible or not without building rows, and clears the row index the Build
    // above had set.
    ApplyHistoryFilter();
    CallRecord a{}, b{};
    ASSERT_TRUE(ReadCallRecord(0, a));
    ASSERT_TRUE(ReadCallRecord(1, b));
    EXPECT_EQ(a.visible, 1);
    EXPECT_EQ(b.visible, 0);
    EXPECT_EQ(a.listRow, -1) << "filtering alone gives no rows";
}

TEST_F(HistoryListTest, ARefusedRowEndsTheWalk) {
    RefusingWindow refusing;
    refusing.limit = 3;
    for (int i = 0; i < 3; ++i) {
        refusing.AddComboItem(IDC_DIRECTION_FILTER, "x");
        refusing.AddComboItem(IDC_NUMBER_COLUMN, "x");
    }
    ApplyFilterInputs(refusing, {});
    InstallWindow(&refusing);
    // Talk times of 60 to 300 seconds; the list takes only three rows.
    for (int i = 1; i <= 5; ++i) Call("10:00:00", 0, "555", "101", i * 60);
    BuildHistoryList();
    EXPECT_EQ(refusing.GetRowCount(IDC_HISTORY_LIST), 3);
    // 60 + 120 + 180 + 240 = 600 seconds, shown as 0:10: the refused fourth call is counted and
    // the walk stops before the fifth.
    EXPECT_EQ(refusing.Get(IDC_TOTALS).text, "Всего: 4 строк, 0:10 мин") << "the refused record is counted, the rest are not";
    EXPECT_TRUE(refusing.Messages().empty());
    for (int i = 0; i < 5; ++i) {
        CallRecord r{};
        ASSERT_TRUE(ReadCallRecord(i, r));
        EXPECT_EQ(r.listRow, i < 3 ? i : -1) << i;
    }
    // The fixture's window is put back before refusing goes out of scope.
    InstallWindow(&win);
}
