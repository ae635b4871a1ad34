/*
 * Queues window calls from any thread and carries them out on the window's own thread. Post and
 * RunSyncErased append to m_calls under m_lock. On the own thread they drain at once; from any
 * other thread they post one wake-up per batch, marked by m_wakePosted, and the own thread's Drain
 * later runs them in order. Row counts are kept here, so InsertRow can return its index without
 * waiting for the control. After EndCalls or DropCalls mark the window dead, every call is
 * refused.
 */
#include "platform/QueuedWindow.h"

#include <algorithm>
#include <iterator>
#include <utility>

void CQueuedWindow::EndCalls() {
    std::unique_lock<std::mutex> l(m_lock);
    m_dead = true;
    // Waits until every thread blocked in RunSyncErased has left, so none is still touching this
    // object afterwards.
    m_synced.wait(l, [this] { return m_waiting == 0; });
}

int CQueuedWindow::WakeupsPosted() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_wakeups;
}

// Called with m_lock held. Setting the flag first stops a second wake-up until Drain empties the
// queue.
void CQueuedWindow::PostWakeLocked() {
    m_wakePosted = true;
    ++m_wakeups;
    PostWake();
}

int CQueuedWindow::Post(Call&& call) {
    // m_dead is checked again under the lock below. This first check only avoids calling
    // OnOwnThread on a window that is going.
    if (m_dead) return -1;  // before asking the toolkit anything: the window may be going
    const bool own = OnOwnThread();
    int result = 0;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_dead) return -1;
        const int i = call.id - kFirstId;
        // Null for an id outside the kIdSpan controls whose rows are counted.
        int* rows = (i >= 0 && i < kIdSpan) ? &m_rowCounts[static_cast<size_t>(i)] : nullptr;
        if (call.op == Op::InsertRow) {
            // A negative count marks a list whose rows are not counted, and it refuses inserts.
            if (!rows || *rows < 0) return -1;
            // An out-of-range row is appended. With 3 rows, -1 or 5 both become 3, and the count
            // becomes 4.
            call.a = (call.a < 0 || call.a > *rows) ? *rows : call.a;
            result = call.a;
            ++*rows;
        } else if (call.op == Op::DeleteAllRows && rows && *rows > 0) {
            *rows = 0;
        }
        m_calls.push_back(std::move(call));
        // The own thread needs no wake-up because it drains right after unlocking.
        if (!own && !m_wakePosted) PostWakeLocked();
    }
    // Drained outside the lock, because Execute may run an event loop that posts again.
    if (own) Drain();
    return result;
}

void CQueuedWindow::RunSyncErased(void (*fn)(void*), void* ctx) {
    if (m_dead) return;
    if (OnOwnThread()) {
        // Earlier queued calls run first, so fn sees them applied.
        Drain();
        if (!m_dead) fn(ctx);
        return;
    }
    bool done = false;
    Call call;
    call.op = Op::Sync;
    call.fn = fn;
    call.ctx = ctx;
    // done lives on this stack frame and stays valid because this thread waits below until Drain
    // or DropCalls sets it.
    call.done = &done;
    std::unique_lock<std::mutex> l(m_lock);
    if (m_dead) return;
    m_calls.push_back(std::move(call));
    if (!m_wakePosted) PostWakeLocked();
    // Counted so EndCalls knows a thread is still waiting here.
    ++m_waiting;
    m_synced.wait(l, [&] { return done; });
    --m_waiting;
    // The last waiter to leave wakes EndCalls.
    if (m_waiting == 0) m_synced.notify_all();
}

void CQueuedWindow::Drain() {
    if (!OnOwnThread()) return;  // controls are touched on their own thread only
    // One call at a time from the shared queue, so that a drain nested inside
    // a call (a message box runs an event loop) keeps the order.
    for (;;) {
        Call call;
        {
            std::lock_guard<std::mutex> l(m_lock);
            // The queue is used up: it is reset and the wake flag cleared, so the next call from
            // another thread posts a new wake-up.
            if (m_head >= m_calls.size()) {
                m_calls.clear();
                m_head = 0;
                m_wakePosted = false;
                break;
            }
            // Only the head index advances; a nested Drain carries on from the same position.
            call = std::move(m_calls[m_head++]);
            // A message box or dialog runs an event loop of its own: calls
            // made meanwhile need a wake-up of their own to be carried out
            // there (the one that started this drain is used up).
            if (call.op == Op::Sync) m_wakePosted = false;
        }
        Execute(call);
        // done is set under the lock, which the waiter's predicate needs so no notification is
        // missed.
        if (call.done) {
            {
                std::lock_guard<std::mutex> l(m_lock);
                *call.done = true;
            }
            m_synced.notify_all();
        }
    }
    AfterBatch();
}

void CQueuedWindow::DropCalls() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_dead = true;
        // Releases every pending synchronous caller without running its function.
        for (size_t i = m_head; i < m_calls.size(); ++i) {
            if (m_calls[i].done) *m_calls[i].done = true;
        }
        m_calls.clear();
        m_head = 0;
    }
    m_synced.notify_all();
}

CQueuedWindow::Call CQueuedWindow::MakeCall(Op op, int id, std::initializer_list<int> numbers, const char* text) {
    Call c;
    c.op = op;
    c.id = id;
    // At most four numbers are kept; any beyond that are dropped.
    int* fields[] = {&c.a, &c.b, &c.c, &c.d};
    size_t i = 0;
    for (int n : numbers) {
        if (i < std::size(fields)) *fields[i++] = n;
    }
    if (text) c.text = text;
    return c;
}

int CQueuedWindow::GetRowCount(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    const int i = id - kFirstId;
    if (m_dead || i < 0 || i >= kIdSpan) return 0;
    // A negative count, marking a list that is not counted, is reported as 0.
    return std::max(0, m_rowCounts[static_cast<size_t>(i)]);
}

void CQueuedWindow::SetText(int id, const char* text) { Post(MakeCall(Op::SetText, id, {}, text)); }
void CQueuedWindow::SetCheck(int id, bool checked) { Post(MakeCall(Op::SetCheck, id, {checked ? 1 : 0})); }
void CQueuedWindow::AddComboItem(int id, const char* text) { Post(MakeCall(Op::AddComboItem, id, {}, text)); }
void CQueuedWindow::InsertComboItem(int id, int pos, const char* text) {
    Post(MakeCall(Op::InsertComboItem, id, {pos}, text));
}
void CQueuedWindow::SetComboSel(int id, int index) { Post(MakeCall(Op::SetComboSel, id, {index})); }
void CQueuedWindow::SetListFullRowSelect(int id) { Post(MakeCall(Op::SetListFullRowSelect, id)); }
void CQueuedWindow::SetListColors(int id, uint32_t rgbBackground) {
    // Only the low 24 bits are kept, so the value always fits in a positive int.
    Post(MakeCall(Op::SetListColors, id, {static_cast<int>(rgbBackground & 0xFFFFFFu)}));
}
void CQueuedWindow::InsertColumn(int id, int col, const char* caption, int widthPx) {
    Post(MakeCall(Op::InsertColumn, id, {col, widthPx}, caption));
}
void CQueuedWindow::DeleteAllRows(int id) { Post(MakeCall(Op::DeleteAllRows, id)); }
int CQueuedWindow::InsertRow(int id, int row, const char* firstCell) {
    return Post(MakeCall(Op::InsertRow, id, {row}, firstCell));
}
void CQueuedWindow::SetCell(int id, int row, int col, const char* text) {
    Post(MakeCall(Op::SetCell, id, {row, col}, text));
}
void CQueuedWindow::SetDate(int id, int year, int month, int day) {
    Post(MakeCall(Op::SetDate, id, {year, month, day}));
}
void CQueuedWindow::SetProgressRange(int id, int low, int high) {
    Post(MakeCall(Op::SetProgressRange, id, {low, high}));
}
void CQueuedWindow::SetProgressPos(int id, int pos) { Post(MakeCall(Op::SetProgressPos, id, {pos})); }
void CQueuedWindow::ShowControl(int id, bool show) { Post(MakeCall(Op::ShowControl, id, {show ? 1 : 0})); }
void CQueuedWindow::SetControlRect(int id, const WinRect& r) {
    Post(MakeCall(Op::SetControlRect, id, {r.left, r.top, r.width, r.height}));
}
void CQueuedWindow::SetTitle(const char* title) { Post(MakeCall(Op::SetTitle, 0, {}, title)); }
void CQueuedWindow::SetIcon() { Post(MakeCall(Op::SetIcon, 0)); }
void CQueuedWindow::Repaint() { Post(MakeCall(Op::Repaint, 0)); }
void CQueuedWindow::ShellOpen(const char* path) { Post(MakeCall(Op::ShellOpen, 0, {}, path)); }
void CQueuedWindow::StartTimer(int timerId, int periodMs) { Post(MakeCall(Op::StartTimer, timerId, {periodMs})); }
void CQueuedWindow::EndDialog(int result) { Post(MakeCall(Op::EndDialog, 0, {result})); }
