#include "cli/CliSignals.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cli/CliSession.h"
#include "platform/Platform.h"

namespace {

std::atomic<int> g_status{0};
std::mutex g_lock;          // guards the two below
std::string g_temporaryDir;
bool g_ending = false;

// How long the work has to end by itself after a signal.
constexpr auto kGrace = std::chrono::milliseconds(1500);

// After a signal: the work is told, and given a moment to end by itself.
void AfterSignal(int status) {
    g_status.store(status);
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
    if (!g_temporaryDir.empty()) RemoveDirectoryTree(g_temporaryDir.c_str());
    std::fputs("orvex-cli: interrupted\n", stderr);
    std::fflush(stdout);
    std::_Exit(g_status.load());
}

}  // namespace

void StartSignalWatch() { StartTerminationWatch(&AfterSignal); }

int InterruptStatus() { return g_status.load(); }

void SetTemporaryDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_temporaryDir = path;
}

void EndingByItself() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_ending = true;
}
