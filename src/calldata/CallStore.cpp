#include "calldata/CallStore.h"

#include <cstdio>
#include <cstring>

#include "calldata/Rules.h"
#include "calldata/Scan.h"
#include "platform/Platform.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"
#include "shared/Texts.h"

CallRecord CallStore[kCallStoreSize];
std::atomic<int32_t> g_nCallCount{0};
std::mutex g_callStoreLock;
std::atomic<bool> g_bRefreshPending{false};

namespace {

// Every month counts 31 days; the recorder answers for dates that do not exist too.
constexpr int kDaysPerMonth = 31;
constexpr int kMonthsPerYear = 12;
// The number of day advances after which a download stops, however far the end is.
constexpr int kStepLimit = 9150;
constexpr int kLineOffset = 8;  // the call text follows the type and the line flag

struct DayIterator {
    int year = 0, month = 0, day = 0;
    int endYear = 0, endMonth = 0, endDay = 0;
    int stepCount = 0;
};

// Written by the user-interface thread (start) and the receive thread (next day).
std::mutex g_dayLock;
DayIterator g_day;

std::atomic<const char* (*)(const void*, int)> g_linkSend{nullptr};
std::atomic<bool (*)()> g_linkConnected{nullptr};

bool LinkConnected() {
    auto connected = g_linkConnected.load(std::memory_order_acquire);
    return connected ? connected() : RecorderConnected();
}

void LinkSend(const void* data, int length) {
    auto send = g_linkSend.load(std::memory_order_acquire);
    if (send) {
        send(data, length);
    } else {
        SendToRecorder(data, length);
    }
}

void ShowLoadingDayOf(int year, int month, int day) {
    char text[96];
    std::snprintf(text, sizeof text, "Загрука даты %02d.%02d.%04d ...", day, month, year);
    Win().SetText(IDC_TOTALS, text);
}

// Asks the recorder for one day's calls. While the connection is down
// nothing happens at all: the download stalls until it is started again.
void RequestDay(int year, int month, int day) {
    if (!LinkConnected()) return;
    ShowLoadingDayOf(year, month, day);
    uint8_t msg[8];
    WriteLE32(msg, MSG_HISTORY_REQUEST);
    WriteLE32(msg + 4, static_cast<uint32_t>(DayCode(year, month, day)));
    LinkSend(msg, sizeof msg);
}

void EmptyStore() {
    std::lock_guard<std::mutex> lock(g_callStoreLock);
    g_nCallCount.store(0, std::memory_order_release);
}

void CopyField(char (&dst)[32], const char* src, int length) {
    int n = length < static_cast<int>(sizeof dst) - 1 ? length : static_cast<int>(sizeof dst) - 1;
    std::memcpy(dst, src, static_cast<size_t>(n));
    dst[n] = 0;
}

void StoreField(CallRecord& r, int field, const char* f, int n) {
    const char* p = f;
    switch (field) {
    case 1: r.direction = (n >= 2 && f[0] == 'R' && f[1] == 'X') ? 0 : 1; break;
    case 2: CopyField(r.caller, f, n); break;
    case 3: CopyField(r.callee, f, n); break;
    case 4: calldata::ScanInt(p, f + n, r.talkSeconds); break;
    case 5: calldata::ScanInt(p, f + n, r.waitSeconds); break;
    case 6: calldata::ScanInt(p, f + n, r.hangupCause); break;
    case 7: calldata::ScanInt(p, f + n, r.recordCode); break;
    case 8: calldata::ScanInt(p, f + n, r.recordLength); break;
    default: break;  // field 0 is taken by position below
    }
}

// Parses one call line of `length` bytes (not necessarily terminated) into a
// cleared record, so fields the line lacks never keep another call's values.
void ParseCallLine(const char* line, int length, CallRecord& r) {
    std::memset(&r, 0, sizeof r);
    r.listRow = -1;

    // The date and time sit at fixed places of the line, whatever the separators.
    int dateLen = length < 10 ? length : 10;
    if (dateLen > 0) std::memcpy(r.date, line, static_cast<size_t>(dateLen));
    r.date[dateLen < 0 ? 0 : dateLen] = 0;
    int timeLen = length - 11 < 8 ? length - 11 : 8;
    if (timeLen > 0) std::memcpy(r.time, line + 11, static_cast<size_t>(timeLen));
    r.time[timeLen < 0 ? 0 : timeLen] = 0;

    int field = 0;
    int start = 0;
    for (int i = 0; i <= length && field <= 8; ++i) {
        if (i == length || line[i] == ';' || line[i] == 0) {
            StoreField(r, field, line + start, i - start);
            ++field;
            start = i + 1;
        }
    }
}

}  // namespace

bool ReadCallRecord(int index, CallRecord& out) {
    std::lock_guard<std::mutex> lock(g_callStoreLock);
    if (index < 0 || index >= g_nCallCount.load(std::memory_order_relaxed)) return false;
    out = CallStore[index];
    return true;
}

void SetHistoryRequestLink(const HistoryRequestLink& link) {
    g_linkSend.store(link.send, std::memory_order_release);
    g_linkConnected.store(link.connected, std::memory_order_release);
}

void ResetCallStore() { EmptyStore(); }

void ResetHistoryState() {
    EmptyStore();
    SetHistoryRequestLink({});
    {
        std::lock_guard<std::mutex> lock(g_dayLock);
        g_day = DayIterator{};
    }
    g_bRefreshPending.store(false);
}

int FormatCallName(char* out, int size, const CallRecord& r) {
    // Bounded copies: the record's fields need not be terminated.
    char date[sizeof r.date + 1];
    char time[sizeof r.time + 1];
    char caller[sizeof r.caller + 1];
    char callee[sizeof r.callee + 1];
    CopyText(date, r.date);
    CopyText(time, r.time);
    CopyText(caller, r.caller);
    CopyText(callee, r.callee);

    // '_' at fixed positions, where the text reaches them.
    const size_t dateLen = std::strlen(date);
    if (dateLen > 4) date[4] = '_';
    if (dateLen > 7) date[7] = '_';
    const size_t timeLen = std::strlen(time);
    if (timeLen > 2) time[2] = '_';
    if (timeLen > 5) time[5] = '_';

    // The callee comes first for an incoming call.
    const bool outgoing = r.direction != 0;
    return std::snprintf(out, static_cast<size_t>(size), "%s-%s-%s-%s-%s", outgoing ? "out" : "inc",
                         outgoing ? caller : callee, outgoing ? callee : caller, date, time);
}

void StartHistoryDownload() {
    EmptyStore();

    // Copies, so the reads stay inside the fields whatever they hold.
    char from[sizeof Settings.m_szDateFrom + 1] = {};
    char to[sizeof Settings.m_szDateTo + 1] = {};
    std::memcpy(from, Settings.m_szDateFrom, sizeof Settings.m_szDateFrom);
    std::memcpy(to, Settings.m_szDateTo, sizeof Settings.m_szDateTo);

    DayIterator d;
    std::sscanf(from, "%d-%d-%d", &d.year, &d.month, &d.day);
    std::sscanf(to, "%d-%d-%d", &d.endYear, &d.endMonth, &d.endDay);
    d.stepCount = 0;
    {
        std::lock_guard<std::mutex> lock(g_dayLock);
        g_day = d;
    }
    RequestDay(d.year, d.month, d.day);
}

void NextHistoryDay() {
    bool finished = false;
    int year = 0, month = 0, day = 0;
    {
        std::lock_guard<std::mutex> lock(g_dayLock);
        DayIterator& d = g_day;
        // Only the year tells that the end has been passed: a later day of the
        // end year goes on into the next year.
        if ((d.year == d.endYear && d.month == d.endMonth && d.day == d.endDay) || d.year > d.endYear) {
            finished = true;
        } else if (d.stepCount++ > kStepLimit) {
            finished = true;
        } else {
            if (d.day >= kDaysPerMonth) {
                d.day = 1;
                if (d.month >= kMonthsPerYear) {
                    d.month = 1;
                    ++d.year;
                } else {
                    ++d.month;
                }
            } else {
                ++d.day;
            }
        }
        year = d.year;
        month = d.month;
        day = d.day;
    }
    if (finished) {
        g_bRefreshPending.store(true);
        return;
    }
    RequestDay(year, month, day);
}

void StoreHistoryLine(const uint8_t* message, int length) {
    if (!message || length < kLineOffset) return;  // no line flag to read
    const uint32_t flag = ReadLE32(message + 4);

    if (g_nCallCount.load(std::memory_order_acquire) >= kCallStoreSize) {
        if (flag != 0) return;
        // The day that overflowed ends the download with an empty store.
        EmptyStore();
        g_bRefreshPending.store(true);
        Win().ShowMessageBox(kTextStoreOverflow, MsgBoxKind::Ok);
        return;
    }
    if (flag == 0) {
        NextHistoryDay();
        return;
    }

    // Parsed and checked outside the lock; only the append itself is locked.
    CallRecord record;
    ParseCallLine(reinterpret_cast<const char*>(message + kLineOffset), length - kLineOffset, record);
    if (!IsCallPermitted(record.caller, record.callee, record.direction == 0 ? 2 : 1)) return;

    std::lock_guard<std::mutex> lock(g_callStoreLock);
    const int32_t n = g_nCallCount.load(std::memory_order_relaxed);
    if (n >= kCallStoreSize) return;
    CallStore[n] = record;
    g_nCallCount.store(n + 1, std::memory_order_release);
}
