#include <fstream>

#include "CallDataFixture.h"
#include "platform/headless/HeadlessAudio.h"

using namespace calldata_test;

namespace {

const std::string kListen = "Прослушать в реальном времени";
const std::string kStopListen = "Отключить прослушивание";

class LiveListTest : public CallDataTest {
protected:
    void SetUp() override {
        CallDataTest::SetUp();
        Load({{1, 3, "*", "*"}, {0, 3, "666", "*"}});  // every call but those of number 666
        InstallAudio(&audio);
    }
    void TearDown() override {
        InstallAudio(nullptr);
        CallDataTest::TearDown();
    }

    void CreateSound() { std::ofstream(dir / "beep.wav") << "RIFF"; }

    // Positions 0..count-1 active, the rest of the first group idle; `tag` varies the numbers.
    void ShowCalls(int count, const std::string& tag = "") {
        std::vector<Line> lines;
        for (int c = 0; c < 8; ++c) lines.push_back({0, 0, c, c < count ? 1 : 0, 0, 0, "10" + tag, "20" + std::to_string(c)});
        StoreLines(lines);
    }

    size_t Sounds() { return audio.SoundFiles().size(); }

    CHeadlessAudio audio{{"Speakers", "Headphones"}};
};

}  // namespace

TEST_F(LiveListTest, RowTextsAndListeningToPosition241) {
    StoreLines({{3, 1, 17, 1, 0, 1, "101", "555"}, {0, 0, 2, 1, 1, 0, "8800", "102"}, {0, 0, 3, 1, 0, 1, "666", "555"}});
    const std::vector<std::vector<std::string>> expected = {
        {"0-0-2", "вызов", "ис.", "102", "8800"},
        {"3-1-17", "разговор", "вх.", "555", "101"},
    };
    EXPECT_EQ(win.Get(IDC_LIVE_LIST).rows, expected) << "ascending positions; the call to 666 is not permitted";

    win.SelectRow(IDC_LIVE_LIST, 1);
    SelectLiveLine();
    EXPECT_EQ(g_nListenPos.load(), 241);
    EXPECT_EQ(win.Get(IDC_LISTEN).text, kStopListen);
    EXPECT_TRUE(win.Messages().empty());

    // The button while listening stops, whatever is selected.
    win.SelectRow(IDC_LIVE_LIST, -1);
    ToggleLiveListening();
    EXPECT_EQ(g_nListenPos.load(), -1);
    EXPECT_EQ(win.Get(IDC_LISTEN).text, kListen);
    EXPECT_TRUE(win.Messages().empty());

    // The button with a selected row starts listening to it.
    win.SelectRow(IDC_LIVE_LIST, 0);
    ToggleLiveListening();
    EXPECT_EQ(g_nListenPos.load(), 2);
}

TEST_F(LiveListTest, MessagesWhenNothingIsSelectedOrRightsAreMissing) {
    StoreLines({{0, 0, 1, 1, 0, 1, "101", "555"}});
    SelectLiveLine();
    ToggleLiveListening();
    CopyLiveCaller();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Для прослушивания разговора нажмите дважды нужную строку.",
                                                         "Для прослушивания разговора выберите нужную строку.",
                                                         "Для сохранения номера выберите нужную строку."}));

    // The rights are checked again, with the rules held at the double-click.
    win.SelectRow(IDC_LIVE_LIST, 0);
    win.ClearLog();
    Load({{1, 3, "*", "*"}, {0, 2, "101", "*"}});
    SelectLiveLine();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Не достаточно прав для прослушивания этой записи."}));
    EXPECT_EQ(g_nListenPos.load(), -1);

    // A row whose position text names no position leaves listening off.
    Load({{1, 3, "*", "*"}});
    win.SetCell(IDC_LIVE_LIST, 0, 0, "20-0-0");
    SelectLiveLine();
    EXPECT_EQ(g_nListenPos.load(), -1);
    EXPECT_EQ(win.Get(IDC_LISTEN).text, kListen);
}

TEST_F(LiveListTest, RightClickCopiesTheCallerAndStopsListening) {
    StoreLines({{0, 0, 1, 1, 0, 1, "101", "555"}});
    win.SelectRow(IDC_LIVE_LIST, 0);
    SelectLiveLine();
    ASSERT_EQ(g_nListenPos.load(), 1);
    CopyLiveCaller();
    EXPECT_EQ(win.Clipboard(), "555");
    EXPECT_EQ(g_nListenPos.load(), -1);
    EXPECT_EQ(win.Get(IDC_LISTEN).text, kListen);

    win.clipboardAvailable = false;  // busy clipboard: silently nothing
    win.SetCell(IDC_LIVE_LIST, 0, 3, "777");
    CopyLiveCaller();
    EXPECT_EQ(win.Clipboard(), "555");
    EXPECT_TRUE(win.Messages().empty());
}

TEST_F(LiveListTest, NewCallSoundWhenMoreCallsAreShown) {
    CreateSound();
    ShowCalls(2);
    ASSERT_EQ(Sounds(), 1u) << "0 -> 2";
    ShowCalls(3);
    EXPECT_EQ(Sounds(), 2u);
    ShowCalls(2);
    EXPECT_EQ(Sounds(), 2u);
    ShowCalls(3);
    EXPECT_EQ(Sounds(), 3u);
    ShowCalls(3, "9");  // other calls, as many
    EXPECT_EQ(Sounds(), 3u);
    // Played through the program's own output on the chosen device, never handed to the desktop.
    EXPECT_EQ(audio.SoundFiles().back(), std::make_pair(-1, (dir / "beep.wav").string()));
    EXPECT_TRUE(win.ShellOpened().empty());
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        Settings.m_nAudioDevice = 1;
    }
    ShowCalls(4);
    EXPECT_EQ(audio.SoundFiles().back().first, 1);
    ShowCalls(3);

    // F2 silences; the count is still followed.
    g_bNewCallSound = false;
    ShowCalls(5);
    EXPECT_EQ(Sounds(), 4u);
    EXPECT_EQ(g_nPrevShownCount.load(), 5);
    g_bNewCallSound = true;
    ShowCalls(6);
    EXPECT_EQ(Sounds(), 5u);

    // No sound file: nothing.
    std::filesystem::remove(dir / "beep.wav");
    ShowCalls(7);
    EXPECT_EQ(Sounds(), 5u);
    EXPECT_TRUE(win.Messages().empty());
}

TEST_F(LiveListTest, TheListenedLineGoingIdleEndsListening) {
    StoreLines({{1, 0, 4, 1, 0, 1, "101", "555"}});
    win.SelectRow(IDC_LIVE_LIST, 0);
    SelectLiveLine();
    ASSERT_EQ(g_nListenPos.load(), 68);

    // Still active but no longer permitted: listening goes on, the row goes.
    StoreLines({{1, 0, 4, 1, 0, 1, "666", "555"}});
    EXPECT_EQ(win.GetRowCount(IDC_LIVE_LIST), 0);
    EXPECT_EQ(g_nListenPos.load(), 68);

    // Another position going idle changes nothing; this one going idle ends it.
    StoreLines({{1, 0, 5, 0, 0, 0, "", ""}});
    EXPECT_EQ(g_nListenPos.load(), 68);
    StoreLines({{1, 0, 4, 0, 0, 0, "", ""}});
    EXPECT_EQ(g_nListenPos.load(), -1);
    EXPECT_EQ(win.Get(IDC_LISTEN).text, kListen);
}

TEST_F(LiveListTest, WithoutRulesTheTableIsKeptButTheListIsNotRefreshed) {
    StoreLines({{0, 0, 1, 1, 0, 1, "101", "555"}});
    ASSERT_EQ(win.GetRowCount(IDC_LIVE_LIST), 1);
    ResetRules();
    StoreLines({{0, 0, 2, 1, 0, 1, "102", "555"}, {0, 0, 1, 0, 0, 0, "", ""}});
    EXPECT_EQ(win.Get(IDC_LIVE_LIST).rows.at(0).at(0), "0-0-1") << "the list keeps its last rows";

    // Rules arrive; the next MSG_LINES, about any position, shows what was stored.
    Load({{1, 3, "*", "*"}});
    EXPECT_EQ(win.Get(IDC_LIVE_LIST).rows.at(0).at(0), "0-0-1") << "loading rules alone refreshes nothing";
    StoreLines({{19, 1, 31, 1, 1, 0, "7", "8"}});
    ASSERT_EQ(win.GetRowCount(IDC_LIVE_LIST), 2);
    EXPECT_EQ(win.Get(IDC_LIVE_LIST).rows[0][0], "0-0-2");
    EXPECT_EQ(win.Get(IDC_LIVE_LIST).rows[1][0], "19-1-31");
}

TEST_F(LiveListTest, EntriesOutsideTheTableOrTheFrameAreDropped) {
    StoreLines({{0, 0, 1, 1, 0, 1, "101", "555"}});
    // An empty message changes and refreshes nothing.
    win.SetCell(IDC_LIVE_LIST, 0, 1, "untouched");
    auto empty = LinesMessage({});
    StoreLineEntries(empty.data(), static_cast<int>(empty.size()));
    EXPECT_EQ(win.Get(IDC_LIVE_LIST).rows.at(0).at(1), "untouched");

    // Coordinates out of range are dropped; the valid entry beside them is kept.
    StoreLines({{20, 0, 0, 1, 0, 0, "1", "1"}, {0, 2, 0, 1, 0, 0, "1", "1"}, {0, 0, 32, 1, 0, 0, "1", "1"},
                {-1, 0, 0, 1, 0, 0, "1", "1"}, {0, -1, 31, 1, 0, 0, "1", "1"}, {0, 0, -1, 1, 0, 0, "1", "1"},
                {2, 1, 3, 1, 0, 0, "42", "43"}});
    auto rows = win.Get(IDC_LIVE_LIST).rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "2-1-3");

    // A count beyond the frame: only the entries the frame holds are read.
    for (int64_t count : {int64_t{3}, int64_t{0xFFFFFFFF}, int64_t{0x80000000}}) {
        auto m = LinesMessage({{0, 0, 9, 1, 0, 0, "1", "2"}}, count);
        StoreLineEntries(m.data(), static_cast<int>(m.size()));
        EXPECT_EQ(win.GetRowCount(IDC_LIVE_LIST), 3) << count;
        std::vector<uint8_t> cut(m.begin(), m.begin() + 8 + 50);  // half an entry
        StoreLineEntries(cut.data(), static_cast<int>(cut.size()));
        EXPECT_EQ(win.GetRowCount(IDC_LIVE_LIST), 3) << count;
    }

    // Numbers that fill their fields are cut to 31 characters.
    StoreLines({{0, 0, 9, 1, 0, 0, std::string(32, '3'), std::string(32, '4')}});
    rows = win.Get(IDC_LIVE_LIST).rows;
    EXPECT_EQ(rows.at(1).at(3), std::string(31, '4'));
    EXPECT_EQ(rows.at(1).at(4), std::string(31, '3'));
}
