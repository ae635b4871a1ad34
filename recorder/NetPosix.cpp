/*
 * POSIX versions of the recorder's socket calls. The listening socket and every accepted
 * connection are non-blocking and close-on-exec from creation. Receive and send retry when a
 * signal interrupts them and report EAGAIN as kNetWouldBlock. NetWait polls the listener and the
 * one connection together, so a caller loops on it and then calls NetAccept, NetRecv or NetSend
 * for whatever it reports ready.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

NetSocket NetListen(const std::string& address, uint16_t port, uint16_t* boundPort, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return kNoNetSocket;
    }
    // SOCK_NONBLOCK makes NetAccept return kNoNetSocket at once when no connection waits, instead
    // of stalling the loop. SOCK_CLOEXEC keeps the descriptor out of any child process.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return kNoNetSocket;
    }
    const int one = 1;
    // Lets a restarted recorder bind the port again while connections of an earlier run still
    // linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The backlog of 4 bounds how many connections the kernel queues before NetAccept takes them.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return kNoNetSocket;
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port during bind, so reading the address back is how
    // boundPort learns it; for example, 0 may come back as 41873.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *boundPort = ntohs(addr.sin_port);
    return fd;
}

NetSocket NetAccept(NetSocket listener, std::string& peer) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // accept4 sets non-blocking and close-on-exec on the new descriptor in the same call, so it is
    // never briefly blocking.
    const int fd =
        accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return kNoNetSocket;
    const int one = 1;
    // Without this, small messages could be held back to be merged with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The "?" is what peer shows if inet_ntop fails to format the address.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
    return fd;
}

long NetRecv(NetSocket s, void* data, size_t size, std::string& error) {
    for (;;) {
        // A result of 0 means the peer closed, and it passes through unchanged as the 0 that Net.h
        // promises.
        const ssize_t got = recv(static_cast<int>(s), data, size, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kNetWouldBlock;
        error = std::strerror(errno);
        return kNetError;
    }
}

long NetSend(NetSocket s, const void* data, size_t size, std::string& error) {
    for (;;) {
        // MSG_NOSIGNAL turns a send to a reset peer into an EPIPE error (kNetError) instead of a
        // SIGPIPE that would end the process. MSG_DONTWAIT keeps this one call non-blocking
        // whatever the descriptor's flags.
        const ssize_t sent = send(static_cast<int>(s), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kNetWouldBlock;
        error = std::strerror(errno);
        return kNetError;
    }
}

NetSocket NetConnectLoopback(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoNetSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return kNoNetSocket;
    }
    // Non-blocking mode is set only after connect, so the connect itself waits for completion
    // rather than failing with EINPROGRESS.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void NetShutdownAndClose(NetSocket s) {
    if (s == kNoNetSocket) return;
    // shutdown ends the connection for the peer at once, while close alone only releases this
    // descriptor.
    shutdown(static_cast<int>(s), SHUT_RDWR);
    close(static_cast<int>(s));
}

void NetClose(NetSocket s) {
    if (s != kNoNetSocket) close(static_cast<int>(s));
}

bool NetWait(NetSocket listener, NetSocket conn, bool wantRead, bool wantWrite, int timeoutMs, NetReady& ready) {
    ready = NetReady{};
    // A negative descriptor is left out by poll.
    pollfd fds[2] = {};
    fds[0].fd = static_cast<int>(listener);
    fds[0].events = POLLIN;
    fds[1].fd = static_cast<int>(conn);
    fds[1].events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    // timeoutMs goes to poll unchanged, so 0 just checks and a negative value waits until
    // something is ready.
    if (poll(fds, 2, timeoutMs) < 0) {
        // A signal ends the wait early, and the caller sees nothing ready and simply waits again.
        if (errno == EINTR) return true;
        std::perror("poll");
        return false;
    }
    ready.accept = (fds[0].revents & POLLIN) != 0;
    // POLLHUP and POLLERR count as readable, so the caller's next NetRecv meets the 0 or kNetError
    // and ends the connection; poll reports these two even though they were not asked for.
    ready.read = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.write = (fds[1].revents & POLLOUT) != 0;
    return true;
}
