/*
 * The Windows side of ChildProcess: the arguments are quoted into one command line, a new Unicode
 * environment block is built from the current one with the changes applied, and the standard
 * handles are passed to CreateProcessW by inheritance. ReadLine cannot wait on the anonymous pipe,
 * so it peeks every 10 ms and reads only what is there. Wait takes the exit code, or terminates
 * the child with code 1 after the timeout and returns -1. Stop and Kill both go through Wait,
 * which closes the process handle and clears m_running.
 */
#include "support/ChildProcess.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <thread>

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// UTF-8, or else Windows-1251 (the core's texts, which tests hand to the
// recorder as they are).
std::wstring Wide(const std::string& s) {
    // UTF-8 is tried strictly first; when that fails on non-empty input, the text is measured
    // again in code page 1251, which accepts any byte. Empty input gives an empty string.
    UINT page = CP_UTF8;
    int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    if (n == 0 && !s.empty()) {
        page = 1251;
        n = ::MultiByteToWideChar(page, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    }
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(page, 0, s.c_str(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted the way the C runtime splits a command line.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    // Left unquoted only when non-empty and free of spaces, tabs and quotes; an empty argument
    // must become "" to stay an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are literal unless a quote follows. Before a quote they are doubled and one
        // more escapes it, so a\"b becomes "a\\\"b".
        line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

bool SameName(const wchar_t* entry, const std::wstring& change) {
    const size_t eq = change.find(L'=');
    const size_t n = eq == std::wstring::npos ? change.size() : eq;
    // Compared case-insensitively, as Windows treats variable names.
    return _wcsnicmp(entry, change.c_str(), n) == 0 && entry[n] == L'=';
}

HANDLE OpenForChild(const std::string& path, DWORD access, DWORD disposition) {
    // The handle is made inheritable so CreateProcessW, called with inheritance on, hands it to
    // the child; failure yields nullptr, not INVALID_HANDLE_VALUE.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
    CloseStdout();
}

void ChildProcess::CloseStdout() {
    if (m_stdout) ::CloseHandle(m_stdout);
    m_stdout = nullptr;
}

bool ChildProcess::Start(const Options& o) {
    std::wstring cmd;
    for (const std::string& a : o.args) AppendQuoted(cmd, Wide(a));

    std::wstring env;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated strings ending with an empty one.
        for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
            bool changed = false;
            for (const std::string& c : o.env) changed = changed || SameName(e, Wide(c));
            if (!changed) env.append(e).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const std::string& c : o.env) {
        if (c.find('=') != std::string::npos) env.append(Wide(c)).push_back(L'\0');
    }
    // The extra NUL ends the block, as CreateProcessW expects.
    env.push_back(L'\0');

    HANDLE in = nullptr, out = nullptr, err = nullptr, readEnd = nullptr;
    if (o.stdinFromNull) in = OpenForChild("NUL", GENERIC_READ, OPEN_EXISTING);
    if (o.stdoutPath.empty()) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        // Both pipe ends are created inheritable; the read end is then made non-inheritable so
        // only the write end reaches the child.
        if (!::CreatePipe(&readEnd, &out, &sa, 0)) return false;
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    } else {
        out = OpenForChild(o.stdoutPath, GENERIC_WRITE, CREATE_ALWAYS);
    }
    if (!o.stderrPath.empty()) {
        err = OpenForChild(o.stderrPath, o.appendStderr ? FILE_APPEND_DATA : GENERIC_WRITE,
                           o.appendStderr ? OPEN_ALWAYS : CREATE_ALWAYS);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Standard input and standard error not redirected fall back to this process's own handles.
    si.hStdInput = in ? in : ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err ? err : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                     env.data(), nullptr, &si, &pi);
    // This process's copies are closed whether or not the start succeeded; a started child holds
    // its own inherited copies.
    for (HANDLE h : {in, out, err}) {
        if (h) ::CloseHandle(h);
    }
    if (!ok) {
        if (readEnd) ::CloseHandle(readEnd);
        return false;
    }
    ::CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_stdout = readEnd;
    m_running = true;
    return true;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end + 1);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (!m_stdout || NowMs() > deadline) return false;
        // An anonymous pipe cannot be waited on: look, then read what is there.
        DWORD avail = 0;
        // Fails once the write end is closed and the pipe is broken, which ends the output.
        if (!::PeekNamedPipe(m_stdout, nullptr, 0, nullptr, &avail, nullptr)) {
            CloseStdout();
            return false;
        }
        if (avail == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char c[256];
        DWORD n = 0;
        // Reading no more than is available keeps ReadFile from blocking.
        if (!::ReadFile(m_stdout, c, avail < sizeof c ? avail : sizeof c, &n, nullptr) || n == 0) {
            CloseStdout();
            return false;
        }
        m_pending.append(c, n);
    }
}

int ChildProcess::Wait(int timeoutMs) {
    if (!m_running) return -1;
    CloseStdout();
    int status = -1;
    // On timeout the child is terminated with code 1 and waited for, and the status stays -1.
    if (::WaitForSingleObject(m_process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (::GetExitCodeProcess(m_process, &code)) status = static_cast<int>(code);
    } else {
        ::TerminateProcess(m_process, 1);
        ::WaitForSingleObject(m_process, INFINITE);
    }
    ::CloseHandle(m_process);
    m_process = nullptr;
    m_running = false;
    return status;
}

int ChildProcess::Stop() {
    if (!m_running) return -1;
    // A child that has already exited keeps its own status; otherwise it is terminated with code
    // 0, as the header describes.
    if (::WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0) {
        ::TerminateProcess(m_process, 0);
    }
    return Wait(-1);
}

// Terminated with code 1; Wait then reaps it and closes the process handle.
void ChildProcess::Kill() {
    if (!m_running) return;
    ::TerminateProcess(m_process, 1);
    Wait(-1);
}
