// The client's window logic, on the headless window and audio output,
// against orvex-recorder running as a process: what the user sees, hears and
// gets in files is compared with what the recorder sent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "History.h"
#include "RecorderHarness.h"
#include "support/TextFiles.h"
#include "RecordingStream.h"
#include "Signal.h"
#include "Switch.h"
#include "audio/Keystream.h"
#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// 77: WAV, not cut (shorter than its talk time); 10: raw; 11: WAV; 13: WAV of
// an unanswered call; the 17:00 call has no recording.
const char kClientCalls[] =
    "2019-02-05 14:03:27;RX;555;101-102;35;12;16;77;560\n"
    "2019-02-05 15:00:00;TX;201;5550123;2;1;16;10;48000\n"
    "2019-02-05 16:00:00;RX;5550124;202;2;1;16;11;48046\n"
    "2019-02-05 17:00:00;TX;203;5550000;7;2;16;0;0\n"
    "2019-02-05 18:00:00;RX;5550001;204;0;9;19;13;144046\n";

// The recordings are compared as whole std::string values, so binary files are read through the
// same reader as the text files.
std::string ReadBinary(const std::string& path) { return ReadTextFile(path); }

// The bytes of the file the client writes for a recording of the list above:
// the recorder's WAV as it is (header sizes brought to the cut), or 16-bit
// PCM behind a 58-byte header for a raw one.
std::string ExpectedRecordingFile(int32_t code, int32_t waitSeconds, int32_t talkSeconds, uint32_t total,
                                  bool fromStart) {
    // Odd codes are WAV and even ones are raw, matching the list above: 77, 11 and 13 are WAV and
    // 10 is raw. For a WAV the recorder's total includes its header, so only the rest is audio.
    const bool wav = code % 2 != 0;
    const uint32_t head = wav ? kWavHeaderBytes : 0;
    std::vector<uint8_t> audio(total - head);
    // The same A-law signal the recorder derives from the code is rendered here from offset 0. The
    // wait time, converted to frames, is passed in so the expected audio lines up with the
    // recorder's.
    RenderAlaw(SignalForId(static_cast<uint32_t>(code), static_cast<uint32_t>(waitSeconds) * kFramesPerSecond), 0,
               audio.data(), audio.size());
    size_t from = 0;
    // Without fromStart only the last talkSeconds of audio is kept, which is the part after the
    // answer. When the audio is no longer than that, as for code 77 (560 bytes for 35 s of talk),
    // from stays 0 and nothing is cut.
    const size_t keep = static_cast<size_t>(talkSeconds) * kAlawBytesPerSecond;
    if (!fromStart && audio.size() > keep) from = audio.size() - keep;
    // n is the number of A-law bytes that end up in the file. Both header branches size their
    // fields from it.
    const uint32_t n = static_cast<uint32_t>(audio.size() - from);
    std::string out;
    // Both lambdas append little-endian fields to out, which is why out must be empty before they
    // are used.
    auto le32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    };
    auto le16 = [&out](uint32_t v) {
        out += static_cast<char>(v);
        out += static_cast<char>(v >> 8);
    };
    // For a WAV the header is rebuilt for n bytes instead of copied, so its size fields describe
    // the cut audio and not the recorder's full length.
    if (wav) {
        uint8_t header[kWavHeaderBytes];
        WriteAlawWavHeader(header, n);
        out.assign(reinterpret_cast<const char*>(header), kWavHeaderBytes);
        out.append(reinterpret_cast<const char*>(audio.data() + from), n);
        return out;
    }
    // This header is 58 bytes: RIFF plus size (8), WAVE (4), an 18-byte fmt chunk with its 8-byte
    // tag and size, a 12-byte fact chunk and the 8-byte data tag and size. The RIFF size is
    // everything after its own 8 bytes, which is 50 plus the data.
    out = "RIFF";
    // Each A-law byte becomes one 16-bit sample, so the data is 2n bytes. For code 10 with
    // fromStart, n is 48000, the data is 96000 bytes and this field is 96050.
    le32(2 * n + 50);
    out += "WAVEfmt ";
    le32(18);
    // These are the fmt fields in order: format 1, 2 channels, 8000 per second, 32000 bytes per
    // second, block align 4, 16 bits and a zero extension size.
    le16(1);
    le16(2);
    le32(8000);
    le32(32000);
    le16(4);
    le16(16);
    le16(0);
    out += "fact";
    le32(4);
    // The fact count is n / 2, consistent with the two-channel block align above.
    le32(n / 2);
    out += "data";
    le32(2 * n);
    // Samples are decoded from the same cut range [from, end) that the WAV branch copies.
    for (size_t i = from; i < audio.size(); ++i) le16(static_cast<uint16_t>(AlawToLinear(audio[i])));
    return out;
}

// Each test gets a fresh work dir, a headless window and audio output, and one dialog object. It
// also gets a recorder process that the tests start through StartBoth.
class ClientEndToEnd : public ::testing::Test {
protected:
    // The order of these steps matters. The environment is set before ResetWorkDir so the client
    // takes the new directory, and the controls are laid out before the window is installed.
    void SetUp() override {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        SetEnvironmentValue("ORVEX_DIR", dir.c_str());
        ResetWorkDir();
        // There is a single output device (the live test selects index 0), and playback is set to
        // Immediate.
        audio = std::make_unique<CHeadlessAudio>(std::vector<std::string>{"Headless output"},
                                                 CHeadlessAudio::Playback::Immediate);
        InstallAudio(audio.get());
        win = std::make_unique<CHeadlessWindow>();
        // Controls come from the shared table, scaled by 3/2 horizontally and 13/8 vertically; a
        // control at (10, 8) lands at (15, 13). Hidden-style controls start invisible, which the
        // login tests check against.
        for (const ControlSpec& c : kControlTable) {
            win->SetControlRect(c.id, {c.x * 3 / 2, c.y * 13 / 8, c.w * 3 / 2, c.h * 13 / 8});
            win->SetText(c.id, c.caption);
            win->ShowControl(c.id, (c.style & kStyleHidden) == 0);
        }
        InstallWindow(win.get());
        ResetClientState();
        g_bNewCallSound.store(false);
        // The globals are reset so state from an earlier test (call sound, dialog pointer) does
        // not carry over.
        g_pMainDlg.store(&dlg);
        // The storage is static because the global keeps the pointer after SetUp returns.
        static char address[] = "127.0.0.1";
        g_szAddressOverride = address;
    }

    void TearDown() override {
        // The dialog is only torn down when StartClient ran, since OnDestroy on a dialog that was
        // never initialised is not exercised.
        if (started) {
            dlg.OnDestroy();
            // The receive thread ends by itself after the stop; wait for it.
            const auto until = Clock::now() + std::chrono::seconds(10);
            // This polls for up to 10 s until the client pointer is cleared and no connect is
            // pending. Otherwise the receive thread could still use the window and audio objects
            // that are uninstalled below.
            while ((g_pClient.load() != nullptr || g_bConnectPending.load()) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(g_pClient.load(), nullptr);
        }
        // Globals are cleared before the window and audio they point into are uninstalled and
        // destroyed with the fixture.
        g_pMainDlg.store(nullptr);
        InstallWindow(nullptr);
        InstallAudio(nullptr);
        g_szAddressOverride = nullptr;
        ResetCallStore();
        std::error_code ec;
        // Removal errors go into ec and are ignored, so a busy file does not fail the test here.
        std::filesystem::remove_all(dir, ec);
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        SetEnvironmentValue("ORVEX_PORT", nullptr);
        ResetWorkDir();
    }

    // Starts a recorder with the client's calls (and the accounts text, when
    // given) and the window logic against it; waits for the built-in login.
    void StartBoth(std::vector<std::string> args, const char* accounts = nullptr) {
        // calls.csv is written for every start, but it is only passed to the recorder as its
        // history when --demo is absent. Demo runs generate their own history.
        WriteTextFile(recorder.Dir() + "/calls.csv", kClientCalls);
        if (accounts) {
            WriteTextFile(recorder.Dir() + "/accounts.conf", accounts);
            // args is taken by value, so these additions never reach the caller's vector.
            args.insert(args.end(), {"--config", recorder.Dir() + "/accounts.conf"});
        }
        if (std::find(args.begin(), args.end(), "--demo") == args.end())
            args.insert(args.end(), {"--history", recorder.Dir() + "/calls.csv"});
        // --echo-interval 0 is appended last for every start.
        args.insert(args.end(), {"--echo-interval", "0"});
        ASSERT_TRUE(recorder.Start(args));
        StartClient();
    }

    void StartClient() {
        // The port is published before OnInitDialog, since that call starts the dialog's
        // connection.
        SetEnvironmentValue("ORVEX_PORT", std::to_string(recorder.Port()).c_str());
        dlg.OnInitDialog();
        // started is set before the assertion because ASSERT returns early on failure, and
        // TearDown must still stop the client it began.
        started = true;
        // Rules arriving is the sign that the built-in login was answered.
        ASSERT_TRUE(Pump([] { return HasRules(); })) << "no login answer";
    }

    // Runs the one-second timer (every 20 ms here) until cond holds.
    bool Pump(const std::function<bool()>& cond, int timeoutMs = 20000) {
        // The dialog is driven only through OnTimer calls made here. The condition is checked
        // right after each tick, and false means the deadline passed first (20 s by default).
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            dlg.OnTimer(kMainTimerId);
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void PumpFor(int ms) {
        // The condition never holds, so the timer runs for the full ms and this only lets pending
        // messages be handled.
        Pump([] { return false; }, ms);
    }

    std::string Text(int id) { return win->Get(id).text; }
    bool Visible(int id) { return win->IsControlVisible(id); }
    std::vector<std::vector<std::string>> Rows(int id) { return win->Get(id).rows; }
    bool HasMessage(const std::string& text) {
        // This is an exact match against every message box the window has shown so far, not only
        // the last one.
        for (const auto& m : win->Messages())
            if (m.text == text) return true;
        return false;
    }

    bool Load(int y1, int m1, int d1, int y2, int m2, int d2) {
        win->SetDate(IDC_DATE_FROM, y1, m1, d1);
        win->SetDate(IDC_DATE_TO, y2, m2, d2);
        // Both dates are set before the click, which reads the range.
        dlg.OnButtonClicked(IDC_LOAD_LIST);
        // The download's status gives way to the totals when the list is built.
        return Pump([this] { return Text(IDC_TOTALS).rfind("Всего:", 0) == 0; });
    }

    // Column 8 holds the record code (see the checks in the month test). Short rows are skipped,
    // and -1 means no row has the code.
    int RowWithCode(int32_t code) {
        const auto rows = Rows(IDC_HISTORY_LIST);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].size() > 8 && rows[i][8] == std::to_string(code)) return static_cast<int>(i);
        return -1;
    }

    std::string dir;
    RecorderProcess recorder;
    std::unique_ptr<CHeadlessAudio> audio;
    std::unique_ptr<CHeadlessWindow> win;
    // The dialog is a plain member, constructed anew for each test along with the fixture.
    CORVEXDlg dlg;
    bool started = false;
};

std::string TotalsText(int rows, int64_t seconds) {
    // Talk time is rounded up to whole minutes before the hours:minutes split: 61 s gives "0:02"
    // and 3599 s gives "1:00".
    const int64_t minutes = (seconds + 59) / 60;
    char text[100];
    std::snprintf(text, sizeof text, "Всего: %d строк, %lld:%02lld мин", rows, static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
    return text;
}

}  // namespace

TEST_F(ClientEndToEnd, LogsInByItselfReportsARefusedUserLoginAndComesBackAfterARecorderRestart) {
    // The first account in the config is the one the client logs in with by itself. The second
    // needs the login fields.
    StartBoth({"--lines", "off"}, "account vizit vizit\nrule allow both * *\naccount boss secret\nrule 5 both * *\n");
    EXPECT_EQ(Text(IDC_STATUS), "Соединение установлено.");
    EXPECT_TRUE(Visible(IDC_HISTORY_LIST));
    EXPECT_FALSE(Visible(IDC_LOGIN));
    EXPECT_TRUE(win->Messages().empty());

    // The built-in account refused after a restart: quietly, the login fields show.
    const uint16_t port = recorder.Port();
    ASSERT_EQ(recorder.Stop(), 0);
    ASSERT_TRUE(Pump([this] { return Text(IDC_STATUS) == "Соединение разорвано."; }));
    EXPECT_FALSE(HasRules());
    // The new config lacks the built-in account, so the automatic login is refused. It is refused
    // silently, as the empty message list checks.
    WriteTextFile(recorder.Dir() + "/accounts.conf", "account boss secret\nrule 5 both * *\n");
    ASSERT_TRUE(recorder.Start({"--port", std::to_string(port), "--config", recorder.Dir() + "/accounts.conf",
                                "--lines", "off", "--echo-interval", "0"}));
    ASSERT_TRUE(Pump([this] { return Text(IDC_STATUS) == "Соединение установлено." && Visible(IDC_LOGIN); }));
    EXPECT_FALSE(HasRules());
    EXPECT_FALSE(Visible(IDC_HISTORY_LIST));
    EXPECT_TRUE(win->Messages().empty());

    // The user's wrong password is reported; the right one logs in.
    win->SetText(IDC_LOGIN_NAME, "boss");
    win->SetText(IDC_LOGIN_PASSWORD, "wrong");
    dlg.OnButtonClicked(IDC_LOGIN);
    ASSERT_TRUE(Pump([this] { return HasMessage("Имя или пароль не верный, попробуйте еще раз."); }));
    EXPECT_FALSE(HasRules());
    win->SetText(IDC_LOGIN_PASSWORD, "secret");
    dlg.OnButtonClicked(IDC_LOGIN);
    ASSERT_TRUE(Pump([] { return HasRules(); }));
    EXPECT_TRUE(Pump([this] { return Visible(IDC_HISTORY_LIST) && !Visible(IDC_LOGIN); }));
    // The single message is the wrong-password report; the successful login adds none.
    EXPECT_EQ(win->Messages().size(), 1u);
    // Every connection began with the built-in login and a first poll.
    const std::string log = recorder.Log();
    // The poll is matched as the recorder logs it, including its raw bytes.
    EXPECT_NE(log.find("RX MSG_POLL 8 05008AA801000000"), std::string::npos);
    // Both answers must be in one log, so the recorder's log covers the restart as well as the
    // first connection.
    EXPECT_NE(log.find("TX MSG_RULES 0 rules (refused)"), std::string::npos);
    EXPECT_NE(log.find("TX MSG_RULES 1 rules (accepted)"), std::string::npos);
}

TEST_F(ClientEndToEnd, AMonthOfHistoryIsListedFilteredAndTotalled) {
    // Only incoming calls may be seen.
    StartBoth({"--demo", "--seed", "5", "--demo-end", "2019-03-31", "--demo-days", "40", "--lines", "off"},
              "account vizit vizit\nrule allow in * *\n");
    History demo;
    // The same seed, end date, day count and format as the recorder's demo arguments rebuild an
    // identical history, which the expectations are computed from.
    demo.GenerateDemo(5, 2019, 3, 31, 40, RecordFormat::OddWav);
    std::vector<const HistoryCall*> seen;  // what the rules let through, in download order
    for (int day = 1; day <= 31; ++day)
        for (const HistoryCall* c : demo.Day(DayCode(2019, 3, day)))
            if (c->direction == 0) seen.push_back(c);

    ASSERT_TRUE(Load(2019, 3, 1, 2019, 3, 31));
    // Unanswered calls are hidden by default.
    std::vector<const HistoryCall*> want;
    int64_t seconds = 0;
    for (const HistoryCall* c : seen)
        if (c->talkSeconds > 0) {
            want.push_back(c);
            seconds += c->talkSeconds;
        }
    // More than 1000 answered calls are needed so the row limit and its message are exercised.
    ASSERT_GT(want.size(), 1000u);
    EXPECT_EQ(Text(IDC_TOTALS), TotalsText(static_cast<int>(want.size()), seconds));
    auto rows = Rows(IDC_HISTORY_LIST);
    ASSERT_EQ(rows.size(), 1000u);
    for (size_t i = 0; i < rows.size(); ++i) {
        const HistoryCall& c = *want[i];
        // The first 19 characters of a history line are its date and time, for example "2019-02-05
        // 14:03:27", split over columns 0 and 1.
        ASSERT_EQ(rows[i][0] + " " + rows[i][1], c.line.substr(0, 19)) << i;
        ASSERT_EQ(rows[i][2], "вх.");
        ASSERT_EQ(rows[i][3], c.caller);
        ASSERT_EQ(rows[i][4], c.callee);
        ASSERT_EQ(rows[i][8], std::to_string(c.recordCode));
        ASSERT_EQ(rows[i][9], std::to_string(c.recordLength));
    }
    char limit[200];
    std::snprintf(limit, sizeof limit,
                  "Отображено только первые 1000 записей из %zu, используйте фильтр для уточнения запроса.", want.size());
    EXPECT_TRUE(HasMessage(limit));

    // Mobile callers between 09:00 and 11:59, answered or not, newest first.
    win->SetCheck(IDC_SHOW_ALL, true);
    // The expectation below reads this filter on column 2 as callers starting with 89.
    win->SetText(IDC_NUMBER_FILTER, "[89");
    win->SetComboSel(IDC_NUMBER_COLUMN, 2);
    win->SetText(IDC_TIME_FROM, "09:00");
    win->SetText(IDC_TIME_TO, "11:59");
    // IDC_ORDER applies the filters and turns the order around, so want is built from seen in
    // reverse.
    dlg.OnButtonClicked(IDC_ORDER);
    want.clear();
    seconds = 0;
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        const HistoryCall* c = *it;
        // timeCode is HHMMSS, so [90000, 120000) covers 09:00:00 through 11:59:59, the same window
        // as the time fields.
        if (c->caller.rfind("89", 0) == 0 && c->timeCode >= 90000 && c->timeCode < 120000) {
            want.push_back(c);
            seconds += c->talkSeconds;
        }
    }
    ASSERT_FALSE(want.empty());
    // Staying under 1000 means this list is shown whole, so rows and want must match one for one.
    ASSERT_LT(want.size(), 1000u);
    EXPECT_EQ(Text(IDC_TOTALS), TotalsText(static_cast<int>(want.size()), seconds));
    rows = Rows(IDC_HISTORY_LIST);
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i][0] + " " + rows[i][1], want[i]->line.substr(0, 19)) << i;
        ASSERT_EQ(rows[i][8], std::to_string(want[i]->recordCode)) << i;
    }
}

TEST_F(ClientEndToEnd, AConnectionLostMidDownloadEmptiesTheList) {
    StartBoth({"--demo", "--seed", "5", "--demo-end", "2019-03-31", "--demo-days", "40", "--lines", "off",
               "--drop-after-lines", "500"});
    win->SetDate(IDC_DATE_FROM, 2019, 3, 1);
    win->SetDate(IDC_DATE_TO, 2019, 3, 31);
    dlg.OnButtonClicked(IDC_LOAD_LIST);
    // The recorder is trusted to have dropped the connection after 500 lines before the test looks
    // at the list.
    ASSERT_TRUE(recorder.WaitForLog("EV fault drop after 500 history lines", 20000));
    // A half-downloaded range is not kept: the totals drop to zero rows and no call is counted.
    ASSERT_TRUE(Pump([this] { return Text(IDC_TOTALS) == "Всего: 0 строк, 0:00 мин"; }));
    EXPECT_TRUE(Rows(IDC_HISTORY_LIST).empty());
    EXPECT_EQ(g_nCallCount.load(), 0);
    // Back on a new connection, the range loads whole (the fault happens once).
    ASSERT_TRUE(Pump([] { return HasRules(); }));
    ASSERT_TRUE(Load(2019, 3, 1, 2019, 3, 31));
    History demo;
    demo.GenerateDemo(5, 2019, 3, 31, 40, RecordFormat::OddWav);
    size_t calls = 0;
    // With no account rules given, every call of March is downloaded, answered or not. That is why
    // all of them are counted here.
    for (int day = 1; day <= 31; ++day) calls += demo.Day(DayCode(2019, 3, day)).size();
    EXPECT_EQ(static_cast<size_t>(g_nCallCount.load()), calls);
}

struct PlayCase {
    int32_t code;
    const char* password;
    bool fromStart;
};

class ClientRecording : public ClientEndToEnd, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(ClientRecording, BecomesAWavFileOfTheDecodedAudio) {
    const PlayCase c = GetParam();
    std::vector<std::string> args = {"--lines", "off", "--piece-bytes", "6000"};
    // An empty password means the recorder sends audio without one; otherwise client and recorder
    // use the same password.
    if (*c.password) args.insert(args.end(), {"--audio-password", c.password});
    StartBoth(args);
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    win->SetText(IDC_AUDIO_PASSWORD, c.password);
    win->SetCheck(IDC_PLAY_FROM_START, c.fromStart);
    const int row = RowWithCode(c.code);
    ASSERT_GE(row, 0);
    win->SelectRow(IDC_HISTORY_LIST, row);
    dlg.OnListDblClk(IDC_HISTORY_LIST);
    // The client hands the finished file to the shell, and its path is what is read back.
    ASSERT_TRUE(Pump([this] { return !win->ShellOpened().empty(); }));
    EXPECT_TRUE(win->Messages().empty());
    const std::string file = ReadBinary(win->ShellOpened()[0]);
    // Both recordings are wait 1 and talk 2 in the call list, and these totals match its last
    // column.
    const uint32_t total = c.code == 10 ? 48000 : 48046;
    const std::string want = ExpectedRecordingFile(c.code, 1, 2, total, c.fromStart);
    ASSERT_EQ(file.size(), want.size());
    EXPECT_TRUE(file == want);
}

// A recording read with the wrong audio password (or none) is noise: the user
// is asked before it is opened.
TEST_F(ClientEndToEnd, UndecodableRecordingIsAnnouncedBeforeItIsOpened) {
    StartBoth({"--lines", "off", "--audio-password", "1234"});
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    const int row = RowWithCode(10);
    ASSERT_GE(row, 0);
    auto asked = [this] {
        size_t n = 0;
        for (const auto& m : win->Messages()) n += m.text == kTextRecordingScrambled ? 1 : 0;
        return n;
    };
    size_t expectAsked = 0;
    // Each wrong or empty password must raise the question exactly once, and answering No must
    // open nothing.
    for (const char* password : {"wrong", ""}) {
        win->SetText(IDC_AUDIO_PASSWORD, password);
        win->QueueYesNo(MsgBoxAnswer::No);
        win->SelectRow(IDC_HISTORY_LIST, row);
        dlg.OnListDblClk(IDC_HISTORY_LIST);
        ++expectAsked;
        ASSERT_TRUE(Pump([&] { return asked() == expectAsked; })) << password;
        EXPECT_TRUE(win->ShellOpened().empty()) << "answered no: not opened";
    }
    win->QueueYesNo(MsgBoxAnswer::Yes);
    // The row selected in the loop is still selected, so this third request with an empty password
    // is the one answered Yes.
    dlg.OnListDblClk(IDC_HISTORY_LIST);
    ASSERT_TRUE(Pump([this] { return win->ShellOpened().size() == 1; }));
    EXPECT_EQ(asked(), 3u);
    // With the right password nothing is asked (BecomesAWavFileOfTheDecodedAudio: no message at all).
}

// The four cases cover raw and WAV, each once with and once without a password, with both cut
// options spread among them.
INSTANTIATE_TEST_SUITE_P(RawAndWav, ClientRecording,
                         ::testing::Values(PlayCase{10, "", true}, PlayCase{10, "1234", false}, PlayCase{11, "", false},
                                           PlayCase{11, "1234", true}),
                         [](const ::testing::TestParamInfo<PlayCase>& p) {
                             // Names are built from code, password and cut, giving for example
                             // RawWithoutPasswordFromStart.
                             return std::string(p.param.code == 10 ? "Raw" : "Wav") +
                                    (*p.param.password ? "WithPassword" : "WithoutPassword") +
                                    (p.param.fromStart ? "FromStart" : "FromAnswer");
                         });

TEST_F(ClientEndToEnd, LiveListeningQueuesTheDecodedSignal) {
    StartBoth({"--lines", "static", "--audio-password", "1234", "--live-chunk-ms", "100"});
    // The static switch lists three positions, and the test waits until all of them are shown.
    ASSERT_TRUE(Pump([this] { return Rows(IDC_LIVE_LIST).size() == 3; }));
    int row = -1;
    const auto rows = Rows(IDC_LIVE_LIST);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][0] == "3-1-17") row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows[static_cast<size_t>(row)][1], "разговор");
    EXPECT_EQ(rows[static_cast<size_t>(row)][3], "102");

    win->SetText(IDC_AUDIO_PASSWORD, "1234");
    win->SetComboSel(IDC_AUDIO_DEVICE, 0);
    win->SelectRow(IDC_LIVE_LIST, row);
    dlg.OnListDblClk(IDC_LIVE_LIST);
    // The listened position is set at once by the double click, and it is the index the reference
    // switch is asked for below.
    EXPECT_EQ(g_nListenPos.load(), 241);
    // Eight buffers are enough to compare; the stop click below resets the position to -1.
    ASSERT_TRUE(Pump([this] { return audio->Written().size() >= 8; }));
    dlg.OnButtonClicked(IDC_LISTEN);  // stop
    EXPECT_EQ(g_nListenPos.load(), -1);

    // Each buffer is the chunk the recorder sent at that offset, decoded.
    // Buffers first: the recorder logs a chunk before it sends it.
    const auto written = audio->Written();
    std::vector<uint32_t> offsets;
    const std::string log = recorder.Log();
    // The offset is the number right after the 30-character log prefix, one entry for each chunk
    // sent for this call.
    for (size_t at = log.find("TX MSG_LIVE_AUDIO id=1002 off="); at != std::string::npos;
         at = log.find("TX MSG_LIVE_AUDIO id=1002 off=", at + 1))
        offsets.push_back(static_cast<uint32_t>(std::stoul(log.substr(at + 30))));
    // There can be more logged chunks than buffers, since chunks sent after the stop are not
    // played, but never fewer.
    ASSERT_GE(offsets.size(), written.size());
    LineSwitch reference;
    // A local switch started the same way reproduces the signal of the call at position 241, so
    // the expected audio is rendered independently of the client.
    reference.Start(SwitchMode::Static, 1, 8, 0);
    const SignalSpec signal = reference.CallAt(241)->Signal();
    for (size_t i = 0; i < written.size(); ++i) {
        std::vector<uint8_t> alaw(1600);
        RenderAlaw(signal, offsets[i], alaw.data(), alaw.size());
        // 1600 A-law bytes decode to 1600 16-bit samples, which is 3200 bytes per buffer.
        ASSERT_EQ(written[i].size(), 3200u) << i;
        for (size_t k = 0; k < alaw.size(); ++k) {
            // Samples are rebuilt little-endian from byte pairs and compared with the decoder's
            // value for each A-law byte.
            const int16_t got = static_cast<int16_t>(written[i][2 * k] | (written[i][2 * k + 1] << 8));
            ASSERT_EQ(got, AlawToLinear(alaw[k])) << "buffer " << i << " sample " << k;
        }
    }
}

TEST_F(ClientEndToEnd, BatchExportWritesEachRecordingAndTheCsvTheFilteredCalls) {
    StartBoth({"--lines", "off"});
    // Showing all calls puts the unanswered one into the list, so its exclusion from the export is
    // tested.
    win->SetCheck(IDC_SHOW_ALL, true);
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    ASSERT_EQ(Rows(IDC_HISTORY_LIST).size(), 5u);

    const std::string out = dir + "/out";
    std::filesystem::create_directory(out);
    // The chosen path gives the folder and the "rec" stem; each file name adds direction, numbers,
    // date, time and the row index.
    win->QueueSavePath(out + "/rec.wav");
    dlg.OnButtonClicked(IDC_EXPORT_WAV);
    ASSERT_TRUE(Pump([this] { return HasMessage("Экспорт завершен, выгружено 3 записей."); }));
    struct Expect { const char* name; int32_t code; int32_t wait; int32_t talk; uint32_t total; };
    // The unanswered call is left out: its recording would be all ringing.
    const Expect files[] = {
        {"rec_inc-101-102-555-2019_02_05-14_03_27-0.wav", 77, 12, 35, 560},
        {"rec_out-201-5550123-2019_02_05-15_00_00-1.wav", 10, 1, 2, 48000},
        {"rec_inc-202-5550124-2019_02_05-16_00_00-2.wav", 11, 1, 2, 48046},
    };
    size_t count = 0;
    // Exactly three entries: the 17:00 call has no recording (code 0) and the unanswered one is
    // skipped.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 3u);
    for (const Expect& e : files) {
        const std::string path = out + "/" + e.name;
        ASSERT_TRUE(std::filesystem::exists(path)) << e.name;
        // Exports are cut to the talk time. Code 77 stays whole because its audio is shorter than
        // 35 s.
        EXPECT_TRUE(ReadBinary(path) == ExpectedRecordingFile(e.code, e.wait, e.talk, e.total, false)) << e.name;
    }

    win->QueueSavePath(out + "/list.csv");
    dlg.OnButtonClicked(IDC_EXPORT_CSV);
    // Line endings are normalised to LF first, so only the content is compared, with a trailing
    // separator on each line.
    EXPECT_EQ(WithLfLineEnds(ReadTextFile(out + "/list.csv")),
              "Дата;Время;Направление;НомерА;НомерБ;Разговор;Ожидание;Отбой;\n"
              "2019-02-05;14:03:27;inc;555;101-102;35;12;16;\n"
              "2019-02-05;15:00:00;out;201;5550123;2;1;16;\n"
              "2019-02-05;16:00:00;inc;5550124;202;2;1;16;\n"
              "2019-02-05;18:00:00;inc;5550001;204;0;9;19;\n");
}

TEST_F(ClientEndToEnd, MalformedMessagesChangeNothing) {
    StartBoth({"--lines", "static", "--malformed", "all"});
    // The recorder's log confirms the malformed bytes were sent before anything is checked.
    ASSERT_TRUE(recorder.WaitForLog("TX malformed 50020 bytes", 10000));
    ASSERT_TRUE(Pump([this] { return Rows(IDC_LIVE_LIST).size() == 3; }));
    PumpFor(1000);

    EXPECT_TRUE(win->Messages().empty());
    EXPECT_TRUE(win->ShellOpened().empty());
    EXPECT_EQ(Text(IDC_STATUS), "Соединение установлено.");
    std::vector<std::string> positions;
    for (const auto& r : Rows(IDC_LIVE_LIST)) positions.push_back(r[0]);
    // The live list has the same three positions as in a clean run.
    EXPECT_EQ(positions, (std::vector<std::string>{"0-0-1", "3-1-17", "19-1-31"}));
    EXPECT_TRUE(audio->Written().empty());
    EXPECT_EQ(g_nRecordBytes.load(), 0);
    EXPECT_EQ(g_nCallCount.load(), 0);
    std::string log = recorder.Log();
    // Neither log line appears, so nothing in the malformed traffic led the client to request
    // history or acknowledge a recording.
    EXPECT_EQ(log.find("RX MSG_HISTORY_REQUEST"), std::string::npos);
    EXPECT_EQ(log.find("RX MSG_RECORD_ACK"), std::string::npos);

    // And the connection goes on working.
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    // Show-all is off, so the unanswered call is hidden and four of the five rows remain.
    EXPECT_EQ(Rows(IDC_HISTORY_LIST).size(), 4u);  // the answered calls
    log = recorder.Log();
    // A single connect in the log means the malformed traffic never forced a reconnect.
    EXPECT_EQ(log.find("EV connect"), log.rfind("EV connect"));
}

TEST_F(ClientEndToEnd, RecordingPiecesNobodyAskedForOrPastTheListedLengthAreDropped) {
    // The drop counter is not reset between tests, so only its growth is checked.
    const int64_t droppedBefore = RecordPiecesDropped();
    StartBoth({"--lines", "off", "--piece-bytes", "6000", "--malformed", "unrequested,overlong"});
    ASSERT_TRUE(recorder.WaitForLog("TX malformed 8 bytes", 10000));
    // Three drops are awaited (two pieces and the end), then the pump runs a little longer so a
    // later extra drop would still be seen.
    ASSERT_TRUE(Pump([] { return RecordPiecesDropped() >= 3; }, 5000));
    PumpFor(300);
    EXPECT_EQ(RecordPiecesDropped() - droppedBefore, 3) << "two pieces and the end";
    EXPECT_TRUE(win->Messages().empty());
    EXPECT_TRUE(win->ShellOpened().empty());
    EXPECT_EQ(g_nRecordBytes.load(), 0);
    // Dropped pieces leave no recording file in the work directory.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".wav") << e.path();

    // A recording asked for is taken up to the length its history line gives.
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    win->SetCheck(IDC_PLAY_FROM_START, true);
    for (const int32_t code : {10, 11}) {
        const int row = RowWithCode(code);
        ASSERT_GE(row, 0);
        const size_t opened = win->ShellOpened().size();
        win->SelectRow(IDC_HISTORY_LIST, row);
        dlg.OnListDblClk(IDC_HISTORY_LIST);
        // A row opens as soon as the shell list grows beyond its size before this double click.
        ASSERT_TRUE(Pump([&] { return win->ShellOpened().size() > opened; })) << code;
        const std::string file = ReadBinary(win->ShellOpened().back());
        const uint32_t total = code == 10 ? 48000 : 48046;
        EXPECT_TRUE(file == ExpectedRecordingFile(code, 1, 2, total, true)) << code;
        // The global is set back to -1 before the next code is requested.
        g_nLastPlayed = -1;
    }
    EXPECT_TRUE(win->Messages().empty());
    // The overlong pieces that arrive during the requested downloads are dropped too, so the count
    // keeps rising past 3.
    EXPECT_GT(RecordPiecesDropped() - droppedBefore, 3);
}

TEST_F(ClientEndToEnd, ExportCutByADisconnectEndsWithItsCountAndCanStartAgain) {
    // The first recording is one piece, the second is cut off after two of its eight.
    StartBoth({"--lines", "off", "--piece-bytes", "6000", "--drop-after-pieces", "3"});
    win->SetCheck(IDC_SHOW_ALL, true);
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    const std::string out = dir + "/out";
    std::filesystem::create_directory(out);
    win->QueueSavePath(out + "/rec.wav");
    dlg.OnButtonClicked(IDC_EXPORT_WAV);
    ASSERT_TRUE(Pump([this] { return HasMessage("Экспорт прерван, выгружено 1 записей."); }));
    // After the interruption the export position is back to -1 and the progress bar is hidden, so
    // a new export can start.
    EXPECT_EQ(g_nExportPos.load(), -1);
    EXPECT_FALSE(Visible(IDC_PROGRESS));
    EXPECT_TRUE(std::filesystem::exists(out + "/rec_inc-101-102-555-2019_02_05-14_03_27-0.wav"));

    // Back on the new connection, the same export runs to its end.
    ASSERT_TRUE(Pump([] { return HasRules(); }));
    ASSERT_TRUE(Load(2019, 2, 5, 2019, 2, 5));
    win->QueueSavePath(out + "/rec.wav");
    dlg.OnButtonClicked(IDC_EXPORT_WAV);
    ASSERT_TRUE(Pump([this] { return HasMessage("Экспорт завершен, выгружено 3 записей."); }));
    EXPECT_TRUE(ReadBinary(out + "/rec_out-201-5550123-2019_02_05-15_00_00-1.wav") ==
                ExpectedRecordingFile(10, 1, 2, 48000, false));
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        // A leading dot would mark a partial file left behind by the interrupted export.
        EXPECT_NE(e.path().filename().string()[0], '.') << "no temporary file left: " << e.path();
    }
#ifndef _WIN32  // file modes are POSIX's
    // umask has no read-only form, so the mask is read by setting it and restoring it at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        // Export files should have mode 0666 minus the mask; with mask 022 that is 0644.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "exports follow the umask: " << e.path();
    }
    // work is filled but only the .wav entries of the work directory are checked below.
    struct stat work {};
    ::stat(dir.c_str(), &work);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".wav") continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        // Recordings kept in the work directory must be 0600 whatever the umask is.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "temporary recordings are private: " << e.path();
    }
#endif
}
