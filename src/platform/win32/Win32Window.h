// The main window on the Win32 API: the 50 controls of the control table as
// common controls, placed in dialog units of the window's font, behind the
// IWindow seam. Texts cross the seam as Windows-1251 and are wide inside.
//
// Threading: the window belongs to the thread that created it (the window
// thread); calls from other threads reach it through the ordered queue of
// CQueuedWindow, woken by a private posted message.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <array>
#include <string>
#include <vector>

#include "platform/QueuedWindow.h"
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

class CWin32Window final : public CQueuedWindow {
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
    // A list cell's whole text.
    static std::wstring CellText(HWND list, int row, int col);
    // The window's own message handling, for its window procedure (hwnd:
    // the window, known before its creation returns).
    LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

    // --- IWindow: the calls that wait for the window thread (the others are queued) ---
    int GetText(int id, char* buf, int maxChars) override;
    bool GetCheck(int id) override;
    int GetComboSel(int id) override;
    int GetCellText(int id, int row, int col, char* buf, int maxChars) override;
    int GetSelectedRow(int id) override;
    void GetDate(int id, int* year, int* month, int* day) override;
    bool IsControlVisible(int id) override;
    WinRect GetControlRect(int id) override;
    MsgBoxAnswer ShowMessageBox(const char* text, MsgBoxKind kind) override;
    bool SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) override;
    bool CopyToClipboard(const char* text) override;

    // The private message that wakes the window thread for the queue.
    static constexpr UINT kWakeMessage = WM_APP + 1;

private:
    // --- CQueuedWindow ---
    bool OnOwnThread() const override { return GetCurrentThreadId() == m_threadId; }
    void PostWake() override;
    void Execute(Call& call) override;
    void AfterBatch() override;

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

};
