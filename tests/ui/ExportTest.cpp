/*
 * Exercises the dialog's WAV and CSV export commands through the fixture's fake window, checking
 * the file name built for each call record and the step-by-step WAV chain. In that chain,
 * g_nExportPos holds the CallStore index being fetched and is -1 when idle. Each end of a
 * recording download moves it to the next qualifying record. The tests end a step by calling
 * ExportStep, DeliverRecordingFile or FinishRecording, and read the current target through
 * ReadExportName. The CSV export is written in one call. g_nExported, g_nRecordBytes and the
 * message log decide refusals and the final count message.
 */
#include "UiFixture.h"

#include <thread>
#include <utility>
#include <vector>

#include "audio/Recording.h"

namespace {

// Copies the name of the step in progress into a buffer of kExportNameSize and returns it, so the
// checks can compare whole strings.
std::string ExportName() {
    char name[kExportNameSize];
    ReadExportName(name, sizeof name);
    return name;
}

// What a front end without a screen is told of an export.
struct Reported {
    // One entry per export target, in the order reported, with what became of that file.
    std::vector<std::pair<std::string, ExportFileKind>> files;
    // One entry per download that ended through the recording path rather than with a delivered
    // file.
    std::vector<RecordingOutcome::Kind> recordings;
    std::string finished;
};
// Global because the observer's callbacks are lambdas without captures; the test that installs the
// observer resets it first.
Reported g_reported;
// The three callbacks, in order: a recording's outcome, a target file's outcome, and the end of
// the whole export.
const DownloadObserver kRecordingObserver = {
    [](const RecordingOutcome& o) { g_reported.recordings.push_back(o.kind); },
    [](const char* target, ExportFileKind kind) { g_reported.files.emplace_back(target, kind); },
    [](int exported, const char* message) { g_reported.finished = std::to_string(exported) + " " + message; },
};

}  // namespace

// Expected names are prefix, "_out-" for direction 1, caller, callee, date, time and step number,
// all joined by '-', with ".wav" after. '/' and control characters become '_' while dots stay, so
// "../../etc" gives ".._.._etc" and ESC, CR and DEL each give '_'.
TEST_F(UiTest, ExportNamesAreSafeUtf8NamesInsideTheChosenFolder) {
    struct Case {
        const char* caller;
        const char* date;
        std::string prefix;
        std::string name;
    };
    // With 201 bytes of prefix in the name, 255 − 201 − 5 ("_out-") − 26 (the date-to-".wav" tail)
    // leaves 23 bytes for the numbers. That would end halfway through the twelfth two-byte
    // character, so eleven characters (22 bytes) are kept and "-202" goes.
    const std::string p200(201, 'p');  // the cut falls inside a character
    const Case cases[] = {
        // Windows-1251 "Иванов" (this file's literals) as UTF-8.
        {"Иванов", "2012-03-15", "/o/rec", "/o/rec_out-\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2-202-2012_03_15-10_20_30-0.wav"},
        {"../../etc", "2012/03/15", "/o/rec", "/o/rec_out-.._.._etc-202-2012_03_15-10_20_30-0.wav"},
        {"1\x1b[2J\r\x7f", "2012-03-15", "/o/rec", "/o/rec_out-1_[2J__-202-2012_03_15-10_20_30-0.wav"},
        // Over 255 bytes in the name: the numbers are cut, never inside a
        // character, and the date, time and step stay.
        {"ИИИИИИИИИИИИИИИИИИИИ", "2012-03-15", "/o/" + p200,
         "/o/" + p200 + "_out-\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98\xD0\x98-2012_03_15-10_20_30-0.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-initialised so every field the case does not set is empty.
        CallRecord r{};
        CopyText(r.date, c.date);
        CopyText(r.time, "10:20:30");
        CopyText(r.caller, c.caller);
        CopyText(r.callee, "202");
        r.direction = 1;
        char name[kExportNameSize];
        // The last argument is the step number written just before ".wav".
        FormatExportName(name, sizeof name, c.prefix.c_str(), r, 0);
        EXPECT_EQ(std::string(name), c.name);
        // Only the part after the last '/' is bounded, the usual file-system limit on one name.
        EXPECT_LE(std::strlen(std::strrchr(name, '/') + 1), 255u);
    }
}

TEST_F(UiTest, CallsPassedOverAsArchivedLeaveTheOtherNamesAsTheyWere) {
    AddRecord("2012-03-15", "10:00:00", 1, "101", "202", 10, 5);
    AddRecord("2012-03-15", "11:00:00", 1, "101", "202", 10, 6);
    AddRecord("2012-03-15", "12:00:00", 1, "101", "202", 10, 7);
    // The predicate returns true for records with codes 5 and 7, so they are passed over and only
    // the record with code 6 (index 1) is fetched.
    SetExportArchivedTest([](const CallRecord& r) { return r.recordCode != 6; });
    win->QueueSavePath("/o/rec.wav");
    dlg.OnButtonClicked(IDC_EXPORT_WAV);
    // The chain starts at index 1, the first record the predicate does not pass over.
    EXPECT_EQ(g_nExportPos.load(), 1);
    // The name's last number is what this record gets without the predicate, so passing calls over
    // does not renumber the rest.
    EXPECT_EQ(ExportName(), "/o/rec_out-101-202-2012_03_15-11_00_00-1.wav") << "the step of a run without the test";
    // Stands in for the end of the download; no qualifying record is left, so the export ends.
    ExportStep(false);
    // Cleared before the checks so no later test inherits the predicate.
    SetExportArchivedTest(nullptr);
    EXPECT_EQ(g_nExportPos.load(), -1);
    EXPECT_EQ(MessageTexts().back(), "Экспорт завершен, выгружено 1 записей.");
}

TEST_F(UiTest, ExportNamesFollowDirectionDateTimeAndStepNumbers) {
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 10, 0);                   // 0: no rights
    AddRecord("2012-03-15", "10:20:31", 1, "101", "202", 10, 5, -1, false);        // 1: filtered out
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 10, 5);                   // 2: outgoing 101 -> 202
    AddRecord("2012-03-16", "09:05:00", 0, "202", "101", 10, 6);                   // 3: incoming 202 -> 101
    AddRecord("2012-03-16", "09:06:00", 1, "1", "2", 0, 7);                        // 4: unanswered
    AddRecord("2012-03-16", "09:07:00", 1, "1", "2", 10, 0);                       // 5
    AddRecord("2012-03-16", "09:08:00", 1, "1", "2", 10, 8, -1, false);            // 6
    AddRecord("2013-1-2", "9:8:7", 1, "300", "400", 10, 9);                        // 7: short date and time
    AddRecord("2012-03-16", "09:09:00", 1, "1", "2", 0, 0);                        // 8

    win->QueueSavePath("D:\\out\\rec.wav");
    dlg.OnButtonClicked(IDC_EXPORT_WAV);

    const auto dialogs = win->SaveDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_STREQ(dialogs[0].filter, "Каталог и префикс для выгрузки (*.wav)|*.wav||");
    EXPECT_STREQ(dialogs[0].defaultExt, "wav");
    EXPECT_STREQ(dialogs[0].initialName, "record");
    EXPECT_FALSE(dialogs[0].confirmOverwrite);
    EXPECT_STREQ(g_szExportPrefix, "D:\\out\\rec");

    // Each step is ended by the recording download, which runs the next one.
    EXPECT_EQ(g_nExportPos.load(), 2);
    // Records 0 and 1 are passed over (no rights, filtered out), so the first target is index 2.
    EXPECT_EQ(ExportName(), "D:\\out\\rec_out-101-202-2012_03_15-10_20_30-0.wav");
    // The progress total is the length of the recording just requested.
    EXPECT_EQ(dlg.m_nProgressTotal.load(), CallStore[2].recordLength);
    ExportStep(false);
    EXPECT_EQ(g_nExportPos.load(), 3);
    EXPECT_EQ(ExportName(), "D:\\out\\rec_inc-101-202-2012_03_16-09_05_00-3.wav") << "callee first when incoming";
    ExportStep(false);
    // Records 4, 5 and 6 are passed over: unanswered without "play from start", no rights, and
    // filtered out.
    EXPECT_EQ(g_nExportPos.load(), 7);
#ifdef _WIN32
    // ':' cannot be in a Windows file name.
    EXPECT_EQ(ExportName(), "D:\\out\\rec_out-300-400-2013_1-_-9___7-4.wav") << "fixed positions";
#else
    // Date and time separators are replaced by position, not by value. Date characters 4 and 7 and
    // time character 2 become '_'. So in "2013-1-2" the '-' at 4 and the '2' at 7 change while the
    // '-' at 6 stays.
    EXPECT_EQ(ExportName(), "D:\\out\\rec_out-300-400-2013_1-_-9:_:7-4.wav") << "fixed positions";
#endif
    EXPECT_TRUE(MessageTexts().size() == 1) << "only the confirmation so far";
    ExportStep(false);
    // Record 8 is unanswered with no rights, so the chain ends after 3 exports: indexes 2, 3 and
    // 7.
    EXPECT_EQ(g_nExportPos.load(), -1);
    EXPECT_EQ(MessageTexts().back(), "Экспорт завершен, выгружено 3 записей.");

    // A late end of a download after the export is over does nothing.
    ExportStep(false);
    EXPECT_EQ(MessageTexts().size(), 2u);
}

TEST_F(UiTest, ExportWithNothingQualifyingEndsAtOnce) {
    // Talk length 0 marks this call unanswered; the second record has code 0, no rights.
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 0, 5);  // unanswered, "play from start" clear
    AddRecord("2012-03-15", "10:20:31", 1, "101", "202", 10, 0);
    win->QueueSavePath("/tmp/rec.wav");
    dlg.OnExportWav();
    EXPECT_EQ(g_nExportPos.load(), -1);
    // The progress total stays 0 because no download was ever requested.
    EXPECT_EQ(dlg.m_nProgressTotal.load(), 0) << "nothing requested";
    EXPECT_EQ(MessageTexts().back(), "Экспорт завершен, выгружено 0 записей.");

    // With "play from start" ticked (and captured), the unanswered call qualifies.
    win->SetCheck(IDC_PLAY_FROM_START, true);
    win->QueueSavePath("/tmp/rec.wav");
    dlg.OnExportWav();
    // g_nExported counts the step just started, before its download ends.
    EXPECT_EQ(g_nExportPos.load(), 0);
    EXPECT_EQ(g_nExported.load(), 1);
}

TEST_F(UiTest, ExportRefusesAndCancelsBeforeItStarts) {
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 10, 5);

    // A No returns before settings are captured, so the listening state set below is untouched.
    win->QueueYesNo(MsgBoxAnswer::No);
    // A non-negative g_nListenPos means listening; a capture sets it to -1.
    g_nListenPos.store(3);
    dlg.OnExportWav();
    EXPECT_EQ(g_nListenPos.load(), 3) << "a No captures nothing";
    EXPECT_TRUE(win->SaveDialogs().empty());

    // An export already in progress refuses the command, but only after the confirmation and
    // capture.
    g_nExportPos.store(0);
    dlg.OnExportWav();
    EXPECT_EQ(g_nListenPos.load(), -1) << "captured after the Yes";
    EXPECT_EQ(MessageTexts().back(), "Выгрузка записей в процессе, дождитесь завершения");
    g_nExportPos.store(-1);

    // A non-zero g_nRecordBytes means an earlier download is still arriving, which also refuses.
    g_nRecordBytes.store(100);
    dlg.OnExportWav();
    EXPECT_EQ(MessageTexts().back(), "Дождитесь окончания загрузки предыдущего запроса.");
    g_nRecordBytes.store(0);
    // Neither refusal opens the save dialog.
    EXPECT_TRUE(win->SaveDialogs().empty());

    // No path is queued, so the fake dialog reports a cancel and no export starts.
    dlg.OnExportWav();  // the dialog is cancelled
    EXPECT_EQ(win->SaveDialogs().size(), 1u);
    EXPECT_EQ(g_nExportPos.load(), -1);
}

// Only a final dot followed by exactly three characters is dropped, and a name that is nothing
// else (".wav") keeps it. A dot inside a folder name or a four-letter ending stays.
TEST_F(UiTest, ExportPrefixLosesOnlyAThreeLetterExtension) {
    // Nothing qualifies, so each export ends at once and the next case can start a new one.
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 10, 5, -1, false);  // nothing qualifies
    const struct {
        const char* chosen;
        const char* prefix;
    } cases[] = {
        {"D:\\out\\rec.wav", "D:\\out\\rec"}, {"/srv/calls/x.mp3", "/srv/calls/x"}, {"/srv/calls/rec", "/srv/calls/rec"},
        {"a.wav", "a"},                       {".wav", ".wav"},                     {"/srv/a.b/rec.wave", "/srv/a.b/rec.wave"},
    };
    for (const auto& c : cases) {
        win->QueueSavePath(c.chosen);
        dlg.OnExportWav();
        EXPECT_STREQ(g_szExportPrefix, c.prefix) << c.chosen;
    }
}

TEST_F(UiTest, FinishedExportDownloadNeverReplacesAnExistingFile) {
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 10, 5);
    AddRecord("2012-03-15", "10:20:40", 1, "101", "202", 10, 6);
    win->QueueSavePath(Path("rec.wav"));
    dlg.OnExportWav();
    ASSERT_EQ(g_nExportPos.load(), 0);

    // The first target exists already: it is kept, and the temporary file stays behind.
    const std::string first = ExportName();
    // Makes the first target exist before its recording arrives.
    WriteFile(first, "older export");
    const std::string temp1 = Path("Orvex1000.wav");
    WriteFile(temp1, "new recording");
    // Hands the downloaded temporary file to the current step; with the target present, both files
    // are left as they are.
    DeliverRecordingFile(temp1.c_str());
    EXPECT_EQ(ReadFile(first), "older export");
    EXPECT_TRUE(fs::exists(temp1));

    // Moves the chain to the second record, whose target does not exist.
    ExportStep(false);
    const std::string second = ExportName();
    ASSERT_NE(second, first);
    const std::string temp2 = Path("Orvex2000.wav");
    WriteFile(temp2, "second recording");
    DeliverRecordingFile(temp2.c_str());
    // Here the temporary file is moved into place: its content appears under the target name and
    // the temporary name is gone.
    EXPECT_EQ(ReadFile(second), "second recording");
    EXPECT_FALSE(fs::exists(temp2));
    // Export never opens the written file in the shell.
    EXPECT_TRUE(win->ShellOpened().empty());
}

TEST_F(UiTest, ExportTellsWhatBecameOfEachRecordingAndOfTheWhole) {
    // Cleared because the struct is global and outlives each test.
    g_reported = {};
    SetDownloadObserver(&kRecordingObserver);
    // Callees "0" to "2" and codes 5 to 7 give each record its own target name.
    for (int i = 0; i < 3; ++i) AddRecord("2012-03-15", "10:20:30", 1, "101", std::to_string(i).c_str(), 10, 5 + i);
    win->QueueSavePath(Path("rec.wav"));
    dlg.OnExportWav();

    const std::string first = ExportName();
    WriteFile(first, "older export");
    const std::string temp1 = Path("Orvex1.wav");
    WriteFile(temp1, "skipped");
    DeliverRecordingFile(temp1.c_str());
    ExportStep(false);
    const std::string second = ExportName();
    const std::string temp2 = Path("Orvex2.wav");
    WriteFile(temp2, "written");
    DeliverRecordingFile(temp2.c_str());
    ExportStep(false);
    const std::string third = ExportName();
    // Ending a download with no audio writes no file, reports NoRecording for the third target and
    // ends the chain.
    FinishRecording();  // no audio came: no file, and the export ends
    SetDownloadObserver(nullptr);

    const std::vector<std::pair<std::string, ExportFileKind>> files = {
        {first, ExportFileKind::Skipped}, {second, ExportFileKind::Written}, {third, ExportFileKind::NoRecording}};
    EXPECT_EQ(g_reported.files, files);
    // Only the download ended by FinishRecording reports a recording outcome; the two delivered
    // files report file outcomes only.
    EXPECT_EQ(g_reported.recordings, std::vector<RecordingOutcome::Kind>{RecordingOutcome::Empty});
    // The count of 3 includes the skipped file and the one that had no recording.
    EXPECT_EQ(g_reported.finished, "3 Экспорт завершен, выгружено 3 записей.");
    EXPECT_EQ(g_nExportPos.load(), -1);
}

// Unlike the WAV export, unanswered calls are listed; records without rights and those filtered
// out are not, and incoming rows keep caller before callee.
TEST_F(UiTest, CsvListsEveryQualifyingRecordWithHeader) {
    AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 50, 5);
    AddRecord("2012-03-15", "10:21:30", 0, "303", "101", 0, 6);              // incoming, unanswered: listed, not swapped
    AddRecord("2012-03-15", "10:22:30", 1, "104", "205", 10, 0);             // no rights
    AddRecord("2012-03-15", "10:23:30", 1, "106", "207", 10, 7, -1, false);  // filtered out
    for (int i = 0; i < 1200; ++i) AddRecord("2012-03-16", "08:00:00", 1, "1", std::to_string(i).c_str(), i, 9);

    win->QueueSavePath(Path("calls.csv"));
    dlg.OnButtonClicked(IDC_EXPORT_CSV);

    const auto dialogs = win->SaveDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_STREQ(dialogs[0].filter, "Файл для выгрузки (*.csv)|*.csv||");
    EXPECT_STREQ(dialogs[0].defaultExt, "csv");
    EXPECT_STREQ(dialogs[0].initialName, "tarif");
    // The chosen CSV file itself is written, so the dialog asks before replacing it.
    EXPECT_TRUE(dialogs[0].confirmOverwrite);

    std::string expected =
        "Дата;Время;Направление;НомерА;НомерБ;Разговор;Ожидание;Отбой;\n"
        "2012-03-15;10:20:30;out;101;202;50;7;16;\n"
        "2012-03-15;10:21:30;inc;303;101;0;7;16;\n";
    // Every row, like the header, ends with ';' before the newline.
    for (int i = 0; i < 1200; ++i) expected += "2012-03-16;08:00:00;out;1;" + std::to_string(i) + ";" + std::to_string(i) + ";7;16;\n";
    EXPECT_EQ(ReadFile(Path("calls.csv")), expected);
    // The CSV export shows no completion message.
    EXPECT_TRUE(MessageTexts().size() == 1) << "only the confirmation";
}

TEST_F(UiTest, CsvOfAnEmptyStoreHoldsTheHeaderAndFailuresAreReported) {
    // The old content must be replaced, not appended to.
    WriteFile(Path("calls.csv"), "old content that is replaced\n");
    win->QueueSavePath(Path("calls.csv"));
    dlg.OnExportCsv();
    EXPECT_EQ(ReadFile(Path("calls.csv")), "Дата;Время;Направление;НомерА;НомерБ;Разговор;Ожидание;Отбой;\n");

    // The folder does not exist, so the file cannot be created.
    win->QueueSavePath(Path("no-such-dir/calls.csv"));
    dlg.OnExportCsv();
    EXPECT_EQ(MessageTexts().back(), "Не получилось создать файл .csv");

    win->QueueYesNo(MsgBoxAnswer::No);
    dlg.OnExportCsv();
    // The No returns before the save dialog, so the count stays at the two dialogs above.
    EXPECT_EQ(win->SaveDialogs().size(), 2u) << "a No asks for no file";
}

TEST_F(UiTest, ExportChainContinuesOnTheReceiveThreadWhileCommandsRefuse) {
    for (int i = 0; i < 3; ++i) AddRecord("2012-03-15", "10:20:30", 1, "101", std::to_string(i).c_str(), 10, 5 + i);
    FillHistoryRows(1);
    // Row 0 is selected, so a double-click would try to fetch its recording.
    CallStore[0].listRow = 0;
    win->SelectRow(IDC_HISTORY_LIST, 0);
    win->QueueSavePath(Path("rec.wav"));
    dlg.OnExportWav();
    ASSERT_EQ(g_nExportPos.load(), 0);

    // Each end of a download (here: one that brought no data) runs the next step there.
    std::thread receive([] {
        // Each call ends one step on this thread, which then starts the next step there.
        for (int i = 0; i < 3; ++i) FinishRecording();
    });
    while (g_nExportPos.load() >= 0) dlg.OnListDblClk(IDC_HISTORY_LIST);
    receive.join();

    EXPECT_EQ(g_nExported.load(), 3);
    int completions = 0;
    for (const std::string& m : MessageTexts()) {
        if (m == "Экспорт завершен, выгружено 3 записей.") {
            ++completions;
        } else if (m.find(".wav") == std::string::npos) {  // not the confirmation
            EXPECT_EQ(m, "Выгрузка записей в процессе, дождитесь завершения");
        }
    }
    // Exactly one completion, even with both threads touching the export state.
    EXPECT_EQ(completions, 1);
}

TEST_F(UiTest, CsvThatCannotBeWrittenWholeIsReportedAndLeavesNoFile) {
    // 200 rows of about 40 bytes each pass the 4000-byte write limit set below.
    for (int i = 0; i < 200; ++i) AddRecord("2012-03-15", "10:20:30", 1, "101", "202", 5, 100 + i);
    WriteFile(Path("calls.csv"), "the list of yesterday\n");
    SetSafeFileWriteLimit(4000);
    win->QueueSavePath(Path("calls.csv"));
    dlg.OnExportCsv();
    win->QueueSavePath(Path("new.csv"));
    dlg.OnExportCsv();
    // -1 lifts the limit for the rest of the run.
    SetSafeFileWriteLimit(-1);
    std::vector<std::string> said;
    for (const auto& m : win->Messages())
        if (m.kind == MsgBoxKind::Ok) said.push_back(m.text);
    EXPECT_EQ(said, std::vector<std::string>(2, "Не получилось создать файл .csv"));
    // A failed write leaves the old file untouched and creates no new one.
    EXPECT_EQ(ReadFile(Path("calls.csv")), "the list of yesterday\n");
    EXPECT_FALSE(fs::exists(Path("new.csv")));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
    // Only calls.csv is left, so no temporary file stays behind.
    EXPECT_EQ(files, 1u);
}
