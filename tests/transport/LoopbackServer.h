// A one-connection TCP server on 127.0.0.1 for tests, with a wait helper.
// Every blocking call gives up after a timeout, so a fault fails a test
// instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr int kTestTimeoutMs = 10000;

// Waits until pred() holds, looking every millisecond; false after timeoutMs.
template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs = kTestTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The wire form of one message: 2-byte little-endian length, then the bytes.
inline Bytes Frame(const Bytes& message) {
    return Cat({Bytes{static_cast<uint8_t>(message.size()), static_cast<uint8_t>(message.size() >> 8)}, message});
}

inline uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

class LoopbackServer {
public:
    LoopbackServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_listen, 16);
        socklen_t len = sizeof sa;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~LoopbackServer() {
        Drop();
        CloseListener();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return m_port; }

    // Accepts the next connection in place of the current one.
    bool Accept(int timeoutMs = kTestTimeoutMs) {
        Drop();
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        m_conn = ::accept(m_listen, nullptr, nullptr);
        return m_conn >= 0;
    }
    // Closes the current connection (the client sees the peer close).
    void Drop() {
        if (m_conn >= 0) ::close(m_conn);
        m_conn = -1;
    }
    void CloseListener() {
        if (m_listen >= 0) ::close(m_listen);
        m_listen = -1;
    }

    bool Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    bool SendFrame(const Bytes& message) { return Send(Frame(message)); }

    // Exactly n bytes, or fewer when the connection ends or the time runs out.
    Bytes Read(size_t n, int timeoutMs = kTestTimeoutMs) {
        Bytes out(n);
        size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (done < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{m_conn, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) != 1) break;
            ssize_t r = ::recv(m_conn, out.data() + done, n - done, 0);
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        out.resize(done);
        return out;
    }

    // True once the client has closed its end (everything it sent before is skipped).
    bool WaitClosed(int timeoutMs = kTestTimeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            pollfd p{m_conn, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) != 1) return false;
            uint8_t sink[4096];
            if (::recv(m_conn, sink, sizeof sink, 0) <= 0) return true;
        }
    }

private:
    int m_listen = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
};
