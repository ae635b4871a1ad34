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

// What the dispatcher and the notices hand their work to. Tests put their own
// in place; everything else runs with the real ones.
struct RecorderHandlers {
    void (*storeLineEntries)(const uint8_t* message, int length);
    void (*decodeLiveChunk)(const uint8_t* message, int length);
    void (*loadRules)(const uint8_t* message, int length);
    void (*appendRecordChunk)(const uint8_t* data, int length);
    void (*finishRecording)();
    void (*storeHistoryLine)(const uint8_t* message, int length);
    void (*resetRecordBuffer)();
    void (*resetCallStore)();
    void (*resetRules)();
    void (*abandonRecording)();  // the connection is lost
};
// handlers must stay valid while in place; null restores the real ones.
// Returns the set that was in place.
const RecorderHandlers* SetRecorderHandlers(const RecorderHandlers* handlers);
