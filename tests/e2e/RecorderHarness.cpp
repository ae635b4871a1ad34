#include "RecorderHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/Messages.h"

extern char** environ;

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string MakeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvex-e2e-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return {};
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
    if (m_pid > 0) {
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
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string errPath = m_dir + "/recorder.err";
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        return false;
    }
    // "listening on 127.0.0.1:PORT"
    std::string line;
    const int64_t deadline = NowMs() + 20000;
    while (line.find('\n') == std::string::npos && NowMs() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[256];
        const ssize_t n = read(out[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.compare(0, 13, "listening on ") != 0 || colon == std::string::npos) {
        Kill();
        return false;
    }
    m_port = static_cast<uint16_t>(std::atoi(line.c_str() + colon + 1));
    return m_port != 0;
}

int RecorderProcess::Stop() {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RecorderProcess::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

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
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_closed = false;
    m_buffer.clear();
    return true;
}

void RawClient::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool RawClient::SendRaw(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size) {
        const ssize_t n = send(m_fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::Send(const Bytes& message) {
    Bytes frame = {static_cast<uint8_t>(message.size()), static_cast<uint8_t>(message.size() >> 8)};
    frame.insert(frame.end(), message.begin(), message.end());
    return SendRaw(frame.data(), frame.size());
}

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
        if (m_fd < 0 || m_closed) return false;
        const int64_t left = deadline - NowMs();
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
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

uint32_t TypeOf(const Bytes& message) { return message.size() >= 4 ? ReadLE32(message.data()) : 0; }

uint32_t WordAt(const Bytes& message, size_t offset) {
    return message.size() >= offset + 4 ? ReadLE32(message.data() + offset) : 0;
}
