// The transport's socket calls on Winsock 2. Sockets stay blocking for
// connect and send, as on POSIX; a read that must not block asks WSAPoll
// first. The wake-up is a connected loopback socket pair, so one WSAPoll
// waits for the connection and the wake-up together without spinning.
#include "transport/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

namespace {

// Winsock is started once, before the first socket, and cleaned up at exit.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        m_ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (m_ok) ::WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

bool StartWinsock() {
    static WinsockSession session;
    return session.Ok();
}

SOCKET Sock(std::intptr_t h) { return static_cast<SOCKET>(h); }
std::intptr_t Handle(SOCKET s) { return s == INVALID_SOCKET ? kNoSocket : static_cast<std::intptr_t>(s); }

// Child processes must not inherit the connection.
SOCKET NewTcpSocket() {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}

bool SetNonBlocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

thread_local char t_failure[128];

// The system's own text for a Winsock error, in English whatever the
// system's language, so it reads like the POSIX one.
void SetFailure(int code) {
    wchar_t text[128] = {};
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                                     128, nullptr);
    size_t i = 0;
    for (; i < n && i + 1 < sizeof t_failure && text[i] >= 0x20 && text[i] < 0x7F; ++i) t_failure[i] = static_cast<char>(text[i]);
    while (i > 0 && (t_failure[i - 1] == ' ' || t_failure[i - 1] == '.')) --i;
    t_failure[i] = 0;
    if (i == 0) std::snprintf(t_failure, sizeof t_failure, "Winsock error %d", code);
}

}  // namespace

const char* OsFailureText() { return t_failure; }

void OsClearFailureText() { t_failure[0] = 0; }

SocketHandle OsTcpSocket() {
    if (!StartWinsock()) return kNoSocket;
    return Handle(NewTcpSocket());
}

bool OsSetNoDelay(SocketHandle s) {
    BOOL one = TRUE;
    return ::setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

bool OsSetSendBuffer(SocketHandle s, int bytes) {
    return ::setsockopt(Sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

bool OsConnect(SocketHandle s, uint32_t addressNet, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    sa.sin_addr.s_addr = addressNet;
    if (::connect(Sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
    SetFailure(::WSAGetLastError());
    return false;
}

int OsSend(SocketHandle s, const void* data, int length) {
    const int n = ::send(Sock(s), static_cast<const char*>(data), length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int OsRecv(SocketHandle s, void* data, int length) {
    WSAPOLLFD fd{};
    fd.fd = Sock(s);
    fd.events = POLLRDNORM;
    const int r = ::WSAPoll(&fd, 1, 0);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return kRecvNothing;
    const int n = ::recv(Sock(s), static_cast<char*>(data), length, 0);
    if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? kRecvNothing : -1;
    return n;
}

void OsClose(SocketHandle s) {
    if (s != kNoSocket) ::closesocket(Sock(s));
}

HostLookupResult OsLookupHost(const char* host, uint32_t* addressNet) {
    // Winsock resolves an empty name to this machine; a host must be named.
    if (!host || !*host || !StartWinsock()) return HostLookupResult::Failed;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const int r = ::getaddrinfo(host, nullptr, &hints, &answer);
    if (r != 0) SetFailure(r);
    if (r == EAI_AGAIN) return HostLookupResult::TryAgain;
    if (r != 0 || !answer) return HostLookupResult::Failed;
    HostLookupResult result = HostLookupResult::Failed;
    if (answer->ai_addr && answer->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sa;
        std::memcpy(&sa, answer->ai_addr, sizeof sa);
        *addressNet = sa.sin_addr.s_addr;
        result = HostLookupResult::Found;
    }
    ::freeaddrinfo(answer);
    return result;
}

bool OsWakeOpen(OsWake& w) {
    if (!StartWinsock()) return false;
    // A listener on a loopback port chosen by the system, one connection to
    // it, and the listener closed again.
    SOCKET listener = NewTcpSocket();
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    SOCKET writer = INVALID_SOCKET;
    SOCKET reader = INVALID_SOCKET;
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 && ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        writer = NewTcpSocket();
        if (writer != INVALID_SOCKET && ::connect(writer, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
            reader = ::accept(listener, nullptr, nullptr);
        }
    }
    ::closesocket(listener);
    if (reader == INVALID_SOCKET || !SetNonBlocking(reader) || !SetNonBlocking(writer)) {
        if (reader != INVALID_SOCKET) ::closesocket(reader);
        if (writer != INVALID_SOCKET) ::closesocket(writer);
        return false;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(reader), HANDLE_FLAG_INHERIT, 0);
    BOOL one = TRUE;
    ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    w.readFd = Handle(reader);
    w.writeFd = Handle(writer);
    return true;
}

void OsWakeSignal(OsWake& w) {
    if (w.writeFd == kNoSocket) return;
    const char b = 1;
    // A full buffer already holds a signal, so a failed send loses nothing.
    ::send(Sock(w.writeFd), &b, 1, 0);
}

void OsWakeClose(OsWake& w) {
    if (w.readFd != kNoSocket) ::closesocket(Sock(w.readFd));
    if (w.writeFd != kNoSocket) ::closesocket(Sock(w.writeFd));
    w.readFd = w.writeFd = kNoSocket;
}

int OsWait(SocketHandle s, OsWake& w, int timeoutMs) {
    WSAPOLLFD fds[2] = {};
    ULONG n = 0;
    int sockIndex = -1, wakeIndex = -1;
    if (s != kNoSocket) {
        fds[n].fd = Sock(s);
        fds[n].events = POLLRDNORM;
        sockIndex = static_cast<int>(n++);
    }
    if (w.readFd != kNoSocket) {
        fds[n].fd = Sock(w.readFd);
        fds[n].events = POLLRDNORM;
        wakeIndex = static_cast<int>(n++);
    }
    if (n == 0) {
        ::Sleep(static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
        return 0;
    }
    if (::WSAPoll(fds, n, timeoutMs) == SOCKET_ERROR) return kWaitError;
    int bits = 0;
    if (wakeIndex >= 0 && (fds[wakeIndex].revents & (POLLRDNORM | POLLHUP))) {
        char drain[64];
        while (::recv(Sock(w.readFd), drain, sizeof drain, 0) > 0) {
        }
        bits |= kWaitWoken;
    }
    if (sockIndex >= 0) {
        const short ev = fds[sockIndex].revents;
        // A hang-up is reported as readable: the data still held is read
        // first, and the read that then returns 0 ends the connection.
        if (ev & (POLLERR | POLLNVAL)) bits |= kWaitError;
        else if (ev & (POLLRDNORM | POLLHUP)) bits |= kWaitReadable;
    }
    return bits;
}
