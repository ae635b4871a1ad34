#include "protocol/TCPOrvex.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/Platform.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"

std::atomic<CTCPOrvex*> g_pClient{nullptr};

std::atomic<bool> g_bConnectPending{false};
std::atomic<bool> g_bFirstPoll{false};
std::atomic<bool> g_bQuietLoginFailure{true};
std::atomic<int32_t> g_nListenPos{-1};
std::atomic<bool> g_bLoginSent{false};

namespace {

// Held while the login goes out and while a poll or listen request checks
// for it and goes out, so none of them can overtake the login.
std::mutex g_loginOrder;

// Until the window logic installs its table, messages go nowhere.
void IgnoreMessage(const uint8_t*, int) {}
void IgnoreEvent() {}
const RecorderHandlers kNoHandlers = {
    &IgnoreMessage, &IgnoreMessage, &IgnoreMessage, &IgnoreMessage, &IgnoreEvent,
    &IgnoreMessage, &IgnoreEvent,   &IgnoreEvent,   &IgnoreEvent,
};

std::atomic<const RecorderHandlers*> g_installed{&kNoHandlers};
std::atomic<const RecorderHandlers*> g_handlers{nullptr};  // a replacement of the installed ones

const RecorderHandlers& Handlers() {
    const RecorderHandlers* h = g_handlers.load();
    return h ? *h : *g_installed.load();
}

std::atomic<ConnectFailureNotice> g_connectFailure{nullptr};

const char* SendType(CTCPTransport* client, uint32_t type) {
    uint8_t msg[4];
    WriteLE32(msg, type);
    return client->Send(msg, sizeof msg);
}

}  // namespace

void InstallRecorderHandlers(const RecorderHandlers* handlers) {
    g_installed.store(handlers ? handlers : &kNoHandlers);
}

const RecorderHandlers* SetRecorderHandlers(const RecorderHandlers* handlers) {
    const RecorderHandlers* previous = g_handlers.exchange(handlers);
    return previous ? previous : g_installed.load();
}

void CTCPOrvex::OnConnected() {
    Win().SetText(IDC_STATUS, "Соединение установлено.");
    Audio().Beep(1000, 200);  // plays on its own; the login does not wait for it
    {
        std::lock_guard<std::mutex> order(g_loginOrder);
        SendLogin(this, "vizit", "vizit");
        g_bLoginSent = true;
    }
    Handlers().resetRecordBuffer();
}

void CTCPOrvex::OnDisconnected() {
    g_bLoginSent = false;
    Win().SetText(IDC_STATUS, "Соединение разорвано.");
    g_bQuietLoginFailure = true;
    Handlers().resetCallStore();
    Handlers().resetRules();
    Audio().Beep(3000, 200);
}

void CTCPOrvex::OnMessage(const uint8_t* data, int32_t length) {
    // Messages shorter than their fixed head are dropped.
    if (length < 4) return;
    const RecorderHandlers& h = Handlers();
    switch (ReadLE32(data)) {
    case MSG_LINES:
        if (length >= 8) h.storeLineEntries(data, length);
        break;
    case MSG_LIVE_AUDIO:
        h.decodeLiveChunk(data, length);
        break;
    case MSG_RULES:
        h.loadRules(data, length);
        break;
    case MSG_RECORD_CHUNK:
        if (length < 8) break;
        if (ReadLE32(data + 4) != 0) {
            h.appendRecordChunk(data + 8, length - 8);
            SendType(this, MSG_RECORD_ACK);
        } else {
            h.finishRecording();
        }
        break;
    case MSG_HISTORY_LINE:
        if (length >= 8) h.storeHistoryLine(data, length);
        break;
    case MSG_ECHO:
        SendType(this, MSG_ECHO);
        break;
    default:
        break;
    }
}

void ResetConnectionFlags() {
    g_bFirstPoll = false;
    g_bLoginSent = false;
    g_bQuietLoginFailure = true;
    g_nListenPos = -1;
}

void TimerTick() {
    CTransportUse<CTCPOrvex> client(g_pClient);
    if (!client || !client->m_bRunning) return;
    if (!client->m_bConnected) {
        if (!g_bConnectPending.exchange(true)) {
            // Nothing waits for the worker; g_bConnectPending tells when it is done.
            try {
                std::thread(ConnectWorker).detach();
            } catch (const std::system_error&) {
                g_bConnectPending = false;  // the next tick tries again
            }
        }
        g_bFirstPoll = true;
        return;
    }
    // Connected a moment ago and the login not yet out: this tick waits, and
    // the next poll is still the first one. (Only the notices clear the flag:
    // a tick that saw no connection may finish after a new one has logged in.)
    std::lock_guard<std::mutex> order(g_loginOrder);
    if (!g_bLoginSent) return;
    uint8_t poll[8];
    WriteLE32(poll, MSG_POLL);
    WriteLE32(poll + 4, g_bFirstPoll ? 1u : 0u);
    client->Send(poll, sizeof poll);
    const int32_t listenPos = g_nListenPos;
    if (listenPos >= 0) {
        uint8_t listen[8];
        WriteLE32(listen, MSG_LISTEN);
        WriteLE32(listen + 4, static_cast<uint32_t>(listenPos));
        client->Send(listen, sizeof listen);
    }
    g_bFirstPoll = false;
}

void SendListenRequest(int32_t position) {
    if (position < 0) return;
    CTransportUse<CTCPOrvex> client(g_pClient);
    std::lock_guard<std::mutex> order(g_loginOrder);
    if (!client || !client->m_bConnected || !g_bLoginSent) return;
    uint8_t listen[8];
    WriteLE32(listen, MSG_LISTEN);
    WriteLE32(listen + 4, static_cast<uint32_t>(position));
    client->Send(listen, sizeof listen);
}

void SetConnectFailureNotice(ConnectFailureNotice notice) { g_connectFailure.store(notice); }

void ConnectWorker() {
    {
        // Held through the whole attempt: a Stop meanwhile deletes the client
        // only after the attempt has finished with it.
        CTransportUse<CTCPOrvex> client(g_pClient);
        if (client) {
            char address[20];
            ReadAddress(address);
            if (client->ConnectByName(address, RecorderPort(), true, 0)) {
                if (ConnectFailureNotice notice = g_connectFailure.load()) notice(LastConnectFailure());
            }
        }
    }
    g_bConnectPending = false;
}

const char* SendToRecorder(const void* data, int length) {
    CTransportUse<CTCPOrvex> client(g_pClient);
    if (!client) return kErrNoConnect;
    return client->Send(data, length);
}

bool RecorderConnected() {
    CTransportUse<CTCPOrvex> client(g_pClient);
    return client && client->m_bConnected;
}

const char* SendLoginToRecorder(const char* name, const char* password) {
    CTransportUse<CTCPOrvex> client(g_pClient);
    if (!client) return kErrNoConnect;
    return SendLogin(client.get(), name, password);
}
