#include "cli/CliSignals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/CliSession.h"

namespace {

std::atomic<int> g_status{0};
std::mutex g_lock;          // guards the two below
std::string g_temporaryDir;
bool g_ending = false;

// How long the work has to end by itself after a signal.
constexpr auto kGrace = std::chrono::milliseconds(1500);

void Watch(sigset_t set) {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    g_status.store(sig == SIGTERM ? 143 : 130);
    g_bCliInterrupted.store(true);
    const auto until = std::chrono::steady_clock::now() + kGrace;
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> lock(g_lock);
            if (g_ending) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_ending) return;
    if (!g_temporaryDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(g_temporaryDir, ec);
    }
    std::fputs("orvex-cli: interrupted\n", stderr);
    std::fflush(stdout);
    std::_Exit(g_status.load());
}

}  // namespace

void StartSignalWatch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch, set).detach();
}

int InterruptStatus() { return g_status.load(); }

void SetTemporaryDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_temporaryDir = path;
}

void EndingByItself() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_ending = true;
}
