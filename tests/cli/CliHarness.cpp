/*
 * Runs orvex-cli as a child process and collects its exit status, signal and output, and drives
 * the dialog logic in this process on a headless window so that its results can be compared with
 * the CLI's. StartCli spawns the child and writes its standard output and error to files in a
 * fresh temporary directory. WaitCli must follow to reap the child, read those files and remove
 * the directory; RunCli simply joins the two. WindowLogic::Start creates the window that Pump,
 * Load, Rows and Text read, so it must run first, and the destructor uninstalls that window and
 * clears the directory variable and the address override.
 */
#include "CliHarness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "RecorderHarness.h"
#include "calldata/Rules.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "shared/Settings.h"

// Read to copy this test process's environment into the child's.
extern char** environ;

using Clock = std::chrono::steady_clock;

// Splits on newlines: a last line without a newline is still kept, and empty output gives no
// lines.
std::vector<std::string> CliResult::OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

CliProcess StartCli(const std::vector<std::string>& args, const std::string& userDir) {
    CliProcess p;
    p.dir = MakeTempDir();
    const std::string outPath = p.dir + "/out";
    const std::string errPath = p.dir + "/err";

    // The pointers in argv point into the strings in all, which must stay alive until posix_spawn
    // returns.
    std::vector<std::string> all = {ORVEX_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The test's own environment, with the work directory of the "user".
    std::vector<std::string> env;
    // ORVEX_PORT is dropped too, because WindowLogic::Start sets it in this process and never
    // unsets it; without this, the child would inherit that port.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ORVEX_DIR=", 10) != 0 && std::strncmp(*e, "ORVEX_PORT=", 11) != 0) env.push_back(*e);
    }
    env.push_back("ORVEX_DIR=" + userDir);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so the child never waits for input; stdout and stderr go
    // to files that WaitCli reads back.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts with no signal blocked, whatever the test's threads do.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&p.pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // On a spawn failure pid stays -1, and WaitCli then only reads and removes the files.
    if (rc != 0) p.pid = -1;
    return p;
}

CliResult WaitCli(CliProcess& p, int timeoutSeconds) {
    CliResult result;
    int status = 0;
    if (p.pid > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            // Polls every 5 ms instead of blocking, so that the deadline can be kept; after
            // SIGKILL a blocking waitpid reaps the child, which leaves status -1 and signal 9.
            if (waitpid(p.pid, &status, WNOHANG) == p.pid) break;
            if (Clock::now() > deadline) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    const std::string outPath = p.dir + "/out";
    const std::string errPath = p.dir + "/err";
    result.out = ReadTextFile(outPath);
    result.err = ReadTextFile(errPath);
    // The directory goes last, since rmdir removes only an empty directory.
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    rmdir(p.dir.c_str());
    // Cleared so that the same CliProcess is never waited for twice.
    p.pid = -1;
    return result;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& userDir, int timeoutSeconds) {
    CliProcess p = StartCli(args, userDir);
    return WaitCli(p, timeoutSeconds);
}

// Binding port 0 lets the kernel pick a free loopback port; closing the socket without listening
// leaves that port refusing connections.
uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::string U(const std::string& cp1251) { return Cp1251ToUtf8(cp1251); }

WindowLogic::~WindowLogic() {
    dlg.OnDestroy();
    // The receive thread ends on its own; it may still reach the window until then.
    const auto until = Clock::now() + std::chrono::seconds(5);
    // Waits up to 5 seconds for the client to go and no connect to be pending, because the receive
    // thread may still reach the window; only then is the window uninstalled.
    while ((g_pClient.load() != nullptr || g_bConnectPending.load()) && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    InstallWindow(nullptr);
    g_szAddressOverride = nullptr;
    ::unsetenv("ORVEX_DIR");
    ResetWorkDir();
}

bool WindowLogic::Start(const std::string& address, uint16_t port, const std::string& workDir) {
    ::setenv("ORVEX_PORT", std::to_string(port).c_str(), 1);
    ::setenv("ORVEX_DIR", workDir.c_str(), 1);
    // Runs after both variables are set, so it sees their new values.
    ResetWorkDir();
    win = std::make_unique<CHeadlessWindow>();
    // Each control takes its rectangle and caption from the table and is hidden when its style has
    // kStyleHidden.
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
    // Static, because g_szAddressOverride keeps this pointer after Start returns; every
    // WindowLogic shares this one buffer.
    static char s_address[20];
    CopyText(s_address, address.c_str());
    g_szAddressOverride = s_address;
    dlg.OnInitDialog();
    // Succeeds once rules have arrived, that is, once the built-in login has been accepted.
    return Pump([] { return HasRules(); });
}

bool WindowLogic::Pump(const std::function<bool()>& cond, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // The timer handler runs every 20 ms instead of every second; cond is checked after each
        // tick, so true always comes after at least one tick.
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
        // Cells are joined with tabs, so {"a","b"} gives "a\tb", and the result is converted from
        // Windows-1251 to UTF-8 to match the CLI's output.
        for (size_t i = 0; i < cells.size(); ++i) line += (i ? "\t" : "") + cells[i];
        rows.push_back(U(line));
    }
    return rows;
}
