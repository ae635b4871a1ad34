// orvex_win32_screenshots PORT DAY: drives the real Win32 window with the
// window logic against a recorder listening on loopback PORT and saves what
// the window shows, as 24-bit BMPs in the current directory:
// win32-history.bmp (logged in, live lines, the history of DAY, YYYY-MM-DD),
// win32-tooltip.bmp (the tip of the export button under the mouse),
// win32-listening.bmp (a live line being heard) and win32-login.bmp (the
// form after a refused login). Exits non-zero when a state is not reached.
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "WindowLoop.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/win32/WaveOutput.h"
#include "platform/win32/Win32Window.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/DialogEvents.h"
#include "ui/MainDlg.h"

namespace {

void RunFor(HWND dialog, int ms) { RunUntil(dialog, [] { return false; }, ms); }

// The window as it is on the screen, into a BMP file.
bool SaveWindow(HWND hwnd, const char* name) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    RunFor(hwnd, 300);
    // The client area: without a window manager nobody draws the frame.
    RECT r{};
    GetClientRect(hwnd, &r);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;  // bottom-up, as the file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    GdiFlush();
    const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + stride * static_cast<DWORD>(h);
    bool ok = false;
    if (std::FILE* f = std::fopen(name, "wb")) {
        ok = std::fwrite(&file, sizeof file, 1, f) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, stride, static_cast<size_t>(h), f) == static_cast<size_t>(h);
        ok = std::fclose(f) == 0 && ok;
    }
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", name);
    return ok;
}

void Click(HWND control) { SendMessageW(control, BM_CLICK, 0, 0); }

}  // namespace

int main(int argc, char** argv) {
    int year = 0, month = 0, day = 0;
    if (argc != 3 || std::sscanf(argv[2], "%d-%d-%d", &year, &month, &day) != 3) {
        std::fprintf(stderr, "usage: orvex_win32_screenshots PORT YYYY-MM-DD\n");
        return 2;
    }
    char dir[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, dir);
    if (!CreateDirectoryA(dir, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        std::fprintf(stderr, "no temporary folder %s\n", dir);
        return 1;
    }
    std::strncat(dir, "orvex-shots-XXXXXX", sizeof dir - std::strlen(dir) - 1);
    if (!MakeUniqueDirectory(dir)) {
        std::fprintf(stderr, "cannot make %s\n", dir);
        return 1;
    }
    SetEnvironmentValue("ORVEX_DIR", dir);
    SetEnvironmentValue("ORVEX_PORT", argv[1]);
    ResetWorkDir();

    static CWaveOutput audio;
    InstallAudio(&audio);
    static CWin32Window window;
    HWND dlg = window.Hwnd();
    if (!dlg) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    InstallWindow(&window);
    static char address[] = "127.0.0.1";
    g_szAddressOverride = address;
    g_bNewCallSound.store(false);
    static CORVEXDlg logic;
    static CDialogEvents events(logic);
    window.SetEvents(&events);
    logic.OnInitDialog();
    SetWindowPos(dlg, nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(dlg, SW_SHOW);

    int status = 0;
    auto liveRow = [] { return FindRow(window, IDC_LIVE_LIST, "3-1-17"); };
    // The recorder's guest login comes first; then the demo user's.
    if (!RunUntil(dlg, [] { return HasRules(); })) {
        std::fprintf(stderr, "no login answer\n");
        return 1;
    }
    auto logIn = [](const char* name, const char* password) {
        window.SetText(IDC_LOGIN_NAME, name);
        window.SetText(IDC_LOGIN_PASSWORD, password);
        logic.OnButtonClicked(IDC_LOGIN);
    };
    logIn("demo", "demo");
    RunFor(dlg, 1500);
    if (!RunUntil(dlg, [&] { return HasRules() && liveRow() >= 0; })) {
        std::fprintf(stderr, "no live lines\n");
        return 1;
    }
    window.SetDate(IDC_DATE_FROM, year, month, day);
    window.SetDate(IDC_DATE_TO, year, month, day);
    Click(window.Control(IDC_LOAD_LIST));
    char totals[100] = {};
    const bool listed = RunUntil(dlg, [&] {
        window.GetText(IDC_TOTALS, totals, 99);
        return window.GetRowCount(IDC_HISTORY_LIST) > 0 && std::strncmp(totals, "Всего:", 6) == 0;
    });
    if (!listed) {
        std::fprintf(stderr, "no history\n");
        status = 1;
    }
    // A selected row, as the user leaves it.
    if (HWND list = window.Control(IDC_HISTORY_LIST)) {
        LVITEMW item{};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&item));
    }
    if (!SaveWindow(dlg, "win32-history.bmp")) status = 1;

    // The mouse resting on a button that shows only a symbol: its tip.
    if (HWND button = window.Control(IDC_EXPORT_WAV)) {
        RECT b{};
        GetWindowRect(button, &b);
        SetCursorPos((b.left + b.right) / 2, (b.top + b.bottom) / 2);
        RunFor(dlg, 100);
        const POINT inside{(b.right - b.left) / 2, (b.bottom - b.top) / 2};
        SendMessageW(button, WM_MOUSEMOVE, 0, MAKELPARAM(inside.x, inside.y));
        const bool shown = RunUntil(dlg, [&] { return IsWindowVisible(window.ToolTips()) != FALSE; }, 5000);
        RunFor(dlg, 300);
        if (!shown) {
            std::fprintf(stderr, "no tooltip\n");
            status = 1;
        } else if (!SaveWindow(dlg, "win32-tooltip.bmp")) {
            status = 1;
        }
        SetCursorPos(0, 0);
        SendMessageW(window.ToolTips(), TTM_POP, 0, 0);
    }

    // Listening: the password, the device, a double-click on a live line.
    window.SetText(IDC_AUDIO_PASSWORD, "1234");
    window.SetComboSel(IDC_AUDIO_DEVICE, 0);
    HWND live = window.Control(IDC_LIVE_LIST);
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(live, LVM_GETITEMRECT, static_cast<WPARAM>(liveRow()), reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM(r.left + 5, (r.top + r.bottom) / 2);
    SendMessageW(live, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(live, WM_LBUTTONUP, 0, at);
    SendMessageW(live, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(live, WM_LBUTTONUP, 0, at);
    if (!RunUntil(dlg, [] { return g_nListenPos.load() >= 0; }, 5000)) {
        std::fprintf(stderr, "not listening\n");
        status = 1;
    }
    RunFor(dlg, 1500);
    if (!SaveWindow(dlg, "win32-listening.bmp")) status = 1;

    // A refused login: the login form, filled in.
    Click(window.Control(IDC_LISTEN));
    logIn("demo", "wrong");
    if (RunUntil(dlg, [] { return IsWindowVisible(window.Control(IDC_LOGIN)) != FALSE; }, 15000)) {
        SetWindowTextW(window.Control(IDC_LOGIN_NAME), L"demo");
        if (!SaveWindow(dlg, "win32-login.bmp")) status = 1;
    } else {
        std::fprintf(stderr, "no login form\n");
        status = 1;
    }

    PostMessageW(dlg, WM_CLOSE, 0, 0);
    window.RunModal();
    logic.OnDestroy();
    RunFor(dlg, 300);
    // The process ends here, the receive thread with it.
    std::fflush(stdout);
    std::_Exit(status);
}
