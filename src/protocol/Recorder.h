// What the other layers need of the protocol client without depending on its
// class: sending to the recorder and the connection state, through g_pClient.
#pragma once

#include <atomic>
#include <cstdint>

// Sends one whole message through the one client. Returns the transport's
// error text, null on success, "error no connect" when there is no client.
const char* SendToRecorder(const void* data, int length);
// The client exists and its connection is up.
bool RecorderConnected();
// SendLogin through the one client ("error no connect" when there is none).
const char* SendLoginToRecorder(const char* name, const char* password);

// Shared flags of the connection cycle.
extern std::atomic<bool> g_bConnectPending;
extern std::atomic<bool> g_bFirstPoll;
extern std::atomic<bool> g_bQuietLoginFailure;
extern std::atomic<int32_t> g_nListenPos;  // owned by the live line table; -1 when none

// The login has gone out on the connection that is up: until then no poll
// or listen request is sent, so the login is always the first message.
extern std::atomic<bool> g_bLoginSent;

// Sends MSG_LISTEN for the position now, when the connection is up and
// logged in (the timer repeats it every second). Any thread.
void SendListenRequest(int32_t position);

// The flags above back to their initial values (g_bConnectPending excepted:
// it belongs to a running connect worker).
void ResetConnectionFlags();

// One tick of the one-second timer (user-interface thread).
void TimerTick();
