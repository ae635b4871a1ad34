// The few socket and wake-up calls the transport makes. Everything specific
// to the socket library lives behind these functions (Socket.cpp is the POSIX
// version), so a Winsock build only replaces that one file and the handle type.
#pragma once

#include <cstdint>

using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

// An IPv4 TCP stream socket, or kNoSocket.
SocketHandle OsTcpSocket();
bool OsSetNoDelay(SocketHandle s);
bool OsSetSendBuffer(SocketHandle s, int bytes);
// Blocking connect; addressNet is already in network byte order, port in host order.
bool OsConnect(SocketHandle s, uint32_t addressNet, uint16_t port);
// One write: the count written, or -1. Never raises a signal for a closed peer.
int OsSend(SocketHandle s, const void* data, int length);
// One read that never blocks: the count read, 0 when the peer has closed,
// kRecvNothing when nothing is there after all, -1 on an error.
constexpr int kRecvNothing = -2;
int OsRecv(SocketHandle s, void* data, int length);
void OsClose(SocketHandle s);

enum class HostLookupResult { Found, TryAgain, Failed };
// The system's host-by-name query: the first IPv4 address, in network byte order.
HostLookupResult OsLookupHost(const char* host, uint32_t* addressNet);
// The system's reason for the last failed OsConnect or OsLookupHost of the
// calling thread ("" when none), e.g. "Connection refused".
const char* OsFailureText();
void OsClearFailureText();

// A wake-up signal another thread can give to a thread waiting in OsWait.
// Signals given while nobody waits are kept until the next wait.
struct OsWake {
    int readFd = -1;
    int writeFd = -1;
};
bool OsWakeOpen(OsWake& w);
void OsWakeSignal(OsWake& w);
void OsWakeClose(OsWake& w);

// What ended a wait (bits).
constexpr int kWaitReadable = 1;
constexpr int kWaitWoken = 2;
constexpr int kWaitError = 4;
// Waits until s (may be kNoSocket) is readable or has failed, the wake is
// signalled, or timeoutMs pass (0 bits). A signal is consumed by the wait that reports it.
int OsWait(SocketHandle s, OsWake& w, int timeoutMs);
