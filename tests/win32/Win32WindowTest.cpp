// The Win32 main window: the controls it builds from the control table, the
// events its keys and clicks give, and calls from other threads.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cwctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Runs the window's messages as its run loop does, until nothing is left.
void Pump(HWND dialog) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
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
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)), window.Font());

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
