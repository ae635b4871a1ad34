// orvex-recorder as a child process on a free port, and a bare protocol
// client that speaks to it over loopback.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TextFiles.h"
#include "transport/Socket.h"

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory.
std::string MakeTempDir();
void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);

class RecorderProcess {
public:
    RecorderProcess() : m_dir(MakeTempDir()) {}
    ~RecorderProcess();
    RecorderProcess(const RecorderProcess&) = delete;
    RecorderProcess& operator=(const RecorderProcess&) = delete;

    // Dir() exists from construction on, for the files the recorder reads.
    // Starts the recorder on a free port, logging to LogPath(), with the extra
    // arguments; waits for it to say where it listens.
    bool Start(const std::vector<std::string>& args);
    // Asks it to stop (see ChildProcess::Stop) and returns its exit status,
    // -1 when it did not exit normally. The destructor does the same and fails the test
    // unless the status is 0.
    int Stop();
    // Kills it at once (a crash).
    void Kill();

    uint16_t Port() const { return m_port; }
    const std::string& Dir() const { return m_dir; }
    std::string LogPath() const { return m_dir + "/recorder.log"; }
    std::string Log() const { return WithLfLineEnds(ReadTextFile(LogPath())); }
    // Waits until the log holds the text.
    bool WaitForLog(const std::string& text, int timeoutMs) const;

private:
    ChildProcess m_child;
    uint16_t m_port = 0;
    std::string m_dir;
};

class RawClient {
public:
    RawClient() = default;
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(uint16_t port);
    void Close();
    // Sends one message in its frame.
    bool Send(const Bytes& message);
    bool SendRaw(const void* data, size_t size);
    // The next message within timeoutMs; false on timeout or when the
    // recorder closed the connection (then Closed() is true).
    bool Read(Bytes& message, int timeoutMs);
    // The next message of the type within timeoutMs, skipping others and
    // answering echoes.
    bool ReadType(uint32_t type, Bytes& message, int timeoutMs);
    // Whether the recorder closes the connection within timeoutMs; what
    // arrives before is dropped.
    bool WaitClosed(int timeoutMs);
    bool Closed() const { return m_closed; }

private:
    SocketHandle m_fd = kNoSocket;
    bool m_closed = false;
    Bytes m_buffer;
};

Bytes Message(uint32_t type, std::initializer_list<uint32_t> words = {});
Bytes LoginMessage(const char* name, const char* password);
uint32_t TypeOf(const Bytes& message);
uint32_t WordAt(const Bytes& message, size_t offset);
