// Temporary definitions so the other subsystems link while this one is built.
// Each goes as soon as its real definition exists.
#include "protocol/Recorder.h"

std::atomic<bool> g_bConnectPending{false};
std::atomic<bool> g_bFirstPoll{false};
std::atomic<bool> g_bRefreshPending{false};
std::atomic<bool> g_bCloseRequested{false};
std::atomic<bool> g_bQuietLoginFailure{true};
std::atomic<int32_t> g_nListenPos{-1};

const char* SendToRecorder(const void*, int) { return "error no connect"; }
bool RecorderConnected() { return false; }
void TimerTick() {}
