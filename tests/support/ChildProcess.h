// A program started by a test as a child process: its standard output to a
// file or to a pipe read line by line, its standard error to a file, and its
// environment changed by a few entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;  // args[0] is the program's path
        std::string stdoutPath;         // empty: a pipe, read with ReadLine
        std::string stderrPath;
        bool appendStderr = false;
        bool stdinFromNull = false;
        // "NAME=value" sets a variable, "NAME" alone removes it.
        std::vector<std::string> env;
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const Options& options);
    bool Running() const { return m_running; }
    // Reads standard output (the pipe) up to and including the next line end,
    // for at most timeoutMs; false on timeout or at the end of the output.
    bool ReadLine(std::string& line, int timeoutMs);
    // Waits for the exit; after timeoutMs (negative: no limit) kills it.
    // Returns the exit status, -1 when it did not exit by itself.
    int Wait(int timeoutMs);
    // Asks it to end and waits: SIGTERM on POSIX. A Windows console program
    // cannot be asked from outside, so there it is ended with status 0
    // unless it had already exited by itself (then its own status).
    int Stop();
    // Ends it at once.
    void Kill();

private:
    bool m_running = false;
    std::string m_pending;  // read from the pipe, not yet returned
#ifdef _WIN32
    void* m_process = nullptr;
    void* m_stdout = nullptr;
#else
    int m_pid = -1;
    int m_stdout = -1;
#endif
    void CloseStdout();
};
