// orvex-recorder: a test recorder speaking the server side of the protocol.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "Accounts.h"
#include "History.h"
#include "Options.h"
#include "OrvexVersion.h"
#include "Server.h"
#include "platform/Platform.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/WinText.h"
#endif

namespace {

// Set from the termination handler and read by the server's run loop through the pointer passed to
// Run.
volatile std::sig_atomic_t g_stop = 0;

void OnTermination() { g_stop = 1; }

// Reads the whole file as bytes; it fails only when the file cannot be opened.
bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

}  // namespace

#ifdef _WIN32
// The arguments in Windows-1251, the recorder's text code page, whatever the
// system's ANSI code page is (argv would lose a Cyrillic password there).
void Cp1251Arguments(int& argc, char**& argv) {
    // Both vectors are static so the strings argv points to outlive this function.
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return;
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    for (int i = 0; i < n; ++i) args.push_back(WideToCp1251(wide[i]));
    ::LocalFree(wide);
    // Pointers are taken only after every string is in args, since a later push_back could move
    // the strings and leave earlier pointers dangling.
    for (std::string& a : args) pointers.push_back(a.data());
    // Ends the array with a null entry, like the argv the runtime passes.
    pointers.push_back(nullptr);
    argc = n;
    argv = pointers.data();
}
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    Cp1251Arguments(argc, argv);
#endif
    RecorderOptions options;
    std::string error;
    // Errors in the options and in the input files end with status 2; a failure to listen ends
    // with status 1.
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "orvex-recorder: %s\n%s", error.c_str(), UsageText());
        return 2;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("orvex-recorder " ORVEX_VERSION);
        return 0;
    }

    std::vector<Account> accounts = BuiltInAccounts();
    if (!options.configPath.empty()) {
        std::string text;
        if (!ReadFile(options.configPath, text)) {
            std::fprintf(stderr, "orvex-recorder: cannot read %s\n", options.configPath.c_str());
            return 2;
        }
        if (!ParseAccounts(text, accounts, error)) {
            std::fprintf(stderr, "orvex-recorder: %s: %s\n", options.configPath.c_str(), error.c_str());
            return 2;
        }
    }

    // A history file takes precedence over the demo; with neither, the history stays empty.
    History history;
    if (!options.historyPath.empty()) {
        std::string text;
        if (!ReadFile(options.historyPath, text)) {
            std::fprintf(stderr, "orvex-recorder: cannot read %s\n", options.historyPath.c_str());
            return 2;
        }
        if (!history.LoadCsv(text, error)) {
            std::fprintf(stderr, "orvex-recorder: %s: %s\n", options.historyPath.c_str(), error.c_str());
            return 2;
        }
    } else if (options.demo) {
        // A demo end year of 0 means today in local time; tm_year counts from 1900 and tm_mon from
        // 0, hence the offsets.
        if (options.demoEndYear == 0) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
#ifdef _WIN32
            localtime_s(&local, &now);
#else
            localtime_r(&now, &local);
#endif
            options.demoEndYear = local.tm_year + 1900;
            options.demoEndMonth = local.tm_mon + 1;
            options.demoEndDay = local.tm_mday;
        }
        history.GenerateDemo(options.seed, options.demoEndYear, options.demoEndMonth, options.demoEndDay,
                             options.demoDays, options.recordFormat);
    }

    // Installed before the server listens, so a request to end that arrives during start-up is
    // already seen by Run.
    InstallTerminationHandler(OnTermination);

    RecorderServer server(options, std::move(accounts), history);
    if (!server.Listen(error)) {
        std::fprintf(stderr, "orvex-recorder: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "orvex-recorder: %zu calls on %zu days; audio %s\n", history.CallCount(),
                 history.DayCount(), options.audioPassword.empty() ? "without password" : "scrambled with a password");
    // Flushed at once so a process reading the pipe learns the port before the server starts
    // serving.
    std::printf("listening on %s:%u\n", options.address.c_str(), server.Port());
    std::fflush(stdout);
    server.Run(&g_stop);
    return 0;
}
