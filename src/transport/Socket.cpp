// POSIX sockets and a self-pipe for the wake-up.
#include "transport/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#ifndef MSG_NOSIGNAL
// Without this flag the send flag has no effect; SO_NOSIGPIPE, where it exists, then keeps a
// closed peer from raising SIGPIPE.
#define MSG_NOSIGNAL 0
#endif

SocketHandle OsTcpSocket() {
    // FD_CLOEXEC is set right after creation so child processes do not inherit the socket.
    int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s < 0) return kNoSocket;
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    return s;
}

bool OsSetNoDelay(SocketHandle s) {
    int one = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool OsSetSendBuffer(SocketHandle s, int bytes) {
    return ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

namespace {

// The buffer is per thread, so two threads that connect at once each read their own last failure.
thread_local char t_failure[128];

void SetFailure(const char* text) {
    // The copy is bounded to 127 bytes and then terminated, and a null text clears the failure.
    std::strncpy(t_failure, text ? text : "", sizeof t_failure - 1);
    t_failure[sizeof t_failure - 1] = 0;
}

}  // namespace

const char* OsFailureText() { return t_failure; }

void OsClearFailureText() { t_failure[0] = 0; }

bool OsConnect(SocketHandle s, uint32_t addressNet, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNet;
    int r;
    // A connect cut short by a signal is tried again; on any other failure the system's reason is
    // saved for OsFailureText.
    do {
        r = ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    if (r != 0) SetFailure(std::strerror(errno));
    return r == 0;
}

int OsSend(SocketHandle s, const void* data, int length) {
    ssize_t n;
    do {
        n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int OsRecv(SocketHandle s, void* data, int length) {
    ssize_t n;
    do {
        // MSG_DONTWAIT makes this one read non-blocking on a blocking socket, and EAGAIN or
        // EWOULDBLOCK then maps to kRecvNothing.
        n = ::recv(s, data, static_cast<size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? kRecvNothing : -1;
    return static_cast<int>(n);
}

void OsClose(SocketHandle s) {
    if (s != kNoSocket) ::close(s);
}

HostLookupResult OsLookupHost(const char* host, uint32_t* addressNet) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int r = ::getaddrinfo(host, nullptr, &hints, &answer);
    // For EAI_SYSTEM the reason is in errno; any other code is turned into text by gai_strerror.
    // EAI_AGAIN is reported as TryAgain so the caller can repeat the lookup.
    if (r != 0) SetFailure(r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r));
    if (r == EAI_AGAIN) return HostLookupResult::TryAgain;
    if (r != 0 || !answer) return HostLookupResult::Failed;
    HostLookupResult result = HostLookupResult::Failed;
    // Only the first answer is used, and its length is checked before it is copied into a
    // sockaddr_in.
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
    int fds[2];
    if (::pipe(fds) != 0) return false;
    // Both ends are non-blocking: a write to a full pipe fails instead of blocking, and the drain
    // loop in OsWait stops once the pipe is empty.
    for (int fd : fds) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    w.readFd = fds[0];
    w.writeFd = fds[1];
    return true;
}

void OsWakeSignal(OsWake& w) {
    if (w.writeFd < 0) return;
    const char b = 1;
    // A full pipe already holds a signal, so a failed write loses nothing.
    ssize_t n = ::write(w.writeFd, &b, 1);
    (void)n;
}

void OsWakeClose(OsWake& w) {
    if (w.readFd >= 0) ::close(w.readFd);
    if (w.writeFd >= 0) ::close(w.writeFd);
    w.readFd = w.writeFd = -1;
}

// Up to two poll entries are built; with no socket and no wake, n is 0 and poll only sleeps for
// timeoutMs. An interrupted poll counts as a timeout. Example: if the socket is readable and the
// wake was signalled, the result is 3.
int OsWait(SocketHandle s, OsWake& w, int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    int sockIndex = -1, wakeIndex = -1;
    if (s != kNoSocket) {
        fds[n] = pollfd{s, POLLIN, 0};
        sockIndex = static_cast<int>(n++);
    }
    if (w.readFd >= 0) {
        fds[n] = pollfd{w.readFd, POLLIN, 0};
        wakeIndex = static_cast<int>(n++);
    }
    int r = ::poll(fds, n, timeoutMs);
    if (r < 0) return errno == EINTR ? 0 : kWaitError;
    int bits = 0;
    if (wakeIndex >= 0 && (fds[wakeIndex].revents & POLLIN)) {
        char drain[64];
        // All pending bytes are read, so several signals given before the wait are reported as a
        // single kWaitWoken.
        while (::read(w.readFd, drain, sizeof drain) > 0) {
        }
        bits |= kWaitWoken;
    }
    if (sockIndex >= 0) {
        short ev = fds[sockIndex].revents;
        // A hang-up is reported as readable: the data still held is read
        // first, and the read that then returns 0 ends the connection.
        if (ev & (POLLERR | POLLNVAL)) bits |= kWaitError;
        else if (ev & (POLLIN | POLLHUP)) bits |= kWaitReadable;
    }
    return bits;
}
