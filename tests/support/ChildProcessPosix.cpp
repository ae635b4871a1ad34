/*
 * Starts a child with posix_spawn, its environment copied from this process's own with the changes
 * in Options::env applied, its standard output sent to a file or to a pipe whose read end the
 * object keeps, and its standard error optionally to a file. ReadLine gathers pipe output in
 * m_pending and hands it out one whole line at a time. Wait, Stop and Kill reap the child with
 * waitpid and clear m_running, so after that each returns at once. The destructor kills a child
 * that is still running and closes the pipe.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when the environment entry names the variable a change is about; the name is the change up
// to '=', or the whole change for a bare name. "PATH=/x" matches "PATH=/usr/bin" but not
// "PATHS=a", since entry[n] must be '='.
bool SameName(const char* entry, const std::string& change) {
    const size_t n = change.find('=') == std::string::npos ? change.size() : change.find('=');
    return std::strncmp(entry, change.c_str(), n) == 0 && entry[n] == '=';
}

// A child ended by a signal, not by exit, gives -1.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ChildProcess::~ChildProcess() {
    Kill();
    CloseStdout();
}

void ChildProcess::CloseStdout() {
    if (m_stdout >= 0) ::close(m_stdout);
    m_stdout = -1;
}

bool ChildProcess::Start(const Options& o) {
    // The arguments are copied because argv needs non-const char pointers into strings that
    // outlive posix_spawn.
    std::vector<std::string> args = o.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Each inherited entry that any change names is dropped; only changes with '=' are then added,
    // so a bare "NAME" removes the variable.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool changed = false;
        for (const std::string& c : o.env) changed = changed || SameName(*e, c);
        if (!changed) env.push_back(*e);
    }
    for (const std::string& c : o.env) {
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    if (o.stdoutPath.empty() && ::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (o.stdinFromNull) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (o.stdoutPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, o.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!o.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, o.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | (o.appendStderr ? O_APPEND : O_TRUNC), 0600);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so the read end reaches end of file once the child's copy
    // is closed too; it is closed on failure as well.
    if (out[1] >= 0) ::close(out[1]);
    if (rc != 0) {
        if (out[0] >= 0) ::close(out[0]);
        return false;
    }
    m_pid = pid;
    m_stdout = out[0];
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
        const int64_t left = deadline - NowMs();
        if (m_stdout < 0 || left <= 0) return false;
        pollfd p{m_stdout, POLLIN, 0};
        // Polls at most 100 ms at a time so the deadline is rechecked; a poll timeout or error
        // just loops.
        if (::poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) <= 0) continue;
        char c[256];
        const ssize_t n = ::read(m_stdout, c, sizeof c);
        // Zero or an error means the output has ended: the pipe is closed, and later calls return
        // false unless a whole line is still pending.
        if (n <= 0) {
            CloseStdout();
            return false;
        }
        m_pending.append(c, static_cast<size_t>(n));
    }
}

int ChildProcess::Wait(int timeoutMs) {
    if (!m_running) return -1;
    // The pipe is closed first; a child still writing to it then gets EPIPE or SIGPIPE instead of
    // blocking on a full pipe.
    CloseStdout();
    int status = 0;
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        // A negative timeout makes waitpid block until exit; otherwise it is polled every 10 ms
        // until the deadline, after which the child is killed, reaped, and -1 returned.
        if (::waitpid(m_pid, &status, timeoutMs < 0 ? 0 : WNOHANG) == m_pid) break;
        if (NowMs() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_running = false;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_running = false;
    return StatusOf(status);
}

int ChildProcess::Stop() {
    if (!m_running) return -1;
    ::kill(m_pid, SIGTERM);
    // Unlimited wait after SIGTERM; a child that dies from the signal instead of exiting gives -1
    // through StatusOf.
    return Wait(-1);
}

// SIGKILL, then a blocking waitpid so no zombie is left; the exit status is discarded.
void ChildProcess::Kill() {
    if (!m_running) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_running = false;
}
