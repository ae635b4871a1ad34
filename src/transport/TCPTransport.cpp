#include "transport/TCPTransport.h"

#include <cstring>

#include "shared/Bytes.h"

const char kErrResolve[] = "can't resolve host by hostbyname";
const char kErrBadLogic[] = "error bad logic";
const char kErrCreateSocket[] = "error create socket";
const char kErrSetsockopt[] = "error setsockopt";
const char kErrConnect[] = "error connect";
const char kErrNoConnect[] = "error no connect";
const char kErrSend[] = "error send";

namespace {

// Every event the receive thread acts on wakes it, so this long wait is only a
// safety net; it keeps an idle connection from costing any CPU worth measuring.
constexpr int kIdleWaitMs = 1000;
// Without a wake-up (no descriptor left for it), look at the flags this often.
constexpr int kFallbackWaitMs = 100;

std::atomic<HostLookupFn> g_hostLookup{&OsLookupHost};

}  // namespace

HostLookupFn SetHostLookup(HostLookupFn fn) { return g_hostLookup.exchange(fn ? fn : &OsLookupHost); }

std::mutex& CTCPTransport::LifeLock() {
    static std::mutex lock;
    return lock;
}

CTCPTransport::CTCPTransport() {
    m_nWaitMs = OsWakeOpen(m_wake) ? kIdleWaitMs : kFallbackWaitMs;
    m_hThread = std::thread(&CTCPTransport::ReceiveThread, this);
}

CTCPTransport::~CTCPTransport() {
    // A connection made after Stop was never taken up; close it here.
    if (m_socket != kNoSocket) OsClose(m_socket);
    m_socket = kNoSocket;
    OsWakeClose(m_wake);
    // Runs on the receive thread itself, which cannot join itself.
    if (m_hThread.joinable()) m_hThread.detach();
}

namespace {

thread_local const char* t_connectFailure = "";

}  // namespace

const char* LastConnectFailure() { return t_connectFailure; }

const char* CTCPTransport::ConnectByName(const char* host, uint16_t port, bool framed, int32_t sendBufferSize) {
    OsClearFailureText();
    const char* error = ConnectByNameOnce(host, port, framed, sendBufferSize);
    if (!error) {
        t_connectFailure = "";
    } else if (error == kErrResolve) {
        t_connectFailure = *OsFailureText() ? OsFailureText() : "unknown host";
    } else if (error == kErrConnect) {
        t_connectFailure = *OsFailureText() ? OsFailureText() : error;
    } else {
        t_connectFailure = error;
    }
    return error;
}

const char* CTCPTransport::ConnectByNameOnce(const char* host, uint16_t port, bool framed, int32_t sendBufferSize) {
    if (!host) return kErrResolve;
    HostLookupFn lookup = g_hostLookup.load();
    uint32_t address = 0;
    HostLookupResult r = HostLookupResult::Failed;
    for (int i = 0; i < kMaxHostLookups; ++i) {
        r = lookup(host, &address);
        if (r != HostLookupResult::TryAgain) break;
    }
    if (r != HostLookupResult::Found || address == 0xFFFFFFFFu) return kErrResolve;
    return ConnectByAddress(address, port, framed, sendBufferSize);
}

const char* CTCPTransport::ConnectByAddress(uint32_t addressNet, uint16_t port, bool framed, int32_t sendBufferSize) {
    if (framed) m_bFramed = true;
    // Held through the blocking connect, so a Send from another thread waits for it.
    std::lock_guard<std::mutex> lock(m_lock);
    // A socket still present while not connected belongs to a connection the
    // receive thread has yet to close (a send failed on it); only the receive
    // thread closes sockets, so this attempt waits for the next call. After
    // Stop nothing is connected any more.
    if (m_bConnected || m_socket != kNoSocket || !m_bRunning) return kErrBadLogic;
    SocketHandle s = OsTcpSocket();
    if (s == kNoSocket) return kErrCreateSocket;
    m_socket = s;
    bool ok = OsSetNoDelay(s);
    if (ok && sendBufferSize != 0) ok = OsSetSendBuffer(s, sendBufferSize);
    if (!ok) {
        OsClose(s);
        m_socket = kNoSocket;
        return kErrSetsockopt;
    }
    if (!OsConnect(s, addressNet, port)) {
        OsClose(s);
        m_socket = kNoSocket;
        return kErrConnect;
    }
    m_bConnected = true;
    OsWakeSignal(m_wake);
    return nullptr;
}

const char* CTCPTransport::Send(const void* data, int32_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bConnected || m_socket == kNoSocket) return kErrNoConnect;
    const bool framed = m_bFramed;
    // A length the frame cannot carry would put the stream out of step with
    // the recorder for good; such a message is refused and the connection kept.
    if (length < 0 || (length > 0 && !data) || (framed && length > 0xFFFF)) return kErrSend;
    bool ok = true;
    if (framed) {
        uint8_t prefix[2];
        WriteLE16(prefix, static_cast<uint32_t>(length));
        ok = OsSend(m_socket, prefix, 2) == 2;
    }
    if (ok && length > 0) ok = OsSend(m_socket, data, length) == length;
    if (!ok) {
        // The receive thread closes the socket and gives the notice.
        m_bConnected = false;
        OsWakeSignal(m_wake);
        return kErrSend;
    }
    return nullptr;
}

void CTCPTransport::StopAndClear(CClearOnExit where, bool notify) {
    // LifeLock keeps the receive thread from deleting the object (and its
    // wake-up) before this call is done with it.
    std::lock_guard<std::mutex> lock(LifeLock());
    m_bNotifyOnDisconnect = notify;
    m_bConnected = false;
    m_ppClearOnExit = where;
    m_bRunning = false;
    OsWakeSignal(m_wake);
}

void CTCPTransport::ReceiveThread() {
    while (m_bRunning) {
        SocketHandle s = kNoSocket;
        if (!TakeUpConnection(&s)) {
            if (m_bRunning) OsWait(kNoSocket, m_wake, m_nWaitMs);
            continue;
        }
        OnConnected();
        ReadPhase(s);
        CloseStep();
        if (m_bNotifyOnDisconnect) OnDisconnected();
    }
    Finish();
}

bool CTCPTransport::TakeUpConnection(SocketHandle* taken) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_bConnected && m_socket != kNoSocket) {
        *taken = m_socket;
        return true;
    }
    // A connection whose first send failed before it was taken up: it was
    // never reported, so it is closed without a notice.
    if (m_socket != kNoSocket) {
        OsClose(m_socket);
        m_socket = kNoSocket;
    }
    return false;
}

void CTCPTransport::ReadPhase(SocketHandle s) {
    // While the connection is taken up, only this thread changes m_socket
    // (ConnectByAddress refuses while a socket is present), so s stays valid.
    while (m_bRunning && m_bConnected) {
        int ready = OsWait(s, m_wake, m_nWaitMs);
        if (ready & kWaitError) return;
        if (!(ready & kWaitReadable)) continue;
        int n;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            n = OsRecv(s, m_buffer + m_nFill, kReceiveBufferSize - m_nFill);
        }
        if (n == kRecvNothing) continue;
        if (n <= 0) return;
        if (!m_bFramed) {
            OnMessage(m_buffer, n);
            continue;
        }
        m_nFill += n;
        if (!DeliverFrames()) return;
    }
}

// Delivers every complete frame held, in order, straight from the buffer, then
// moves the incomplete tail to the front once. False when the buffer is full
// without a complete frame: that frame can never be received.
bool CTCPTransport::DeliverFrames() {
    int32_t pos = 0;
    while (m_nFill - pos >= 2) {
        const int32_t length = ReadLE16(m_buffer + pos);
        if (length + 2 > m_nFill - pos) break;
        OnMessage(m_buffer + pos + 2, length);
        pos += length + 2;
    }
    if (pos > 0) {
        m_nFill -= pos;
        if (m_nFill > 0) std::memmove(m_buffer, m_buffer + pos, static_cast<size_t>(m_nFill));
    }
    return m_nFill < kReceiveBufferSize;
}

void CTCPTransport::CloseStep() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bConnected = false;
    OsClose(m_socket);
    m_socket = kNoSocket;
    m_nFill = 0;
}

void CTCPTransport::Finish() {
    std::unique_lock<std::mutex> lock(LifeLock());
    m_ppClearOnExit.Clear();
    // A connect worker or sender that took hold of the object before the
    // owner's pointer was cleared finishes with it first.
    m_usersDone.wait(lock, [this] { return m_nUsers == 0; });
    lock.unlock();
    delete this;
}
