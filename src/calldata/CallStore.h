// The downloaded call history and its day-by-day download.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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

// The store itself and its count. The receive thread appends (one record
// per line) and empties the store; the user-interface thread filters, lists
// and reads it. Both hold g_callStoreLock while they touch records or change
// the count, and make no window call while holding it. The count may be read
// without the lock; records below it only change under the lock.
extern CallRecord CallStore[kCallStoreSize];
extern std::atomic<int32_t> g_nCallCount;
extern std::mutex g_callStoreLock;

// Copies record `index` under the lock; false when it is not a stored record.
bool ReadCallRecord(int index, CallRecord& out);

// Where the download's day requests go: the protocol client by default. A
// test puts its own recorder end here; nullptr members restore the client.
struct HistoryRequestLink {
    const char* (*send)(const void* data, int length) = nullptr;
    bool (*connected)() = nullptr;
};
void SetHistoryRequestLink(const HistoryRequestLink& link);

// The name a call's recording goes by, "inc-B-A-date-time" or
// "out-A-B-date-time" with '_' in place of the date's and the time's
// separators: in the record request and in the export file's name. Returns
// what snprintf returns for it.
int FormatCallName(char* out, int size, const CallRecord& r);

// Set when a download has ended or the store was emptied: the next timer
// tick rebuilds the history list.
extern std::atomic<bool> g_bRefreshPending;

void StartHistoryDownload();
void StoreHistoryLine(const uint8_t* message, int length);
void NextHistoryDay();
// Empties the store (a disconnect).
void ResetCallStore();
// The store, the download and its link back to their initial state.
void ResetHistoryState();
