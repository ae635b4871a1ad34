// What an idle connection costs, and how fast frames are taken apart.
//
// IdleConnectedClient: a client connected to a silent loopback server waits
// 5 s; the process's CPU time (user + system, getrusage) over that time is
// reported as a percentage of one core. The receive thread should sleep in
// its readiness wait, so the figure stays far below 1 %.
//
// ReceiveSmallFrames: frames of 8 bytes (a poll's size) sent in bulk and
// delivered one by one; items per second are frames.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "transport/TCPTransport.h"

namespace {

// Loopback TCP server for one client: the address is value-initialised, so the port stays 0 and
// the kernel picks a free one, which getsockname then reads back.
class Listener {
public:
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_fd, 4);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~Listener() {
        if (m_conn >= 0) ::close(m_conn);
        ::close(m_fd);
    }
    uint16_t Port() const { return m_port; }
    // Waits at most 5000 ms for a pending connection and returns false on timeout or a failed
    // accept; a second call would replace m_conn without closing the first.
    bool Accept() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        m_conn = ::accept(m_fd, nullptr, nullptr);
        return m_conn >= 0;
    }
    // send may write only part of the buffer, so it loops until every byte is out; MSG_NOSIGNAL
    // turns a closed peer into an error return instead of SIGPIPE, and any error ends the loop
    // with the rest unsent.
    void SendAll(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_conn, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    int m_fd = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
};

// The benchmarks create this client with new and never delete it; its destructor setting the
// shared flag is the only sign that the client is gone.
class CCounter : public CTCPClientDirect {
public:
    explicit CCounter(std::atomic<bool>* deleted) : m_deleted(deleted) {}
    ~CCounter() override { *m_deleted = true; }
    // Relaxed ordering is enough, since the count is only compared against a target and no other
    // data is read through it.
    void OnMessage(const uint8_t*, int32_t) override { m_nMessages.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int64_t> m_nMessages{0};

private:
    std::atomic<bool>* m_deleted;
};

// Process-wide CPU time, so it includes every thread, the receive thread as well as the
// benchmark's own.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// After Stop, polls every 1 ms until the destructor has run; the caller must not touch client once
// this returns.
void StopAndWait(CCounter* client, std::atomic<bool>& deleted) {
    client->Stop(nullptr, false);
    while (!deleted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_IdleConnectedClient(benchmark::State& state) {
    Listener server;
    std::atomic<bool> deleted{false};
    auto* client = new CCounter(&deleted);
    if (client->ConnectByAddress(htonl(INADDR_LOOPBACK), server.Port(), true, 0) || !server.Accept()) {
        state.SkipWithError("no loopback connection");
        StopAndWait(client, deleted);
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = CpuSeconds() - cpu0;
    }
    // For example, 0.01 s of CPU over 5.0 s of wall time gives 0.2 %.
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_in_5s"] = 1000.0 * cpu;
    StopAndWait(client, deleted);
}
// A single iteration, because each one sleeps for 5 s.
BENCHMARK(BM_IdleConnectedClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiveSmallFrames(benchmark::State& state) {
    constexpr int kFrames = 100000;
    Listener server;
    std::atomic<bool> deleted{false};
    auto* client = new CCounter(&deleted);
    if (client->ConnectByAddress(htonl(INADDR_LOOPBACK), server.Port(), true, 0) || !server.Accept()) {
        state.SkipWithError("no loopback connection");
        StopAndWait(client, deleted);
        return;
    }
    std::vector<uint8_t> wire;
    wire.reserve(kFrames * 10);
    for (int i = 0; i < kFrames; ++i) {
        // Two length bytes saying 8, then 8 bytes of payload whose fifth byte is the low byte of
        // i.
        const uint8_t frame[10] = {8, 0, 5, 0, 0x8A, 0xA8, static_cast<uint8_t>(i), 0, 0, 0};
        wire.insert(wire.end(), frame, frame + 10);
    }
    int64_t expected = 0;
    for (auto _ : state) {
        // Cumulative, because m_nMessages is never reset between iterations.
        expected += kFrames;
        server.SendAll(wire);
        while (client->m_nMessages.load(std::memory_order_relaxed) < expected) std::this_thread::yield();
    }
    state.SetItemsProcessed(expected);
    StopAndWait(client, deleted);
}
BENCHMARK(BM_ReceiveSmallFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
