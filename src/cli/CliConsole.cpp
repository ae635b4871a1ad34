#include "cli/CliConsole.h"

#include <cstdio>
#include <mutex>

#include "platform/Cp1251.h"
#include "platform/Platform.h"

namespace {

std::mutex g_consoleLock;
bool g_progressVisible = false;  // guarded by g_consoleLock

void ClearLocked() {
    if (!g_progressVisible) return;
    std::fputs("\r\033[K", stderr);
    g_progressVisible = false;
}

}  // namespace

bool ProgressShown() {
    static const bool tty = StderrIsTerminal();
    return tty;
}

void PrintLine(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    const bool overProgress = g_progressVisible;
    if (overProgress) {
        ClearLocked();
        std::fflush(stderr);
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    // On a shared terminal the line must be out before the progress comes back.
    if (overProgress) std::fflush(stdout);
}

void PrintErrorLine(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    ClearLocked();
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ShowProgressLine(const std::string& utf8) {
    if (!ProgressShown()) return;
    std::lock_guard<std::mutex> lock(g_consoleLock);
    // Standard output goes first, so a terminal shows lines in their order.
    std::fflush(stdout);
    std::fputs("\r\033[K", stderr);
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
    g_progressVisible = true;
}

void ClearProgressLine() {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    ClearLocked();
    std::fflush(stderr);
}

bool FlushOutput() {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

std::string OneLine(const std::string& cp1251) {
    std::string s = Cp1251ToUtf8(cp1251);
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
