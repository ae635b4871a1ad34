/*
 * Gives the rest of the program one set of plain functions for the platform, with one body per
 * system where Windows and POSIX differ. The current window and audio output live in atomic
 * pointers that fall back to do-nothing objects, so Win() and Audio() always return something
 * callable. Install calls store with release ordering and Win() and Audio() load with acquire, so
 * any thread may switch or use them. The work directory is worked out from the environment once
 * and cached under a lock. Paths arrive as UTF-8 text and are turned into native form through
 * NativePath or the wide conversions only just before a system call.
 */
#include "platform/Platform.h"

#include "platform/NativePath.h"
#include "platform/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <io.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Stands in whenever no window is installed: drops every call.
class NullWindow final : public IWindow {
public:
    void SetText(int, const char*) override {}
    // Writes an empty string into any buffer it is given, so a caller reading the text back gets
    // "" and length 0.
    int GetText(int, char* buf, int) override { if (buf) buf[0] = 0; return 0; }
    void SetCheck(int, bool) override {}
    bool GetCheck(int) override { return false; }
    void AddComboItem(int, const char*) override {}
    void InsertComboItem(int, int, const char*) override {}
    void SetComboSel(int, int) override {}
    int GetComboSel(int) override { return -1; }
    void SetListFullRowSelect(int) override {}
    void SetListColors(int, uint32_t) override {}
    void InsertColumn(int, int, const char*, int) override {}
    void DeleteAllRows(int) override {}
    int InsertRow(int, int, const char*) override { return -1; }
    void SetCell(int, int, int, const char*) override {}
    int GetCellText(int, int, int, char* buf, int) override { if (buf) buf[0] = 0; return 0; }
    int GetRowCount(int) override { return 0; }
    int GetSelectedRow(int) override { return -1; }
    // A fixed date of 1 January 2000, written through the pointers without checking them.
    void GetDate(int, int* y, int* m, int* d) override { *y = 2000; *m = 1; *d = 1; }
    void SetDate(int, int, int, int) override {}
    void SetProgressRange(int, int, int) override {}
    void SetProgressPos(int, int) override {}
    void ShowControl(int, bool) override {}
    bool IsControlVisible(int) override { return false; }
    WinRect GetControlRect(int) override { return {}; }
    void SetControlRect(int, const WinRect&) override {}
    void SetTitle(const char*) override {}
    void SetIcon() override {}
    void Repaint() override {}
    // A yes/no question is answered No and every other kind Ok.
    MsgBoxAnswer ShowMessageBox(const char*, MsgBoxKind kind) override {
        return kind == MsgBoxKind::YesNo ? MsgBoxAnswer::No : MsgBoxAnswer::Ok;
    }
    bool SaveFileDialog(const SaveDialogSpec&, char* path, int) override { if (path) path[0] = 0; return false; }
    bool CopyToClipboard(const char*) override { return false; }
    void ShellOpen(const char*) override {}
    void StartTimer(int, int) override {}
    void EndDialog(int) override {}
};

// Stands in whenever no audio output is installed: no devices, silent beeps.
class SilentAudio final : public IAudioOutput {
public:
    int DeviceCount() override { return 0; }
    bool DeviceName(int, char* name, int) override { if (name) name[0] = 0; return false; }
    AudioHandle Open(int, const PcmFormat&, AudioNotifyFn) override { return nullptr; }
    bool Prepare(AudioHandle, AudioBufferDesc*) override { return false; }
    bool Write(AudioHandle, AudioBufferDesc*) override { return false; }
    bool Unprepare(AudioHandle, AudioBufferDesc*) override { return false; }
    bool Close(AudioHandle) override { return false; }
    void Beep(int, int) override {}
};

NullWindow g_nullWindow;
SilentAudio g_silentAudio;
std::atomic<IWindow*> g_window{&g_nullWindow};
std::atomic<IAudioOutput*> g_audio{&g_silentAudio};

// Set while this file's statics are initialized; MillisecondsSinceStart counts from here.
const auto g_start = std::chrono::steady_clock::now();

std::mutex g_workDirLock;
// Empty means not yet computed; only read or written under g_workDirLock.
std::string g_workDir;

#ifdef _WIN32
std::string EnvironmentText(const wchar_t* name) {
    wchar_t buf[1024];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
    // Zero means the variable is unset or empty. A value of 1024 or more is the size the value
    // would need, so it did not fit, and that is also treated as unset.
    if (n == 0 || n >= 1024) return std::string();
    return WideToUtf8(std::wstring(buf, n).c_str());
}
#endif

}  // namespace

#ifdef _WIN32
// On Windows the 8-bit paths the layers carry are UTF-8, and every file call
// goes through the wide API, so any name works whatever the system's code page.
std::wstring Utf8ToWide(const char* utf8) {
    if (!utf8 || !*utf8) return std::wstring();
    // The first call only measures. Passing -1 as the length counts the terminating null in n.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
    // Drops the terminator that the second call wrote into the last slot.
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

std::string WideToUtf8(const wchar_t* wide) {
    if (!wide || !*wide) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, s.data(), n, nullptr, nullptr);
    // As in Utf8ToWide, n counts the terminator, which is cut off here.
    s.resize(static_cast<size_t>(n - 1));
    return s;
}

// Both directions go through the wide form, so a name outside the ANSI code page survives the
// round trip.
std::filesystem::path NativePath(const std::string& utf8) { return std::filesystem::path(Utf8ToWide(utf8.c_str())); }
std::string Utf8Path(const std::filesystem::path& path) { return WideToUtf8(path.wstring().c_str()); }
#else
std::filesystem::path NativePath(const std::string& utf8) { return std::filesystem::path(utf8); }
std::string Utf8Path(const std::filesystem::path& path) { return path.string(); }
#endif

namespace {

std::string ComputeWorkDir() {
#ifdef _WIN32
    // An empty value counts as unset and falls through to the fixed default.
    if (std::string d = EnvironmentText(L"ORVEX_DIR"); !d.empty()) return d;
    return "c:\\TEMP";
#else
    if (const char* d = std::getenv("ORVEX_DIR"); d && *d) return d;
    // For example, XDG_STATE_HOME=/var/s gives /var/s/orvex. With neither variable set and
    // HOME=/home/u, the result is /home/u/.local/state/orvex.
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s) return std::string(s) + "/orvex";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/orvex";
#endif
}

// Worked example, pattern "a*c" against "abxc". After 'a' matches, '*' records the point to resume
// from. 'c' fails against 'b' and then 'x', and each failure restarts the pattern after '*' one
// character further on. 'c' then matches and the function returns true. Comparison is byte by
// byte, so '?' matches one byte of UTF-8, not one character.
bool GlobMatch(const char* pat, const char* s) {
    // Iterative '*' / '?' matcher with one backtrack point: linear in practice.
    const char* starPat = nullptr;
    const char* starS = nullptr;
    while (*s) {
        if (*pat == '?' || (*pat && *pat == *s)) {
            ++pat;
            ++s;
        } else if (*pat == '*') {
            starPat = pat++;
            starS = s;
        } else if (starPat) {
            // Lets the last '*' swallow one more character of s, then retries the rest of the
            // pattern.
            pat = starPat + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    // The text is used up. Any '*' left in the pattern matches empty, so "ab*" matches "ab".
    return *pat == 0;
}

}  // namespace

// The acquire load pairs with the release store in InstallWindow, so an object installed on one
// thread is fully visible to the thread that gets it here.
IWindow& Win() { return *g_window.load(std::memory_order_acquire); }
IAudioOutput& Audio() { return *g_audio.load(std::memory_order_acquire); }

void InstallWindow(IWindow* window) { g_window.store(window ? window : &g_nullWindow, std::memory_order_release); }
void InstallAudio(IAudioOutput* audio) { g_audio.store(audio ? audio : &g_silentAudio, std::memory_order_release); }

const char* WorkDir() {
    std::lock_guard<std::mutex> lock(g_workDirLock);
    // Computed on first use. The returned pointer points into the cached string.
    if (g_workDir.empty()) g_workDir = ComputeWorkDir();
    return g_workDir.c_str();
}

void ResetWorkDir() {
    std::lock_guard<std::mutex> lock(g_workDirLock);
    g_workDir.clear();
}

bool CreateWorkDir() {
    // Recordings of calls are personal data: a work directory made here is
    // the owner's alone. One that exists already is left as it is.
    std::error_code ec;
    const std::filesystem::path dir = NativePath(WorkDir());
    if (!std::filesystem::exists(dir, ec)) {
        // Only the parents are created with the default mode; the last directory is created apart
        // so it can get its own mode.
        if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
#ifdef _WIN32
        std::filesystem::create_directory(dir, ec);
#else
        ::mkdir(dir.c_str(), 0700);
#endif
    }
    // The result comes from checking again, not from the create calls. A directory made by another
    // process in the meantime still counts as success.
    return std::filesystem::is_directory(dir, ec);
}

bool WorkPath(const char* name, char* out, int outSize) {
#ifdef _WIN32
    const char sep = '\\';
#else
    const char sep = '/';
#endif
    // snprintf returns the length the full text would need, so a value of outSize or more means it
    // was cut short.
    int n = std::snprintf(out, static_cast<size_t>(outSize), "%s%c%s", WorkDir(), sep, name);
    return n >= 0 && n < outSize;
}

uint32_t MillisecondsSinceStart() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
    // Kept as 32 bits, so the count wraps back to zero after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(ms.count());
}

uint16_t RecorderPort() {
    if (const char* p = std::getenv("ORVEX_PORT"); p && *p) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        // The whole string must be a number from 1 to 65535. "8080x", "0" and "70000" are all
        // rejected.
        if (end && *end == 0 && v > 0 && v < 65536) return static_cast<uint16_t>(v);
    }
    return 12345;
}

bool SetEnvironmentValue(const char* name, const char* value) {
#ifdef _WIN32
    // The C runtime's copy (getenv) and the process's (GetEnvironmentVariableW) together.
    return ::_wputenv_s(Utf8ToWide(name).c_str(), value ? Utf8ToWide(value).c_str() : L"") == 0;
#else
    // A null value unsets the variable; otherwise an existing value is overwritten.
    return value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
#endif
}

bool MakeUniqueDirectory(char* templ) {
#ifdef _WIN32
    const size_t n = std::strlen(templ);
    // The template must end in six 'X' characters, as mkdtemp requires.
    if (n < 6 || std::strcmp(templ + n - 6, "XXXXXX") != 0) return false;
    static std::atomic<uint32_t> counter{0};
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Mixes the process id, the tick count and a counter that grows on each attempt. A retry
        // after a name collision therefore tries a different name even within the same tick.
        uint32_t v = ::GetCurrentProcessId() * 2654435761u ^ ::GetTickCount() ^ (counter++ * 40503u);
        // Fills the six places with base-36 digits, lowest digit first. 36^6 is below 2^32, so the
        // highest bits of v are never used.
        for (size_t i = n - 6; i < n; ++i) {
            templ[i] = kDigits[v % 36];
            v /= 36;
        }
        // The directory gets default security here; there is no mode argument as on POSIX.
        if (::CreateDirectoryW(Utf8ToWide(templ).c_str(), nullptr)) return true;
        const DWORD error = ::GetLastError();
        // Only a name that is already taken leads to another try. Any other error ends the attempt
        // at once.
        if (error != ERROR_ALREADY_EXISTS) {
            // The caller tells why, as mkdtemp's callers do.
            errno = error == ERROR_PATH_NOT_FOUND ? ENOENT : error == ERROR_ACCESS_DENIED ? EACCES : EIO;
            return false;
        }
    }
    // All 100 names were taken.
    errno = EEXIST;
    return false;
#else
    return ::mkdtemp(templ) != nullptr;
#endif
}

#ifdef _WIN32
namespace {

std::atomic<void (*)()> g_onTermination{nullptr};

BOOL WINAPI OnConsoleControl(DWORD) {
    // With a function installed, TRUE tells the system the event is handled, so the default ending
    // of the process does not run. Without one, FALSE passes the event on.
    if (auto fn = g_onTermination.load()) {
        fn();
        return TRUE;
    }
    return FALSE;
}

std::atomic<void (*)(int)> g_onEndRequest{nullptr};

BOOL WINAPI OnConsoleEndRequest(DWORD event) {
    auto fn = g_onEndRequest.load();
    if (!fn) return FALSE;
    // Ctrl-C and Ctrl-Break are the user's interrupt; a closed console, a
    // logoff or a shutdown is the system asking the program to end.
    fn(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143);
    // Handled: the function decides when and how the program ends.
    return TRUE;
}

}  // namespace

void InstallTerminationHandler(void (*fn)()) {
    g_onTermination.store(fn);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// The system calls a console handler on a thread of its own: it is the watcher.
void StartTerminationWatch(void (*fn)(int status)) {
    g_onEndRequest.store(fn);
    ::SetConsoleCtrlHandler(OnConsoleEndRequest, TRUE);
}

void IgnoreBrokenPipe() {}

long CurrentProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

bool ProcessIsRunning(long pid) {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // ERROR_INVALID_PARAMETER is the answer for an id no process has. Any other failure, such as
    // access denied, means a process with that id does exist.
    if (!h) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // A process whose exit code cannot be read is counted as running, as the header's "when that
    // cannot be known" asks.
    const bool running = !::GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

bool TemporaryDirectory(char* out, int outSize) {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    // GetTempPathW returns the length it would need when the buffer is too small, so a value above
    // MAX_PATH is a failure.
    if (n == 0 || n > MAX_PATH) return false;
    std::wstring dir(buf, n);
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    // The trailing separators GetTempPathW adds have already been trimmed. The loop stops at three
    // characters so that a drive root such as "C:\" keeps its separator.
    const std::string utf8 = WideToUtf8(dir.c_str());
    const int written = std::snprintf(out, static_cast<size_t>(outSize), "%s", utf8.c_str());
    // An empty conversion is a failure even when the copy itself fits.
    return !utf8.empty() && written >= 0 && written < outSize;
}

namespace {

const DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING, Windows 10 on

}  // namespace

// A console that takes a terminal's escapes. _isatty is not asked: it holds
// any character device a terminal, the NUL device too.
bool StderrIsTerminal() {
    DWORD mode = 0;
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stderr)));
    // If stderr is redirected to a file or pipe, GetConsoleMode fails and the answer is false.
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) && (mode & kVirtualTerminal) != 0;
}

void UseUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
    // The progress line's escapes; a console too old for them shows none.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        // The virtual-terminal flag is added to the existing mode. A handle that is not a console
        // fails GetConsoleMode and is left alone.
        if (h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | kVirtualTerminal);
    }
}

void UseUtf8Arguments(int& argc, char**& argv) {
    int n = 0;
    // Parses the wide command line by the system's own rules. If that fails, argc and argv stay as
    // they were.
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return;
    // Kept for the life of the process, as argv is.
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    args.clear();
    for (int i = 0; i < n; ++i) args.push_back(WideToUtf8(wide[i]));
    ::LocalFree(wide);
    pointers.clear();
    // The pointers are taken only after args is complete, because adding to args could move
    // strings whose text sits inside the string object.
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // A null entry follows the last argument, as with the argv the C runtime passes to main.
    argc = n;
    argv = pointers.data();
}
#else
namespace {

// Read from inside a signal handler, so it is volatile and set before the handlers are installed.
void (*volatile g_onTermination)() = nullptr;

void OnTerminationSignal(int) {
    if (g_onTermination) g_onTermination();
}

void WatchEndRequests(sigset_t set, void (*fn)(int)) {
    int sig = 0;
    // sigwait returns nonzero only on error, so the loop repeats until one of the blocked signals
    // actually arrives.
    while (sigwait(&set, &sig) != 0) {
    }
    // Called once, for the first signal only; the thread then ends.
    fn(sig == SIGTERM ? 143 : 130);
}

}  // namespace

void StartTerminationWatch(void (*fn)(int status)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocks the signals in the calling thread. Threads started afterwards inherit that mask, so
    // neither signal is delivered asynchronously to them and sigwait can collect it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The set is copied into the thread. The thread is detached, so nothing joins it and it lives
    // until a signal arrives or the process ends.
    std::thread(WatchEndRequests, set, fn).detach();
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

long CurrentProcessId() { return static_cast<long>(::getpid()); }

// Sending signal 0 only checks for the process. EPERM, meaning it exists but belongs to someone
// else, also counts as running; only ESRCH means there is no such process.
bool ProcessIsRunning(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

bool TemporaryDirectory(char* out, int outSize) {
    const char* t = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const int n = std::snprintf(out, static_cast<size_t>(outSize), "%s", t && *t ? t : "/tmp");
    return n >= 0 && n < outSize;
}

void InstallTerminationHandler(void (*fn)()) {
    // Stored before the handlers are installed, so a signal that comes at once still finds the
    // function.
    g_onTermination = fn;
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void UseUtf8Console() {}

void UseUtf8Arguments(int&, char**&) {}
#endif

bool FileExists(const char* path) {
    std::error_code ec;
    // Passing an error code means an unreadable path reports false instead of throwing.
    return std::filesystem::exists(NativePath(path), ec);
}

int64_t FileSizeOf(const char* path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(NativePath(path), ec);
    // On error file_size returns a size that cannot be used, so the error code alone decides, and
    // any error becomes -1.
    return ec ? -1 : static_cast<int64_t>(size);
}

void RemoveDirectoryTree(const char* path) {
    std::error_code ec;
    std::filesystem::remove_all(NativePath(path), ec);
}

void LocalDateToday(int* year, int* month, int* day) {
    // Local time, so the date follows the user's time zone, not UTC.
    const std::time_t now = std::time(nullptr);
    std::tm tm = {};
#ifdef _WIN32
    // The reentrant forms fill a local struct instead of a shared static one, so calls from
    // several threads do not overwrite each other.
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    *year = tm.tm_year + 1900;
    *month = tm.tm_mon + 1;
    *day = tm.tm_mday;
}

bool RemoveFile(const char* path) {
    std::error_code ec;
    // False also when there was nothing to remove.
    return std::filesystem::remove(NativePath(path), ec);
}

std::FILE* OpenNativeFile(const char* path, const char* mode) {
#ifdef _WIN32
    // Converted on the stack: writing a downloaded recording allocates nothing.
    wchar_t wpath[4096];
    wchar_t wmode[16];
    // MB_ERR_INVALID_CHARS makes a path that is not valid UTF-8 fail rather than open a different,
    // mangled name. A path that needs more than 4096 wide characters also fails.
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wpath, 4096) <= 0 ||
        ::MultiByteToWideChar(CP_UTF8, 0, mode, -1, wmode, 16) <= 0) {
        return nullptr;
    }
    // The mode is converted too, because _wfopen takes it as a wide string.
    return ::_wfopen(wpath, wmode);
#else
    return std::fopen(path, mode);
#endif
}

void AdviseLargeBuffer(void* buf, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block can be advised.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    // Rounds the start up to the next 2 MiB boundary and the end down. For example, buf at 0x1000
    // with size 5 MiB gives begin 0x200000 and end 0x400000, so one large page is advised.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(buf) + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buf) + size) & ~(kLarge - 1);
    // A block too small to hold one whole large page is left without advice.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)buf;
    (void)size;
#endif
}

bool MoveFileNoReplace(const char* from, const char* to) {
    std::error_code ec;
    // A target that already exists is refused before anything is changed, so the source keeps its
    // mode on that path.
    if (std::filesystem::exists(NativePath(to), ec)) return false;
    // The file leaves the private work directory: it gets the user's usual
    // mode, and its data reaches the disk before it takes the new name
    // (work files are written without waiting for that).
    SetSharedFileMode(from);
    // The source is synced before the move; the cross-device copy below is synced again
    // separately.
    if (!SyncFileToDisk(from)) return false;
#ifdef _WIN32
    // Without the replace flag the system refuses an existing target, and
    // across volumes it copies and deletes.
    return ::MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(), MOVEFILE_COPY_ALLOWED) != 0;
#else
    // The result is read as an errno value: 0 means success and EXDEV means the two paths are on
    // different file systems.
    int err = RenameNoReplace(from, to);
    if (err != EXDEV) return err == 0;
    // Across file systems: copy beside the target under a private name, then
    // rename that in, so a failed copy never leaves a partial file under `to`.
    std::string part = std::string(to) + ".part" + std::to_string(MillisecondsSinceStart());
    // copy_options::none refuses an existing destination. The part file is synced before it takes
    // the final name.
    if (!std::filesystem::copy_file(from, part, std::filesystem::copy_options::none, ec) || ec ||
        !SyncFileToDisk(part.c_str())) {
        std::filesystem::remove(part, ec);
        return false;
    }
    // The no-replace rename also refuses a target created during the copy; the part file is then
    // removed.
    if (RenameNoReplace(part.c_str(), to) != 0) {
        std::filesystem::remove(part, ec);
        return false;
    }
    // The source is removed only after the copy is in place under its new name. If that removal
    // fails, the move still reports success.
    std::filesystem::remove(from, ec);
    return true;
#endif
}

bool CopyFileReplace(const char* from, const char* to) {
    std::FILE* in = OpenNativeFile(from, "rb");
    if (!in) return false;
    CSafeFile out;
    // If Open fails, ok is false, the loop never runs, and nothing is committed.
    bool ok = out.Open(to, CSafeFile::Access::Shared);
    char block[65536];
    while (ok) {
        const size_t n = std::fread(block, 1, sizeof block, in);
        if (n > 0) ok = out.Write(block, n);
        // A short read means end of file or an error, and ferror tells which. A file that is an
        // exact multiple of the block size ends with one read of 0 bytes.
        if (n < sizeof block) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    // Commit runs only when every read and write succeeded.
    return ok && out.Commit(true);
}

void ForEachFileMatching(const char* dir, const char* pattern, void (*fn)(const char* name, void* ctx), void* ctx) {
    std::error_code ec;
    // A missing or unreadable directory calls fn for nothing.
    std::filesystem::directory_iterator it(NativePath(dir), ec);
    if (ec) return;
    for (const auto& entry : it) {
        // Each name is converted to UTF-8 before matching, so the pattern is compared against the
        // same text fn receives.
        std::string name = Utf8Path(entry.path().filename());
        if (GlobMatch(pattern, name.c_str())) fn(name.c_str(), ctx);
    }
}
