// The window side of the platform seam: everything the window logic and the
// layers below it need of a desktop window, addressed by control identifier.
//
// Every text crossing this interface is 8-bit Windows-1251, NUL-terminated.
// Implementations convert at their own edge (the Qt one to Unicode).
//
// Threading: calls may come from any thread. Calls that return nothing may be
// carried out later on the window's own thread, in the order they were made;
// calls that return a value, message boxes and dialogs complete before they
// return. After the window is gone, implementations drop calls silently.
#pragma once

#include <cstdint>

struct WinRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

enum class MsgBoxKind { Ok, YesNo };
enum class MsgBoxAnswer { Ok, Yes, No };

// A Save file dialog as the program asks for it: a filter in the classic
// "Description (*.ext)|*.ext||" form, a default extension (appended when the
// chosen name has none), an initial file name and whether to ask before an
// existing file is replaced.
struct SaveDialogSpec {
    const char* filter = "";
    const char* defaultExt = "";
    const char* initialName = "";
    bool confirmOverwrite = false;
};

class IWindow {
public:
    virtual ~IWindow() = default;

    // Static texts, edits, buttons, check boxes, group boxes, the address field.
    virtual void SetText(int id, const char* text) = 0;
    // Copies at most maxChars characters and a NUL into buf (which holds
    // maxChars + 1 bytes); returns the number of characters copied.
    virtual int GetText(int id, char* buf, int maxChars) = 0;

    virtual void SetCheck(int id, bool checked) = 0;
    virtual bool GetCheck(int id) = 0;

    // Combo boxes. GetComboSel gives -1 when nothing is selected.
    virtual void AddComboItem(int id, const char* text) = 0;
    virtual void InsertComboItem(int id, int pos, const char* text) = 0;
    virtual void SetComboSel(int id, int index) = 0;
    virtual int GetComboSel(int id) = 0;

    // List views in report mode.
    virtual void SetListFullRowSelect(int id) = 0;
    virtual void SetListColors(int id, uint32_t rgbBackground) = 0;  // 0xRRGGBB, text and window background
    virtual void InsertColumn(int id, int col, const char* caption, int widthPx) = 0;
    virtual void DeleteAllRows(int id) = 0;
    // Inserts a row at `row` (clamped to the row count) with the first cell's
    // text; returns the row index it got.
    virtual int InsertRow(int id, int row, const char* firstCell) = 0;
    virtual void SetCell(int id, int row, int col, const char* text) = 0;
    virtual int GetCellText(int id, int row, int col, char* buf, int maxChars) = 0;
    virtual int GetRowCount(int id) = 0;
    virtual int GetSelectedRow(int id) = 0;  // -1 when none

    // Date pickers: the local calendar date shown (month 1..12, day 1..31).
    virtual void GetDate(int id, int* year, int* month, int* day) = 0;
    virtual void SetDate(int id, int year, int month, int day) = 0;

    // Progress bar.
    virtual void SetProgressRange(int id, int low, int high) = 0;
    virtual void SetProgressPos(int id, int pos) = 0;

    virtual void ShowControl(int id, bool show) = 0;
    virtual bool IsControlVisible(int id) = 0;
    // Rectangles in the window's client coordinates, in pixels.
    virtual WinRect GetControlRect(int id) = 0;
    virtual void SetControlRect(int id, const WinRect& r) = 0;

    virtual void SetTitle(const char* title) = 0;
    virtual void SetIcon() = 0;
    virtual void Repaint() = 0;

    // Modal message box owned by the window, with the application's name as caption.
    virtual MsgBoxAnswer ShowMessageBox(const char* text, MsgBoxKind kind) = 0;
    // Returns false when the user cancels; else the chosen full path in path,
    // as a native 8-bit path (what Platform.h's file functions take), not a text.
    virtual bool SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) = 0;
    // Puts text on the clipboard as plain text; false when the clipboard cannot be had.
    virtual bool CopyToClipboard(const char* text) = 0;
    // The shell's "open" of a file with the desktop's default program.
    virtual void ShellOpen(const char* path) = 0;  // path: native 8-bit

    // The repeating timer and the end of the modal run.
    virtual void StartTimer(int timerId, int periodMs) = 0;
    virtual void EndDialog(int result) = 0;
};
