/*
 * Runs orvex-cli as a child process against a recorder process that serves a call history written
 * by each test, and checks exit statuses, stdout, stderr and the files left behind. The CliTest
 * fixture owns a temporary folder and a user folder that holds the settings file Orvex.cfg.
 * StartRecorder must come before Cli, because Cli prepends the recorder's port. Several tests then
 * drive the window's logic against the same recorder, after the CLI runs, and require the same
 * rows, totals and files. The statuses checked are 0 for success, 1 for audio-password failures, 2
 * for usage, 3 for connection, 4 for login, 5 for unwritable targets, and 130 or 143 for signals.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../SmallTmpfs.h"
#include "CliHarness.h"
#include "RecorderHarness.h"
#include "calldata/CallStore.h"
#include "cli/CliConsole.h"
#include "cli/CliOptions.h"
#include "cli/Manifest.h"
#include "cli/Sha256.h"
#include "platform/Platform.h"
#include "shared/ControlIds.h"

namespace fs = std::filesystem;

namespace {

// A few calls of one day: incoming and outgoing, unanswered, one without the
// right to listen, WAV (odd code) and raw (even code) recordings.
const char kDayCalls[] =
    "2019-02-05 08:00:01;RX;555;101;3;2;16;77;80000\n"
    "2019-02-05 08:10:00;TX;101;5550123;0;20;17;78;40000\n"
    "2019-02-05 09:00:00;TX;102;333;2;3;16;80;64000\n"
    "2019-02-05 10:00:00;TX;103;444;1;1;16;0;100\n"
    "2019-02-05 11:00:00;RX;666;104;2;1;16;82;50000\n";

// The names the export of kDayCalls gives with the prefix "rec" (steps 0, 1, 3).
const char* const kExportNames[] = {
    "rec_inc-101-555-2019_02_05-08_00_01-0.wav",
    "rec_out-102-333-2019_02_05-09_00_00-1.wav",
    "rec_inc-104-666-2019_02_05-11_00_00-3.wav",
};

// Returns the sorted entry names of one folder, not recursing into subfolders, so tests can
// compare a folder's exact contents. directory_iterator throws if the folder does not exist.
std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp stops the test before its body runs if no temporary folder could be made.
    void SetUp() override {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        userDir = dir + "/user";
        fs::create_directories(userDir);
    }

    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The history always lands at dir/history.csv and is overwritten, so a test can Stop the
    // recorder and start it again with other calls. The caller's recorder options come first,
    // followed by the history path, live lines switched off and an echo interval of 0.
    bool StartRecorder(const std::string& calls, std::vector<std::string> args) {
        const std::string history = dir + "/history.csv";
        WriteTextFile(history, calls);
        args.insert(args.end(), {"--history", history, "--lines", "off", "--echo-interval", "0"});
        return recorder.Start(args);
    }

    // --port and --timeout 10 go before the command as global options. Sanitizer reports in the
    // child's stderr fail the test here. Tests that need another port or timeout call RunCli
    // directly.
    CliResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", std::to_string(recorder.Port()), "--timeout", "10"});
        CliResult r = RunCli(args, userDir);
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        return r;
    }

    std::string dir;
    std::string userDir;
    RecorderProcess recorder;
};

TEST_F(CliTest, HistoryRowsTotalsAndCsvAreTheWindowsForEachFilter) {
    // Over 1000 answered calls on the second day: the window lists 1000 of them.
    std::string calls = kDayCalls;
    calls += "2019-02-05 09:30:00;TX;102;Иванов;61;3;31;79;976000\n";
    calls += "2019-02-05 23:59:40;RX;4951234567;101-102;3600;0;16;0;100\n";
    // Adds 1003 answered calls on the second day, so the list passes the window's 1000-row limit.
    for (int i = 0; i < 1003; ++i) {
        char line[128];
        // For i=61 this gives time 10:01:01, RX (i is odd), caller 261, callee 324 (61%37=24), the
        // fields 62 and 7, and code 1061. The code 1000+i differs for every call.
        std::snprintf(line, sizeof line, "2019-02-06 10:%02d:%02d;%s;2%02d;3%02d;%d;%d;16;%d;16000\n", (i / 60) % 60,
                      i % 60, i % 2 ? "RX" : "TX", i % 100, i % 37, 1 + i % 200, i % 9, 1000 + i);
        calls += line;
    }
    // The user's settings name the recorder's address; their order and
    // "show all" must not leak into the run, and the file must stay as it is.
    const std::string settings = "127.0.0.2\n1\n0\n3\nsomeone\nsecret\n1\n1\n";
    WriteTextFile(userDir + "/Orvex.cfg", settings);
    ASSERT_TRUE(StartRecorder(calls, {"--address", "127.0.0.2"}));

    // Each case pairs CLI filter options with a function that sets the same filter on the window's
    // controls.
    struct Case {
        std::vector<std::string> args;
        std::function<void(CHeadlessWindow&)> set;
    };
    const Case cases[] = {
        {{}, [](CHeadlessWindow&) {}},
        {{"--all", "--direction", "out"},
         [](CHeadlessWindow& w) {
             w.SetCheck(IDC_SHOW_ALL, true);
             w.SetComboSel(IDC_DIRECTION_FILTER, 2);
         }},
        {{"--all", "--number", "[10", "--column", "callee", "--time-from", "08:05", "--time-to", "23:59"},
         [](CHeadlessWindow& w) {
             w.SetCheck(IDC_SHOW_ALL, true);
             w.SetText(IDC_NUMBER_FILTER, "[10");
             w.SetComboSel(IDC_NUMBER_COLUMN, 1);
             w.SetText(IDC_TIME_FROM, "08:05");
         }},
        {{"--number", U("Иванов")}, [](CHeadlessWindow& w) { w.SetText(IDC_NUMBER_FILTER, "Иванов"); }},
    };
    // The recorder serves one client at a time: the program's runs first.
    std::vector<CliResult> results;
    // Each run writes its CSV to cli<k>.csv, so it can be compared with the window's export of the
    // same filter later.
    for (size_t k = 0; k < std::size(cases); ++k) {
        std::vector<std::string> args = {"history", "--from", "2019-02-05", "--to", "2019-02-06", "--csv",
                                         dir + "/cli" + std::to_string(k) + ".csv"};
        args.insert(args.end(), cases[k].args.begin(), cases[k].args.end());
        results.push_back(Cli(args));
    }
    // The settings file stays byte for byte as it was, and the runs leave no other file in the
    // user folder.
    EXPECT_EQ(ReadTextFile(userDir + "/Orvex.cfg"), settings);
    EXPECT_EQ(Files(userDir), std::vector<std::string>{"Orvex.cfg"});

    // The window connects to the same address and loads both days once. The filters are then
    // reapplied for each case.
    WindowLogic window;
    ASSERT_TRUE(window.Start("127.0.0.2", recorder.Port(), dir + "/window"));
    ASSERT_TRUE(window.Load(2019, 2, 5, 2019, 2, 6));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const CliResult& cli = results[k];
        SCOPED_TRACE(c.args.empty() ? "no filter" : c.args.back());
        CHeadlessWindow& w = *window.win;
        // Every filter control is reset to its default before the case's function runs, so no
        // setting carries over from the previous case.
        w.SetCheck(IDC_SHOW_ALL, false);
        w.SetComboSel(IDC_DIRECTION_FILTER, 0);
        w.SetText(IDC_NUMBER_FILTER, "");
        w.SetComboSel(IDC_NUMBER_COLUMN, 0);
        w.SetText(IDC_TIME_FROM, "00:00");
        w.SetText(IDC_TIME_TO, "23:59");
        c.set(w);
        window.dlg.OnButtonClicked(IDC_APPLY_FILTER);
        const std::string windowCsv = dir + "/window.csv";
        // The queued path answers the save dialog that the CSV export opens.
        w.QueueSavePath(windowCsv);
        window.dlg.OnButtonClicked(IDC_EXPORT_CSV);
        int visible = 0;
        CallRecord r{};
        // ReadCallRecord walks the stored calls until it returns false. The visible fields are
        // summed to count the records that pass the filter.
        for (int i = 0; ReadCallRecord(i, r); ++i) visible += r.visible;

        ASSERT_EQ(cli.status, 0) << cli.err;
        std::vector<std::string> rows = cli.OutLines();
        ASSERT_FALSE(rows.empty());
        const std::string totals = rows.back();
        rows.pop_back();

        EXPECT_EQ(totals, U(window.Text(IDC_TOTALS)));
        const std::vector<std::string> listed = window.Rows();
        // The CLI prints every visible record, while the window's list holds at most 1000 rows.
        // The listed rows must be a prefix of the CLI's rows.
        ASSERT_EQ(rows.size(), static_cast<size_t>(visible)) << "every visible record, beyond the list's 1000 rows";
        ASSERT_LE(listed.size(), rows.size());
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), rows.begin()));
        EXPECT_EQ(ReadTextFile(dir + "/cli" + std::to_string(k) + ".csv"), ReadTextFile(windowCsv));

        // The window's notices are no news to a program that prints every row.
        EXPECT_EQ(cli.err, "");
        // Reversing the order makes the window list the last 1000 rows, which must match the CLI's
        // rows read backwards. The order is toggled back so the next case starts as before.
        if (visible > 1000) {
            // The rows past the first 1000 are the window's too: in reverse order it lists the last ones.
            window.dlg.OnToggleOrder();
            const std::vector<std::string> last = window.Rows();
            window.dlg.OnToggleOrder();
            ASSERT_EQ(last.size(), 1000u);
            EXPECT_TRUE(std::equal(last.begin(), last.end(), rows.rbegin()));
        }
    }
}

TEST_F(CliTest, ExportWritesTheWindowsFilesUnderTheWindowsNamesAndNeverReplacesOne) {
    const std::string key = "ключ";
    // A file already exists under the second export name. The export must skip it and leave its
    // content "keep".
    ASSERT_TRUE(StartRecorder(kDayCalls, {"--record-format", "odd", "--piece-bytes", "4000", "--audio-password", key}));
    const std::string out = dir + "/out";
    fs::create_directories(out);
    WriteTextFile(out + "/" + kExportNames[1], "keep");

    // No extension given: the Save dialog adds ".wav", which the export takes off again.
    const CliResult cli =
        Cli({"--audio-password", U(key), "export", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix",
             out + "/rec"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::vector<std::string> lines = cli.OutLines();
    ASSERT_EQ(lines.size(), 4u) << cli.out;
    // rfind(prefix, 0) == 0 checks that the line starts with the prefix. The text after "written "
    // is not checked.
    EXPECT_EQ(lines[0].rfind(out + "/" + kExportNames[0] + "\twritten ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], out + "/" + kExportNames[1] + "\tskipped, the file exists");
    EXPECT_EQ(lines[2].rfind(out + "/" + kExportNames[2] + "\twritten ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "export: 2 written, 1 skipped, 0 failed");
    EXPECT_EQ(cli.err, "") << "no questions or notices of the window";
    EXPECT_EQ(ReadTextFile(out + "/" + kExportNames[1]), "keep");
    // Files sorts the names, and the two "inc" names sort before the "out" one, hence the order 0,
    // 2, 1.
    EXPECT_EQ(Files(out), (std::vector<std::string>{kExportNames[0], kExportNames[2], kExportNames[1]}))
        << "nothing else, no working files";

    // One recording by its history entry is the same file.
    const CliResult one = Cli({"--audio-password", U(key), "record", "--date", "2019-02-05", "--time", "08:00:01",
                               "--code", "77", "--out", dir + "/one.wav"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(ReadTextFile(dir + "/one.wav"), ReadTextFile(out + "/" + kExportNames[0]));

    // The window's own batch export of the same calls.
    WindowLogic window;
    ASSERT_TRUE(window.Start("127.0.0.1", recorder.Port(), dir + "/window"));
    window.win->SetText(IDC_AUDIO_PASSWORD, key.c_str());
    ASSERT_TRUE(window.Load(2019, 2, 5, 2019, 2, 5));
    fs::create_directories(dir + "/wout");
    window.win->QueueSavePath(dir + "/wout/rec.wav");
    window.dlg.OnButtonClicked(IDC_EXPORT_WAV);
    // Pump waits until the export position is negative and the window's last message starts with
    // the shown text.
    ASSERT_TRUE(window.Pump([&] {
        const auto m = window.win->Messages();
        return g_nExportPos.load() < 0 && !m.empty() && m.back().text.rfind("Экспорт завершен", 0) == 0;
    }));
    for (int i : {0, 2}) {
        const std::string mine = ReadTextFile(out + "/" + kExportNames[i]);
        EXPECT_EQ(mine, ReadTextFile(dir + "/wout/" + kExportNames[i])) << kExportNames[i];
        EXPECT_EQ(mine.compare(0, 4, "RIFF"), 0);
    }
    // 46 + 3 * 16000 = 48046 bytes are expected for the first recording.
    EXPECT_EQ(ReadTextFile(out + "/" + kExportNames[0]).size(), 46u + 3 * 16000) << "WAV from the answer on";
    // In the file converted from a raw recording, the four bytes at offset 38 must read "fact".
    EXPECT_EQ(ReadTextFile(out + "/" + kExportNames[2]).substr(38, 4), "fact") << "raw A-law converted";
}

TEST_F(CliTest, ConnectionDroppedBeforeTheEndExits3AndLeavesNoPartialFile) {
    // The first recording takes 20 pieces of 4000 bytes; the drop comes in the second.
    ASSERT_TRUE(StartRecorder(kDayCalls, {"--record-format", "odd", "--piece-bytes", "4000", "--drop-after-pieces", "25"}));
    const std::string out = dir + "/out";
    fs::create_directories(out);
    const CliResult cli = Cli({"export", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix", out + "/rec.wav"});
    EXPECT_EQ(cli.status, 3) << cli.err;
    EXPECT_NE(cli.err.find("connection to the recorder was lost"), std::string::npos) << cli.err;
    EXPECT_EQ(Files(out), std::vector<std::string>{kExportNames[0]}) << "the finished one only";

    // A history cut off mid-day prints nothing: the emptied list is not the answer.
    recorder.Stop();
    ASSERT_TRUE(StartRecorder(kDayCalls, {"--drop-after-lines", "2"}));
    const CliResult history = Cli({"history", "--from", "2019-02-05", "--to", "2019-02-05", "--csv", out + "/l.csv"});
    EXPECT_EQ(history.status, 3) << history.err;
    EXPECT_TRUE(history.out.empty()) << history.out;
    EXPECT_FALSE(fs::exists(out + "/l.csv"));
}

TEST_F(CliTest, TargetsThatCannotBeWrittenExit5) {
    ASSERT_TRUE(StartRecorder(kDayCalls, {}));
    fs::create_directories(dir + "/adir");
    WriteTextFile(dir + "/one.wav", "keep");
    // The targets are a directory as the CSV path, a prefix in a missing folder and an existing
    // output file. Each run must exit with 5 without creating, emptying or replacing anything, and
    // without creating the missing folder.
    const std::vector<std::vector<std::string>> cases = {
        {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--csv", dir + "/adir"},
        {"export", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix", dir + "/missing/rec"},
        {"record", "--date", "2019-02-05", "--time", "08:00:01", "--code", "77", "--out", dir + "/one.wav"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const CliResult cli = Cli(args);
        EXPECT_EQ(cli.status, 5) << cli.err;
    }
    EXPECT_TRUE(fs::is_directory(dir + "/adir"));
    EXPECT_TRUE(fs::is_empty(dir + "/adir"));
    EXPECT_EQ(ReadTextFile(dir + "/one.wav"), "keep");
    EXPECT_FALSE(fs::exists(dir + "/missing"));
}

TEST_F(CliTest, AFullDiskExits5AndLeavesNoFileAtAll) {
    ASSERT_TRUE(StartRecorder(kDayCalls, {"--record-format", "odd"}));
    const std::string out = dir + "/out";
    fs::create_directories(out);
    struct Case {
        std::vector<std::string> args;
        const char* limit;  // bytes any one file may hold
    };
    // The limit is 100 bytes for the CSV and 2000 bytes for each recording. The folder must stay
    // empty afterwards, so a file that failed partway has been removed.
    const std::vector<Case> cases = {
        {{"history", "--from", "2019-02-05", "--to", "2019-02-05", "--csv", out + "/list.csv"}, "100"},
        {{"export", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix", out + "/rec"}, "2000"},
        {{"record", "--date", "2019-02-05", "--time", "08:00:01", "--code", "77", "--out", out + "/one.wav"}, "2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ::setenv("ORVEX_TEST_WRITE_LIMIT", c.limit, 1);
        const CliResult cli = Cli(c.args);
        ::unsetenv("ORVEX_TEST_WRITE_LIMIT");
        EXPECT_EQ(cli.status, 5) << cli.err;
        EXPECT_TRUE(Files(out).empty()) << "not even a temporary file";
    }

    // The same on a real file system that fills up, where one can be mounted.
    SmallTmpfs disk("32k");  // the recording is 48 KB
    if (disk.Mounted()) {
        const CliResult cli = Cli({"record", "--date", "2019-02-05", "--time", "08:00:01", "--code", "77", "--out",
                                   disk.Path() + "/one.wav"});
        EXPECT_EQ(cli.status, 5) << cli.err;
        EXPECT_TRUE(Files(disk.Path()).empty());
    }

    // What is heard live goes to the disk as it comes, and a full one ends it the same way.
    recorder.Stop();
    // Listening needs live lines, so the recorder is restarted with static lines and no history.
    // It is started directly, without StartRecorder.
    ASSERT_TRUE(recorder.Start({"--lines", "static", "--echo-interval", "0"}));
    ::setenv("ORVEX_TEST_WRITE_LIMIT", "20000", 1);
    const CliResult listen = Cli({"listen", "3-1-17", "--seconds", "3", "--out", out + "/line.wav"});
    ::unsetenv("ORVEX_TEST_WRITE_LIMIT");
    EXPECT_EQ(listen.status, 5) << listen.err;
    EXPECT_TRUE(Files(out).empty());
}

// Opening a FIFO for reading blocks until a writer appears, so the run would hang if it waited on
// the pipe. Status 0 shows the run went on with the default address. find == rfind shows the note
// appears exactly once in stderr.
TEST_F(CliTest, SettingsFileThatIsAPipeOrADirectoryGivesTheDefaultAddressAndOneNote) {
    ASSERT_TRUE(StartRecorder(kDayCalls, {}));
    const std::string cfg = userDir + "/Orvex.cfg";
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "directory");
        std::error_code ec;
        fs::remove_all(cfg, ec);
        if (pipe) ASSERT_EQ(::mkfifo(cfg.c_str(), 0600), 0);
        else fs::create_directory(cfg);
        const CliResult cli = Cli({"history", "--from", "2019-02-05", "--to", "2019-02-05"});
        EXPECT_EQ(cli.status, 0) << cli.err;  // the default address is this machine, where the recorder runs
        const std::string note = cfg + " is empty or not a regular file; using the defaults";
        EXPECT_NE(cli.err.find(note), std::string::npos) << cli.err;
        EXPECT_EQ(cli.err.find(note), cli.err.rfind(note)) << "said once";
    }
}

TEST_F(CliTest, LoginWithTheAccountGivenOrRefusedWithStatus4) {
    const std::string accounts = dir + "/accounts.conf";
    // The recorder gets one account, "boss", whose rule allows calls where 101 is its own number.
    WriteTextFile(accounts, "account boss right\nrule allow both 101 *\n");
    ASSERT_TRUE(StartRecorder(kDayCalls, {"--config", accounts}));
    const std::vector<std::string> history = {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--all"};
    struct Case {
        std::vector<std::string> login;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {{}, 4, "refused the login of the built-in account"},
        {{"--user", "boss", "--password", "wrong"}, 4, "Имя или пароль не верный, попробуйте еще раз."},
        {{"--user", "boss", "--password", "right"}, 0, ""},
    };
    // No login is refused for the built-in account, a wrong password gets the recorder's own
    // message, and the right one succeeds. Refused runs print nothing on stdout.
    for (const Case& c : cases) {
        std::vector<std::string> args = c.login;
        args.insert(args.end(), history.begin(), history.end());
        const CliResult cli = Cli(args);
        EXPECT_EQ(cli.status, c.status) << cli.err;
        EXPECT_NE(cli.err.find(U(c.err)), std::string::npos) << cli.err;
        if (c.status == 0) {
            // Only the calls in which 101 is the account's own number.
            const std::vector<std::string> lines = cli.OutLines();
            // Two calls of kDayCalls involve 101, and the totals line makes three.
            ASSERT_EQ(lines.size(), 3u) << cli.out;
            // 33 bytes reach the end of the callee: 11 for the date and tab, 9 for the time and
            // tab, 5 for the two two-byte letters and the dot in UTF-8, then 4 each for "\t555"
            // and "\t101". The second line is 37 bytes because its callee "\t5550123" takes 8.
            EXPECT_EQ(lines[0].substr(0, 33), "2019-02-05\t08:00:01\t" + U("вх.") + "\t555\t101");
            EXPECT_EQ(lines[1].substr(0, 37), "2019-02-05\t08:10:00\t" + U("ис.") + "\t101\t5550123");
        } else {
            EXPECT_TRUE(cli.out.empty());
        }
    }
}

TEST_F(CliTest, BadUsageExits2WithOneLineNamingTheProblem) {
    // No recorder is started here, so each of these must be refused as a usage error before any
    // connection is tried.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"archive"},
        {"history", "--from", "2019-02-05"},
        {"history", "--from", "2019-02-30", "--to", "2019-03-01"},
        {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--direction", "sideways"},
        {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--time-from", "24:00"},
        {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix", "x"},
        {"export", "--from", "2019-02-05", "--to", "2019-02-05"},
        {"record", "--date", "2019-02-05", "--time", "08:00", "--code", "7"},
        {"record", "--date", "2019-02-05", "--time", "08:00:01", "--code", "0"},
        {"lines", "--port", "70000"},
        {"lines", "--password", "x"},
        {"lines", "--bogus"},
        {"listen", "20-0-0", "--seconds", "1", "--out", "x.wav"},
        {"listen", "1-1-1", "--out", "x.wav"},
        {"history", "--from", "2019-02-06", "--to", "2019-02-05"},
        {"history", "--from", "today", "--to", "-1d"},
        {"history", "--from", "tomorrow", "--to", "today"},
        {"history", "--from", "-d", "--to", "today"},
        {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--csv-encoding", "utf-8"},
        {"history", "--from", "2019-02-05", "--to", "2019-02-05", "--csv", "x.csv", "--csv-encoding", "latin1"},
        {"lines", "--user", "u", "--password", "x", "--password-file", "f"},
        {"lines", "--audio-password-file", "/nonexistent/file"},
        {"lines", "--force"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const CliResult cli = RunCli(args, userDir);
        EXPECT_EQ(cli.status, 2);
        // stderr must be exactly two lines. The first starts with "orvex-cli: ", and the rest
        // after the first line end must equal the help hint.
        const size_t firstEnd = cli.err.find('\n');
        ASSERT_NE(firstEnd, std::string::npos) << cli.err;
        EXPECT_EQ(cli.err.rfind("orvex-cli: ", 0), 0u) << cli.err;
        EXPECT_EQ(cli.err.substr(firstEnd + 1), "Try 'orvex-cli --help'\n");
        EXPECT_TRUE(cli.out.empty());
    }
}

TEST_F(CliTest, RefusedConnectionAndUnknownHostFailAtOnceWithTheSystemsReason) {
    // The timeout is far longer than the run is given: only the system's
    // answer itself can end it in time.
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // An empty reason matches any text. The unknown host is under the reserved ".invalid" domain,
    // which never resolves.
    const Case cases[] = {
        {{"--port", std::to_string(ClosedPort())}, "Connection refused"},
        {{"--address", "nohost.invalid"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--timeout", "600", "lines"});
        const CliResult cli = RunCli(args, userDir, 20);
        // Status 3 with the system's reason, and no mention of a timeout, because the 600-second
        // timeout must never be the thing that ends the run.
        EXPECT_EQ(cli.status, 3) << cli.err;
        EXPECT_NE(cli.err.find("could not reach the recorder at "), std::string::npos) << cli.err;
        EXPECT_NE(cli.err.find(c.reason), std::string::npos) << cli.err;
        EXPECT_EQ(cli.err.find("no answer within"), std::string::npos) << cli.err;
    }

    // Something that takes the connection and closes it at once is named as such.
    const int closer = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(closer, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(closer, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(closer, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread accepter([closer] {
        const int fd = accept(closer, nullptr, nullptr);
        if (fd >= 0) close(fd);
    });
    const CliResult closed = RunCli({"--port", std::to_string(ntohs(addr.sin_port)), "--timeout", "600", "lines"}, userDir, 20);
    // join waits for the accepting thread before the listening socket is closed.
    accepter.join();
    close(closer);
    EXPECT_EQ(closed.status, 3) << closed.err;
    EXPECT_NE(closed.err.find("accepted the connection and closed it before any login answer"), std::string::npos)
        << closed.err;
}

TEST_F(CliTest, LinesAsTheLiveListAndListeningWritesAStereoWav) {
    // No history is given. The static lines supply the three live lines listed below.
    ASSERT_TRUE(recorder.Start({"--lines", "static", "--echo-interval", "0"}));
    const CliResult lines = Cli({"lines"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.OutLines(), (std::vector<std::string>{
                                    U("0-0-1\tразговор\tвх.\t4951234567\t101"),
                                    U("3-1-17\tразговор\tис.\t102\t5550123"),
                                    U("19-1-31\tвызов\tвх.\t89161234567\t103-104"),
                                }));

    const std::string wav = dir + "/line.wav";
    const CliResult listen = Cli({"--mono", "listen", "3-1-17", "--seconds", "1", "--out", wav});
    ASSERT_EQ(listen.status, 0) << listen.err;
    EXPECT_EQ(listen.out.rfind(wav + "\t", 0), 0u) << listen.out;
    // The playback counters close the report.
    EXPECT_NE(listen.out.find("\nplayback\t"), std::string::npos) << listen.out;
    EXPECT_NE(listen.out.find(" 0 underruns, 0 late, 0 dropped, 0 muted"), std::string::npos) << listen.out;
    const std::string data = ReadTextFile(wav);
    ASSERT_GE(data.size(), 44u + 32000u);
    EXPECT_EQ(data.compare(0, 4, "RIFF"), 0);
    // Reads a little-endian 16-bit value at the given offset.
    auto le16 = [&](size_t at) { return static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8; };
    // In the 44-byte WAV header, offset 20 holds the format, 22 the channel count and 34 the bits
    // per sample.
    EXPECT_EQ(le16(20), 1) << "PCM";
    EXPECT_EQ(le16(22), 2) << "stereo";
    EXPECT_EQ(le16(34), 16) << "16-bit";
    bool sound = false;
    // Each stereo frame is 4 bytes. With --mono both channels must carry the same sample, and at
    // least one sample must be non-zero.
    for (size_t at = 44; at + 4 <= data.size(); at += 4) {
        ASSERT_EQ(le16(at), le16(at + 2)) << "mixed to mono at " << at;
        sound = sound || le16(at) != 0;
    }
    EXPECT_TRUE(sound);
    // The second run targets the file the first one wrote. It must exit with 5 rather than
    // overwrite it.
    EXPECT_EQ(Cli({"listen", "3-1-17", "--seconds", "1", "--out", wav}).status, 5) << "never replaces a file";
}

// Valid UTF-8 without control characters other than the tabs and line ends of rows.
bool CleanUtf8(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return Printable(text) == text;
}

// Splits on '\n' and keeps a last piece that has no line end, such as a cut manifest line. No
// empty piece is added after a final '\n'. For example, "a\nb" gives {"a","b"} and "a\n" gives
// {"a"}.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST_F(CliTest, NamesFromTheRecordersNumbersAreUtf8AndStayInTheChosenFolder) {
    // A name in a number column, and numbers that try to leave the folder and
    // to drive the terminal.
    const std::string calls =
        "2019-02-05 08:00:01;RX;Иванов;101;3;2;16;77;8000\n"
        "2019-02-05 08:10:00;TX;../../x;a/b\x1b[31m\r;3;2;16;79;8000\n";
    ASSERT_TRUE(StartRecorder(calls, {"--record-format", "wav"}));
    const std::string out = dir + "/out";
    fs::create_directories(out);
    const std::vector<std::string> before = Files(dir);

    // In file names '/' becomes '_', and so does each control byte. "a/b\x1b[31m\r" thus becomes
    // "a_b_[31m_" and "../../x" becomes ".._.._x", so no name can leave the folder.
    const CliResult cli = Cli({"export", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix", out + "/rec"});
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::string ivanov = U("Иванов");
    const std::vector<std::string> expected = {
        "rec_inc-101-" + ivanov + "-2019_02_05-08_00_01-0.wav",
        "rec_out-.._.._x-a_b_[31m_-2019_02_05-08_10_00-1.wav",
    };
    EXPECT_EQ(Files(out), expected);
    // The parent folder must hold the same entries as before the export.
    EXPECT_EQ(Files(dir), before) << "nothing outside the chosen folder";
    EXPECT_TRUE(CleanUtf8(cli.out + cli.err));

    // Too long for one name: cut inside the numbers at a character boundary,
    // date, time and step kept.
    const std::string longPrefix(215, 'p');
    fs::create_directories(dir + "/long");
    const CliResult cut = Cli({"export", "--from", "2019-02-05", "--to", "2019-02-05", "--number", "101", "--to-prefix",
                               dir + "/long/" + longPrefix});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(Files(dir + "/long"),
              std::vector<std::string>{longPrefix + "_inc-101-" + U("Ив") + "-2019_02_05-08_00_01-0.wav"});

    // Rows printed to a terminal carry no control character of a number.
    const CliResult history = Cli({"history", "--from", "2019-02-05", "--to", "2019-02-05"});
    ASSERT_EQ(history.status, 0) << history.err;
    const std::vector<std::string> rows = history.OutLines();
    ASSERT_EQ(rows.size(), 3u) << history.out;
    // On the terminal the escape byte and the carriage return each show as '?'. '/' and ".." stay,
    // because they are printable.
    EXPECT_NE(rows[1].find("\t../../x\ta/b?[31m?\t"), std::string::npos) << rows[1];
    EXPECT_TRUE(CleanUtf8(rows[1]));
}

// A slow recorder: four calls of 20 pieces each, 20 ms apart.
const char kArchiveCalls[] =
    "2019-02-05 08:00:00;RX;555;101;5;2;16;91;80000\n"
    "2019-02-05 09:00:00;TX;102;333;5;3;16;93;80000\n"
    "2019-02-06 10:00:00;TX;103;444;5;1;16;95;80000\n"
    "2019-02-06 11:00:00;RX;666;104;5;1;16;97;80000\n";

// Holds five of a manifest line's eleven fields: file, date, code, size and digest.
struct ManifestLine {
    std::string file, date, code, size, sha;
};

// Checks the header and parses each following line as CSV. Failures are reported with EXPECT so
// the caller goes on, and lines without exactly 11 fields are left out of the result.
std::vector<ManifestLine> ReadManifest(const std::string& path) {
    std::vector<ManifestLine> out;
    const std::vector<std::string> lines = Lines(ReadTextFile(path));
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return out;
    EXPECT_EQ(lines[0], kManifestHeader);
    std::vector<std::string> f;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(SplitCsvLine(lines[i], f));
        EXPECT_EQ(f.size(), 11u) << lines[i];
        if (f.size() == 11) out.push_back({f[0], f[1], f[8], f[9], f[10]});
    }
    return out;
}

// Every file of the folder is whole: listed in the manifest with its size and digest.
void ExpectFilesAsListed(const std::string& folder, const std::vector<ManifestLine>& listed) {
    std::set<std::string> codes;
    for (const ManifestLine& m : listed) {
        EXPECT_TRUE(codes.insert(m.code + "/" + m.date).second) << "listed twice: " << m.code;
    }
    for (const std::string& name : Files(folder)) {
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const ManifestLine& m) { return m.file == name; });
        ASSERT_NE(it, listed.end()) << name << " is not in the manifest";
        std::string sha;
        ASSERT_TRUE(Sha256OfFile(folder + "/" + name, sha));
        EXPECT_EQ(sha, it->sha) << name;
        EXPECT_EQ(std::to_string(fs::file_size(folder + "/" + name)), it->size) << name;
    }
}

TEST_F(CliTest, ManifestArchivesEachCallOnceAcrossKilledAndRepeatedRuns) {
    ASSERT_TRUE(StartRecorder(kArchiveCalls, {"--record-format", "wav", "--piece-bytes", "4000", "--piece-interval", "20"}));
    const std::string out = dir + "/archive";
    const std::string manifest = dir + "/archive.csv";
    fs::create_directories(out);
    const std::vector<std::string> args = {"--port",  std::to_string(recorder.Port()),
                                           "export",  "--from",
                                           "2019-02-05", "--to",
                                           "2019-02-06", "--to-prefix",
                                           out + "/rec", "--manifest",
                                           manifest};

    // Killed as soon as the first file is listed.
    CliProcess run = StartCli(args, userDir);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 2 ms, for up to 20 seconds, until the manifest holds its header and at least one
    // call.
    while (Lines(ReadTextFile(manifest)).size() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(run.pid, SIGKILL);
    const CliResult killed = WaitCli(run);
    EXPECT_EQ(killed.signal, SIGKILL);
    std::vector<ManifestLine> listed = ReadManifest(manifest);
    ASSERT_GE(listed.size(), 1u);
    // With 1 to 3 calls listed, the rerun must both skip and fetch calls. If before is 1, the
    // summary reads "3 written, 1 skipped (1 in the manifest, 0 files exist)".
    ASSERT_LT(listed.size(), 4u) << "the kill came too late to show anything";
    const size_t before = listed.size();

    // The rerun fetches the rest and leaves nothing of the killed run.
    const CliResult rerun = RunCli(args, userDir);
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.OutLines().back(), "export: " + std::to_string(4 - before) + " written, " + std::to_string(before) +
                                           " skipped (" + std::to_string(before) + " in the manifest, 0 files exist), 0 failed");
    listed = ReadManifest(manifest);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(Files(out).size(), 4u) << "no work directory or partial file left";
    ExpectFilesAsListed(out, listed);

    // A run killed between a file and its line: the rerun finds the same
    // recording in place and lists it; a line cut off is dropped.
    std::string text = ReadTextFile(manifest);
    // Searching back from size()-2 passes over the final '\n' and finds the end of the
    // next-to-last line. The last call's line is erased while its file stays on disk, so the rerun
    // counts one file that exists.
    text.erase(text.rfind('\n', text.size() - 2) + 1);
    WriteTextFile(manifest, text + "rec_half.wav,2019-02-0");
    const CliResult again = RunCli(args, userDir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.OutLines().back(), "export: 0 written, 4 skipped (3 in the manifest, 1 files exist), 0 failed");
    EXPECT_EQ(ReadManifest(manifest).size(), 4u);
    ExpectFilesAsListed(out, ReadManifest(manifest));

    // Files moved away: the manifest still says they are archived.
    for (const std::string& name : Files(out)) fs::remove(out + "/" + name);
    const CliResult moved = RunCli(args, userDir);
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.OutLines().back(), "export: 0 written, 4 skipped (4 in the manifest, 0 files exist), 0 failed");
    EXPECT_TRUE(Files(out).empty());
}

TEST_F(CliTest, SignalsEndEveryPhasePromptlyWithTheirStatusAndNoTemporaryFiles) {
    ASSERT_TRUE(StartRecorder(kArchiveCalls, {"--record-format", "wav", "--piece-bytes", "4000", "--piece-interval", "20"}));
    const std::string out = dir + "/archive";
    fs::create_directories(out);
    const std::string fifoUser = dir + "/fifo-user";
    fs::create_directories(fifoUser);
    // The user folder's settings file is a FIFO, which a blocking read would wait on forever.
    ASSERT_EQ(mkfifo((fifoUser + "/Orvex.cfg").c_str(), 0600), 0);
    // Accepts connections and never answers a login.
    const int mute = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(mute, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(mute, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len);

    struct Case {
        const char* phase;
        std::vector<std::string> args;
        std::string user;
        int signal;
        std::function<bool()> ready;
    };
    const std::string manifest = dir + "/archive.csv";
    const Case cases[] = {
        // A settings file that is a pipe is passed over at once (never waited
        // on); the run then waits for a login that does not come.
        {"past a settings file that is a pipe",
         {"--port", std::to_string(ntohs(addr.sin_port)), "--timeout", "600", "lines"},
         fifoUser,
         SIGINT,
         [] { return true; }},
        {"waiting for the login", {"--port", std::to_string(ntohs(addr.sin_port)), "--timeout", "600", "lines"}, userDir,
         SIGTERM, [] { return true; }},
        {"downloading a recording",
         {"--port", std::to_string(recorder.Port()), "export", "--from", "2019-02-05", "--to", "2019-02-06",
          "--to-prefix", out + "/rec", "--manifest", manifest},
         userDir, SIGINT, [&] { return Lines(ReadTextFile(manifest)).size() >= 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        CliProcess run = StartCli(c.args, c.user);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The 300 ms pause gives the child time to reach its phase in the cases whose ready check
        // is always true.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (!c.ready() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(run.pid, c.signal);
        // Well before the 600 s the run would otherwise wait.
        const CliResult r = WaitCli(run, 10);
        // The expected statuses are 128 plus the signal number: 130 for SIGINT (2) and 143 for
        // SIGTERM (15).
        EXPECT_EQ(r.status, c.signal == SIGINT ? 130 : 143) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    }
    close(mute);
    // Only finished files, each listed; no work directory.
    ASSERT_FALSE(Files(out).empty());
    ExpectFilesAsListed(out, ReadManifest(manifest));
}

TEST_F(CliTest, PasswordsFromPrivateFilesAndTheEnvironment) {
    const std::string accounts = dir + "/accounts.conf";
    WriteTextFile(accounts, "account boss right\nrule allow both * *\n");
    ASSERT_TRUE(StartRecorder(kDayCalls, {"--config", accounts, "--audio-password", "key"}));
    const std::string secret = dir + "/secret";
    WriteTextFile(secret, "right\n");
    const std::vector<std::string> record = {"record", "--date", "2019-02-05", "--time", "08:00:01", "--code", "77"};
    auto run = [&](std::vector<std::string> login, const std::string& out) {
        login.insert(login.end(), record.begin(), record.end());
        login.insert(login.end(), {"--out", dir + "/" + out});
        return Cli(login);
    };

    // A password file that other users can read is refused as a usage error, with status 2.
    chmod(secret.c_str(), 0644);
    const CliResult open = run({"--user", "boss", "--password-file", secret}, "a.wav");
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.err.find("other users"), std::string::npos) << open.err;

    chmod(secret.c_str(), 0600);
    WriteTextFile(dir + "/audio", "key");
    chmod((dir + "/audio").c_str(), 0600);
    const CliResult fromFiles = run({"--user", "boss", "--password-file", secret, "--audio-password-file", dir + "/audio"}, "files.wav");
    ASSERT_EQ(fromFiles.status, 0) << fromFiles.err;

    // The variables are set in this process, so every run started after that sees them. Each
    // change therefore applies only to the run that follows it.
    setenv("ORVEX_PASSWORD", "right", 1);
    setenv("ORVEX_AUDIO_PASSWORD", "key", 1);
    const CliResult fromEnv = run({"--user", "boss"}, "env.wav");
    setenv("ORVEX_AUDIO_PASSWORD", "wrong", 1);
    const CliResult wrongKey = run({"--user", "boss"}, "wrong.wav");
    setenv("ORVEX_PASSWORD", "wrong", 1);
    const CliResult refused = run({"--user", "boss"}, "refused.wav");
    unsetenv("ORVEX_PASSWORD");
    unsetenv("ORVEX_AUDIO_PASSWORD");
    ASSERT_EQ(fromEnv.status, 0) << fromEnv.err;
    EXPECT_EQ(refused.status, 4) << refused.err;
    // The same credentials read from files and from the environment must give the same bytes. The
    // file written with the wrong key is compared only when that run reports status 0.
    EXPECT_EQ(ReadTextFile(dir + "/env.wav"), ReadTextFile(dir + "/files.wav"));
    if (wrongKey.status == 0) {
        EXPECT_NE(ReadTextFile(dir + "/wrong.wav"), ReadTextFile(dir + "/files.wav"));
    }
}

// Formats a date as YYYY-MM-DD for the history lines.
std::string DateText(const CliDate& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

TEST_F(CliTest, RelativeDatesAndAUtf8CallList) {
    CliDate today = LocalToday();
    // Yesterday and two days back are worked out from the same captured today the CLI will use.
    CliDate yesterday, before;
    ASSERT_TRUE(ParseCliDate("yesterday", today, yesterday));
    ASSERT_TRUE(ParseCliDate("-2d", today, before));
    const std::string calls = DateText(before) + " 10:00:00;RX;555;101;3;2;16;77;8000\n" + DateText(yesterday) +
                              " 10:00:00;RX;Иванов;101;3;2;16;79;8000\n" + DateText(today) +
                              " 00:00:01;TX;101;555;3;2;16;81;8000\n";
    ASSERT_TRUE(StartRecorder(calls, {}));
    const CliResult cp = Cli({"history", "--from", "yesterday", "--to", "today", "--csv", dir + "/cp.csv"});
    // If the date has changed since today was captured, the child's "today" may differ, so the
    // test is skipped instead of failing.
    if (DateText(LocalToday()) != DateText(today)) GTEST_SKIP() << "midnight passed";
    ASSERT_EQ(cp.status, 0) << cp.err;
    // Two of the three calls fall on yesterday or today, and the totals line makes three.
    EXPECT_EQ(cp.OutLines().size(), 3u) << cp.out;
    const CliResult utf = Cli({"history", "--from", "-1d", "--to", "-0d", "--csv", dir + "/utf.csv", "--csv-encoding", "utf-8"});
    ASSERT_EQ(utf.status, 0) << utf.err;
    EXPECT_EQ(utf.out, cp.out);
    const std::string windows = ReadTextFile(dir + "/cp.csv");
    EXPECT_NE(windows.find("Иванов"), std::string::npos) << "Windows-1251 by default, as the window writes it";
    // The UTF-8 CSV must be the UTF-8 byte-order mark followed by the default CSV's content passed
    // through U.
    EXPECT_EQ(ReadTextFile(dir + "/utf.csv"), "\xEF\xBB\xBF" + U(windows));
}

TEST_F(CliTest, ScrambledAudioOfAWrongPasswordIsNotKeptUnlessForced) {
    WriteTextFile(dir + "/history.csv", kDayCalls);
    ASSERT_TRUE(recorder.Start({"--history", dir + "/history.csv", "--record-format", "odd", "--audio-password", "key",
                                "--lines", "static", "--echo-interval", "0"}));
    const std::string out = dir + "/out";
    fs::create_directories(out);
    const std::vector<std::string> record = {"record", "--date", "2019-02-05", "--time", "08:00:01", "--code", "77"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };

    // A wrong audio password gives status 1 and no file. The right one gives b.wav. With no
    // password, --force keeps c.wav.
    const CliResult wrong = Cli(with({"--audio-password", "lock"}, with(record, {"--out", out + "/a.wav"})));
    EXPECT_EQ(wrong.status, 1) << wrong.err;
    EXPECT_NE(wrong.err.find("audio password"), std::string::npos) << wrong.err;
    const CliResult right = Cli(with({"--audio-password", "key"}, with(record, {"--out", out + "/b.wav"})));
    EXPECT_EQ(right.status, 0) << right.err;
    const CliResult forced = Cli(with(record, {"--out", out + "/c.wav", "--force"}));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(Files(out), (std::vector<std::string>{"b.wav", "c.wav"}));

    // A batch export keeps none of the noise and says so; raw recordings
    // (converted to PCM) are judged as well as the recorder's WAV files.
    fs::create_directories(out + "/batch");
    // All three recordings of the day fail the audio-password check, so none is written and the
    // run exits with 1.
    const CliResult batch = Cli({"export", "--from", "2019-02-05", "--to", "2019-02-05", "--to-prefix", out + "/batch/rec"});
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_EQ(batch.OutLines().back(), "export: 0 written, 0 skipped, 3 failed");
    EXPECT_TRUE(Files(out + "/batch").empty());

    // Live listening without the password.
    const CliResult live = Cli({"listen", "3-1-17", "--seconds", "1", "--out", out + "/live.wav"});
    // Listening live without the audio password also gives status 1 and leaves no file. With the
    // password the same run succeeds.
    EXPECT_EQ(live.status, 1) << live.err;
    EXPECT_NE(live.err.find("audio password"), std::string::npos) << live.err;
    EXPECT_FALSE(fs::exists(out + "/live.wav"));
    const CliResult liveRight = Cli({"--audio-password", "key", "listen", "3-1-17", "--seconds", "1", "--out", out + "/live.wav"});
    EXPECT_EQ(liveRight.status, 0) << liveRight.err;
}

}  // namespace
