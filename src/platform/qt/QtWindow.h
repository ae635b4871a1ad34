// The main window on Qt 6 Widgets: the 50 controls of the control table,
// placed in dialog units of the window's font, behind the IWindow seam.
//
// Threading: the window belongs to the thread that created it (the UI
// thread); calls from other threads reach it through the ordered queue of
// CQueuedWindow, woken by a queued Qt call.
#pragma once

#include <QObject>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "platform/QueuedWindow.h"
#include "platform/WindowEvents.h"
#include "platform/qt/Widgets.h"
#include "platform/qt/WindowState.h"

class QEventLoop;
class QThread;
class QTimer;
class QWidget;
class CListModel;
class CMainWidget;

class CQtWindow final : public CQueuedWindow {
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
    // Brings what the window shows of the connection up to date: the live
    // list greyed while nobody is logged in, the heard line marked, the login
    // button usable only while connected. Runs after every batch of calls and
    // every timer tick (UI thread).
    void UpdateLiveState();
    // The window's remembered state (UI thread).
    CWindowState& State() { return m_state; }

    // --- IWindow: the calls that wait for the UI thread (the others are queued) ---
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

private:
    friend class CMainWidget;

    // --- CQueuedWindow ---
    bool OnOwnThread() const override;
    void PostWake() override;
    void Execute(Call& call) override;
    void AfterBatch() override;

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
};
