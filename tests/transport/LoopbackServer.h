// A one-connection TCP server on 127.0.0.1 for tests, with a wait helper.
// Every blocking call gives up after a timeout, so a fault fails a test
// instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "support/TestNet.h"
#include "transport/Socket.h"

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

// 127.0.0.1 in network byte order.
inline uint32_t LoopbackAddress() {
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t a;
    std::memcpy(&a, bytes, 4);
    return a;
}

class LoopbackServer {
public:
    LoopbackServer() { m_listen = TestListenLoopback(&m_port, 16); }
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
        m_conn = TestAccept(m_listen, timeoutMs);
        return m_conn != kNoSocket;
    }
    // Closes the current connection (the client sees the peer close).
    void Drop() {
        OsClose(m_conn);
        m_conn = kNoSocket;
    }
    void CloseListener() {
        OsClose(m_listen);
        m_listen = kNoSocket;
    }

    bool Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            int n = OsSend(m_conn, bytes.data() + done, static_cast<int>(bytes.size() - done));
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
            if (left <= 0 || !Readable(left)) break;
            int r = OsRecv(m_conn, out.data() + done, static_cast<int>(n - done));
            if (r == kRecvNothing) continue;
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
            if (left <= 0 || !Readable(left)) return false;
            uint8_t sink[4096];
            const int r = OsRecv(m_conn, sink, sizeof sink);
            if (r != kRecvNothing && r <= 0) return true;
        }
    }

private:
    bool Readable(int timeoutMs) {
        OsWake none;
        return (OsWait(m_conn, none, timeoutMs) & (kWaitReadable | kWaitError)) != 0;
    }

    SocketHandle m_listen = kNoSocket;
    SocketHandle m_conn = kNoSocket;
    uint16_t m_port = 0;
};
