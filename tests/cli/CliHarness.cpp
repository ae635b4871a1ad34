#include "CliHarness.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "RecorderHarness.h"
#include "calldata/Rules.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"
#include "support/ChildProcess.h"
#include "support/TestNet.h"
#include "support/TextFiles.h"
#include "ui/ControlTable.h"

using Clock = std::chrono::steady_clock;

std::vector<std::string> CliResult::OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& userDir, int timeoutSeconds) {
    CliResult result;
    const std::string dir = MakeTempDir();
    const std::string outPath = dir + "/out";
    const std::string errPath = dir + "/err";

    ChildProcess::Options options;
    options.args = {ORVEX_CLI_PATH};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.stdoutPath = outPath;
    options.stderrPath = errPath;
    options.stdinFromNull = true;
    // The test's own environment, with the work directory of the "user".
    options.env = {"ORVEX_PORT", "ORVEX_DIR=" + userDir};
    ChildProcess cli;
    if (!cli.Start(options)) return result;
    result.status = cli.Wait(timeoutSeconds * 1000);
    result.out = WithLfLineEnds(ReadTextFile(outPath));
    result.err = WithLfLineEnds(ReadTextFile(errPath));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

uint16_t ClosedPort() { return TestUnusedPort(); }

std::string U(const std::string& cp1251) { return Cp1251ToUtf8(cp1251); }

WindowLogic::~WindowLogic() {
    dlg.OnDestroy();
    // The receive thread ends on its own; it may still reach the window until then.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while ((g_pClient.load() != nullptr || g_bConnectPending.load()) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    InstallWindow(nullptr);
    g_szAddressOverride = nullptr;
    SetEnvironmentValue("ORVEX_DIR", nullptr);
    ResetWorkDir();
}

bool WindowLogic::Start(const std::string& address, uint16_t port, const std::string& workDir) {
    SetEnvironmentValue("ORVEX_PORT", std::to_string(port).c_str());
    SetEnvironmentValue("ORVEX_DIR", workDir.c_str());
    ResetWorkDir();
    win = std::make_unique<CHeadlessWindow>();
    for (const ControlSpec& c : kControlTable) {
        win->SetControlRect(c.id, {c.x, c.y, c.w, c.h});
        win->SetText(c.id, c.caption);
        win->ShowControl(c.id, (c.style & kStyleHidden) == 0);
    }
    InstallWindow(win.get());
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        Settings = SettingsRecord{};
    }
    static char s_address[20];
    CopyText(s_address, address.c_str());
    g_szAddressOverride = s_address;
    dlg.OnInitDialog();
    return Pump([] { return HasRules(); });
}

bool WindowLogic::Pump(const std::function<bool()>& cond, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        dlg.OnTimer(kMainTimerId);
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool WindowLogic::Load(int y1, int m1, int d1, int y2, int m2, int d2) {
    win->SetDate(IDC_DATE_FROM, y1, m1, d1);
    win->SetDate(IDC_DATE_TO, y2, m2, d2);
    dlg.OnButtonClicked(IDC_LOAD_LIST);
    // The status of the download gives way to the totals once the list is built.
    return Pump([this] { return Text(IDC_TOTALS).rfind("Всего:", 0) == 0; });
}

std::vector<std::string> WindowLogic::Rows() {
    std::vector<std::string> rows;
    for (const auto& cells : win->Get(IDC_HISTORY_LIST).rows) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + cells[i];
        rows.push_back(U(line));
    }
    return rows;
}
