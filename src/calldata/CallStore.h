// The downloaded call history and its day-by-day download.
#pragma once

#include <atomic>
#include <cstdint>

struct CallRecord {
    uint8_t visible;
    int32_t listRow;
    char date[12];
    char time[12];
    int32_t direction;  // 0 = incoming, else outgoing
    char caller[32];
    char callee[32];
    int32_t talkSeconds;
    int32_t waitSeconds;
    int32_t hangupCause;
    int32_t recordCode;
    int32_t recordLength;
};

constexpr int kCallStoreSize = 500000;

// The store itself and its count; see CallStore.cpp for how the receive
// thread's appends are kept apart from the user-interface thread's reads.
extern CallRecord CallStore[kCallStoreSize];
extern std::atomic<int32_t> g_nCallCount;

void StartHistoryDownload();
void StoreHistoryLine(const uint8_t* message, int length);
void NextHistoryDay();
void ShowLoadingDay();
// Empties the store (a disconnect).
void ResetCallStore();
