// Building the window, its messages, and the work each call does on the
// window thread. The queue that carries the calls there is in Win32WindowCalls.cpp.
#include "platform/win32/Win32Window.h"

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/win32/WinText.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

const wchar_t kClassName[] = L"OrvexMainWindow";
const wchar_t kAppName[] = L"Orvex";

// The listen button's caption while nobody listens; the template's own
// caption is a placeholder never to be seen.
const wchar_t kListenCaption[] = L"Прослушать в реальном времени";

// The live list's text while no access rules are held: greyed, it is not current.
constexpr COLORREF kStaleText = RGB(128, 128, 128);
// Background of the line being heard.
constexpr COLORREF kMarkedBackground = RGB(255, 236, 160);

// What the buttons and labels that show only a symbol do, shown when the
// mouse rests on them.
struct ToolTip {
    int id;
    const wchar_t* text;
};
constexpr ToolTip kToolTips[] = {
    {IDC_FILTER_HELP, L"Как задать фильтр номера"},
    {IDC_ORDER, L"Порядок строк истории: \">\" \u2014 в порядке получения, \"<\" \u2014 с последнего вызова"},
    {IDC_EXPORT_WAV, L"Экспорт записей отфильтрованных вызовов в файлы .wav"},
    {IDC_EXPORT_CSV, L"Экспорт списка отфильтрованных вызовов в файл .csv"},
    {IDC_ARROW_LABEL, L"Выберите период и нажмите \u00abЗагрузить список\u00bb"},
    {IDC_TIME_DASH, L"Время суток: с \u2026 по \u2026 (ЧЧ:ММ)"},
};

bool HasToolTip(int id) {
    return std::any_of(std::begin(kToolTips), std::end(kToolTips), [id](const ToolTip& t) { return t.id == id; });
}

// The widest text a time field holds: four of the widest digit and the colon.
int WidestTimeText(HDC dc) {
    int digit = 0;
    for (wchar_t c = L'0'; c <= L'9'; ++c) {
        SIZE size{};
        if (GetTextExtentPoint32W(dc, &c, 1, &size)) digit = std::max(digit, static_cast<int>(size.cx));
    }
    SIZE colon{};
    GetTextExtentPoint32W(dc, L":", 1, &colon);
    return 4 * digit + colon.cx;
}

// Commands of the lists' menus.
enum MenuCommand : UINT { kMenuListen = 1, kMenuListenFromStart, kMenuSaveAs, kMenuCopy, kMenuSound };

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CWin32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self || msg == WM_NCCREATE) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->Handle(hwnd, msg, wp, lp);
}

bool RegisterWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = WindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

// The window's font: "MS Sans Serif" 8 points (the system substitutes its
// nearest face where that one is missing).
HFONT CreateDialogFont() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(8, dpi, 72);
    lf.lfWeight = FW_NORMAL;
    // Cyrillic whatever the system's language: the face with Cyrillic letters.
    lf.lfCharSet = RUSSIAN_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    wcscpy(lf.lfFaceName, L"MS Sans Serif");
    return CreateFontIndirectW(&lf);
}

// The address field takes digits and dots only (and the editing keys).
LRESULT CALLBACK AddressEditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (msg == WM_CHAR && wp >= L' ' && wp != L'.' && (wp < L'0' || wp > L'9')) {
        MessageBeep(MB_OK);
        return 0;
    }
    return DefSubclassProc(hwnd, msg, wp, lp);
}

bool IsDigits(const std::string& field) {
    return std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a dotted text into its fields; false when it has more than four.
bool Ipv4Fields(const std::string& text, std::vector<std::string>& fields) {
    fields.assign(1, std::string());
    for (char c : text) {
        if (c == '.') {
            if (fields.size() == 4) return false;
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return true;
}

// True when text is a complete dotted IPv4 address.
bool IsIpv4(const std::string& text) {
    std::vector<std::string> fields;
    if (!Ipv4Fields(text, fields) || fields.size() != 4) return false;
    return std::all_of(fields.begin(), fields.end(), [](const std::string& f) {
        return !f.empty() && f.size() <= 3 && IsDigits(f) && std::stoi(f) <= 255;
    });
}

// The address as an address field reports it: four decimal fields, an empty
// field counting as 0. Text that is no address at all gives "".
std::string NormalizeIpv4(const std::string& text) {
    std::vector<std::string> fields;
    if (!Ipv4Fields(text, fields)) return {};
    int values[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.empty()) continue;
        if (f.size() > 3 || !IsDigits(f)) return {};
        values[i] = std::stoi(f);
        if (values[i] > 255) return {};
    }
    char out[20];
    std::snprintf(out, sizeof out, "%d.%d.%d.%d", values[0], values[1], values[2], values[3]);
    return out;
}

std::wstring WindowText(HWND w) {
    const int n = GetWindowTextLengthW(w);
    std::wstring text(static_cast<size_t>(std::max(0, n)) + 1, L'\0');
    const int got = GetWindowTextW(w, text.data(), n + 1);
    text.resize(static_cast<size_t>(std::max(0, got)));
    return text;
}

std::wstring ListCell(HWND list, int row, int col) {
    std::wstring text(260, L'\0');
    for (;;) {
        LVITEMW item{};
        item.iSubItem = col;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        const auto n = static_cast<size_t>(SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                                        reinterpret_cast<LPARAM>(&item)));
        // A text that filled the buffer may have been cut: ask again with more room.
        if (n + 1 < text.size() || text.size() >= 65536) {
            text.resize(std::min(n, text.size()));
            return text;
        }
        text.assign(text.size() * 4, L'\0');
    }
}

int ListSelection(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void SelectListRow(HWND list, int row) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

// ---------------------------------------------------------------------------
// Dialog units

Win32DialogUnits Win32DialogUnits::Of(HFONT font) {
    Win32DialogUnits u;
    HDC dc = GetDC(nullptr);
    if (!dc) return u;
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    SIZE size{};
    static const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (GetTextMetricsW(dc, &tm) && GetTextExtentPoint32W(dc, kLetters, 52, &size)) {
        // The average over the 52 letters, rounded to the nearest pixel.
        u.baseX = (size.cx / 26 + 1) / 2;
        u.baseY = tm.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return u;
}

// ---------------------------------------------------------------------------
// Building the window and its life

CWin32Window::CWin32Window() : m_threadId(GetCurrentThreadId()) {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_DATE_CLASSES | ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&icc);
    RegisterWindowClass();
    m_font = CreateDialogFont();
    m_units = Win32DialogUnits::Of(m_font);

    // Painted as a dialog is: the background first, under the controls too,
    // since a group box only draws its frame and labels lie beneath it.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
    RECT r{0, 0, m_units.X(kDialogWidthDu), m_units.Y(kDialogHeightDu)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    m_minTrack = SIZE{r.right - r.left, r.bottom - r.top};
    m_hwnd = CreateWindowExW(exStyle, kClassName, kAppName, style, CW_USEDEFAULT, CW_USEDEFAULT, m_minTrack.cx,
                             m_minTrack.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_hwnd) {
        DropCalls();  // no window: every call is dropped
        return;
    }
    // The frame the system really gives the window may differ from what it
    // foretold (under Wine without a window manager it does): the client
    // area is what must have the template's size. A frame change makes it
    // measure its frame anew; a second pass corrects by what it measured.
    SetWindowPos(m_hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    const int wantWidth = m_units.X(kDialogWidthDu);
    const int wantHeight = m_units.Y(kDialogHeightDu);
    for (int pass = 0; pass < 2; ++pass) {
        RECT outer{}, client{};
        GetWindowRect(m_hwnd, &outer);
        GetClientRect(m_hwnd, &client);
        if (client.right == wantWidth && client.bottom == wantHeight) break;
        m_minTrack = SIZE{outer.right - outer.left + wantWidth - client.right,
                          outer.bottom - outer.top + wantHeight - client.bottom};
        SetWindowPos(m_hwnd, nullptr, 0, 0, m_minTrack.cx, m_minTrack.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    BuildControls();
}

CWin32Window::~CWin32Window() {
    if (OnOwnThread()) Shutdown();
    EndCalls();
}

void CWin32Window::BuildControls() {
    // Children are stacked in the order they are made, the first on top, and
    // the tab key follows the same order: the table's.
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& spec = kControlTable[i];
        HWND w = MakeControl(i);
        if (!w) continue;
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        m_controls[static_cast<size_t>(spec.id - kFirstId)] = w;
    }
    FitTimeFields();
    AddToolTips();
}

void CWin32Window::AddToolTips() {
    m_tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hwnd, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!m_tips) return;
    SendMessageW(m_tips, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    // Some systems (Wine) draw a tip's text a few per cent wider than they
    // measure it, which cut its last letters off: room at the end for that,
    // and the text drawn unclipped (see OnNotify).
    int widest = 0;
    if (HDC dc = GetDC(m_tips)) {
        HGDIOBJ old = SelectObject(dc, m_font);
        for (const ToolTip& tip : kToolTips) {
            RECT r{};
            DrawTextW(dc, tip.text, -1, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
            widest = std::max(widest, static_cast<int>(r.right));
        }
        SelectObject(dc, old);
        ReleaseDC(m_tips, dc);
    }
    RECT margin{0, 0, widest / 20 + 2, 0};
    SendMessageW(m_tips, TTM_SETMARGIN, 0, reinterpret_cast<LPARAM>(&margin));
    for (const ToolTip& tip : kToolTips) {
        HWND w = W(tip.id);
        if (!w) continue;
        TTTOOLINFOW info{};
        info.cbSize = sizeof info;
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = m_hwnd;
        info.uId = reinterpret_cast<UINT_PTR>(w);
        info.lpszText = const_cast<wchar_t*>(tip.text);
        SendMessageW(m_tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
}

// The time fields are narrow for the window's font where its face is
// substituted by a wider one: their text then gets a font just narrow enough,
// the fields keep their place.
void CWin32Window::FitTimeFields() {
    HWND from = W(IDC_TIME_FROM);
    HWND to = W(IDC_TIME_TO);
    if (!from || !to) return;
    RECT room{};
    SendMessageW(from, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    // One pixel more for the caret after the last digit.
    const int available = room.right - room.left - 1;
    HDC dc = GetDC(nullptr);
    if (!dc) return;
    LOGFONTW lf{};
    GetObjectW(m_font, sizeof lf, &lf);
    HGDIOBJ old = SelectObject(dc, m_font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int need = WidestTimeText(dc);
    HFONT narrow = nullptr;
    for (int width = tm.tmAveCharWidth - 1; need > available && width > 0 && available > 0; --width) {
        if (narrow) {
            SelectObject(dc, m_font);
            DeleteObject(narrow);
        }
        lf.lfWidth = width;
        narrow = CreateFontIndirectW(&lf);
        if (!narrow) break;
        SelectObject(dc, narrow);
        need = WidestTimeText(dc);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (!narrow) return;
    m_timeFont = narrow;
    for (HWND w : {from, to}) {
        SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(m_timeFont), FALSE);
        // Setting a font resets the margins.
        SendMessageW(w, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
    }
}

LRESULT CALLBACK CWin32Window::ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR subclass, DWORD_PTR selfPtr) {
    auto* self = reinterpret_cast<CWin32Window*>(selfPtr);
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(hwnd, ListProc, subclass);
        return DefSubclassProc(hwnd, msg, wp, lp);
    }
    const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
    const int id = GetDlgCtrlID(hwnd);
    if (msg == WM_SIZE) {
        self->FitLastColumn(id);
    } else if (msg == WM_NOTIFY && !self->m_fitting) {
        const auto* hdr = reinterpret_cast<const NMHEADERW*>(lp);
        const bool widthChanged = (hdr->hdr.code == HDN_ITEMCHANGEDW || hdr->hdr.code == HDN_ITEMCHANGEDA) &&
                                  hdr->pitem && (hdr->pitem->mask & HDI_WIDTH);
        if (widthChanged) {
            // A width the user gave the last column is its new least.
            const int columns = static_cast<int>(SendMessageW(hdr->hdr.hwndFrom, HDM_GETITEMCOUNT, 0, 0));
            const int i = id - kFirstId;
            if (hdr->iItem == columns - 1 && i >= 0 && i < kIdSpan) {
                self->m_lastColumnWidth[static_cast<size_t>(i)] = hdr->pitem->cxy;
            }
            self->FitLastColumn(id);
        }
    }
    return result;
}

void CWin32Window::FitLastColumn(int id) {
    HWND list = W(id);
    const int i = id - kFirstId;
    if (!list || m_fitting || i < 0 || i >= kIdSpan) return;
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int n = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    if (n <= 0) return;
    RECT client{};
    GetClientRect(list, &client);
    int others = 0;
    for (int c = 0; c + 1 < n; ++c) others += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0));
    const int want = std::max(m_lastColumnWidth[static_cast<size_t>(i)], static_cast<int>(client.right) - others);
    if (static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(n - 1), 0)) == want) return;
    m_fitting = true;
    SendMessageW(list, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(n - 1), MAKELPARAM(want, 0));
    m_fitting = false;
}

HWND CWin32Window::MakeControl(int index) {
    const ControlSpec& s = kControlTable[index];
    std::wstring caption = s.id == IDC_LISTEN ? std::wstring(kListenCaption) : Cp1251ToWide(s.caption);
    const RECT place = TemplateRect(s.id);
    DWORD style = WS_CHILD | ((s.style & kStyleHidden) ? 0 : WS_VISIBLE);
    DWORD exStyle = (s.style & kStyleBorder) ? WS_EX_CLIENTEDGE : 0;
    const wchar_t* cls = L"STATIC";

    switch (s.kind) {
    case ControlKind::ListView:
        cls = WC_LISTVIEWW;
        style |= WS_TABSTOP | LVS_REPORT | LVS_NOSORTHEADER;
        if (s.style & kStyleSingleSel) style |= LVS_SINGLESEL | LVS_SHOWSELALWAYS;
        break;
    case ControlKind::Edit:
        cls = L"EDIT";
        style |= WS_TABSTOP;
        if (s.style & kStyleAutoHScroll) style |= ES_AUTOHSCROLL;
        if (s.style & kStyleMasked) style |= ES_PASSWORD;
        break;
    case ControlKind::IpAddress:
        // An edit that takes digits and dots; what is read back is the
        // address it holds in dotted form, or nothing.
        cls = L"EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        exStyle |= WS_EX_CLIENTEDGE;
        break;
    case ControlKind::CheckBox:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        if (s.style & kStyleTextLeft) style |= BS_LEFTTEXT;
        break;
    case ControlKind::PushButton:
        cls = L"BUTTON";
        style |= WS_TABSTOP | BS_PUSHBUTTON;
        break;
    case ControlKind::StaticText:
        style |= SS_LEFT | SS_NOPREFIX;
        // A label with a tip must take the mouse for the tip to see it.
        if (HasToolTip(s.id)) style |= SS_NOTIFY;
        if (s.style & kStyleVCenter) style |= SS_CENTERIMAGE;
        break;
    case ControlKind::GroupBox:
        // A frame only: drawn after what lies beneath it, and the clicks go
        // through to the controls it frames.
        cls = L"BUTTON";
        style |= BS_GROUPBOX;
        exStyle = WS_EX_TRANSPARENT;
        break;
    case ControlKind::DatePicker:
        cls = DATETIMEPICK_CLASSW;
        style |= WS_TABSTOP | DTS_SHORTDATEFORMAT | DTS_RIGHTALIGN;
        break;
    case ControlKind::ComboBox:
        cls = WC_COMBOBOXW;
        style |= WS_TABSTOP | WS_VSCROLL | ((s.style & kStyleEditableCombo) ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
        break;
    case ControlKind::ProgressBar:
        // The bar draws its own edge; a client edge would be taken off again.
        cls = PROGRESS_CLASSW;
        if (s.style & kStyleBorder) style |= WS_BORDER;
        exStyle = 0;
        break;
    }
    if (s.kind == ControlKind::ListView || s.kind == ControlKind::Edit || s.kind == ControlKind::IpAddress ||
        s.kind == ControlKind::DatePicker || s.kind == ControlKind::ComboBox || s.kind == ControlKind::ProgressBar) {
        caption.clear();
    }
    HWND w = CreateWindowExW(exStyle, cls, caption.c_str(), style, place.left, place.top, place.right - place.left,
                             place.bottom - place.top, m_hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(s.id)), GetModuleHandleW(nullptr), nullptr);
    if (!w) return nullptr;
    switch (s.kind) {
    case ControlKind::ListView:
        MarkList(s.id);
        // Its size and its columns' widths are watched: the last column fills the rest.
        SetWindowSubclass(w, ListProc, 2, reinterpret_cast<DWORD_PTR>(this));
        // The column captions in the window's font too.
        if (HWND header = reinterpret_cast<HWND>(SendMessageW(w, LVM_GETHEADER, 0, 0))) {
            SendMessageW(header, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
        }
        break;
    case ControlKind::IpAddress:
        SendMessageW(w, EM_SETLIMITTEXT, 15, 0);
        SetWindowSubclass(w, AddressEditProc, 1, 0);
        SendMessageW(w, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
        break;
    case ControlKind::Edit:
        // The narrow time fields hold "00:00": little room goes to margins.
        SendMessageW(w, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
        break;
    case ControlKind::ProgressBar:
        SendMessageW(w, PBM_SETRANGE32, 0, 100);
        break;
    case ControlKind::ComboBox: {
        RECT closed{};
        GetWindowRect(w, &closed);
        m_comboDrop[static_cast<size_t>(s.id - kFirstId)] =
            std::max(0, static_cast<int>((place.bottom - place.top) - (closed.bottom - closed.top)));
        break;
    }
    default:
        break;
    }
    return w;
}

RECT CWin32Window::TemplateRect(int id) const {
    const ControlSpec* s = FindControl(id);
    if (!s) return RECT{};
    return RECT{m_units.X(s->x), m_units.Y(s->y), m_units.X(s->x) + m_units.X(s->w),
                m_units.Y(s->y) + m_units.Y(s->h)};
}

HWND CWin32Window::W(int id) const {
    const int i = id - kFirstId;
    return (i >= 0 && i < kIdSpan) ? m_controls[static_cast<size_t>(i)] : nullptr;
}

HWND CWin32Window::Control(int id) const { return W(id); }

std::wstring CWin32Window::CellText(HWND list, int row, int col) { return ListCell(list, row, col); }

void CWin32Window::SetEvents(IWindowEvents* events) {
    m_events = events;
    if (!m_events || !m_hwnd) return;
    RECT client{};
    GetClientRect(m_hwnd, &client);
    m_events->OnSize(kSizeRestored, client.right, client.bottom);
}

void CWin32Window::UseStateFile() {
    char path[1024];
    if (!WorkPath(CWin32WindowState::kFileName, path, sizeof path)) return;
    m_useStateFile = true;
    m_state.Load(path);
}

void CWin32Window::ShowPlaced() {
    if (!m_hwnd) return;
    if (!m_state.hasPlace) {
        ShowWindow(m_hwnd, SW_SHOW);
        return;
    }
    const Win32Place& p = m_state.place;
    RECT r{p.left, p.top, p.right, p.bottom};
    r.right = std::max(r.right, r.left + m_minTrack.cx);
    r.bottom = std::max(r.bottom, r.top + m_minTrack.cy);
    // A place whose caption is on no screen now (a screen taken away, a
    // smaller resolution) keeps its size but moves to the main screen.
    RECT caption{r.left, r.top, r.right, r.top + GetSystemMetrics(SM_CYCAPTION)};
    if (!MonitorFromRect(&caption, MONITOR_DEFAULTTONULL)) {
        RECT work{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work = RECT{};
        OffsetRect(&r, work.left - r.left, work.top - r.top);
    }
    WINDOWPLACEMENT place{};
    place.length = sizeof place;
    place.showCmd = p.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    place.rcNormalPosition = r;
    SetWindowPlacement(m_hwnd, &place);
}

void CWin32Window::SaveState() {
    if (!m_useStateFile) return;
    char path[1024];
    if (!WorkPath(CWin32WindowState::kFileName, path, sizeof path)) return;
    if (m_state.Save(path)) return;
    // The settings file's own message, for the file beside it.
    const std::wstring text = L"Не удалось создать (перезаписать файл) '" + Utf8ToWide(path) + L"'";
    MessageBoxW(m_hwnd, text.c_str(), kAppName, MB_OK);
}

int CWin32Window::RunModal() {
    if (!m_hwnd || Dead()) return m_endResult;
    Drain();
    if (m_ended) return m_endResult;
    ShowPlaced();
    UpdateWindow(m_hwnd);
    // The first control that takes the focus gets it, as in a dialog.
    if (HWND first = GetNextDlgTabItem(m_hwnd, nullptr, FALSE)) SetFocus(first);
    m_running = true;
    MSG msg;
    while (!m_ended) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            break;
        }
        if (got < 0) break;
        // Tab moves the focus; Enter and Esc become the OK and Cancel commands.
        if (m_hwnd && IsDialogMessageW(m_hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    m_running = false;
    return m_endResult;
}

void CWin32Window::Shutdown() {
    DropCalls();
    m_events = nullptr;
    m_controls.fill(nullptr);
    if (m_hwnd) {
        for (int id : m_timers) KillTimer(m_hwnd, static_cast<UINT_PTR>(id));
        HWND hwnd = m_hwnd;
        m_hwnd = nullptr;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    m_timers.clear();
    if (m_font) DeleteObject(m_font);
    m_font = nullptr;
    if (m_icon) DestroyIcon(m_icon);
    m_icon = nullptr;
    if (m_timeFont) DeleteObject(m_timeFont);
    m_timeFont = nullptr;
    m_tips = nullptr;  // destroyed with the window that owns it
    m_ended = true;
}

// Brings what the window shows of the connection up to date: the live list
// greyed while nobody is logged in, the heard line marked, the login button
// usable only while connected.
void CWin32Window::AfterBatch() {
    if (!m_hwnd) return;
    if (HWND live = W(IDC_LIVE_LIST)) {
        const COLORREF text = HasRules() ? GetSysColor(COLOR_WINDOWTEXT) : kStaleText;
        const int pos = g_nListenPos.load();
        wchar_t key[40] = {};
        if (pos >= 0) std::swprintf(key, 40, L"%d-%d-%d", pos / 64, (pos / 32) % 2, pos % 32);
        const bool textChanged = static_cast<COLORREF>(SendMessageW(live, LVM_GETTEXTCOLOR, 0, 0)) != text;
        if (textChanged) SendMessageW(live, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(text));
        if (textChanged || m_markedKey != key) {
            m_markedKey = key;
            InvalidateRect(live, nullptr, FALSE);
        }
    }
    if (HWND login = W(IDC_LOGIN)) {
        const bool enable = RecorderConnected();
        if ((IsWindowEnabled(login) != FALSE) != enable) EnableWindow(login, enable);
    }
    // Rows may have brought a scroll bar that takes width from the last column.
    FitLastColumn(IDC_LIVE_LIST);
    FitLastColumn(IDC_HISTORY_LIST);
}

// ---------------------------------------------------------------------------
// Messages

LRESULT CWin32Window::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case kWakeMessage:
        Drain();
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp));
        return 0;
    case WM_NOTIFY:
        return OnNotify(*reinterpret_cast<const NMHDR*>(lp));
    case WM_TIMER:
        if (m_events) m_events->OnTimer(static_cast<int>(wp));
        AfterBatch();
        return 0;
    case WM_SIZE:
        if (m_events) {
            if (wp == SIZE_MINIMIZED) {
                m_events->OnSize(kSizeMinimized, 0, 0);
            } else {
                m_events->OnSize(wp == SIZE_MAXIMIZED ? kSizeMaximized : kSizeRestored, LOWORD(lp), HIWORD(lp));
            }
        }
        return 0;
    case WM_GETMINMAXINFO: {
        // Below its start size the layout only cuts controls off.
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize.x = m_minTrack.cx;
        info->ptMinTrackSize.y = m_minTrack.cy;
        return 0;
    }
    case WM_CLOSE:
        if (m_events && !m_ended) {
            m_events->OnClose();
        } else {
            DoEndDialog(m_ended ? m_endResult : kDialogCancel);
        }
        return 0;
    case WM_ENDSESSION:
        // The system ends the session: close the way the user would, so the settings are saved.
        if (wp && m_events && !m_ended) m_events->OnClose();
        return 0;
    case WM_CONTEXTMENU: {
        // The menu key or Shift+F10 on a list: its menu, at the selected row.
        HWND from = reinterpret_cast<HWND>(wp);
        const int id = GetDlgCtrlID(from);
        if (id != IDC_HISTORY_LIST && id != IDC_LIVE_LIST) break;
        POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        if (at.x == -1 && at.y == -1) {
            RECT row{LVIR_BOUNDS, 0, 0, 0};
            const int sel = ListSelection(from);
            at = POINT{8, 8};
            if (sel >= 0 && SendMessageW(from, LVM_GETITEMRECT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&row))) {
                at = POINT{row.left + 8, (row.top + row.bottom) / 2};
            }
            ClientToScreen(from, &at);
        }
        OpenListMenu(id, at);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void CWin32Window::OnCommand(int id, int code, HWND from) {
    if (!m_events) return;
    if (!from) {
        // IDOK and IDCANCEL come from the keyboard (through the dialog key handling).
        if (id == IDOK || id == IDCANCEL) OnDialogKey(id);
        return;
    }
    const ControlSpec* spec = FindControl(id);
    if (!spec) return;
    if (spec->kind == ControlKind::PushButton && code == BN_CLICKED) {
        m_events->OnButtonClicked(id);
    } else if (spec->kind == ControlKind::IpAddress && code == EN_CHANGE && m_settingText == 0) {
        m_events->OnAddressChanged();
    } else if (id == IDC_AUDIO_PASSWORD && code == EN_CHANGE && m_settingText == 0) {
        m_events->OnAudioSettingChanged();
    } else if (id == IDC_AUDIO_DEVICE && code == CBN_SELCHANGE) {
        m_events->OnAudioSettingChanged();
    }
}

// Enter and Esc. Enter in the login password presses the login button, in the
// filter's fields the filter button, on a list row it is the row's
// double-click; elsewhere it is the OK command. Esc is the Cancel command.
void CWin32Window::OnDialogKey(int command) {
    if (command == IDCANCEL) {
        m_events->OnCancel();
        return;
    }
    HWND focus = GetFocus();
    // The edit inside an editable combo box belongs to the box.
    if (focus && GetParent(focus) != m_hwnd) focus = GetParent(focus);
    const int id = focus ? GetDlgCtrlID(focus) : 0;
    auto press = [this](int buttonId) {
        HWND button = W(buttonId);
        if (button && IsWindowEnabled(button)) m_events->OnButtonClicked(buttonId);
    };
    switch (id) {
    case IDC_LOGIN_PASSWORD: press(IDC_LOGIN); return;
    case IDC_NUMBER_FILTER:
    case IDC_TIME_FROM:
    case IDC_TIME_TO: press(IDC_APPLY_FILTER); return;
    case IDC_HISTORY_LIST:
    case IDC_LIVE_LIST: m_events->OnListDblClk(id); return;
    default: break;
    }
    // A focused push button is pressed by Enter, as in a dialog.
    if (const ControlSpec* spec = FindControl(id); spec && spec->kind == ControlKind::PushButton) {
        press(id);
        return;
    }
    m_events->OnOK();
}

LRESULT CWin32Window::OnNotify(const NMHDR& hdr) {
    if (m_tips && hdr.hwndFrom == m_tips) {
        if (hdr.code == NM_CUSTOMDRAW) {
            auto& draw = *reinterpret_cast<NMTTCUSTOMDRAW*>(const_cast<NMHDR*>(&hdr));
            if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) draw.uDrawFlags |= DT_NOCLIP;
        }
        return 0;
    }
    const int id = static_cast<int>(hdr.idFrom);
    if (id != IDC_HISTORY_LIST && id != IDC_LIVE_LIST) return 0;
    switch (hdr.code) {
    case NM_DBLCLK:
        if (m_events) m_events->OnListDblClk(id);
        return 0;
    case NM_RCLICK: {
        // The list has selected the row under the cursor; its menu opens there.
        POINT at{};
        GetCursorPos(&at);
        OpenListMenu(id, at);
        return 1;
    }
    case LVN_KEYDOWN: {
        const auto& key = reinterpret_cast<const NMLVKEYDOWN&>(hdr);
        switch (key.wVKey) {
        case kKeyF2:
        case kKeyF5:
        case kKeyF6:
        case kKeyF7:
        case kKeyF8:
        case kKeyF9:
            if (m_events) m_events->OnListKeyDown(id, key.wVKey);
            break;
        default:
            break;
        }
        return 0;
    }
    case NM_CUSTOMDRAW:
        if (id == IDC_LIVE_LIST) return OnListCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&hdr)));
        return CDRF_DODEFAULT;
    default:
        return 0;
    }
}

// The line being heard is drawn on its own background.
LRESULT CWin32Window::OnListCustomDraw(NMLVCUSTOMDRAW& draw) {
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return m_markedKey.empty() ? CDRF_DODEFAULT : CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
    const int row = static_cast<int>(draw.nmcd.dwItemSpec);
    if (ListCell(draw.nmcd.hdr.hwndFrom, row, 0) == m_markedKey) draw.clrTextBk = kMarkedBackground;
    return CDRF_DODEFAULT;
}

void CWin32Window::OpenListMenu(int listId, POINT screen) {
    if (!m_events) return;
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    if (listId == IDC_HISTORY_LIST) {
        AppendMenuW(menu, MF_STRING, kMenuListen, L"Прослушать\tДвойной щелчок, Enter");
        AppendMenuW(menu, MF_STRING, kMenuListenFromStart, L"Прослушать с начала");
        AppendMenuW(menu, MF_STRING, kMenuSaveAs, L"Сохранить как\u2026\tПовторный двойной щелчок");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kMenuCopy, L"Копировать номер\tF7, F8");
    } else {
        AppendMenuW(menu, MF_STRING, kMenuListen, L"Прослушать\tДвойной щелчок, Enter");
        AppendMenuW(menu, MF_STRING, kMenuCopy, L"Копировать номер\tF5, F6");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | (g_bNewCallSound.load() ? MF_CHECKED : 0u), kMenuSound,
                    L"Звук нового вызова\tF2");
    }
    const UINT command = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, m_hwnd, nullptr));
    DestroyMenu(menu);
    if (!m_events) return;
    // The command runs after the menu has closed, as a click would.
    switch (command) {
    case kMenuListen: m_events->OnListDblClk(listId); break;
    case kMenuListenFromStart:
        // The check box the download reads, ticked where the user sees it.
        if (HWND box = W(IDC_PLAY_FROM_START)) SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
        m_events->OnListDblClk(listId);
        break;
    case kMenuSaveAs: m_events->OnHistorySaveAs(); break;
    case kMenuCopy: m_events->OnListRClick(listId); break;
    case kMenuSound: m_events->OnListKeyDown(listId, kKeyF2); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// The work on the window thread

void CWin32Window::Execute(Call& c) {
    if (!m_hwnd) return;
    HWND w = W(c.id);
    switch (c.op) {
    case Op::SetText: DoSetText(c.id, c.text.c_str()); break;
    case Op::SetCheck:
        if (w) SendMessageW(w, BM_SETCHECK, c.a ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
    case Op::AddComboItem:
        if (w) SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Cp1251ToWide(c.text.c_str()).c_str()));
        break;
    case Op::InsertComboItem:
        if (w) {
            SendMessageW(w, CB_INSERTSTRING, static_cast<WPARAM>(c.a < 0 ? -1 : c.a),
                         reinterpret_cast<LPARAM>(Cp1251ToWide(c.text.c_str()).c_str()));
        }
        break;
    case Op::SetComboSel:
        if (w) SendMessageW(w, CB_SETCURSEL, static_cast<WPARAM>(c.a), 0);
        break;
    case Op::SetListFullRowSelect:
        if (w) SendMessageW(w, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
        break;
    case Op::SetListColors:
        if (w) {
            const auto rgb = static_cast<uint32_t>(c.a);
            const COLORREF color = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
            SendMessageW(w, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(color));
            SendMessageW(w, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(color));
        }
        break;
    case Op::InsertColumn: DoInsertColumn(c.id, c.a, c.text.c_str(), c.b); break;
    case Op::DeleteAllRows: DoDeleteAllRows(c.id); break;
    case Op::InsertRow: DoInsertRow(c.id, c.a, c.text.c_str()); break;
    case Op::SetCell:
        if (w) {
            const std::wstring text = Cp1251ToWide(c.text.c_str());
            LVITEMW item{};
            item.iSubItem = c.b;
            item.pszText = const_cast<wchar_t*>(text.c_str());
            SendMessageW(w, LVM_SETITEMTEXTW, static_cast<WPARAM>(c.a), reinterpret_cast<LPARAM>(&item));
        }
        break;
    case Op::SetDate:
        if (w) {
            SYSTEMTIME st{};
            st.wYear = static_cast<WORD>(c.a);
            st.wMonth = static_cast<WORD>(c.b);
            st.wDay = static_cast<WORD>(c.c);
            FILETIME check;
            // A date that does not exist leaves the picker as it was.
            if (c.a > 1600 && c.a < 30000 && SystemTimeToFileTime(&st, &check)) {
                SendMessageW(w, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&st));
            }
        }
        break;
    case Op::SetProgressRange:
        if (w) SendMessageW(w, PBM_SETRANGE32, static_cast<WPARAM>(c.a), std::max(c.a + 1, c.b));
        break;
    case Op::SetProgressPos:
        if (w) {
            const int low = static_cast<int>(SendMessageW(w, PBM_GETRANGE, TRUE, 0));
            const int high = static_cast<int>(SendMessageW(w, PBM_GETRANGE, FALSE, 0));
            SendMessageW(w, PBM_SETPOS, static_cast<WPARAM>(std::clamp(c.a, low, std::max(low, high))), 0);
        }
        break;
    case Op::ShowControl:
        if (w) ShowWindow(w, c.a ? SW_SHOWNA : SW_HIDE);
        break;
    case Op::SetControlRect: DoSetControlRect(c.id, c.a, c.b, c.c, c.d); break;
    case Op::SetTitle: SetWindowTextW(m_hwnd, Cp1251ToWide(c.text.c_str()).c_str()); break;
    case Op::SetIcon:
        if (!m_icon) {
            // The program's icon when it carries one, else the system's.
            m_icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
            if (!m_icon) m_icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
        }
        SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
        SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
        break;
    case Op::Repaint: RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW); break;
    case Op::ShellOpen:
        ShellExecuteW(m_hwnd, L"open", Utf8ToWide(c.text.c_str()).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        break;
    case Op::StartTimer:
        SetTimer(m_hwnd, static_cast<UINT_PTR>(c.id), static_cast<UINT>(std::max(1, c.a)), nullptr);
        if (std::find(m_timers.begin(), m_timers.end(), c.id) == m_timers.end()) m_timers.push_back(c.id);
        break;
    case Op::EndDialog: DoEndDialog(c.a); break;
    // Here the clipboard call waits for its answer; queued, it would do the same work.
    case Op::CopyToClipboard: DoCopyToClipboard(c.text.c_str()); break;
    case Op::Sync: c.fn(c.ctx); break;
    }
}

void CWin32Window::DoSetText(int id, const char* text) {
    HWND w = W(id);
    if (!w) return;
    const ControlSpec* spec = FindControl(id);
    if (!spec) return;
    ++m_settingText;
    switch (spec->kind) {
    case ControlKind::IpAddress:
        // An address field shows only an address; anything else leaves it blank.
        SetWindowTextW(w, IsIpv4(text) ? Cp1251ToWide(text).c_str() : L"");
        break;
    case ControlKind::ComboBox:
        if (spec->style & kStyleEditableCombo) SetWindowTextW(w, Cp1251ToWide(text).c_str());
        break;
    case ControlKind::ListView:
    case ControlKind::DatePicker:
    case ControlKind::ProgressBar:
        break;
    default:
        SetWindowTextW(w, Cp1251ToWide(text).c_str());
        break;
    }
    --m_settingText;
}

std::wstring CWin32Window::DoGetText(int id) const {
    HWND w = W(id);
    const ControlSpec* spec = FindControl(id);
    if (!w || !spec) return {};
    switch (spec->kind) {
    case ControlKind::ListView:
    case ControlKind::ProgressBar: return {};
    case ControlKind::IpAddress: return Cp1251ToWide(NormalizeIpv4(WideToCp1251(WindowText(w).c_str())).c_str());
    default: return WindowText(w);
    }
}

void CWin32Window::DoInsertColumn(int id, int col, const char* caption, int widthPx) {
    HWND w = W(id);
    if (!w) return;
    const std::wstring text = Cp1251ToWide(caption);
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_LEFT;
    column.cx = std::max(0, widthPx);
    column.pszText = const_cast<wchar_t*>(text.c_str());
    column.iSubItem = col;
    const int at = static_cast<int>(SendMessageW(w, LVM_INSERTCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&column)));
    HWND header = reinterpret_cast<HWND>(SendMessageW(w, LVM_GETHEADER, 0, 0));
    const int n = header ? static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
    const auto i = static_cast<size_t>(id - kFirstId);
    if (at >= 0 && at == n - 1) {
        // A new last column: the one it follows goes back to its own width.
        if (n >= 2 && m_lastColumnWidth[i] > 0) {
            m_fitting = true;
            SendMessageW(w, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(n - 2), MAKELPARAM(m_lastColumnWidth[i], 0));
            m_fitting = false;
        }
        m_lastColumnWidth[i] = column.cx;
    }
    FitLastColumn(id);
}

// The live list's rows are rebuilt from scratch on every change; its
// selection follows the line (the first column) through a rebuild.
void CWin32Window::DoDeleteAllRows(int id) {
    HWND w = W(id);
    if (!w) return;
    if (id == IDC_LIVE_LIST) {
        const int sel = ListSelection(w);
        // A line that did not come back in the last rebuild is not looked for again.
        m_keyPending = sel >= 0;
        if (m_keyPending) m_keptKey = ListCell(w, sel, 0);
    }
    SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
}

void CWin32Window::DoInsertRow(int id, int row, const char* text) {
    HWND w = W(id);
    if (!w) return;
    const std::wstring first = Cp1251ToWide(text);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = const_cast<wchar_t*>(first.c_str());
    const int at = static_cast<int>(SendMessageW(w, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (id != IDC_LIVE_LIST || !m_keyPending || at < 0 || first != m_keptKey) return;
    m_keyPending = false;
    // A row the user picked meanwhile stays picked.
    if (ListSelection(w) < 0) SelectListRow(w, at);
}

void CWin32Window::DoSetControlRect(int id, int x, int y, int width, int height) {
    HWND w = W(id);
    if (!w) return;
    // A combo box is placed with its dropped list; its rectangle, as read, is the closed box.
    height += m_comboDrop[static_cast<size_t>(id - kFirstId)];
    SetWindowPos(w, nullptr, x, y, std::max(0, width), std::max(0, height), SWP_NOZORDER | SWP_NOACTIVATE);
}

MsgBoxAnswer CWin32Window::DoMessageBox(const char* text, MsgBoxKind kind) {
    const bool yesNo = kind == MsgBoxKind::YesNo;
    const int result = MessageBoxW(m_hwnd, Cp1251ToWide(text).c_str(), kAppName, yesNo ? MB_YESNO : MB_OK);
    if (!yesNo) return MsgBoxAnswer::Ok;
    return result == IDYES ? MsgBoxAnswer::Yes : MsgBoxAnswer::No;
}

bool CWin32Window::DoSaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    // The classic filter's bars become the NULs the dialog takes.
    std::wstring filter = Cp1251ToWide(spec.filter);
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.append(2, L'\0');
    const std::wstring ext = Cp1251ToWide(spec.defaultExt && spec.defaultExt[0] == '.' ? spec.defaultExt + 1 : spec.defaultExt);
    std::wstring file(MAX_PATH * 4, L'\0');
    const std::wstring initial = Cp1251ToWide(spec.initialName);
    std::copy_n(initial.c_str(), std::min(initial.size(), file.size() - 1), file.begin());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hwnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = L"Сохранить как";
    // Each kind of dialog (its first filter's description) opens in the
    // folder it was last used in, else where documents go.
    const std::string kind = WideToUtf8(filter.substr(0, filter.find(L'\0')).c_str());
    const std::wstring last = Utf8ToWide(m_state.Folder(kind).c_str());
    const DWORD lastAttributes = last.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(last.c_str());
    wchar_t documents[MAX_PATH] = {};
    if (lastAttributes != INVALID_FILE_ATTRIBUTES && (lastAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ofn.lpstrInitialDir = last.c_str();
    } else if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents))) {
        ofn.lpstrInitialDir = documents;
    }
    ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                (spec.confirmOverwrite ? OFN_OVERWRITEPROMPT : 0u);
    if (!GetSaveFileNameW(&ofn)) return false;
    const std::wstring chosenWide = file.c_str();
    if (const size_t slash = chosenWide.find_last_of(L"\\/"); slash != std::wstring::npos && slash > 0) {
        // A drive's root keeps its backslash: "C:" alone is the drive's current folder.
        const bool root = chosenWide[slash - 1] == L':';
        m_state.SetFolder(kind, WideToUtf8(chosenWide.substr(0, root ? slash + 1 : slash).c_str()));
        SaveState();
    }
    const std::string chosen = WideToUtf8(file.c_str());
    if (chosen.empty() || chosen.size() > static_cast<size_t>(maxChars)) return false;
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return true;
}

bool CWin32Window::DoCopyToClipboard(const char* text) {
    if (!OpenClipboard(m_hwnd)) return false;
    bool ok = false;
    EmptyClipboard();
    const std::wstring wide = Cp1251ToWide(text);
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* p = GlobalLock(block)) {
            std::memcpy(p, wide.c_str(), bytes);
            GlobalUnlock(block);
            ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!ok) GlobalFree(block);  // the clipboard owns it only once taken
    }
    CloseClipboard();
    return ok;
}

void CWin32Window::DoEndDialog(int result) {
    // The place the window had, as it comes back next time (a shown window only).
    if (!m_ended && m_hwnd && IsWindowVisible(m_hwnd)) {
        WINDOWPLACEMENT place{};
        place.length = sizeof place;
        if (GetWindowPlacement(m_hwnd, &place)) {
            const RECT& r = place.rcNormalPosition;
            m_state.place = Win32Place{r.left, r.top, r.right, r.bottom,
                                       place.showCmd == SW_SHOWMAXIMIZED ||
                                           (place.showCmd == SW_SHOWMINIMIZED && (place.flags & WPF_RESTORETOMAXIMIZED))};
            m_state.hasPlace = true;
            SaveState();
        }
    }
    m_ended = true;
    m_endResult = result;
    if (!m_hwnd) return;
    for (int id : m_timers) KillTimer(m_hwnd, static_cast<UINT_PTR>(id));
    ShowWindow(m_hwnd, SW_HIDE);
    // Wakes the run loop so it sees the end.
    PostMessageW(m_hwnd, WM_NULL, 0, 0);
}
