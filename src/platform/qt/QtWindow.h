// The main window on Qt 6 Widgets: the 50 controls of the control table,
// placed in dialog units of the window's font, behind the IWindow seam.
//
// Threading. The window belongs to the thread that created it (the UI
// thread). Every call goes through one ordered queue:
// - a call that returns nothing is appended and, off the UI thread, returns at
//   once; the first call of a batch posts one wake-up and the UI thread then
//   carries out everything pending in one go;
// - a call that returns a value, a message box or a dialog is appended too
//   and waits until the UI thread has carried it out, so it sees the effect
//   of every call made before it;
// - on the UI thread the pending calls are carried out first, then the call.
// Row insertions answer their row index at once: the window keeps each
// list's row count as the queue will leave it.
// After Shutdown every call is dropped and waiting callers get the defaults.
#pragma once

#include <QObject>

#include <array>
#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/WindowEvents.h"
#include "platform/qt/Widgets.h"
#include "platform/qt/WindowState.h"

class QEventLoop;
class QThread;
class QTimer;
class QWidget;
class CListModel;
class CMainWidget;

class CQtWindow final : public IWindow {
public:
    // Builds the window, hidden, at the template's size. Call on the UI thread
    // after the QApplication exists.
    CQtWindow();
    // Shuts down first; waits until no other thread is inside a waiting call.
    ~CQtWindow() override;
    CQtWindow(const CQtWindow&) = delete;
    CQtWindow& operator=(const CQtWindow&) = delete;

    // Where events go (nullptr: nowhere). Setting a receiver sends it the
    // first size notice with the window's start size, as window creation does.
    void SetEvents(IWindowEvents* events);
    // Keeps the window's size and place and the dialogs' last folders in a
    // file of the work directory, read now and written when they change.
    // Without it they are remembered for this run only.
    void UseStateFile();
    // Shows the window, at its remembered size and place when there is one.
    void ShowWindow();
    // Shows the window and runs until EndDialog; returns EndDialog's result
    // (or -1 when the application quit without it).
    int RunModal();
    // Destroys the widgets and drops every later call. UI thread only.
    void Shutdown();

    // Inspection for tests and screenshots (UI thread).
    QWidget* Form() const;
    QWidget* Control(int id) const;
    CListModel* ListModel(int id) const;
    const DialogUnits& Units() const { return m_units; }
    // The control's place in the template, in pixels.
    QRect TemplateRect(int id) const;
    // Wake-ups posted to the UI thread so far.
    int WakeupsPosted() const;
    // Carries out every pending call now (UI thread).
    void Drain();
    // Brings what the window shows of the connection up to date: the live
    // list greyed while nobody is logged in, the heard line marked, the login
    // button usable only while connected. Runs after every batch of calls and
    // every timer tick (UI thread).
    void UpdateLiveState();
    // The window's remembered state (UI thread).
    CWindowState& State() { return m_state; }

    // --- IWindow ---
    void SetText(int id, const char* text) override;
    int GetText(int id, char* buf, int maxChars) override;
    void SetCheck(int id, bool checked) override;
    bool GetCheck(int id) override;
    void AddComboItem(int id, const char* text) override;
    void InsertComboItem(int id, int pos, const char* text) override;
    void SetComboSel(int id, int index) override;
    int GetComboSel(int id) override;
    void SetListFullRowSelect(int id) override;
    void SetListColors(int id, uint32_t rgbBackground) override;
    void InsertColumn(int id, int col, const char* caption, int widthPx) override;
    void DeleteAllRows(int id) override;
    int InsertRow(int id, int row, const char* firstCell) override;
    void SetCell(int id, int row, int col, const char* text) override;
    int GetCellText(int id, int row, int col, char* buf, int maxChars) override;
    int GetRowCount(int id) override;
    int GetSelectedRow(int id) override;
    void GetDate(int id, int* year, int* month, int* day) override;
    void SetDate(int id, int year, int month, int day) override;
    void SetProgressRange(int id, int low, int high) override;
    void SetProgressPos(int id, int pos) override;
    void ShowControl(int id, bool show) override;
    bool IsControlVisible(int id) override;
    WinRect GetControlRect(int id) override;
    void SetControlRect(int id, const WinRect& r) override;
    void SetTitle(const char* title) override;
    void SetIcon() override;
    void Repaint() override;
    MsgBoxAnswer ShowMessageBox(const char* text, MsgBoxKind kind) override;
    bool SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) override;
    bool CopyToClipboard(const char* text) override;
    void ShellOpen(const char* path) override;
    void StartTimer(int timerId, int periodMs) override;
    void EndDialog(int result) override;

private:
    friend class CMainWidget;

    static constexpr int kFirstId = 1000;
    static constexpr int kIdSpan = 52;  // identifiers 1000..1051

    enum class Op : uint8_t {
        SetText, SetCheck, AddComboItem, InsertComboItem, SetComboSel, SetListFullRowSelect,
        SetListColors, InsertColumn, DeleteAllRows, InsertRow, SetCell, SetDate, SetProgressRange,
        SetProgressPos, ShowControl, SetControlRect, SetTitle, SetIcon, Repaint, CopyToClipboard,
        ShellOpen, StartTimer, EndDialog, Sync,
    };

    // One window call waiting for the UI thread. Small and flat: a refresh of
    // many cells is a run of these in one vector.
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

    bool OnUiThread() const;
    // Appends a call that returns nothing; returns InsertRow's row (else 0).
    int Post(Call&& call);
    // Runs f on the UI thread after every call made before; waits for it.
    template <class F> void RunSync(F&& f);
    void PostWakeLocked();  // m_lock held
    void Execute(Call& call);

    void BuildControls();
    QWidget* MakeControl(int index);
    void SaveState();
    // Keeps the list's last column filling the width the list is given.
    void FitLastColumn(int id);
    void OnSectionResized(int id, int section, int newSize);
    // The live list's rows are rebuilt from scratch on every change; its
    // selection follows the line (the first column) through a rebuild.
    void KeepSelectionBeforeReset(int id);
    void RestoreSelectionAt(int id, int row);
    void AfterBatch();
    QWidget* W(int id) const;
    void RouteClose(bool* accept);
    IWindowEvents* Events() const { return m_events; }

    // The calls, carried out on the UI thread.
    void DoSetText(int id, const QString& text);
    QString DoGetText(int id) const;
    void DoInsertColumn(int id, int col, const char* caption, int widthPx);
    void DoSetListColors(int id, uint32_t rgb);
    MsgBoxAnswer DoMessageBox(const char* text, MsgBoxKind kind);
    bool DoSaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars);
    void DoStartTimer(int timerId, int periodMs);
    void DoEndDialog(int result);

    QThread* m_uiThread = nullptr;
    QObject m_waker;  // target of the wake-ups; lives as long as this object
    CMainWidget* m_form = nullptr;
    DialogUnits m_units;
    std::array<QWidget*, kIdSpan> m_controls{};
    std::array<CListModel*, kIdSpan> m_models{};
    std::map<int, QTimer*> m_timers;
    IWindowEvents* m_events = nullptr;
    QEventLoop* m_loop = nullptr;
    bool m_ended = false;
    int m_endResult = -1;
    bool m_inCloseEvent = false;
    CWindowState m_state;
    bool m_useStateFile = false;
    // Column widths as set (or dragged by the user), per list.
    std::array<std::vector<int>, kIdSpan> m_columnWidths{};
    bool m_fitting = false;
    // The live list's line to select again when it comes back in a rebuild.
    std::string m_keptKey;
    bool m_keyPending = false;
    int m_keptScroll = -1;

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
