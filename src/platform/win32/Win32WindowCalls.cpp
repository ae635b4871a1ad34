// The window's calls that wait for their answer on the window thread, and
// the queue's wake-up.
#include "platform/win32/Win32Window.h"

#include <algorithm>

#include "platform/win32/WinText.h"
#include "ui/ControlTable.h"

namespace {

// Copies a wide text as Windows-1251, at most maxChars characters and a NUL.
int CopyAsCp1251(const std::wstring& text, char* buf, int maxChars) {
    // WideToCp1251 yields one byte per character or surrogate pair, so the cut counts characters;
    // buf must hold maxChars + 1 bytes. A six-character text with maxChars 4 copies four bytes,
    // puts the NUL at buf[4] and returns 4.
    const std::string narrow = WideToCp1251(text.c_str());
    const int n = static_cast<int>(std::min(narrow.size(), static_cast<size_t>(maxChars)));
    std::copy_n(narrow.data(), n, buf);
    buf[n] = 0;
    return n;
}

}  // namespace

// The queue's wake-up

void CWin32Window::PostWake() { PostMessageW(m_hwnd, kWakeMessage, 0, 0); }

// ---------------------------------------------------------------------------
// IWindow: calls that return a value wait for the window thread

int CWin32Window::GetText(int id, char* buf, int maxChars) {
    // buf is emptied before the wait, so it holds a text even when the lambda copies nothing.
    if (!buf || maxChars < 0) return 0;
    buf[0] = 0;
    int n = 0;
    // RunSync waits for the window thread, so n and buf are written before this returns; the
    // lambda captures them by reference.
    RunSync([&] { n = CopyAsCp1251(DoGetText(id), buf, maxChars); });
    return n;
}

bool CWin32Window::GetCheck(int id) {
    bool checked = false;
    RunSync([&] {
        // Only BST_CHECKED counts; an indeterminate box reads as false, as does an id with no
        // control.
        if (HWND w = W(id)) checked = SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
    });
    return checked;
}

int CWin32Window::GetComboSel(int id) {
    // -1 answers a missing control, one that is no combo box, no chosen item, or typed text that
    // differs from the chosen item.
    int sel = -1;
    RunSync([&] {
        HWND w = W(id);
        const ControlSpec* spec = FindControl(id);
        if (!w || !spec || spec->kind != ControlKind::ComboBox) return;
        sel = static_cast<int>(SendMessageW(w, CB_GETCURSEL, 0, 0));
        // A combo without kStyleEditableCombo keeps its CB_GETCURSEL result as it is; only an
        // editable one goes on to compare texts.
        if (sel < 0 || !(spec->style & kStyleEditableCombo)) return;
        // Text typed into the field that is not the chosen item is no selection.
        const auto len = static_cast<int>(SendMessageW(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0));
        // One more character for the NUL that CB_GETLBTEXT writes; the resize drops it, so a
        // 5-character item is read into 6 and compared as 5.
        std::wstring item(static_cast<size_t>(std::max(0, len)) + 1, L'\0');
        SendMessageW(w, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<size_t>(std::max(0, len)));
        // An item chosen and then typed over leaves the field's text unlike the item, and the
        // answer becomes -1.
        if (DoGetText(id) != item) sel = -1;
    });
    return sel;
}

int CWin32Window::GetCellText(int id, int row, int col, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return 0;
    buf[0] = 0;
    int n = 0;
    RunSync([&] {
        HWND w = W(id);
        if (!w || FindControl(id)->kind != ControlKind::ListView) return;
        // A row outside 0 to count - 1 leaves buf empty and n at 0.
        if (row < 0 || row >= static_cast<int>(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0))) return;
        n = CopyAsCp1251(CellText(w, row, col), buf, maxChars);
    });
    return n;
}

int CWin32Window::GetSelectedRow(int id) {
    int row = -1;
    RunSync([&] {
        if (HWND w = W(id); w && FindControl(id)->kind == ControlKind::ListView) {
            // Searching from -1 finds the first selected row from the top; with none selected the
            // answer is -1.
            row = static_cast<int>(SendMessageW(w, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        }
    });
    return row;
}

void CWin32Window::GetDate(int id, int* year, int* month, int* day) {
    // Today's local date stands when the control is missing, is no date picker, or holds no valid
    // date, such as GDT_NONE from an unchecked picker.
    SYSTEMTIME st{};
    GetLocalTime(&st);
    RunSync([&] {
        const ControlSpec* spec = FindControl(id);
        HWND w = W(id);
        SYSTEMTIME picked{};
        if (w && spec && spec->kind == ControlKind::DatePicker &&
            SendMessageW(w, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&picked)) == GDT_VALID) {
            st = picked;
        }
    });
    // Each out-pointer may be null; only the given ones are filled.
    if (year) *year = st.wYear;
    if (month) *month = st.wMonth;
    if (day) *day = st.wDay;
}

bool CWin32Window::IsControlVisible(int id) {
    bool visible = false;
    RunSync([&] {
        // WS_VISIBLE is the control's own style bit, so a control set visible inside a hidden
        // window still counts as visible.
        if (HWND w = W(id)) visible = (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0;
    });
    return visible;
}

WinRect CWin32Window::GetControlRect(int id) {
    // A default WinRect answers an id with no control.
    WinRect r;
    RunSync([&] {
        HWND w = W(id);
        if (!w) return;
        RECT rc{};
        GetWindowRect(w, &rc);
        // The rectangle's two corners go as two POINTs from screen into client coordinates. With
        // the client origin at screen (100, 50) and the control at (110, 80)-(210, 100), the
        // result is x 10, y 30, width 100, height 20.
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&rc), 2);
        r = WinRect{rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
    });
    return r;
}

MsgBoxAnswer CWin32Window::ShowMessageBox(const char* text, MsgBoxKind kind) {
    // The answer when the box does not run: No for a yes/no question, Ok for any other kind.
    MsgBoxAnswer answer = kind == MsgBoxKind::YesNo ? MsgBoxAnswer::No : MsgBoxAnswer::Ok;
    RunSync([&] { answer = DoMessageBox(text, kind); });
    return answer;
}

bool CWin32Window::SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    if (!path || maxChars < 0) return false;
    // path is emptied first, so a false result always comes with an empty path.
    path[0] = 0;
    bool ok = false;
    RunSync([&] { ok = DoSaveFileDialog(spec, path, maxChars); });
    return ok;
}

bool CWin32Window::CopyToClipboard(const char* text) {
    bool ok = false;
    RunSync([&] { ok = DoCopyToClipboard(text); });
    return ok;
}
