/*
 * Writes program output to standard output and progress and errors to standard error, all under
 * one mutex so lines from several threads never interleave. A progress line is drawn on standard
 * error without a line end and is erased with a carriage return plus an erase-to-end-of-line
 * sequence before any other line is written. The shared flag records whether such a line is on
 * screen. Printable turns arbitrary text into UTF-8 with control characters and malformed bytes
 * replaced by '?'.
 */
#include "cli/CliConsole.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/Cp1251.h"

namespace {

std::mutex g_consoleLock;
// True while a progress line without a line end is on the terminal, so the next write must erase
// it first.
bool g_progressVisible = false;  // guarded by g_consoleLock

// Callers must hold g_consoleLock. Does nothing when no progress line is on screen, so it can be
// called before every error line.
void ClearLocked() {
    if (!g_progressVisible) return;
    std::fputs("\r\033[K", stderr);
    g_progressVisible = false;
}

}  // namespace

bool ProgressShown() {
    // Decided once on the first call and cached for the life of the process.
    static const bool tty = isatty(STDERR_FILENO) != 0;
    return tty;
}

void PrintLine(const std::string& utf8) {
    std::lock_guard<std::mutex> lock(g_consoleLock);
    const bool overProgress = g_progressVisible;
    if (overProgress) {
        // Standard error is flushed before writing, so the erase reaches the terminal before the
        // line on standard output and the line is not drawn over the progress text.
        ClearLocked();
        std::fflush(stderr);
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    // On a shared terminal the line must be out before the progress comes back.
    if (overProgress) std::fflush(stdout);
}

void PrintErrorLine(const std::string& utf8) {
    // Made printable before the lock is taken, so the conversion does not hold up other threads.
    const std::string line = Printable(utf8);
    std::lock_guard<std::mutex> lock(g_consoleLock);
    ClearLocked();
    std::fwrite(line.data(), 1, line.size(), stderr);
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
    return Printable(s);
}

std::string Printable(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            // C0 controls (below 0x20, including tab, CR and LF) and DEL become one '?' each.
            out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        // The length and the smallest code point of a well-formed sequence.
        const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        // A sequence cut off by the end of the text fails too.
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // Overlong forms and surrogates are refused: E0 80 80 decodes to 0, below 0x800, and
            // becomes '?'. "é" (C3 A9) decodes to 0xE9 and is kept.
            const char32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            ok = cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!ok) {
            out += '?';
            // Only the lead byte is replaced, so scanning resumes at the next byte and a valid
            // sequence right after a bad byte is still kept.
            ++i;
            continue;
        }
        // U+0080..U+009F (e.g. C2 85) become a single '?' for both bytes.
        if (cp <= 0x9F) {  // a C1 control, whole
            out += '?';
            i += len;
            continue;
        }
        out.append(utf8, i, len);
        i += len;
    }
    return out;
}
