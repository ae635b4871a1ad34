// The ordered call queue every real window shares: a window belongs to the
// thread that made it, and calls from any other thread reach it through here.
// - A call that returns nothing is appended and, off the window thread,
//   returns at once; the first call of a batch asks the toolkit for one
//   wake-up and the window thread then carries out everything pending in
//   one go (Drain).
// - A call that returns a value, a message box or a dialog is appended too
//   (RunSync) and waits until the window thread has carried it out, so it
//   sees the effect of every call made before it.
// - On the window thread the pending calls are carried out first, then the call.
// Row insertions answer their row index at once: the queue keeps each list's
// row count as it will leave it.
// After DropCalls every call is dropped and waiting callers get the defaults.
//
// A toolkit's window derives from this and supplies its thread test, its
// wake-up, the work of each call and what follows a batch.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Window.h"

class CQueuedWindow : public IWindow {
public:
    // Carries out every pending call now (window thread; elsewhere nothing).
    void Drain();
    // Wake-ups asked for so far.
    int WakeupsPosted() const;

    // --- IWindow: the calls that return nothing are queued ---
    void SetText(int id, const char* text) override;
    void SetCheck(int id, bool checked) override;
    void AddComboItem(int id, const char* text) override;
    void InsertComboItem(int id, int pos, const char* text) override;
    void SetComboSel(int id, int index) override;
    void SetListFullRowSelect(int id) override;
    void SetListColors(int id, uint32_t rgbBackground) override;
    void InsertColumn(int id, int col, const char* caption, int widthPx) override;
    void DeleteAllRows(int id) override;
    int InsertRow(int id, int row, const char* firstCell) override;
    void SetCell(int id, int row, int col, const char* text) override;
    int GetRowCount(int id) override;
    void SetDate(int id, int year, int month, int day) override;
    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    void ShowControl(int id, bool show) override;
    void SetControlRect(int id, const WinRect& r) override;
    void SetTitle(const char* title) override;
    void SetIcon() override;
    void Repaint() override;
    void ShellOpen(const char* path) override;
    void StartTimer(int timerId, int periodMs) override;
    void EndDialog(int result) override;

protected:
    static constexpr int kFirstId = 1000;
    static constexpr int kIdSpan = 52;  // identifiers 1000..1051

    enum class Op : uint8_t {
        SetText, SetCheck, AddComboItem, InsertComboItem, SetComboSel, SetListFullRowSelect,
        SetListColors, InsertColumn, DeleteAllRows, InsertRow, SetCell, SetDate, SetProgressRange,
        SetProgressPos, ShowControl, SetControlRect, SetTitle, SetIcon, Repaint, CopyToClipboard,
        ShellOpen, StartTimer, EndDialog, Sync,
    };

    // One window call waiting for the window thread. Small and flat: a
    // refresh of many cells is a run of these in one vector.
    struct Call {
        Op op = Op::Sync;
        int id = 0;
        int a = 0, b = 0, c = 0, d = 0;
        std::string text;
        void (*fn)(void*) = nullptr;  // Sync: runs the caller's work
        void* ctx = nullptr;
        bool* done = nullptr;         // Sync: set (under m_lock) when carried out or dropped
    };
    // A queued call: its numbers fill a, b, c, d in order; a null text stays empty.
    static Call MakeCall(Op op, int id, std::initializer_list<int> numbers = {}, const char* text = nullptr);

    CQueuedWindow() { m_rowCounts.fill(-1); }

    // What the toolkit's window supplies.
    virtual bool OnOwnThread() const = 0;
    // Asks the window thread to call Drain (m_lock held; must not block).
    virtual void PostWake() = 0;
    virtual void Execute(Call& call) = 0;
    virtual void AfterBatch() = 0;

    // Appends a call that returns nothing; returns InsertRow's row (else 0),
    // -1 once the window is gone.
    int Post(Call&& call);
    // Runs f on the window thread after every call made before; waits for it.
    template <class F> void RunSync(F&& f);
    // Drops every pending and later call and releases the waiting callers
    // (window thread, as the window goes).
    void DropCalls();
    // Drops every later call and waits until no other thread is inside a
    // waiting call: the first thing a window's destructor does after its
    // own shutdown, while the toolkit's part still stands.
    void EndCalls();
    // A list's row count starts at 0 (other controls have none).
    void MarkList(int id) { m_rowCounts[static_cast<size_t>(id - kFirstId)] = 0; }
    bool Dead() const { return m_dead; }

private:
    void RunSyncErased(void (*fn)(void*), void* ctx);
    void PostWakeLocked();  // m_lock held

    mutable std::mutex m_lock;  // the queue, the row counts, the dead flag
    std::condition_variable m_synced;
    std::vector<Call> m_calls;
    size_t m_head = 0;
    bool m_wakePosted = false;
    int m_wakeups = 0;
    int m_waiting = 0;  // threads inside RunSync
    std::array<int, kIdSpan> m_rowCounts{};  // per list, as the queue leaves it; -1 for other controls
    std::atomic<bool> m_dead{false};
};

template <class F>
void CQueuedWindow::RunSync(F&& f) {
    using Fn = std::remove_reference_t<F>;
    RunSyncErased([](void* p) { (*static_cast<Fn*>(p))(); }, const_cast<void*>(static_cast<const void*>(&f)));
}
