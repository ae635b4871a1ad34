#include "RecorderHarness.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "protocol/Messages.h"

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// An unset or empty TMPDIR falls back to /tmp. The pattern goes into a writable NUL-terminated
// buffer and the name is read back from that buffer. On failure the result is empty, and the
// destructor then skips the removal.
std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvex-e2e-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!MakeUniqueDirectory(buf.data())) return {};
    return buf.data();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

RecorderProcess::~RecorderProcess() {
    // Every test ends with a clean exit: a crash or a sanitizer report of the
    // recorder fails the test that caused it.
    if (m_child.Running()) {
        const int status = Stop();
        if (status != 0)
            ADD_FAILURE() << "orvex-recorder exited with " << status << ":\n" << ReadTextFile(m_dir + "/recorder.err");
    }
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool RecorderProcess::Start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {ORVEX_RECORDER_PATH, "--port", "0", "--log", LogPath()};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess::Options options;
    options.args = all;
    options.stderrPath = m_dir + "/recorder.err";
    options.appendStderr = true;
    if (!m_child.Start(options)) return false;
    // "listening on 127.0.0.1:PORT"
    std::string line;
    m_child.ReadLine(line, 20000);
    const size_t colon = line.rfind(':');
    if (line.compare(0, 13, "listening on ") != 0 || colon == std::string::npos) {
        Kill();
        return false;
    }
    m_port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    return m_port != 0;
}

int RecorderProcess::Stop() { return m_child.Stop(); }

void RecorderProcess::Kill() { m_child.Kill(); }

// The log is checked before the first sleep, so a timeout of 0 still looks once.
bool RecorderProcess::WaitForLog(const std::string& text, int timeoutMs) const {
    const int64_t deadline = NowMs() + timeoutMs;
    do {
        if (Log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (NowMs() < deadline);
    return false;
}

bool RawClient::Connect(uint16_t port) {
    Close();
    // The client's own socket calls, so the harness runs wherever the client does.
    m_fd = OsTcpSocket();
    if (m_fd == kNoSocket) return false;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t addressNet;
    std::memcpy(&addressNet, loopback, 4);
    if (!OsConnect(m_fd, addressNet, port)) {
        Close();
        return false;
    }
    OsSetNoDelay(m_fd);
    m_closed = false;
    m_buffer.clear();
    return true;
}

void RawClient::Close() {
    OsClose(m_fd);
    m_fd = kNoSocket;
}

bool RawClient::SendRaw(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size) {
        // Each send is capped at 64 KiB so the size fits an int, and partial sends advance the
        // pointer.
        const int n = OsSend(m_fd, p, static_cast<int>(size < 65536 ? size : 65536));
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::Send(const Bytes& message) {
    // A 300-byte message goes out as 0x2C 0x01 followed by the 300 bytes.
    Bytes frame = {static_cast<uint8_t>(message.size()), static_cast<uint8_t>(message.size() >> 8)};
    frame.insert(frame.end(), message.begin(), message.end());
    return SendRaw(frame.data(), frame.size());
}

// Bytes stay in m_buffer between calls, so a frame already received is returned even after the
// deadline or a close. For example, the buffer 03 00 61 62 63 64 yields 61 62 63 and keeps 64.
// After a close the loop runs once more, so buffered frames are handed out before it returns
// false.
bool RawClient::Read(Bytes& message, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (m_buffer.size() >= 2) {
            const size_t len = m_buffer[0] | (static_cast<size_t>(m_buffer[1]) << 8);
            if (m_buffer.size() >= 2 + len) {
                message.assign(m_buffer.begin() + 2, m_buffer.begin() + 2 + static_cast<std::ptrdiff_t>(len));
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 2 + static_cast<std::ptrdiff_t>(len));
                return true;
            }
        }
        if (m_fd == kNoSocket || m_closed) return false;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        OsWake noWake;
        if (!(OsWait(m_fd, noWake, static_cast<int>(left)) & (kWaitReadable | kWaitError))) continue;
        uint8_t chunk[65536];
        const int n = OsRecv(m_fd, chunk, sizeof chunk);
        if (n == kRecvNothing) continue;
        if (n <= 0) {
            m_closed = true;
            continue;
        }
        m_buffer.insert(m_buffer.end(), chunk, chunk + n);
    }
}

bool RawClient::ReadType(uint32_t type, Bytes& message, int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0 || !Read(message, static_cast<int>(left))) return false;
        if (message.size() >= 4 && TypeOf(message) == type) return true;
        // Echoes are answered while waiting. Other messages, and any message shorter than four
        // bytes, are dropped.
        if (message.size() >= 4 && TypeOf(message) == MSG_ECHO) Send(Message(MSG_ECHO));
    }
}

bool RawClient::WaitClosed(int timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    Bytes ignored;
    while (!m_closed && NowMs() < deadline) Read(ignored, static_cast<int>(deadline - NowMs()));
    return m_closed;
}

namespace {

void AppendLE32(Bytes& m, uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes Message(uint32_t type, std::initializer_list<uint32_t> words) {
    Bytes m;
    AppendLE32(m, type);
    for (uint32_t w : words) AppendLE32(m, w);
    return m;
}

Bytes LoginMessage(const char* name, const char* password) {
    Bytes m;
    AppendLE32(m, MSG_LOGIN);
    char block[64] = {};
    std::strncpy(block, name, 31);
    std::strncpy(block + 32, password, 31);
    for (int i = 0; i < 64; ++i)
        m.push_back(static_cast<uint8_t>(static_cast<uint8_t>(block[i]) ^ ((i + 2) * (i + 1) + 100) % 256));
    return m;
}

// A message too short for the word reads as 0.
uint32_t TypeOf(const Bytes& message) { return message.size() >= 4 ? ReadLE32(message.data()) : 0; }

uint32_t WordAt(const Bytes& message, size_t offset) {
    return message.size() >= offset + 4 ? ReadLE32(message.data() + offset) : 0;
}
