// A window without a screen: it keeps the state of every control, records
// every call, and answers message boxes and dialogs from a script. Tests use
// it to drive and observe the window logic; the command-line front end uses
// it as its window.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Window.h"

class CHeadlessWindow : public IWindow {
public:
    struct Control {
        std::string text;
        bool checked = false;
        bool visible = true;
        std::vector<std::string> comboItems;
        int comboSel = -1;
        std::vector<std::pair<std::string, int>> columns;  // caption, width
        std::vector<std::vector<std::string>> rows;
        int selectedRow = -1;
        int year = 2000, month = 1, day = 1;
        int progressLow = 0, progressHigh = 100, progressPos = 0;
        WinRect rect;
        uint32_t background = 0xFFFFFF;
        bool fullRowSelect = false;
    };

    struct MessageRecord {
        std::string text;
        MsgBoxKind kind;
    };

    CHeadlessWindow();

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

    // --- scripting and inspection (thread-safe) ---
    // Answers for the next Yes/No boxes, in order; when none is queued, Yes/No boxes get `defaultYesNo`.
    void QueueYesNo(MsgBoxAnswer answer);
    MsgBoxAnswer defaultYesNo = MsgBoxAnswer::Yes;
    // Paths for the next Save dialogs, in order; an empty string cancels. When none is queued the dialog is cancelled.
    void QueueSavePath(const std::string& path);
    // Called (outside the window's lock) on every message box, e.g. to observe the thread it came from.
    std::function<void(const std::string&)> onMessageBox;
    bool clipboardAvailable = true;

    Control Get(int id);  // a copy of a control's state
    std::vector<MessageRecord> Messages();
    std::vector<SaveDialogSpec> SaveDialogs();
    std::vector<std::string> ShellOpened();
    std::string Clipboard();
    std::string Title();
    int EndResult();  // -1 while the modal run has not been ended
    int TimerPeriod(int timerId);  // 0 when never started
    void ClearLog();  // forgets messages, dialogs, shell opens
    // Puts a control in the given state directly (the user's typing or picking).
    void SelectRow(int id, int row);

private:
    Control& C(int id);  // requires lock held

    std::mutex m_lock;
    std::map<int, Control> m_controls;
    std::vector<MessageRecord> m_messages;
    std::vector<SaveDialogSpec> m_saveDialogs;
    std::vector<std::string> m_shellOpened;
    std::deque<MsgBoxAnswer> m_yesNo;
    std::deque<std::string> m_savePaths;
    std::map<int, int> m_timers;
    std::string m_clipboard;
    std::string m_title;
    int m_endResult = -1;
};
