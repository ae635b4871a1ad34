// The server side of loopback sockets for tests, beside the client calls of
// transport/Socket.h (which tests use for sending, reading and waiting).
#pragma once

#include <cstdint>

#include "transport/Socket.h"

// A listening socket on 127.0.0.1 at a port the system chose; kNoSocket on failure.
SocketHandle TestListenLoopback(uint16_t* port, int backlog);
// The next connection within timeoutMs, or kNoSocket.
SocketHandle TestAccept(SocketHandle listener, int timeoutMs);
// Ends the sending direction; the peer then reads the end of the stream.
void TestShutdownWrite(SocketHandle s);
// A loopback port on which nothing listens (it was free a moment ago).
uint16_t TestUnusedPort();
// Open descriptors (POSIX) or handles (Windows) of this process.
int TestOpenHandles();
