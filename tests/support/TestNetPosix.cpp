/*
 * POSIX side of the test socket helpers: a loopback listener on a port the kernel picks, an accept
 * bounded by poll, a half-close, and a count of this process's open descriptors.
 */
#include "support/TestNet.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SocketHandle TestListenLoopback(uint16_t* port, int backlog) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNoSocket;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // sin_port stays 0, so bind takes an ephemeral port, which getsockname then reads back; if any
    // step fails, the socket is closed before returning.
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(s);
        return kNoSocket;
    }
    *port = ntohs(sa.sin_port);
    return s;
}

SocketHandle TestAccept(SocketHandle listener, int timeoutMs) {
    pollfd p{static_cast<int>(listener), POLLIN, 0};
    // accept4 runs only on a listener poll reports ready, so it cannot block past the timeout; a
    // timeout (0) or a poll error (-1) yields kNoSocket.
    if (::poll(&p, 1, timeoutMs) != 1) return kNoSocket;
    const int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return s < 0 ? kNoSocket : s;
}

void TestShutdownWrite(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

uint16_t TestUnusedPort() {
    uint16_t port = 0;
    const SocketHandle s = TestListenLoopback(&port, 1);
    OsClose(s);
    return port;
}

int TestOpenHandles() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}
