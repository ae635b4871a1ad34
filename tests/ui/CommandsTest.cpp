/*
 * Tests the main dialog's command handlers against the UiTest fixture's fake window. It covers the
 * guards of double-click and right-click on the history list, play or save on repeated
 * double-clicks, keys and buttons, login remembering, closing, cleanup on destroy and the timer.
 * Tests arrange state directly through globals such as g_nExportPos, g_nRecordBytes and
 * g_nCallCount and through the fake window. They read results back from the message log, the
 * clipboard, control texts, Settings and the settings file.
 */
#include "UiFixture.h"

#include <functional>

#include "protocol/TCPOrvex.h"

namespace {

// Expected message texts, compared exactly against what the dialog shows.
const char* const kExportRunning = "Выгрузка записей в процессе, дождитесь завершения";
const char* const kBusy = "Дождитесь окончания загрузки предыдущего запроса.";
const char* const kNotFound = "Запись не найдена.";
const char* const kNoRowPlay = "Для прослушивания записи нажмите дважды нужную строку.";
const char* const kNoRowCopy = "Для сохранения номера выберите строку.";
const char* const kNoRights = "Не достаточно прав для прослушивания этой записи.";
const char* const kUnanswered =
    "Вызов не был отвечен. Для прослушивание предответного состояния установите флаг <Проигрывать запись с начала>.";

}  // namespace

class HistoryCommandTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        FillHistoryRows(4);
        // The last argument places each record on a history row; the fourth record gets -1, so row
        // 3 shows the fifth record (CallStore[4]).
        AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 50, 11, 0);
        AddRecord("2012-03-15", "10:21:00", 0, "303", "101", 0, 12, 1);  // unanswered
        AddRecord("2012-03-15", "10:22:00", 1, "104", "205", 30, 0, 2);  // no rights
        AddRecord("2012-03-15", "10:23:00", 1, "106", "207", 40, 13, -1);  // not listed
        AddRecord("2012-03-15", "10:24:00", 1, "108", "209", 40, 14, 3);
    }

    struct GuardCase {
        const char* what;
        std::function<void()> arrange;
        const char* message;
    };

    // Runs each case from the same start and checks that the first failing
    // guard speaks and that nothing was requested.
    void CheckGuards(const std::vector<GuardCase>& cases, const std::function<void()>& command) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            win->ClearLog();
            win->SelectRow(IDC_HISTORY_LIST, -1);
            win->SetCheck(IDC_PLAY_FROM_START, false);
            g_nExportPos.store(-1);
            g_nRecordBytes.store(0);
            g_nListenPos.store(9);
            g_nLastPlayed = -1;
            // A sentinel that changes only when a recording is requested.
            dlg.m_nProgressTotal.store(-5);
            c.arrange();
            command();
            EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
            EXPECT_EQ(g_nListenPos.load(), -1) << "the settings are captured first";
            EXPECT_EQ(dlg.m_nProgressTotal.load(), -5) << "no recording requested";
            EXPECT_EQ(g_nLastPlayed, -1);
            EXPECT_TRUE(win->Clipboard().empty());
        }
        // Leaves export and download idle for the rest of the test.
        g_nExportPos.store(-1);
        g_nRecordBytes.store(0);
    }

    void Select(int row) { win->SelectRow(IDC_HISTORY_LIST, row); }
};

TEST_F(HistoryCommandTest, DoubleClickGuardsSpeakInTheirOrder) {
    // The order shown: a running export beats everything, a missing row beats a busy download,
    // then come busy, missing record, rights, and unanswered last.
    CheckGuards(
        {
            {"export runs, no row", [] { g_nExportPos.store(0); }, kExportRunning},
            {"export runs, download busy", [&] { g_nExportPos.store(2); g_nRecordBytes.store(1); Select(0); }, kExportRunning},
            {"no row", [] {}, kNoRowPlay},
            {"no row, download busy", [] { g_nRecordBytes.store(1); }, kNoRowPlay},
            {"download busy", [&] { g_nRecordBytes.store(4000); Select(3); }, kBusy},
            {"row without record", [&] { g_nCallCount.store(3); Select(3); }, kNotFound},
            {"no rights", [&] { Select(2); }, kNoRights},
            {"unanswered", [&] { Select(1); }, kUnanswered},
        },
        [&] { dlg.OnListDblClk(IDC_HISTORY_LIST); });
}

TEST_F(HistoryCommandTest, RightClickGuardsSpeakInTheirOrderThenCopyTheCaller) {
    auto rightClick = [&] { dlg.OnListRClick(IDC_HISTORY_LIST); };
    CheckGuards(
        {
            {"export runs, no row", [] { g_nExportPos.store(0); }, kExportRunning},
            {"no row", [] {}, kNoRowCopy},
            {"download busy", [&] { g_nRecordBytes.store(1); Select(0); }, kBusy},
            {"row without record", [&] { g_nCallCount.store(3); Select(3); }, kNotFound},
        },
        rightClick);
    // All five records count again for the copying checks.
    g_nCallCount.store(5);
    win->ClearLog();

    // Neither rights nor an answer matter for copying the number; F7 and F8 do the same.
    Select(2);
    rightClick();
    // The caller number of the no-rights record, copied anyway.
    EXPECT_EQ(win->Clipboard(), "104");
    Select(1);
    dlg.OnListKeyDown(IDC_HISTORY_LIST, kKeyF7);
    EXPECT_EQ(win->Clipboard(), "303");
    Select(0);
    // The key comes with the live list's id, yet the number is copied from the history selection.
    dlg.OnListKeyDown(IDC_LIVE_LIST, kKeyF8);
    EXPECT_EQ(win->Clipboard(), "101");
    EXPECT_TRUE(MessageTexts().empty());

    win->clipboardAvailable = false;  // a clipboard that cannot be had: silence
    Select(3);
    rightClick();
    // Row 3's number was not copied, so the earlier value stays.
    EXPECT_EQ(win->Clipboard(), "101");
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(HistoryCommandTest, SameRecordPlaysThenSavesThenPlays) {
    // Returns g_bSaveInstead after the command; clearing the download bytes lets the next click
    // pass the busy guard.
    auto doubleClick = [&](int row) {
        Select(row);
        dlg.OnListDblClk(IDC_HISTORY_LIST);
        g_nRecordBytes.store(0);  // each download has finished
        return g_bSaveInstead.load();
    };
    EXPECT_FALSE(doubleClick(0));
    // A play asks for the record's full length as the progress total.
    EXPECT_EQ(dlg.m_nProgressTotal.load(), CallStore[0].recordLength);
    // A second double-click on the same record saves instead of playing, and a third plays again.
    EXPECT_TRUE(doubleClick(0));
    EXPECT_FALSE(doubleClick(0));

    // A, B, A: every one plays.
    g_nLastPlayed = -1;
    EXPECT_FALSE(doubleClick(0));
    EXPECT_FALSE(doubleClick(3));
    EXPECT_EQ(dlg.m_nProgressTotal.load(), CallStore[4].recordLength);
    EXPECT_FALSE(doubleClick(0));

    // A refused double-click in between changes nothing: the next one on A saves.
    Select(2);
    dlg.OnListDblClk(IDC_HISTORY_LIST);
    EXPECT_TRUE(doubleClick(0));

    // An unanswered call plays once "play from start" is ticked.
    win->SetCheck(IDC_PLAY_FROM_START, true);
    win->ClearLog();
    // With play-from-start ticked, the unanswered record plays without a message and becomes the
    // last played.
    EXPECT_FALSE(doubleClick(1));
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(g_nLastPlayed, 1);
}

TEST_F(UiTest, KeysAndButtonsReachTheirCommands) {
    // F2 in either list toggles the new-call sound.
    dlg.OnListKeyDown(IDC_HISTORY_LIST, kKeyF2);
    // The sound flag starts true, so the first F2 turns it off.
    EXPECT_FALSE(g_bNewCallSound.load());
    dlg.OnListKeyDown(IDC_LIVE_LIST, kKeyF2);
    EXPECT_TRUE(g_bNewCallSound.load());
    // The same key on a control that is not a list is ignored.
    dlg.OnListKeyDown(IDC_NUMBER_FILTER, kKeyF2);  // not a list
    EXPECT_TRUE(g_bNewCallSound.load());

    // Without rules, F9 and "Загрузить список" only clear the list and show zero totals.
    for (auto load : {std::function<void()>([&] { dlg.OnListKeyDown(IDC_LIVE_LIST, kKeyF9); }),
                      std::function<void()>([&] { dlg.OnButtonClicked(IDC_LOAD_LIST); })}) {
        FillHistoryRows(3);
        win->SetText(IDC_TOTALS, "Всего:");
        // A value of 4 here would change only if a command captured the settings.
        g_nListenPos.store(4);
        load();
        EXPECT_EQ(win->GetRowCount(IDC_HISTORY_LIST), 0);
        // With no rules, the totals are rebuilt for zero rows and zero minutes.
        EXPECT_EQ(Text(IDC_TOTALS), "Всего: 0 строк, 0:00 мин");
        EXPECT_EQ(g_nListenPos.load(), 4) << "nothing captured";
        EXPECT_FALSE(fs::exists(dir / "Orvex.cfg"));
    }

    // The order toggle flips the order and its caption without capturing.
    dlg.OnButtonClicked(IDC_ORDER);
    EXPECT_TRUE(Settings.m_bReverseOrder);
    // The caption is "<" while reversed and ">" otherwise.
    EXPECT_EQ(Text(IDC_ORDER), "<");
    dlg.OnButtonClicked(IDC_ORDER);
    EXPECT_FALSE(Settings.m_bReverseOrder);
    EXPECT_EQ(Text(IDC_ORDER), ">");

    // The filter help: ten lines, each ending with a line break.
    dlg.OnButtonClicked(IDC_FILTER_HELP);
    const auto messages = MessageTexts();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::count(messages[0].begin(), messages[0].end(), '\n'), 10);
    // rfind with start position 0 only matches at the start, so this checks that the help text
    // begins with this line.
    EXPECT_EQ(messages[0].rfind("Поиск номера происходит по частичному совпадению с фильтром,\n", 0), 0u);
    EXPECT_EQ(messages[0].back(), '\n');

    // A changed address field captures.
    win->SetText(IDC_ADDRESS, "10.0.0.3");
    dlg.OnAddressChanged();
    EXPECT_STREQ(Settings.m_szAddress, "10.0.0.3");
}

TEST_F(UiTest, LoginRemembersOnlyTickedValuesWithADashForEmpty) {
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        // A known saved password, set under the settings lock, so the test can see whether it
        // survives.
        CopyText(Settings.m_szSavedPassword, "old");
    }
    win->SetText(IDC_LOGIN_NAME, "");
    win->SetText(IDC_LOGIN_PASSWORD, "new");
    win->SetCheck(IDC_REMEMBER_NAME, true);
    win->SetCheck(IDC_REMEMBER_PASSWORD, false);
    dlg.OnButtonClicked(IDC_LOGIN);
    // A name remembered as empty is stored as "-"; the unticked password keeps its old saved
    // value.
    EXPECT_STREQ(Settings.m_szSavedName, "-");
    EXPECT_STREQ(Settings.m_szSavedPassword, "old");
    EXPECT_FALSE(fs::exists(dir / "Orvex.cfg")) << "the login writes no file";

    CaptureSettings();
    const std::string file = ReadFile(Path("Orvex.cfg"));
    // In the file, the saved name and password sit on consecutive lines.
    EXPECT_NE(file.find("\n-\nold\n"), std::string::npos) << file;
    LoadSettings();
    // Loading turns the dash back into an empty name.
    EXPECT_STREQ(Settings.m_szSavedName, "");
}

TEST_F(UiTest, EnterAndEscWriteSettingsButOnlyCloseClosesTheWindow) {
    dlg.OnOK();
    // Enter writes the settings but leaves the dialog open; -1 means it was not ended.
    EXPECT_EQ(win->EndResult(), -1);
    EXPECT_TRUE(fs::exists(dir / "Orvex.cfg"));
    fs::remove(dir / "Orvex.cfg");

    dlg.OnCancel();
    EXPECT_EQ(win->EndResult(), -1);
    EXPECT_TRUE(fs::exists(dir / "Orvex.cfg"));
    fs::remove(dir / "Orvex.cfg");

    win->SetText(IDC_ADDRESS, "10.0.0.4");
    dlg.OnClose();
    EXPECT_TRUE(g_bCloseRequested.load());
    EXPECT_EQ(win->EndResult(), kDialogCancel);
    // The address typed before closing is the first line of the file.
    EXPECT_EQ(ReadFile(Path("Orvex.cfg")).rfind("10.0.0.4\n", 0), 0u) << "settings written before closing";
}

TEST_F(UiTest, DestroyDeletesEveryTemporaryWavFileAndClosesAudio) {
    // Orvex123.wav, Orvex.wav, OrvexNotOurs.wav and the dot-prefixed .Orvex77.wav.a1B2c3 must be
    // deleted; the other names stay.
    for (const char* name : {"Orvex123.wav", "Orvex.wav", "OrvexNotOurs.wav", "beep.wav", "Orvex.cfg", "Orvex9.wav.keep",
                             ".Orvex77.wav.a1B2c3", ".Orvex.cfg.a1B2c3"})
        WriteFile(Path(name), "x");
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        Settings.m_nAudioDevice = 1;
    }
    // Device 1 is set so the output is open before destroy runs.
    OpenAudioOutput();

    dlg.OnDestroy();

    EXPECT_EQ(audio.closes, 1);
    EXPECT_FALSE(IsAudioOutputOpen());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".Orvex.cfg.a1B2c3", "Orvex.cfg", "Orvex9.wav.keep", "beep.wav"}))
        << "every recording goes, also one whose writing was cut short";
}

TEST_F(UiTest, TimerRestartsItselfAndRebuildsTheListOnceWhenAsked) {
    FillHistoryRows(2);
    g_bRefreshPending.store(true);
    // A foreign timer id is ignored: the refresh stays pending and the main timer is not armed.
    dlg.OnTimer(778);  // not ours
    EXPECT_TRUE(g_bRefreshPending.load());
    EXPECT_EQ(win->TimerPeriod(kMainTimerId), 0);

    dlg.OnTimer(kMainTimerId);
    EXPECT_FALSE(g_bRefreshPending.load());
    // The main timer re-arms itself with a 1000 ms period and clears the pending refresh once the
    // list is rebuilt.
    EXPECT_EQ(win->TimerPeriod(kMainTimerId), 1000);
    EXPECT_EQ(win->GetRowCount(IDC_HISTORY_LIST), 0) << "the list was rebuilt (no rules: emptied)";
    EXPECT_EQ(Text(IDC_TOTALS), "Всего: 0 строк, 0:00 мин");
}

TEST_F(UiTest, ADroppedConnectionEmptiesTheStoreAndTheNextTickRebuildsTheList) {
    FillHistoryRows(2);
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 10, 5);
    // Resetting the store the way a dropped connection does empties the count and marks a refresh
    // pending, which the next tick carries out.
    ClientRecorderHandlers().resetCallStore();
    EXPECT_EQ(g_nCallCount.load(), 0);
    EXPECT_TRUE(g_bRefreshPending.load());
    dlg.OnTimer(kMainTimerId);
    EXPECT_EQ(win->GetRowCount(IDC_HISTORY_LIST), 0);
}
