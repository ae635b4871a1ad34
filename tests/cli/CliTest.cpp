#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "CliHarness.h"
#include "RecorderHarness.h"
#include "calldata/CallStore.h"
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

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliTest : public ::testing::Test {
protected:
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

    bool StartRecorder(const std::string& calls, std::vector<std::string> args) {
        const std::string history = dir + "/history.csv";
        WriteTextFile(history, calls);
        args.insert(args.end(), {"--history", history, "--lines", "off", "--echo-interval", "0"});
        return recorder.Start(args);
    }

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
    for (int i = 0; i < 1003; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "2019-02-06 10:%02d:%02d;%s;2%02d;3%02d;%d;%d;16;%d;16000\n", (i / 60) % 60,
                      i % 60, i % 2 ? "RX" : "TX", i % 100, i % 37, 1 + i % 200, i % 9, 1000 + i);
        calls += line;
    }
    // The user's settings name the recorder's address; their order and
    // "show all" must not leak into the run, and the file must stay as it is.
    const std::string settings = "127.0.0.2\n1\n0\n3\nsomeone\nsecret\n1\n1\n";
    WriteTextFile(userDir + "/Orvex.cfg", settings);
    ASSERT_TRUE(StartRecorder(calls, {"--address", "127.0.0.2"}));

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
    for (size_t k = 0; k < std::size(cases); ++k) {
        std::vector<std::string> args = {"history", "--from", "2019-02-05", "--to", "2019-02-06", "--csv",
                                         dir + "/cli" + std::to_string(k) + ".csv"};
        args.insert(args.end(), cases[k].args.begin(), cases[k].args.end());
        results.push_back(Cli(args));
    }
    EXPECT_EQ(ReadTextFile(userDir + "/Orvex.cfg"), settings);
    EXPECT_EQ(Files(userDir), std::vector<std::string>{"Orvex.cfg"});

    WindowLogic window;
    ASSERT_TRUE(window.Start("127.0.0.2", recorder.Port(), dir + "/window"));
    ASSERT_TRUE(window.Load(2019, 2, 5, 2019, 2, 6));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const CliResult& cli = results[k];
        SCOPED_TRACE(c.args.empty() ? "no filter" : c.args.back());
        CHeadlessWindow& w = *window.win;
        w.SetCheck(IDC_SHOW_ALL, false);
        w.SetComboSel(IDC_DIRECTION_FILTER, 0);
        w.SetText(IDC_NUMBER_FILTER, "");
        w.SetComboSel(IDC_NUMBER_COLUMN, 0);
        w.SetText(IDC_TIME_FROM, "00:00");
        w.SetText(IDC_TIME_TO, "23:59");
        c.set(w);
        window.dlg.OnButtonClicked(IDC_APPLY_FILTER);
        const std::string windowCsv = dir + "/window.csv";
        w.QueueSavePath(windowCsv);
        window.dlg.OnButtonClicked(IDC_EXPORT_CSV);
        int visible = 0;
        CallRecord r{};
        for (int i = 0; ReadCallRecord(i, r); ++i) visible += r.visible;

        ASSERT_EQ(cli.status, 0) << cli.err;
        std::vector<std::string> rows = cli.OutLines();
        ASSERT_FALSE(rows.empty());
        const std::string totals = rows.back();
        rows.pop_back();

        EXPECT_EQ(totals, U(window.Text(IDC_TOTALS)));
        const std::vector<std::string> listed = window.Rows();
        ASSERT_EQ(rows.size(), static_cast<size_t>(visible)) << "every visible record, beyond the list's 1000 rows";
        ASSERT_LE(listed.size(), rows.size());
        EXPECT_TRUE(std::equal(listed.begin(), listed.end(), rows.begin()));
        EXPECT_EQ(ReadTextFile(dir + "/cli" + std::to_string(k) + ".csv"), ReadTextFile(windowCsv));

        if (visible > 1000) {
            EXPECT_NE(cli.err.find(U("Отображено только первые 1000 записей из " + std::to_string(visible))),
                      std::string::npos);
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
    EXPECT_EQ(lines[0].rfind(out + "/" + kExportNames[0] + "\twritten ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], out + "/" + kExportNames[1] + "\texists, not replaced");
    EXPECT_EQ(lines[2].rfind(out + "/" + kExportNames[2] + "\twritten ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind(U("Экспорт завершен, выгружено 3 записей."), 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("2 written, 1 existing"), std::string::npos);
    EXPECT_EQ(ReadTextFile(out + "/" + kExportNames[1]), "keep");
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
    ASSERT_TRUE(window.Pump([&] {
        const auto m = window.win->Messages();
        return g_nExportPos.load() < 0 && !m.empty() && m.back().text.rfind("Экспорт завершен", 0) == 0;
    }));
    for (int i : {0, 2}) {
        const std::string mine = ReadTextFile(out + "/" + kExportNames[i]);
        EXPECT_EQ(mine, ReadTextFile(dir + "/wout/" + kExportNames[i])) << kExportNames[i];
        EXPECT_EQ(mine.compare(0, 4, "RIFF"), 0);
    }
    EXPECT_EQ(ReadTextFile(out + "/" + kExportNames[0]).size(), 46u + 3 * 16000) << "WAV from the answer on";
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

TEST_F(CliTest, LoginWithTheAccountGivenOrRefusedWithStatus4) {
    const std::string accounts = dir + "/accounts.conf";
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
    for (const Case& c : cases) {
        std::vector<std::string> args = c.login;
        args.insert(args.end(), history.begin(), history.end());
        const CliResult cli = Cli(args);
        EXPECT_EQ(cli.status, c.status) << cli.err;
        EXPECT_NE(cli.err.find(U(c.err)), std::string::npos) << cli.err;
        if (c.status == 0) {
            // Only the calls in which 101 is the account's own number.
            const std::vector<std::string> lines = cli.OutLines();
            ASSERT_EQ(lines.size(), 3u) << cli.out;
            EXPECT_EQ(lines[0].substr(0, 33), "2019-02-05\t08:00:01\t" + U("вх.") + "\t555\t101");
            EXPECT_EQ(lines[1].substr(0, 37), "2019-02-05\t08:10:00\t" + U("ис.") + "\t101\t5550123");
        } else {
            EXPECT_TRUE(cli.out.empty());
        }
    }
}

TEST_F(CliTest, BadUsageExits2WithTheUsageText) {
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
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const CliResult cli = RunCli(args, userDir);
        EXPECT_EQ(cli.status, 2);
        EXPECT_NE(cli.err.find("usage: orvex-cli"), std::string::npos);
        EXPECT_TRUE(cli.out.empty());
    }
}

TEST_F(CliTest, RecorderNotReachedExits3) {
    const CliResult cli = RunCli({"--port", std::to_string(ClosedPort()), "--timeout", "1", "lines"}, userDir);
    EXPECT_EQ(cli.status, 3);
    EXPECT_NE(cli.err.find("could not reach the recorder at 127.0.0.1:"), std::string::npos) << cli.err;
}

TEST_F(CliTest, LinesAsTheLiveListAndListeningWritesAStereoWav) {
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
    const std::string data = ReadTextFile(wav);
    ASSERT_GE(data.size(), 44u + 32000u);
    EXPECT_EQ(data.compare(0, 4, "RIFF"), 0);
    auto le16 = [&](size_t at) { return static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8; };
    EXPECT_EQ(le16(20), 1) << "PCM";
    EXPECT_EQ(le16(22), 2) << "stereo";
    EXPECT_EQ(le16(34), 16) << "16-bit";
    bool sound = false;
    for (size_t at = 44; at + 4 <= data.size(); at += 4) {
        ASSERT_EQ(le16(at), le16(at + 2)) << "mixed to mono at " << at;
        sound = sound || le16(at) != 0;
    }
    EXPECT_TRUE(sound);
    EXPECT_EQ(Cli({"listen", "3-1-17", "--seconds", "1", "--out", wav}).status, 5) << "never replaces a file";
}

}  // namespace
