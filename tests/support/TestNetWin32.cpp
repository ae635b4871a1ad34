/*
 * Winsock side of the same helpers: a loopback listener on a system-chosen port, an accept bounded
 * by WSAPoll, a send-side shutdown, and the process handle count.
 */
#include "support/TestNet.h"

#include <winsock2.h>
#include <windows.h>

namespace {

// SocketHandle and SOCKET are separate types, and every Winsock call here goes through this cast.
SOCKET Sock(SocketHandle h) { return static_cast<SOCKET>(h); }

}  // namespace

SocketHandle TestListenLoopback(uint16_t* port, int backlog) {
    // The client's socket call also starts Winsock.
    const SocketHandle h = OsTcpSocket();
    if (h == kNoSocket) return kNoSocket;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int len = sizeof sa;
    // The address is zeroed, so sin_port is 0 and bind picks an ephemeral port, which getsockname
    // reads back; any failure closes the socket.
    if (::bind(Sock(h), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(Sock(h), backlog) != 0 ||
        ::getsockname(Sock(h), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        OsClose(h);
        return kNoSocket;
    }
    *port = ::ntohs(sa.sin_port);
    return h;
}

SocketHandle TestAccept(SocketHandle listener, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = Sock(listener);
    p.events = POLLRDNORM;
    // POLLRDNORM on a listener means a connection is pending; unless exactly one entry is ready,
    // accept is never called and kNoSocket is returned.
    if (::WSAPoll(&p, 1, timeoutMs) != 1) return kNoSocket;
    const SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(s);
}

void TestShutdownWrite(SocketHandle s) { ::shutdown(Sock(s), SD_SEND); }

uint16_t TestUnusedPort() {
    uint16_t port = 0;
    const SocketHandle s = TestListenLoopback(&port, 1);
    OsClose(s);
    return port;
}

int TestOpenHandles() {
    DWORD n = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &n);
    return static_cast<int>(n);
}
