/*
 * Winsock versions of the recorder's socket calls. Winsock is started once, on the first NetListen
 * or NetConnectLoopback. Prepare makes each socket non-blocking and keeps it out of child
 * processes. Failures are reported as "winsock error N" using the code from WSAGetLastError.
 * NetWait builds a WSAPoll array holding only the entries that wait for something and maps the
 * results back by the index each entry got.
 */
#include "Net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

namespace {

// NetSocket is pointer-sized like SOCKET, so the handle survives the round trip through NetSocket
// unchanged.
SOCKET Sock(NetSocket s) { return static_cast<SOCKET>(s); }

std::string LastError() { return "winsock error " + std::to_string(::WSAGetLastError()); }

bool StartWinsock() {
    // A function-local static is initialised once, even with several threads, so WSAStartup runs
    // at most once and its result is remembered; a failed start stays failed for every later call.
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

void Prepare(SOCKET s) {
    // A nonzero FIONBIO turns on non-blocking mode. Clearing HANDLE_FLAG_INHERIT keeps the socket
    // handle from passing to child processes, as SOCK_CLOEXEC does on POSIX.
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

NetSocket NetListen(const std::string& address, uint16_t port, uint16_t* boundPort, std::string& error) {
    if (!StartWinsock()) {
        error = "cannot start Winsock";
        return kNoNetSocket;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return kNoNetSocket;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = "socket: " + LastError();
        return kNoNetSocket;
    }
    // The listener is non-blocking, so accept on it fails at once with WSAEWOULDBLOCK when nothing
    // waits, and NetAccept returns kNoNetSocket.
    Prepare(s);
    // Winsock's address reuse would let a second server take the port; the
    // exclusive flag keeps it this server's alone.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + LastError();
        ::closesocket(s);
        return kNoNetSocket;
    }
    // Winsock takes the address length as int, where POSIX uses socklen_t.
    int len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    *boundPort = ::ntohs(addr.sin_port);
    return static_cast<NetSocket>(s);
}

NetSocket NetAccept(NetSocket listener, std::string& peer) {
    sockaddr_in addr{};
    int len = sizeof addr;
    const SOCKET s = ::accept(Sock(listener), reinterpret_cast<sockaddr*>(&addr), &len);
    if (s == INVALID_SOCKET) return kNoNetSocket;
    // Prepare runs on each accepted socket too, so the connection is non-blocking and not
    // inherited whatever it took over from the listener.
    Prepare(s);
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(::ntohs(addr.sin_port));
    return static_cast<NetSocket>(s);
}

long NetRecv(NetSocket s, void* data, size_t size, std::string& error) {
    // recv takes an int length, so requests are capped at 1 GiB (1 << 30) before the cast. A 3 GiB
    // buffer therefore asks for 1 GiB, and the caller sees a count smaller than size.
    const int n = ::recv(Sock(s), static_cast<char*>(data), static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
    if (n >= 0) return n;
    // WSAEWOULDBLOCK is Winsock's counterpart of EAGAIN; every other failure becomes kNetError.
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return kNetWouldBlock;
    error = LastError();
    return kNetError;
}

long NetSend(NetSocket s, const void* data, size_t size, std::string& error) {
    const int n =
        ::send(Sock(s), static_cast<const char*>(data), static_cast<int>(size > 1u << 30 ? 1u << 30 : size), 0);
    if (n >= 0) return n;
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return kNetWouldBlock;
    error = LastError();
    return kNetError;
}

NetSocket NetConnectLoopback(uint16_t port) {
    if (!StartWinsock()) return kNoNetSocket;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoNetSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = ::htons(port);
    addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // The socket is still blocking here, so connect returns only once the connection is made or
    // refused; Prepare follows.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return kNoNetSocket;
    }
    Prepare(s);
    return static_cast<NetSocket>(s);
}

void NetShutdownAndClose(NetSocket s) {
    if (s == kNoNetSocket) return;
    ::shutdown(Sock(s), SD_BOTH);
    ::closesocket(Sock(s));
}

void NetClose(NetSocket s) {
    if (s != kNoNetSocket) ::closesocket(Sock(s));
}

bool NetWait(NetSocket listener, NetSocket conn, bool wantRead, bool wantWrite, int timeoutMs, NetReady& ready) {
    ready = NetReady{};
    // The array is filled from the front, so an entry's slot depends on whether the listener is
    // present, and listenIndex and connIndex record where each entry went.
    WSAPOLLFD fds[2] = {};
    ULONG count = 0;
    int listenIndex = -1, connIndex = -1;
    if (listener != kNoNetSocket) {
        fds[count].fd = Sock(listener);
        fds[count].events = POLLRDNORM;
        listenIndex = static_cast<int>(count++);
    }
    // WSAPoll refuses an entry that waits for nothing: such a one is left out.
    if (conn != kNoNetSocket && (wantRead || wantWrite)) {
        fds[count].fd = Sock(conn);
        fds[count].events = static_cast<short>((wantRead ? POLLRDNORM : 0) | (wantWrite ? POLLWRNORM : 0));
        connIndex = static_cast<int>(count++);
    }
    // With nothing to poll, sleeping for the timeout keeps the caller's loop paced as if a poll
    // had found nothing ready.
    if (count == 0) {
        ::Sleep(static_cast<DWORD>(timeoutMs));
        return true;
    }
    // A failed WSAPoll is reported and returns false, where the POSIX version first treats an
    // interrupted wait as true.
    if (::WSAPoll(fds, count, timeoutMs) == SOCKET_ERROR) {
        std::fprintf(stderr, "WSAPoll: %s\n", LastError().c_str());
        return false;
    }
    // An index of -1 means the entry was left out, so its flags stay false from the reset above.
    if (listenIndex >= 0) ready.accept = (fds[listenIndex].revents & POLLRDNORM) != 0;
    if (connIndex >= 0) {
        // Hang-up and error count as readable, as on POSIX, so the next NetRecv reports the end or
        // the failure.
        ready.read = (fds[connIndex].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
        ready.write = (fds[connIndex].revents & POLLWRNORM) != 0;
    }
    return true;
}
