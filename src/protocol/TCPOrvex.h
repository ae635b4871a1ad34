// The recorder protocol client: the transport with its notices filled in,
// the one-second tick and the connect worker that keep the connection up.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/TCPTransport.h"

class CTCPOrvex : public CTCPClientDirect {
public:
    ~CTCPOrvex() override = default;
    void OnConnected() override;
    void OnMessage(const uint8_t* data, int32_t length) override;
    void OnDisconnected() override;
};

// The one client. Created by the window's set-up; ended by
//   if (CTCPOrvex* p = g_pClient.load()) p->Stop(&g_pClient, true);
// after which its receive thread sets it back to null. Off the user-interface
// thread, use it through CTransportUse<CTCPOrvex>(g_pClient).
extern std::atomic<CTCPOrvex*> g_pClient;

// One connect attempt to the address of the settings, then the thread ends.
void ConnectWorker();

// What the dispatcher and the notices hand their work to: assembled by the
// window logic where the subsystems meet, and installed at start. Tests put
// their own in place. Every member must be set.
struct RecorderHandlers {
    void (*storeLineEntries)(const uint8_t* message, int length);
    void (*decodeLiveChunk)(const uint8_t* message, int length);
    void (*loadRules)(const uint8_t* message, int length);
    void (*appendRecordChunk)(const uint8_t* data, int length);
    void (*finishRecording)();
    void (*storeHistoryLine)(const uint8_t* message, int length);
    void (*resetRecordBuffer)();  // a new connection
    // The connection dropped: the call store is emptied and the history list
    // is to be rebuilt; then resetRules.
    void (*resetCallStore)();
    void (*resetRules)();
};
// The window logic's table (null: none, messages are dropped). It must stay
// valid while installed.
void InstallRecorderHandlers(const RecorderHandlers* handlers);
// Puts handlers in place of the installed ones; null restores the installed
// ones. handlers must stay valid while in place. Returns the set that was in place.
const RecorderHandlers* SetRecorderHandlers(const RecorderHandlers* handlers);

// Told on the connect worker's thread when a connect attempt fails, with the
// system's reason. The window ignores failed attempts (the next tick tries
// again); a program that must not wait (orvex-cli) listens. Null: nobody.
using ConnectFailureNotice = void (*)(const char* reason);
void SetConnectFailureNotice(ConnectFailureNotice notice);
