#include "calldata/HistoryList.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "calldata/CallStore.h"
#include "calldata/Notices.h"
#include "calldata/Rules.h"
#include "calldata/Scan.h"
#include "platform/Platform.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"

namespace {

constexpr int kMaxRows = 1000;
constexpr int kPrefetchAhead = 16;

enum DirectionChoice { kBothDirections = 0, kIncomingOnly = 1, kOutgoingOnly = 2 };
enum ColumnChoice { kCallerOrCallee = 0, kCalleeOnly = 1, kCallerOnly = 2 };

// The filter text taken apart once per filtering rather than once per record.
struct NumberFilter {
    enum Kind { kEquals, kPrefix, kSuffix, kContains } kind = kContains;
    const char* text = nullptr;
    size_t length = 0;
};

NumberFilter PrepareNumberFilter(const char* f) {
    NumberFilter nf;
    const size_t len = std::strlen(f);
    if (len >= 2 && f[0] == '[' && f[len - 1] == ']') {
        nf = {NumberFilter::kEquals, f + 1, len - 2};
    } else if (len >= 1 && f[0] == '[') {
        nf = {NumberFilter::kPrefix, f + 1, len - 1};
    } else if (len >= 1 && f[len - 1] == ']') {
        nf = {NumberFilter::kSuffix, f, len - 1};
    } else {
        nf = {NumberFilter::kContains, f, len};
    }
    return nf;
}

// Short texts: a plain loop beats a library call per position.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

bool MatchPrepared(const NumberFilter& nf, const char* number, size_t n) {
    const size_t l = nf.length;
    switch (nf.kind) {
    case NumberFilter::kEquals: return n == l && SameBytes(number, nf.text, l);
    case NumberFilter::kPrefix: return n >= l && SameBytes(number, nf.text, l);
    case NumberFilter::kSuffix: return n >= l && SameBytes(number + n - l, nf.text, l);
    case NumberFilter::kContains: {
        if (l > n) return false;
        if (l == 0) return true;
        const char first = nf.text[0];
        for (size_t at = 0; at + l <= n; ++at) {
            if (number[at] == first && SameBytes(number + at + 1, nf.text + 1, l - 1)) return true;
        }
        return false;
    }
    }
    return false;
}

// The length of a fixed-width text field, never past the field.
template <size_t N>
size_t FieldLength(const char (&field)[N]) {
    size_t n = 0;
    while (n < N && field[n]) ++n;
    return n;
}

// The filter's inputs, copied from Settings (user-interface thread).
struct FilterInputs {
    int direction = kBothDirections;
    bool showAll = false;
    char numberFilter[sizeof Settings.m_szNumberFilter + 1] = {};
    int numberColumn = kCallerOrCallee;
    bool hasFrom = false;
    bool hasTo = false;
    int64_t fromMinutes = 0;
    int64_t toMinutes = 0;
};

bool ReadBound(const char (&text)[200], int64_t& minutes) {
    if (text[0] == 0) return false;
    return calldata::ScanHoursMinutes(text, text + FieldLength(text), minutes);
}

FilterInputs ReadFilterInputs() {
    FilterInputs in;
    in.direction = Settings.m_nDirection;
    in.showAll = Settings.m_nShowAll != 0;
    std::memcpy(in.numberFilter, Settings.m_szNumberFilter, sizeof Settings.m_szNumberFilter);
    in.numberColumn = Settings.m_nNumberColumn;
    in.hasFrom = ReadBound(Settings.m_szTimeFrom, in.fromMinutes);
    in.hasTo = ReadBound(Settings.m_szTimeTo, in.toMinutes);
    return in;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A record's time read as "%d:%d", with a shortcut for the usual "hh:mm:ss".
bool RecordMinutes(const char (&time)[12], int64_t& minutes) {
    if (IsDigit(time[0]) && IsDigit(time[1]) && time[2] == ':' && IsDigit(time[3]) && IsDigit(time[4]) &&
        !IsDigit(time[5])) {
        minutes = ((time[0] - '0') * 10 + (time[1] - '0')) * 60 + (time[3] - '0') * 10 + (time[4] - '0');
        return true;
    }
    return calldata::ScanHoursMinutes(time, time + FieldLength(time), minutes);
}

struct Totals {
    int32_t count = 0;
    int64_t seconds = 0;
};

// Requires g_callStoreLock. Sets visible and listRow of every record and
// totals the visible ones.
Totals FilterLocked(const FilterInputs& inputs) {
    const FilterInputs in = inputs;  // a local copy: the stores below cannot change it
    const NumberFilter nf = PrepareNumberFilter(in.numberFilter);
    const bool byNumber = in.numberFilter[0] != 0;
    Totals totals;
    const int32_t count = g_nCallCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i) {
        CallRecord& r = CallStore[i];
#if defined(__GNUC__)
        // The walk waits on memory more than it computes: ask for records ahead.
        if (i + kPrefetchAhead < count) {
            __builtin_prefetch(&CallStore[i + kPrefetchAhead], 1);
            __builtin_prefetch(reinterpret_cast<const char*>(&CallStore[i + kPrefetchAhead]) + 64, 1);
        }
#endif
        bool visible = true;
        if (in.direction == kIncomingOnly && r.direction != 0) visible = false;
        if (in.direction == kOutgoingOnly && r.direction == 0) visible = false;
        if (!in.showAll && r.talkSeconds == 0) visible = false;
        // The time test goes first: it is the cheaper one and the tests are independent.
        if (visible && (in.hasFrom || in.hasTo)) {
            int64_t minutes = 0;
            if (RecordMinutes(r.time, minutes)) {
                if (in.hasFrom && minutes < in.fromMinutes) visible = false;
                if (in.hasTo && minutes > in.toMinutes) visible = false;
            }
        }
        if (visible && byNumber) {
            switch (in.numberColumn) {
            case kCallerOrCallee:
                visible = MatchPrepared(nf, r.caller, FieldLength(r.caller)) ||
                          MatchPrepared(nf, r.callee, FieldLength(r.callee));
                break;
            case kCalleeOnly: visible = MatchPrepared(nf, r.callee, FieldLength(r.callee)); break;
            case kCallerOnly: visible = MatchPrepared(nf, r.caller, FieldLength(r.caller)); break;
            default: break;
            }
        }
        // Only changes are stored: memory that is not written need not be written back.
        if (r.visible != (visible ? 1 : 0)) r.visible = visible ? 1 : 0;
        if (r.listRow != -1) r.listRow = -1;
        if (visible) {
            ++totals.count;
            totals.seconds += r.talkSeconds;
        }
    }
    return totals;
}

void ShowTotals(int32_t rows, int64_t seconds) {
    // The totals line adds 59 before dividing; keep that inside the range.
    if (seconds > INT32_MAX - 59) seconds = INT32_MAX - 59;
    if (seconds < INT32_MIN) seconds = INT32_MIN;
    if (auto notice = CallDataNotice().showTotals) notice(rows, static_cast<int>(seconds));
}

// The records of the rows being listed, copied under the store's lock so the
// rows are written to the window without it. Used on the user-interface thread only.
CallRecord g_rowRecords[kMaxRows];
int32_t g_rowIndex[kMaxRows];

void FormatDuration(char* out, size_t size, int32_t seconds) {
    if (seconds == 0) {
        std::snprintf(out, size, "---");
    } else if (seconds < 60) {
        std::snprintf(out, size, "%02d сек", seconds);
    } else {
        std::snprintf(out, size, "%d мин %02d сек", seconds / 60, seconds % 60);
    }
}

void FormatCause(char* out, size_t size, int32_t cause) {
    if (cause == 16) {
        std::snprintf(out, size, "нормал");
    } else if (cause == 17) {
        std::snprintf(out, size, "занято");
    } else {
        std::snprintf(out, size, "<%d>", cause);
    }
}

// Writes one row; returns the row index the list gave it, or -1 when refused.
int AddRow(int row, const CallRecord& r) {
    HistoryRowTexts cells;
    FormatHistoryRow(r, cells);
    const int got = Win().InsertRow(IDC_HISTORY_LIST, row, cells[0]);
    if (got < 0) return -1;
    for (int col = 1; col < kHistoryColumnCount; ++col) Win().SetCell(IDC_HISTORY_LIST, got, col, cells[col]);
    return got;
}

// A record's text field, never read past the field.
template <size_t N>
void CopyField(char (&cell)[kHistoryCellSize], const char (&field)[N]) {
    static_assert(N < kHistoryCellSize, "a cell holds the whole field");
    const size_t n = FieldLength(field);
    std::memcpy(cell, field, n);
    cell[n] = 0;
}

}  // namespace

void FormatHistoryRow(const CallRecord& r, HistoryRowTexts& cells) {
    CopyField(cells[0], r.date);
    CopyField(cells[1], r.time);
    std::snprintf(cells[2], kHistoryCellSize, "%s", r.direction == 0 ? "вх." : "ис.");
    CopyField(cells[3], r.caller);
    CopyField(cells[4], r.callee);
    FormatDuration(cells[5], kHistoryCellSize, r.talkSeconds);
    std::snprintf(cells[6], kHistoryCellSize, "%02d сек", r.waitSeconds);
    FormatCause(cells[7], kHistoryCellSize, r.hangupCause);
    std::snprintf(cells[8], kHistoryCellSize, "%d", r.recordCode);
    std::snprintf(cells[9], kHistoryCellSize, "%d", r.recordLength);
}

bool MatchNumberFilter(const char* filter, const char* number) {
    return MatchPrepared(PrepareNumberFilter(filter), number, std::strlen(number));
}

void ApplyHistoryFilter() {
    const FilterInputs in = ReadFilterInputs();
    std::lock_guard<std::mutex> lock(g_callStoreLock);
    FilterLocked(in);
}

void BuildHistoryList() {
    Win().DeleteAllRows(IDC_HISTORY_LIST);
    if (!HasRules()) {
        ShowTotals(0, 0);
        return;
    }
    if (auto notice = CallDataNotice().captureSettings) notice();

    const FilterInputs in = ReadFilterInputs();
    const bool reverse = Settings.m_bReverseOrder;
    Totals totals;
    int rows = 0;
    {
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        totals = FilterLocked(in);
        // The totals cover every visible record; only the first 1000 in the
        // chosen order get rows.
        const int32_t count = g_nCallCount.load(std::memory_order_relaxed);
        for (int32_t k = 0; k < count && rows < kMaxRows; ++k) {
            const int32_t i = reverse ? count - 1 - k : k;
            if (!CallStore[i].visible) continue;
            CallStore[i].listRow = rows;
            g_rowRecords[rows] = CallStore[i];
            g_rowIndex[rows] = i;
            ++rows;
        }
    }

    int refusedAt = -1;
    bool moved = false;
    for (int row = 0; row < rows; ++row) {
        const int got = AddRow(row, g_rowRecords[row]);
        if (got < 0) {
            refusedAt = row;
            break;
        }
        if (got != row) {
            g_rowRecords[row].listRow = got;
            moved = true;
        }
    }

    if (refusedAt >= 0 || moved) {
        // The list did not take the rows as expected: put listRow right. A
        // record replaced meanwhile (a disconnect) is simply not listed.
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        const int32_t count = g_nCallCount.load(std::memory_order_relaxed);
        const int last = refusedAt >= 0 ? refusedAt : rows;
        for (int row = 0; row < rows; ++row) {
            const int32_t i = g_rowIndex[row];
            if (i >= count) continue;
            CallStore[i].listRow = row < last ? g_rowRecords[row].listRow : -1;
        }
    }
    if (refusedAt >= 0) {
        // The walk ended at the refused record: it and the ones before it are counted.
        totals.count = refusedAt + 1;
        totals.seconds = 0;
        for (int row = 0; row <= refusedAt; ++row) totals.seconds += g_rowRecords[row].talkSeconds;
    }

    ShowTotals(totals.count, totals.seconds);
    if (totals.count > kMaxRows) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Отображено только первые 1000 записей из %d, используйте фильтр для уточнения запроса.",
                      totals.count);
        Win().ShowMessageBox(text, MsgBoxKind::Ok);
    }
}
