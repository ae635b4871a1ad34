// The recorder's socket calls: one listening socket and one client
// connection, neither ever blocking. NetPosix.cpp and NetWin32.cpp hold the
// two systems' versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using NetSocket = std::intptr_t;
constexpr NetSocket kNoNetSocket = -1;

// Results of NetRecv and NetSend besides a count.
constexpr long kNetWouldBlock = -2;
constexpr long kNetError = -1;

// A listening socket on address:port (port 0: any free one); kNoNetSocket
// with error set on failure. boundPort receives the port it got.
NetSocket NetListen(const std::string& address, uint16_t port, uint16_t* boundPort, std::string& error);
// A waiting connection, non-blocking and without send delay, and its peer as
// "a.b.c.d:port"; kNoNetSocket when none is waiting.
NetSocket NetAccept(NetSocket listener, std::string& peer);
// A count, 0 when the peer has closed (NetRecv), kNetWouldBlock, or kNetError with error set.
long NetRecv(NetSocket s, void* data, size_t size, std::string& error);
long NetSend(NetSocket s, const void* data, size_t size, std::string& error);
// A client connection to 127.0.0.1:port (for tests), non-blocking once
// connected; kNoNetSocket on failure.
NetSocket NetConnectLoopback(uint16_t port);
// Ends both directions, then closes.
void NetShutdownAndClose(NetSocket s);
void NetClose(NetSocket s);

struct NetReady {
    bool accept = false;  // a connection waits on the listener
    bool read = false;    // the connection has data, an end or an error
    bool write = false;   // the connection takes more
};
// Waits at most timeoutMs for the listener and the connection (either may
// be kNoNetSocket). False on a failure of the wait itself; an interrupted
// wait is true with nothing ready.
bool NetWait(NetSocket listener, NetSocket conn, bool wantRead, bool wantWrite, int timeoutMs, NetReady& ready);
