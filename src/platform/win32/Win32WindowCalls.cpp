// The window's calls: the ordered queue that carries them to the window
// thread, and the calls that wait for their answer there.
#include "platform/win32/Win32Window.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

#include "platform/win32/WinText.h"
#include "ui/ControlTable.h"

namespace {

// Copies a wide text as Windows-1251, at most maxChars characters and a NUL.
int CopyAsCp1251(const std::wstring& text, char* buf, int maxChars) {
    const std::string narrow = WideToCp1251(text.c_str());
    const int n = static_cast<int>(std::min(narrow.size(), static_cast<size_t>(maxChars)));
    std::copy_n(narrow.data(), n, buf);
    buf[n] = 0;
    return n;
}

}  // namespace

// The queue

int CWin32Window::WakeupsPosted() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_wakeups;
}

void CWin32Window::PostWakeLocked() {
    m_wakePosted = true;
    ++m_wakeups;
    PostMessageW(m_hwnd, kWakeMessage, 0, 0);
}

int CWin32Window::Post(Call&& call) {
    const bool own = OnWindowThread();
    int result = 0;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_dead) return -1;
        const int i = call.id - kFirstId;
        int* rows = (i >= 0 && i < kIdSpan) ? &m_rowCounts[static_cast<size_t>(i)] : nullptr;
        if (call.op == Op::InsertRow) {
            if (!rows || *rows < 0) return -1;
            call.a = (call.a < 0 || call.a > *rows) ? *rows : call.a;
            result = call.a;
            ++*rows;
        } else if (call.op == Op::DeleteAllRows && rows && *rows > 0) {
            *rows = 0;
        }
        m_calls.push_back(std::move(call));
        if (!own && !m_wakePosted) PostWakeLocked();
    }
    if (own) Drain();
    return result;
}

template <class F>
void CWin32Window::RunSync(F&& f) {
    if (OnWindowThread()) {
        Drain();
        if (!m_dead) f();
        return;
    }
    using Fn = std::remove_reference_t<F>;
    bool done = false;
    Call call;
    call.op = Op::Sync;
    call.fn = [](void* p) { (*static_cast<Fn*>(p))(); };
    call.ctx = const_cast<void*>(static_cast<const void*>(&f));
    call.done = &done;
    std::unique_lock<std::mutex> l(m_lock);
    if (m_dead) return;
    m_calls.push_back(std::move(call));
    if (!m_wakePosted) PostWakeLocked();
    ++m_waiting;
    m_synced.wait(l, [&] { return done; });
    --m_waiting;
    if (m_waiting == 0) m_synced.notify_all();
}

void CWin32Window::Drain() {
    if (!OnWindowThread()) return;  // controls are touched on their own thread only
    // One call at a time from the shared queue, so that a drain nested inside
    // a call (a message box runs a message loop) keeps the order.
    for (;;) {
        Call call;
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_head >= m_calls.size()) {
                m_calls.clear();
                m_head = 0;
                m_wakePosted = false;
                break;
            }
            call = std::move(m_calls[m_head++]);
            // A message box or dialog runs a message loop of its own: calls
            // made meanwhile need a wake-up of their own to be carried out
            // there (the one that started this drain is used up).
            if (call.op == Op::Sync) m_wakePosted = false;
        }
        Execute(call);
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

CWin32Window::Call CWin32Window::MakeCall(Op op, int id, std::initializer_list<int> numbers, const char* text) {
    Call c;
    c.op = op;
    c.id = id;
    int* fields[] = {&c.a, &c.b, &c.c, &c.d};
    size_t i = 0;
    for (int n : numbers) {
        if (i < std::size(fields)) *fields[i++] = n;
    }
    if (text) c.text = text;
    return c;
}

// ---------------------------------------------------------------------------
// IWindow: calls that return nothing are queued

void CWin32Window::SetText(int id, const char* text) { Post(MakeCall(Op::SetText, id, {}, text)); }
void CWin32Window::SetCheck(int id, bool checked) { Post(MakeCall(Op::SetCheck, id, {checked ? 1 : 0})); }
void CWin32Window::AddComboItem(int id, const char* text) { Post(MakeCall(Op::AddComboItem, id, {}, text)); }
void CWin32Window::InsertComboItem(int id, int pos, const char* text) {
    Post(MakeCall(Op::InsertComboItem, id, {pos}, text));
}
void CWin32Window::SetComboSel(int id, int index) { Post(MakeCall(Op::SetComboSel, id, {index})); }
void CWin32Window::SetListFullRowSelect(int id) { Post(MakeCall(Op::SetListFullRowSelect, id)); }
void CWin32Window::SetListColors(int id, uint32_t rgbBackground) {
    Post(MakeCall(Op::SetListColors, id, {static_cast<int>(rgbBackground & 0xFFFFFFu)}));
}
void CWin32Window::InsertColumn(int id, int col, const char* caption, int widthPx) {
    Post(MakeCall(Op::InsertColumn, id, {col, widthPx}, caption));
}
void CWin32Window::DeleteAllRows(int id) { Post(MakeCall(Op::DeleteAllRows, id)); }
int CWin32Window::InsertRow(int id, int row, const char* firstCell) {
    return Post(MakeCall(Op::InsertRow, id, {row}, firstCell));
}
void CWin32Window::SetCell(int id, int row, int col, const char* text) {
    Post(MakeCall(Op::SetCell, id, {row, col}, text));
}
void CWin32Window::SetDate(int id, int year, int month, int day) {
    Post(MakeCall(Op::SetDate, id, {year, month, day}));
}
void CWin32Window::SetProgressRange(int id, int low, int high) {
    Post(MakeCall(Op::SetProgressRange, id, {low, high}));
}
void CWin32Window::SetProgressPos(int id, int pos) { Post(MakeCall(Op::SetProgressPos, id, {pos})); }
void CWin32Window::ShowControl(int id, bool show) { Post(MakeCall(Op::ShowControl, id, {show ? 1 : 0})); }
void CWin32Window::SetControlRect(int id, const WinRect& r) {
    Post(MakeCall(Op::SetControlRect, id, {r.left, r.top, r.width, r.height}));
}
void CWin32Window::SetTitle(const char* title) { Post(MakeCall(Op::SetTitle, 0, {}, title)); }
void CWin32Window::SetIcon() { Post(MakeCall(Op::SetIcon, 0)); }
void CWin32Window::Repaint() { Post(MakeCall(Op::Repaint, 0)); }
void CWin32Window::ShellOpen(const char* path) { Post(MakeCall(Op::ShellOpen, 0, {}, path)); }
void CWin32Window::StartTimer(int timerId, int periodMs) { Post(MakeCall(Op::StartTimer, timerId, {periodMs})); }
void CWin32Window::EndDialog(int result) { Post(MakeCall(Op::EndDialog, 0, {result})); }

// ---------------------------------------------------------------------------
// IWindow: calls that return a value wait for the window thread

int CWin32Window::GetText(int id, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return 0;
    buf[0] = 0;
    int n = 0;
    RunSync([&] { n = CopyAsCp1251(DoGetText(id), buf, maxChars); });
    return n;
}

bool CWin32Window::GetCheck(int id) {
    bool checked = false;
    RunSync([&] {
        if (HWND w = W(id)) checked = SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
    });
    return checked;
}

int CWin32Window::GetComboSel(int id) {
    int sel = -1;
    RunSync([&] {
        HWND w = W(id);
        const ControlSpec* spec = FindControl(id);
        if (!w || !spec || spec->kind != ControlKind::ComboBox) return;
        sel = static_cast<int>(SendMessageW(w, CB_GETCURSEL, 0, 0));
        if (sel < 0 || !(spec->style & kStyleEditableCombo)) return;
        // Text typed into the field that is not the chosen item is no selection.
        const auto len = static_cast<int>(SendMessageW(w, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0));
        std::wstring item(static_cast<size_t>(std::max(0, len)) + 1, L'\0');
        SendMessageW(w, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<size_t>(std::max(0, len)));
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
        if (row < 0 || row >= static_cast<int>(SendMessageW(w, LVM_GETITEMCOUNT, 0, 0))) return;
        n = CopyAsCp1251(CellText(w, row, col), buf, maxChars);
    });
    return n;
}

int CWin32Window::GetRowCount(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    const int i = id - kFirstId;
    if (m_dead || i < 0 || i >= kIdSpan) return 0;
    return std::max(0, m_rowCounts[static_cast<size_t>(i)]);
}

int CWin32Window::GetSelectedRow(int id) {
    int row = -1;
    RunSync([&] {
        if (HWND w = W(id); w && FindControl(id)->kind == ControlKind::ListView) {
            row = static_cast<int>(SendMessageW(w, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        }
    });
    return row;
}

void CWin32Window::GetDate(int id, int* year, int* month, int* day) {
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
    if (year) *year = st.wYear;
    if (month) *month = st.wMonth;
    if (day) *day = st.wDay;
}

bool CWin32Window::IsControlVisible(int id) {
    bool visible = false;
    RunSync([&] {
        if (HWND w = W(id)) visible = (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0;
    });
    return visible;
}

WinRect CWin32Window::GetControlRect(int id) {
    WinRect r;
    RunSync([&] {
        HWND w = W(id);
        if (!w) return;
        RECT rc{};
        GetWindowRect(w, &rc);
        MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&rc), 2);
        r = WinRect{rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top};
    });
    return r;
}

MsgBoxAnswer CWin32Window::ShowMessageBox(const char* text, MsgBoxKind kind) {
    MsgBoxAnswer answer = kind == MsgBoxKind::YesNo ? MsgBoxAnswer::No : MsgBoxAnswer::Ok;
    RunSync([&] { answer = DoMessageBox(text, kind); });
    return answer;
}

bool CWin32Window::SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    if (!path || maxChars < 0) return false;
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
