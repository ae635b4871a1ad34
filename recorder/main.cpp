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

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    RecorderOptions options;
    std::string error;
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
        if (options.demoEndYear == 0) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            options.demoEndYear = local.tm_year + 1900;
            options.demoEndMonth = local.tm_mon + 1;
            options.demoEndDay = local.tm_mday;
        }
        history.GenerateDemo(options.seed, options.demoEndYear, options.demoEndMonth, options.demoEndDay,
                             options.demoDays, options.recordFormat);
    }

    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    RecorderServer server(options, std::move(accounts), history);
    if (!server.Listen(error)) {
        std::fprintf(stderr, "orvex-recorder: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "orvex-recorder: %zu calls on %zu days; audio %s\n", history.CallCount(),
                 history.DayCount(), options.audioPassword.empty() ? "without password" : "scrambled with a password");
    std::printf("listening on %s:%u\n", options.address.c_str(), server.Port());
    std::fflush(stdout);
    server.Run(&g_stop);
    return 0;
}
