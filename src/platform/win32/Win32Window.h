// The main window on the Win32 API: the 50 controls of the control table as
// common controls, placed in dialog units of the window's font, behind the
// IWindow seam. Texts cross the seam as Windows-1251 and are wide inside.
//
// Threading. The window belongs to the thread that created it (the window
// thread). Every call goes through one ordered queue:
// - a call that returns nothing is appended and, off the window thread,
//   returns at once; the first call of a batch posts one private message and
//   the window thread then carries out everything pending in one go;
// - a call that returns a value, a message box or a dialog is appended too
//   and waits until the window thread has carried it out, so it sees the
//   effect of every call made before it;
// - on the window thread the pending calls are carried out first, then the call.
// Row insertions answer their row index at once: the window keeps each
// list's row count as the queue will leave it.
// After Shutdown every call is dropped and waiting callers get the defaults.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Window.h"
#include "platform/WindowEvents.h"
#include "platform/win32/Win32WindowState.h"

// Dialog units of a font, as the system's dialogs count them: a horizontal
// unit is a quarter of the average width of the Latin letters, a vertical
// unit an eighth of the character height.
struct Win32DialogUnits {
    int baseX = 6;
    int baseY = 13;

    static Win32DialogUnits Of(HFONT font);
    int X(int du) const { return MulDiv(du, baseX, 4); }
    int Y(int du) const { return MulDiv(du, baseY, 8); }
};

class CWin32Window final : public IWindow {
public:
    // Builds the window, hidden, at the template's size. Call on the thread
    // that is to run the window.
    CWin32Window();
    // Shuts down first (on the window thread); waits until no other thread is
    // inside a waiting call.
    ~CWin32Window() override;
    CWin32Window(const CWin32Window&) = delete;
    CWin32Window& operator=(const CWin32Window&) = delete;

    // Where events go (nullptr: nowhere). Setting a receiver sends it the
    // first size notice with the window's start size, as window creation does.
    void SetEvents(IWindowEvents* events);
    // Remembers the window's place and the Save dialogs' folders in the
    // state file of the work directory, and reads what it holds now.
    void UseStateFile();
    // Shows the window where it was last closed (kept on a screen and no
    // smaller than its least size), else where the system puts it.
    void ShowPlaced();
    // Shows the window and runs its messages until EndDialog; returns
    // EndDialog's result, or -1 when the thread was told to quit without it.
    int RunModal();
    // Destroys the window and drops every later call. Window thread only.
    void Shutdown();

    // Inspection for tests and screenshots (window thread).
    HWND Hwnd() const { return m_hwnd; }
    HWND Control(int id) const;
    HFONT Font() const { return m_font; }
    // The font of the two time fields: the window's, narrowed where "00:00"
    // would not fit their width.
    HFONT TimeFont() const { return m_timeFont ? m_timeFont : m_font; }
    HWND ToolTips() const { return m_tips; }
    const Win32DialogUnits& Units() const { return m_units; }
    // The control's place in the template, in pixels (a combo box: with its
    // dropped list).
    RECT TemplateRect(int id) const;
    int WakeupsPosted() const;
    // A list cell's whole text.
    static std::wstring CellText(HWND list, int row, int col);
    // Carries out every pending call now (window thread).
    void Drain();
    // The window's own message handling, for its window procedure (hwnd:
    // the window, known before its creation returns).
    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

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

    // The private message that wakes the window thread for the queue.
    static constexpr UINT kWakeMessage = WM_APP + 1;

private:
    static constexpr int kFirstId = 1000;
    static constexpr int kIdSpan = 52;  // identifiers 1000..1051

    enum class Op : uint8_t {
        SetText, SetCheck, AddComboItem, InsertComboItem, SetComboSel, SetListFullRowSelect,
        SetListColors, InsertColumn, DeleteAllRows, InsertRow, SetCell, SetDate, SetProgressRange,
        SetProgressPos, ShowControl, SetControlRect, SetTitle, SetIcon, Repaint, ShellOpen, StartTimer,
        EndDialog, Sync,
    };

    // One window call waiting for the window thread.
    struct Call {
        Op op = Op::Sync;
        int id = 0;
        int a = 0, b = 0, c = 0, d = 0;
        std::string text;
        void (*fn)(void*) = nullptr;  // Sync: runs the caller's work
        void* ctx = nullptr;
        bool* done = nullptr;         // Sync: set (under m_lock) when carried out or dropped
    };
    static Call MakeCall(Op op, int id, std::initializer_list<int> numbers = {}, const char* text = nullptr);

    bool OnWindowThread() const { return GetCurrentThreadId() == m_threadId; }
    int Post(Call&& call);
    template <class F> void RunSync(F&& f);
    void PostWakeLocked();  // m_lock held
    void Execute(Call& call);

    void BuildControls();
    void AddToolTips();
    void FitTimeFields();
    void SaveState();
    // The last column of a list takes the width the others leave, never
    // less than the width it was given.
    void FitLastColumn(int id);
    static LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    HWND MakeControl(int index);
    HWND W(int id) const;
    void AfterBatch();

    // Events from the controls and the keyboard.
    void OnCommand(int id, int code, HWND from);
    LRESULT OnNotify(const NMHDR& hdr);
    void OnDialogKey(int command);
    void OpenListMenu(int listId, POINT screen);
    LRESULT OnListCustomDraw(NMLVCUSTOMDRAW& draw);

    // The calls, carried out on the window thread.
    void DoSetText(int id, const char* text);
    std::wstring DoGetText(int id) const;
    void DoInsertColumn(int id, int col, const char* caption, int widthPx);
    void DoInsertRow(int id, int row, const char* text);
    void DoDeleteAllRows(int id);
    void DoSetControlRect(int id, int x, int y, int w, int h);
    MsgBoxAnswer DoMessageBox(const char* text, MsgBoxKind kind);
    bool DoSaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars);
    bool DoCopyToClipboard(const char* text);
    void DoEndDialog(int result);

    DWORD m_threadId = 0;
    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    HICON m_icon = nullptr;
    HFONT m_timeFont = nullptr;
    HWND m_tips = nullptr;
    CWin32WindowState m_state;
    bool m_useStateFile = false;
    // Per list, the width its last column was given (or the user dragged it to).
    std::array<int, kIdSpan> m_lastColumnWidth{};
    bool m_fitting = false;
    Win32DialogUnits m_units;
    SIZE m_minTrack{};  // the window's outer size at creation: it gets no smaller
    std::array<HWND, kIdSpan> m_controls{};
    // Per combo box, what its template height has beyond the closed box: the dropped list.
    std::array<int, kIdSpan> m_comboDrop{};
    std::vector<int> m_timers;
    IWindowEvents* m_events = nullptr;
    bool m_ended = false;
    int m_endResult = -1;
    bool m_running = false;
    int m_settingText = 0;  // > 0 while the program itself changes a text: no change notices
    // The live list's selected line, kept through a rebuild of its rows.
    std::wstring m_keptKey;
    bool m_keyPending = false;
    std::wstring m_markedKey;  // the line being heard, drawn marked

    mutable std::mutex m_lock;  // the queue, the row counts, the dead flag
    std::condition_variable m_synced;
    std::vector<Call> m_calls;
    size_t m_head = 0;
    bool m_wakePosted = false;
    int m_wakeups = 0;
    int m_waiting = 0;
    std::array<int, kIdSpan> m_rowCounts{};  // per list, as the queue leaves it; -1 for other controls
    std::atomic<bool> m_dead{false};
};
