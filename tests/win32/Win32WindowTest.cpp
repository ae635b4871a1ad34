// The Win32 main window: the controls it builds from the control table, the
// events its keys and clicks give, and calls from other threads.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "WindowLoop.h"
#include "platform/Platform.h"
#include "platform/win32/Win32Window.h"
#include "platform/win32/WinText.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

std::wstring ClassOf(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    std::wstring s(name);
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

std::wstring TextOf(HWND w) {
    wchar_t text[256] = {};
    GetWindowTextW(w, text, 256);
    return text;
}

RECT ClientRectOf(HWND parent, HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Every event as a line of text, in the order given.
class CEventLog final : public IWindowEvents {
public:
    void OnButtonClicked(int id) override { Add("button " + std::to_string(id)); }
    void OnListDblClk(int listId) override { Add("dblclk " + std::to_string(listId)); }
    void OnListRClick(int listId) override { Add("rclick " + std::to_string(listId)); }
    void OnListKeyDown(int listId, int key) override {
        Add("key " + std::to_string(listId) + " " + std::to_string(key));
    }
    void OnHistorySaveAs() override { Add("saveas"); }
    void OnAddressChanged() override { Add("address"); }
    void OnAudioSettingChanged() override { Add("audio"); }
    void OnTimer(int timerId) override { Add("timer " + std::to_string(timerId)); }
    void OnSize(int sizeType, int width, int height) override {
        Add("size " + std::to_string(sizeType) + " " + std::to_string(width) + " " + std::to_string(height));
    }
    void OnOK() override { Add("ok"); }
    void OnCancel() override { Add("cancel"); }
    void OnClose() override {
        Add("close");
        if (onClose) onClose();
    }

    std::string Take() {
        std::string all;
        for (const std::string& e : events) all += (all.empty() ? "" : "; ") + e;
        events.clear();
        return all;
    }
    std::function<void()> onClose;

private:
    void Add(std::string e) { events.push_back(std::move(e)); }
    std::vector<std::string> events;
};

const wchar_t* ExpectedClass(ControlKind kind) {
    switch (kind) {
    case ControlKind::ListView: return L"syslistview32";
    case ControlKind::Edit:
    case ControlKind::IpAddress: return L"edit";
    case ControlKind::CheckBox:
    case ControlKind::PushButton:
    case ControlKind::GroupBox: return L"button";
    case ControlKind::StaticText: return L"static";
    case ControlKind::DatePicker: return L"sysdatetimepick32";
    case ControlKind::ComboBox: return L"combobox";
    case ControlKind::ProgressBar: return L"msctls_progress32";
    }
    return L"";
}

}  // namespace

TEST(Win32Window, IsBuiltFromTheControlTable) {
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);

    // The template's font, and dialog units that fit an 8-point face.
    LOGFONTW font{};
    ASSERT_TRUE(GetObjectW(window.Font(), sizeof font, &font));
    EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);
    const Win32DialogUnits& u = window.Units();
    EXPECT_GE(u.baseX, 4);
    EXPECT_LE(u.baseX, 9);
    EXPECT_GE(u.baseY, 10);
    EXPECT_LE(u.baseY, 18);

    const LONG style = GetWindowLongW(dlg, GWL_STYLE);
    for (LONG bit : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX}) {
        EXPECT_EQ(style & bit, bit) << std::hex << bit;
    }
    EXPECT_FALSE(style & WS_VISIBLE) << "hidden until it runs";
    RECT client{};
    GetClientRect(dlg, &client);
    EXPECT_EQ(client.right, u.X(kDialogWidthDu));
    EXPECT_EQ(client.bottom, u.Y(kDialogHeightDu));

    std::vector<int> stacking;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) stacking.push_back(GetDlgCtrlID(c));
    std::vector<int> table;

    for (const ControlSpec& s : kControlTable) {
        SCOPED_TRACE(s.id);
        table.push_back(s.id);
        HWND c = GetDlgItem(dlg, s.id);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(window.Control(s.id), c);
        EXPECT_EQ(ClassOf(c), ExpectedClass(s.kind));
        const bool timeField = s.id == IDC_TIME_FROM || s.id == IDC_TIME_TO;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), timeField ? window.TimeFont() : window.Font());

        const LONG cs = GetWindowLongW(c, GWL_STYLE);
        const LONG ex = GetWindowLongW(c, GWL_EXSTYLE);
        EXPECT_EQ((cs & WS_VISIBLE) != 0, (s.style & kStyleHidden) == 0);
        // A bordered control has the sunken edge (the progress bar a line);
        // the date pickers draw their own.
        if (s.kind == ControlKind::ProgressBar) {
            EXPECT_EQ((cs & WS_BORDER) != 0, (s.style & kStyleBorder) != 0);
        } else if (s.kind != ControlKind::GroupBox && s.kind != ControlKind::IpAddress &&
                   s.kind != ControlKind::DatePicker) {
            EXPECT_EQ((ex & WS_EX_CLIENTEDGE) != 0, (s.style & kStyleBorder) != 0);
        }

        // Place: the template's dialog units in pixels; a combo box's own
        // height is its closed field, the template's includes the list.
        const RECT r = ClientRectOf(dlg, c);
        EXPECT_EQ(r.left, u.X(s.x));
        EXPECT_EQ(r.top, u.Y(s.y));
        EXPECT_EQ(r.right - r.left, u.X(s.w));
        if (s.kind == ControlKind::ComboBox) {
            EXPECT_LT(r.bottom - r.top, u.Y(s.h));
            EXPECT_GT(r.bottom - r.top, u.Y(8));
        } else {
            EXPECT_EQ(r.bottom - r.top, u.Y(s.h));
        }

        switch (s.kind) {
        case ControlKind::PushButton:
            EXPECT_EQ(TextOf(c), s.id == IDC_LISTEN ? Cp1251ToWide(kCaptionListen) : Cp1251ToWide(s.caption));
            EXPECT_EQ(cs & BS_TYPEMASK, BS_PUSHBUTTON);
            break;
        case ControlKind::CheckBox:
            EXPECT_EQ(TextOf(c), Cp1251ToWide(s.caption));
            EXPECT_EQ(cs & BS_TYPEMASK, BS_AUTOCHECKBOX);
            EXPECT_EQ((cs & BS_LEFTTEXT) != 0, (s.style & kStyleTextLeft) != 0);
            break;
        case ControlKind::GroupBox:
            EXPECT_EQ(TextOf(c), Cp1251ToWide(s.caption));
            EXPECT_EQ(cs & BS_TYPEMASK, BS_GROUPBOX);
            break;
        case ControlKind::StaticText:
            EXPECT_EQ(TextOf(c), Cp1251ToWide(s.caption));
            EXPECT_EQ((cs & SS_CENTERIMAGE) != 0, (s.style & kStyleVCenter) != 0);
            break;
        case ControlKind::Edit:
            EXPECT_EQ((cs & ES_PASSWORD) != 0, (s.style & kStyleMasked) != 0);
            EXPECT_FALSE(cs & ES_READONLY);
            EXPECT_EQ((cs & ES_AUTOHSCROLL) != 0, (s.style & kStyleAutoHScroll) != 0);
            break;
        case ControlKind::ListView:
            EXPECT_EQ(cs & LVS_TYPEMASK, LVS_REPORT);
            EXPECT_EQ(cs & (LVS_SINGLESEL | LVS_SHOWSELALWAYS), LVS_SINGLESEL | LVS_SHOWSELALWAYS);
            break;
        case ControlKind::ComboBox:
            EXPECT_EQ(cs & 3, (s.style & kStyleEditableCombo) ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
            break;
        default:
            break;
        }
    }
    // Stacking and tab order are the table's.
    EXPECT_EQ(stacking, table);
}

TEST(Win32Window, KeysClicksAndSizesReachTheEvents) {
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);
    CEventLog log;
    window.SetEvents(&log);
    RECT client{};
    GetClientRect(dlg, &client);
    EXPECT_EQ(log.Take(), "size 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));
    ShowWindow(dlg, SW_SHOW);
    window.InsertColumn(IDC_HISTORY_LIST, 0, "Дата", 80);
    window.InsertRow(IDC_HISTORY_LIST, 0, "05.02.2019");
    Pump(dlg);
    log.Take();

    // A key pressed where the focus is, through the window's dialog keys.
    struct KeyCase {
        int focus;
        WPARAM key;
        const char* events;
    };
    const KeyCase keys[] = {
        {IDC_NUMBER_FILTER, VK_RETURN, "button 1014"},  // the filter's fields apply it
        {IDC_TIME_TO, VK_RETURN, "button 1014"},
        {IDC_AUDIO_PASSWORD, VK_RETURN, "ok"},
        {IDC_DIRECTION_FILTER, VK_RETURN, "ok"},  // the edit inside the combo box
        {IDC_ADDRESS, VK_ESCAPE, "cancel"},
        {IDC_LOAD_LIST, VK_RETURN, "button 1013"},  // a focused button is pressed
        {IDC_HISTORY_LIST, VK_RETURN, "dblclk 1000"},
        {IDC_HISTORY_LIST, VK_F9, "key 1000 120"},
        {IDC_HISTORY_LIST, VK_F7, "key 1000 118"},
        {IDC_LIVE_LIST, VK_F2, "key 1019 113"},
        {IDC_LIVE_LIST, VK_F5, "key 1019 116"},
        {IDC_LIVE_LIST, VK_F3, ""},
    };
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.focus);
        HWND target = window.Control(k.focus);
        SetFocus(target);
        // An editable combo box takes the keys in its edit.
        if (HWND edit = FindWindowExW(target, nullptr, L"Edit", nullptr)) target = edit;
        ASSERT_EQ(GetFocus(), target);
        PostMessageW(target, WM_KEYDOWN, k.key, 1);
        PostMessageW(target, WM_KEYUP, k.key, 0xC0000001);
        Pump(dlg);
        EXPECT_EQ(log.Take(), k.events) << "key " << k.key;
    }

    // Clicks: a push button is a command, a check box only changes its state.
    SendMessageW(window.Control(IDC_EXPORT_CSV), BM_CLICK, 0, 0);
    SendMessageW(window.Control(IDC_SHOW_ALL), BM_CLICK, 0, 0);
    Pump(dlg);
    EXPECT_EQ(log.Take(), "button 1051");
    EXPECT_TRUE(window.GetCheck(IDC_SHOW_ALL));

    // A double-click on a row.
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    HWND list = window.Control(IDC_HISTORY_LIST);
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row)));
    const LPARAM at = MAKELPARAM(row.left + 5, (row.top + row.bottom) / 2);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(list, WM_LBUTTONUP, 0, at);
    Pump(dlg);
    EXPECT_EQ(log.Take(), "dblclk 1000");
    EXPECT_EQ(window.GetSelectedRow(IDC_HISTORY_LIST), 0);

    // Typing in the address field is a change; the program's own text is not.
    window.SetText(IDC_ADDRESS, "10.0.0.1");
    window.SetText(IDC_AUDIO_PASSWORD, "1234");
    EXPECT_EQ(log.Take(), "");
    SendMessageW(window.Control(IDC_ADDRESS), WM_CHAR, '2', 1);
    SendMessageW(window.Control(IDC_AUDIO_PASSWORD), WM_CHAR, '5', 1);
    EXPECT_EQ(log.Take(), "address; audio");
    // The address field takes no letters; it reads back in dotted form, or
    // empty when it holds no address at all.
    SendMessageW(window.Control(IDC_ADDRESS), WM_CHAR, 'x', 1);
    EXPECT_EQ(log.Take(), "");
    struct AddressCase {
        const char* set;    // as the program sets it
        const wchar_t* typed;  // as the user leaves it (null: not typed)
        const char* read;
    };
    const AddressCase addresses[] = {
        {"192.168.1.20", nullptr, "192.168.1.20"},
        {"192.168.1", nullptr, "0.0.0.0"},  // no address: the field stays blank, read as an address control reads
        {"", L"10..1.", "10.0.1.0"},  // empty fields count as 0
        {"", L"10.0.0.256", ""},
        {"", L"1.2.3.4.5", ""},
    };
    for (const AddressCase& a : addresses) {
        window.SetText(IDC_ADDRESS, a.set);
        if (a.typed) SetWindowTextW(window.Control(IDC_ADDRESS), a.typed);
        char buf[32];
        window.GetText(IDC_ADDRESS, buf, 31);
        EXPECT_STREQ(buf, a.read) << a.set;
    }
    log.Take();

    // Resizing, minimising and restoring.
    RECT outer{};
    GetWindowRect(dlg, &outer);
    SetWindowPos(dlg, nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(log.Take(),
              "size 0 " + std::to_string(client.right + 100) + " " + std::to_string(client.bottom + 50));
    // Never smaller than at the start.
    SetWindowPos(dlg, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(log.Take(), "size 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));
    ShowWindow(dlg, SW_MINIMIZE);
    Pump(dlg);
    EXPECT_EQ(log.Take().rfind("size 1 0 0", 0), 0u);

    // Closing is the window logic's to decide; the run ends only at EndDialog.
    log.onClose = [&window] { window.EndDialog(kDialogCancel); };
    PostMessageW(dlg, WM_CLOSE, 0, 0);
    EXPECT_EQ(window.RunModal(), kDialogCancel);
    EXPECT_NE(log.Take().find("close"), std::string::npos);
}

TEST(Win32Window, CallsFromAnotherThreadArriveInOrder) {
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);
    window.InsertColumn(IDC_HISTORY_LIST, 0, "Дата", 80);
    window.InsertColumn(IDC_HISTORY_LIST, 1, "Кто", 80);

    constexpr int kRows = 200;
    std::atomic<bool> finished{false};
    std::string status, lastCell, firstCell;
    int rowCount = -1, top = -1, end = -1;
    bool copied = false;
    std::thread worker([&] {
        for (int i = 0; i < kRows; ++i) {
            const std::string n = std::to_string(i);
            window.InsertRow(IDC_HISTORY_LIST, i, ("r" + n).c_str());
            window.SetCell(IDC_HISTORY_LIST, i, 1, ("Кто " + n).c_str());
            window.SetText(IDC_STATUS, ("Состояние " + n).c_str());
        }
        top = window.InsertRow(IDC_HISTORY_LIST, 0, "верх");
        end = window.InsertRow(IDC_HISTORY_LIST, 100000, "низ");  // past the end: appended
        char buf[64];
        window.GetText(IDC_STATUS, buf, 63);
        status = buf;
        window.GetCellText(IDC_HISTORY_LIST, kRows, 1, buf, 63);
        lastCell = buf;
        window.GetCellText(IDC_HISTORY_LIST, 0, 0, buf, 63);
        firstCell = buf;
        rowCount = window.GetRowCount(IDC_HISTORY_LIST);
        copied = window.CopyToClipboard("Кто 199");
        finished = true;
    });
    // The window thread runs its messages meanwhile, as the real loop does.
    while (!finished) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump(dlg);
    }
    worker.join();

    EXPECT_EQ(status, "Состояние 199");
    EXPECT_EQ(lastCell, "Кто 199");
    EXPECT_EQ(firstCell, "верх");
    EXPECT_EQ(top, 0);
    EXPECT_EQ(end, kRows + 1);
    EXPECT_EQ(rowCount, kRows + 2);
    // One wake-up per batch, not per call: far fewer than the 600 calls.
    EXPECT_LT(window.WakeupsPosted(), 100);

    HWND list = window.Control(IDC_HISTORY_LIST);
    ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), kRows + 2);
    for (int i = 0; i < kRows; ++i) {
        ASSERT_EQ(WideToCp1251(CWin32Window::CellText(list, i + 1, 0).c_str()), "r" + std::to_string(i));
        ASSERT_EQ(WideToCp1251(CWin32Window::CellText(list, i + 1, 1).c_str()), "Кто " + std::to_string(i));
    }
    EXPECT_EQ(WideToCp1251(CWin32Window::CellText(list, kRows + 1, 0).c_str()), "низ");

    // The clipboard holds the text as Unicode.
    ASSERT_TRUE(copied);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(data))), L"Кто 199");
    GlobalUnlock(data);
    CloseClipboard();
}

TEST(Win32Window, ControlRectsRoundTripAndComboBoxesKeepTheirLists) {
    CWin32Window window;
    ASSERT_NE(window.Hwnd(), nullptr);
    auto droppedHeight = [&window] {
        RECT dropped{};
        SendMessageW(window.Control(IDC_AUDIO_DEVICE), CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        return dropped.bottom - dropped.top;
    };
    const LONG dropped = droppedHeight();
    for (int id : {IDC_HISTORY_LIST, IDC_DIRECTION_FILTER, IDC_AUDIO_DEVICE}) {
        SCOPED_TRACE(id);
        const WinRect before = window.GetControlRect(id);
        window.SetControlRect(id, {before.left + 100, before.top + 45, before.width + 10, before.height});
        const WinRect after = window.GetControlRect(id);
        EXPECT_EQ(after.left, before.left + 100);
        EXPECT_EQ(after.top, before.top + 45);
        EXPECT_EQ(after.width, before.width + 10);
        EXPECT_EQ(after.height, before.height);
    }
    // A moved combo box still drops its whole list.
    EXPECT_GT(dropped, window.GetControlRect(IDC_AUDIO_DEVICE).height * 5);
    EXPECT_EQ(droppedHeight(), dropped);
}

TEST(Win32Window, AfterShutdownCallsAreDroppedAndWaitingCallersReleased) {
    CWin32Window window;
    ASSERT_NE(window.Hwnd(), nullptr);
    // A caller waiting for an answer the window thread has not given yet.
    std::atomic<int> answer{-2};
    std::thread waiting([&] {
        char buf[16] = "x";
        answer = window.GetText(IDC_STATUS, buf, 15) + (buf[0] == 0 ? 0 : 100);
    });
    Sleep(200);
    window.Shutdown();
    waiting.join();
    EXPECT_EQ(answer.load(), 0);

    std::thread later([&] {
        window.SetText(IDC_STATUS, "gone");
        EXPECT_EQ(window.InsertRow(IDC_HISTORY_LIST, 0, "r"), -1);
        EXPECT_EQ(window.GetRowCount(IDC_HISTORY_LIST), 0);
        EXPECT_FALSE(window.GetCheck(IDC_SHOW_ALL));
        EXPECT_EQ(window.ShowMessageBox("never shown", MsgBoxKind::YesNo), MsgBoxAnswer::No);
    });
    later.join();
}

namespace {

// What the window thread found in the dialog it answered.
struct DialogSeen {
    std::wstring caption;
    std::wstring status;  // the status line while the dialog was up
    bool textFound = false;
    std::wstring folder;  // a Save dialog's folder when it opened
};
DialogSeen g_seen;
const wchar_t* g_lookFor = L"";
HWND g_owner = nullptr;
HWND g_status = nullptr;
const wchar_t* g_fileName = nullptr;  // set: a Save dialog, given this name

BOOL CALLBACK FindText(HWND child, LPARAM) {
    if (TextOf(child) == g_lookFor) g_seen.textFound = true;
    return TRUE;
}

// Answers, from a thread of its own, the dialog the window thread shows
// (a timer could starve in the dialog's loop); true when one was answered.
bool AnswerDialog(DWORD windowThread) {
    for (int tries = 0; tries < 400; ++tries) {
        Sleep(50);
        HWND box = nullptr;
        EnumThreadWindows(
            windowThread,
            [](HWND w, LPARAM found) {
                // A dialog still being made has no caption yet.
                if (ClassOf(w) == L"#32770" && GetWindow(w, GW_OWNER) == g_owner && IsWindowVisible(w) &&
                    !TextOf(w).empty()) {
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&box));
        if (!box) continue;
        g_seen.caption = TextOf(box);
        g_seen.status = TextOf(g_status);
        EnumChildWindows(box, FindText, 0);
        if (g_fileName) {
            wchar_t folder[MAX_PATH] = {};
            if (SendMessageW(box, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder)) > 0) g_seen.folder = folder;
            // The file name field: a combo box in the explorer-style dialog, an edit in the older one.
            if (!SetDlgItemTextW(box, 0x47c, g_fileName)) SetDlgItemTextW(box, 0x480, g_fileName);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        } else {
            PostMessageW(box, WM_COMMAND, IDYES, 0);
        }
        return true;
    }
    return false;
}

// Runs a call on a worker thread while the window thread runs its messages.
template <class F>
void FromWorker(HWND dlg, F&& call) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        call();
        finished = true;
    });
    std::thread answering([] { EXPECT_TRUE(AnswerDialog(GetWindowThreadProcessId(g_owner, nullptr))); });
    while (!finished) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        Pump(dlg);
    }
    worker.join();
    answering.join();
}

}  // namespace

TEST(Win32Window, DialogsFromAnotherThreadComeAfterTheCallsBeforeThem) {
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    g_owner = dlg;
    g_status = window.Control(IDC_STATUS);

    g_seen = {};
    g_lookFor = L"Удалить запись?";
    g_fileName = nullptr;
    MsgBoxAnswer answer = MsgBoxAnswer::No;
    FromWorker(dlg, [&] {
        window.SetText(IDC_STATUS, "Соединение установлено.");
        answer = window.ShowMessageBox("Удалить запись?", MsgBoxKind::YesNo);
    });
    EXPECT_EQ(answer, MsgBoxAnswer::Yes);
    EXPECT_EQ(g_seen.caption, L"Orvex");
    EXPECT_TRUE(g_seen.textFound);
    EXPECT_EQ(g_seen.status, L"Соединение установлено.");

    // The Save dialog: the default extension added, the path back in UTF-8.
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring chosen = std::wstring(temp) + L"запись-77";
    g_seen = {};
    g_lookFor = L"";
    g_fileName = chosen.c_str();
    bool saved = false;
    char path[MAX_PATH * 3] = {};
    FromWorker(dlg, [&] {
        window.SetText(IDC_STATUS, "Сохранение");
        SaveDialogSpec spec;
        spec.filter = "Файлы записей (*.wav)|*.wav||";
        spec.defaultExt = "wav";
        spec.initialName = "record.wav";
        saved = window.SaveFileDialog(spec, path, static_cast<int>(sizeof path) - 1);
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(Utf8ToWide(path), chosen + L".wav");
    EXPECT_EQ(g_seen.status, L"Сохранение");
    g_fileName = nullptr;
}

namespace {

// A work directory of its own for the test's life: the state file goes there.
class CTempWorkDir {
public:
    CTempWorkDir() {
        char dir[MAX_PATH * 3] = {};
        if (!TemporaryDirectory(dir, MAX_PATH * 2)) return;
        std::strcat(dir, "\\orvex-stateXXXXXX");
        if (!MakeUniqueDirectory(dir)) return;
        path = dir;
        SetEnvironmentValue("ORVEX_DIR", dir);
        ResetWorkDir();
    }
    ~CTempWorkDir() {
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        ResetWorkDir();
        if (!path.empty()) RemoveDirectoryTree(path.c_str());
    }
    std::string StateFile() const { return path + "\\" + CWin32WindowState::kFileName; }
    std::string path;
};

RECT OuterRect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

std::string Show(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

std::vector<int> ColumnWidths(HWND list) {
    std::vector<int> widths;
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int n = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int c = 0; c < n; ++c) widths.push_back(static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0)));
    return widths;
}

int ClientWidth(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return r.right;
}

}  // namespace

TEST(Win32WindowState, Base64RoundTripsAndRefusesWhatIsNotBase64) {
    const struct {
        const char* bytes;
        const char* text;
    } known[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\x01", "//4B"}};
    for (const auto& k : known) {
        EXPECT_EQ(CWin32WindowState::ToBase64(k.bytes), k.text);
        EXPECT_EQ(CWin32WindowState::FromBase64(k.text), k.bytes);
    }
    for (const char* bad : {"Zm9v!", "Zg==Zg", "Z===", "Zm 9v"}) EXPECT_EQ(CWin32WindowState::FromBase64(bad), "") << bad;
}

// The window comes back where it was closed; a place that would hide it or
// cut it short is mended; a file of another kind of window, or a broken one,
// leaves the place to the system.
TEST(Win32Window, PlaceIsRememberedAcrossRuns) {
    CTempWorkDir work;
    ASSERT_FALSE(work.path.empty());
    RECT closed{};
    SIZE least{};
    {
        CWin32Window first;
        first.UseStateFile();
        first.ShowPlaced();
        least = SIZE{OuterRect(first.Hwnd()).right - OuterRect(first.Hwnd()).left,
                     OuterRect(first.Hwnd()).bottom - OuterRect(first.Hwnd()).top};
        SetWindowPos(first.Hwnd(), nullptr, 40, 30, least.cx + 80, least.cy + 60, SWP_NOZORDER);
        closed = OuterRect(first.Hwnd());
        first.EndDialog(kDialogCancel);
    }
    {
        CWin32Window second;
        second.UseStateFile();
        second.ShowPlaced();
        EXPECT_EQ(Show(OuterRect(second.Hwnd())), Show(closed));
        EXPECT_FALSE(IsZoomed(second.Hwnd()));
    }

    // Files written by hand: what each makes of the window.
    auto placeLine = [](int l, int t, int r, int b) {
        std::string bytes("W32P", 4);
        for (int v : {l, t, r, b, 0}) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF));
        }
        return "geometry\t" + CWin32WindowState::ToBase64(bytes) + "\n";
    };
    RECT workArea{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    const struct {
        std::string file;
        bool placed;        // false: where the system puts a new window, at the least size
        RECT expected;
    } cases[] = {
        {placeLine(50, 60, 60, 70), true, RECT{50, 60, 50 + least.cx, 60 + least.cy}},  // too small
        {placeLine(-5000, -4000, -5000 + least.cx + 10, -4000 + least.cy),  // on no screen
         true, RECT{workArea.left, workArea.top, workArea.left + least.cx + 10, workArea.top + least.cy}},
        {"geometry\tAdnQywADAAAAAAAA\n", false, {}},  // another window's record
        {"geometry\t" + placeLine(1, 2, 3, 4).substr(9, 8) + "\n", false, {}},  // cut short
        {"geometry\t!!!!\nfolder\tx\n", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::FILE* f = OpenNativeFile(work.StateFile().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.file.data(), 1, c.file.size(), f);
        std::fclose(f);
        CWin32Window window;
        window.UseStateFile();
        const RECT before = OuterRect(window.Hwnd());
        window.ShowPlaced();
        EXPECT_EQ(Show(OuterRect(window.Hwnd())), Show(c.placed ? c.expected : before));
    }
}

TEST(Win32Window, MaximizedComesBackMaximizedWithItsRestoredPlace) {
    CTempWorkDir work;
    ASSERT_FALSE(work.path.empty());
    RECT restored{};
    {
        CWin32Window first;
        first.UseStateFile();
        first.ShowPlaced();
        SetWindowPos(first.Hwnd(), nullptr, 25, 35, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        restored = OuterRect(first.Hwnd());
        ShowWindow(first.Hwnd(), SW_MAXIMIZE);
        ASSERT_TRUE(IsZoomed(first.Hwnd()));
        first.EndDialog(kDialogCancel);
    }
    CWin32Window second;
    second.UseStateFile();
    second.ShowPlaced();
    EXPECT_TRUE(IsZoomed(second.Hwnd()));
    ShowWindow(second.Hwnd(), SW_RESTORE);
    EXPECT_EQ(Show(OuterRect(second.Hwnd())), Show(restored));
}

// The last column takes what the others leave, and never less than its own
// width: after its columns are made, when the list is resized, when the user
// drags a column, and when rows bring a scroll bar.
TEST(Win32Window, LastColumnFillsTheList) {
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    HWND list = window.Control(IDC_LIVE_LIST);
    window.InsertColumn(IDC_LIVE_LIST, 0, "Линия", 60);
    window.InsertColumn(IDC_LIVE_LIST, 1, "Кто", 70);
    window.InsertColumn(IDC_LIVE_LIST, 2, "Кому", 50);
    Pump(dlg);
    const int width = ClientWidth(list);
    ASSERT_GT(width, 180);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{60, 70, width - 130}));

    const WinRect place = window.GetControlRect(IDC_LIVE_LIST);
    window.SetControlRect(IDC_LIVE_LIST, WinRect{place.left, place.top, place.width + 120, place.height});
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{60, 70, ClientWidth(list) - 130}));
    EXPECT_EQ(ClientWidth(list), width + 120);
    window.SetControlRect(IDC_LIVE_LIST, WinRect{place.left, place.top, 150, place.height});
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{60, 70, 50}));
    window.SetControlRect(IDC_LIVE_LIST, place);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{60, 70, width - 130}));

    // The user widens the first column; then narrows the last, which springs back to fill.
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    item.cxy = 100;
    SendMessageW(header, HDM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    Pump(dlg);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{100, 70, width - 170}));
    item.cxy = 20;
    SendMessageW(header, HDM_SETITEMW, 2, reinterpret_cast<LPARAM>(&item));
    Pump(dlg);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{100, 70, width - 170}));

    // Rows past the list's height bring a scroll bar, which the last column makes room for.
    for (int r = 0; r < 60; ++r) window.InsertRow(IDC_LIVE_LIST, r, "1-0-1");
    window.Drain();
    EXPECT_LT(ClientWidth(list), width);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{100, 70, ClientWidth(list) - 170}));
}

// Buttons and labels that show only a symbol have a tip in Russian, which
// the mouse over them reaches; the time fields show their whole text.
TEST(Win32Window, SymbolsHaveTipsAndTimeFieldsShowTheirWholeText) {
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);
    HWND tips = window.ToolTips();
    ASSERT_NE(tips, nullptr);
    const int tipped[] = {IDC_FILTER_HELP, IDC_ORDER, IDC_EXPORT_WAV, IDC_EXPORT_CSV, IDC_ARROW_LABEL, IDC_TIME_DASH};
    EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), static_cast<LRESULT>(std::size(tipped)));
    for (int id : tipped) {
        SCOPED_TRACE(id);
        HWND c = window.Control(id);
        wchar_t text[200] = {};
        TTTOOLINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = dlg;
        info.uId = reinterpret_cast<UINT_PTR>(c);
        info.lpszText = text;
        SendMessageW(tips, TTM_GETTEXTW, 200, reinterpret_cast<LPARAM>(&info));
        EXPECT_TRUE(std::any_of(text, text + 200, [](wchar_t ch) { return ch >= 0x0410 && ch <= 0x044F; })) << WideToUtf8(text);
        if (id == IDC_FILTER_HELP) {
            EXPECT_STREQ(text, L"Как задать фильтр номера");
        }
        // A control the mouse goes through never shows its tip.
        RECT r{};
        GetWindowRect(c, &r);
        EXPECT_NE(SendMessageW(c, WM_NCHITTEST, 0, MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2)),
                  HTTRANSPARENT);
    }

    for (int id : {IDC_TIME_FROM, IDC_TIME_TO}) {
        SCOPED_TRACE(id);
        HWND field = window.Control(id);
        RECT room{};
        SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        HDC dc = GetDC(field);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)));
        for (const wchar_t* time : {L"00:00", L"23:59", L"08:48"}) {
            SIZE size{};
            GetTextExtentPoint32W(dc, time, 5, &size);
            EXPECT_LT(size.cx, room.right - room.left) << WideToUtf8(time);
        }
        SelectObject(dc, old);
        ReleaseDC(field, dc);
    }
}

// Each kind of Save dialog opens in the folder it was last used in, in this
// run and the next, whatever folder another kind of dialog used since.
TEST(Win32Window, SaveDialogOpensWhereItWasLastUsed) {
    CTempWorkDir work;
    ASSERT_FALSE(work.path.empty());
    const std::wstring records = Utf8ToWide(work.path.c_str()) + L"\\записи";
    const std::wstring lists = Utf8ToWide(work.path.c_str()) + L"\\списки";
    ASSERT_TRUE(CreateDirectoryW(records.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(lists.c_str(), nullptr));
    SaveDialogSpec wav;
    wav.filter = "Файлы записей (*.wav)|*.wav||";
    wav.defaultExt = "wav";
    SaveDialogSpec csv;
    csv.filter = "Файл для выгрузки (*.csv)|*.csv||";
    csv.defaultExt = "csv";
    const std::wstring firstWav = records + L"\\первая";
    const std::wstring firstCsv = lists + L"\\первый";
    const struct {
        int run;  // a window of its own: the next run of the program
        const SaveDialogSpec* spec;
        const wchar_t* name;
        const wchar_t* opensIn;  // null: not checked (where documents go)
        std::wstring saved;
    } dialogs[] = {
        {0, &wav, firstWav.c_str(), nullptr, firstWav + L".wav"},
        {0, &csv, firstCsv.c_str(), nullptr, firstCsv + L".csv"},
        {0, &wav, L"вторая", records.c_str(), records + L"\\вторая.wav"},
        {1, &wav, L"третья", records.c_str(), records + L"\\третья.wav"},
        {1, &csv, L"второй", lists.c_str(), lists + L"\\второй.csv"},
    };
    char path[MAX_PATH * 3] = {};
    for (int run = 0; run < 2; ++run) {
        CWin32Window window;
        window.UseStateFile();
        HWND dlg = window.Hwnd();
        ShowWindow(dlg, SW_SHOW);
        g_owner = dlg;
        g_status = window.Control(IDC_STATUS);
        for (const auto& d : dialogs) {
            if (d.run != run) continue;
            SCOPED_TRACE(WideToUtf8(d.name));
            g_seen = {};
            g_lookFor = L"";
            g_fileName = d.name;
            bool saved = false;
            FromWorker(dlg, [&] { saved = window.SaveFileDialog(*d.spec, path, static_cast<int>(sizeof path) - 1); });
            ASSERT_TRUE(saved);
            EXPECT_EQ(Utf8ToWide(path), d.saved);
            if (d.opensIn) {
                EXPECT_EQ(g_seen.folder, d.opensIn);
            }
        }
    }
    g_fileName = nullptr;
    CWin32WindowState state;
    state.Load(work.StateFile().c_str());
    EXPECT_EQ(state.Folder(WideToUtf8(L"Файлы записей (*.wav)")), WideToUtf8(records.c_str()));
    EXPECT_EQ(state.Folder(WideToUtf8(L"Файл для выгрузки (*.csv)")), WideToUtf8(lists.c_str()));
}

// A state file that cannot be written is said, not lost in silence.
TEST(Win32Window, StateFileThatCannotBeWrittenIsReported) {
    CTempWorkDir work;
    ASSERT_FALSE(work.path.empty());
    // A folder where the file should be: no file can take its name.
    ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(work.StateFile().c_str()).c_str(), nullptr));
    CWin32Window window;
    window.UseStateFile();
    window.ShowPlaced();
    HWND dlg = window.Hwnd();
    g_owner = dlg;
    g_status = window.Control(IDC_STATUS);
    g_seen = {};
    const std::wstring message = L"Не удалось создать (перезаписать файл) '" + Utf8ToWide(work.StateFile().c_str()) + L"'";
    g_lookFor = message.c_str();
    g_fileName = nullptr;
    FromWorker(dlg, [&] {
        window.EndDialog(kDialogCancel);
        window.GetCheck(IDC_SHOW_ALL);  // returns once the closing, message included, is done
    });
    EXPECT_EQ(g_seen.caption, L"Orvex");
    EXPECT_TRUE(g_seen.textFound);
    g_lookFor = L"";
}
