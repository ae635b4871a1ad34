// The desktop program as a process: asked to end by a signal, it closes as
// its close box would.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether the process catches the signal yet (its handler is installed).
bool Catches(pid_t pid, int sig) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (sig - 1)) & 1;
        }
    }
    return false;
}

// Waits for the process to end; its exit status, or -1 (killed) when it did not.
int WaitExit(pid_t pid, int timeoutSeconds) {
    const auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (Clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(AppProcess, EndsOnSigtermAndSigintLikeAClose) {
    struct Case {
        int sig;
        bool messageBoxUp;  // an empty settings file is reported in a message box at start
    };
    for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGTERM, true}}) {
        const int sig = c.sig;
        SCOPED_TRACE(std::string(strsignal(sig)) + (c.messageBoxUp ? " with a message box up" : ""));
        char tmpl[] = "/tmp/orvex-app-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        const fs::path dir = tmpl;
        std::ofstream(dir / "Orvex123.wav") << "a temporary recording";
        if (c.messageBoxUp) std::ofstream(dir / "Orvex.cfg") << "";

        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("ORVEX_DIR=" + dir.string());
        env.push_back("ORVEX_PORT=1");  // nothing listens there
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char program[] = ORVEX_APP_PATH;
        char* argv[] = {program, nullptr};
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()), 0);

        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!Catches(pid, sig) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Catches(pid, sig));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into its run
        ::kill(pid, sig);
        EXPECT_EQ(WaitExit(pid, 20), 0) << "ends by itself, not by the signal";

        EXPECT_TRUE(fs::exists(dir / "Orvex.cfg") && fs::file_size(dir / "Orvex.cfg") > 0) << "the settings were saved";
        EXPECT_FALSE(fs::exists(dir / "Orvex123.wav")) << "temporary recordings removed";
        fs::remove_all(dir);
    }
}

}  // namespace
