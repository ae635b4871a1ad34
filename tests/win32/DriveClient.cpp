// Drives a running orvex.exe from outside, as a user would, through window
// messages only: waits for its window and the live lines, types the audio
// password, picks the first sound device, double-clicks the first live line,
// checks that listening has begun, listens for a while, then closes the
// window with its close box and waits for the program to end.
//
// Usage: orvex_win32_drive SECONDS
// Exit status 0 when every step happened; else 1 and the step on stderr.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "shared/ControlIds.h"

namespace {

int Fail(const char* step) {
    std::fprintf(stderr, "orvex_win32_drive: %s\n", step);
    return 1;
}

// Polls cond every 50 ms for up to ms milliseconds.
template <class F>
bool WaitFor(F cond, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (cond()) return true;
        Sleep(50);
    }
    return cond();
}

// Posts a click (or, with dbl, the second click of a double-click) at a
// point of a control's client area.
void PostClick(HWND control, int x, int y, bool dbl) {
    const LPARAM at = MAKELPARAM(x, y);
    PostMessageW(control, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(control, WM_LBUTTONUP, 0, at);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    HWND main = nullptr, live = nullptr, password = nullptr, device = nullptr, listen = nullptr;
    // The window gets its title before its controls: wait for both.
    auto built = [&] {
        main = FindWindowW(nullptr, L"Orvex");
        if (!main) return false;
        live = GetDlgItem(main, IDC_LIVE_LIST);
        password = GetDlgItem(main, IDC_AUDIO_PASSWORD);
        device = GetDlgItem(main, IDC_AUDIO_DEVICE);
        listen = GetDlgItem(main, IDC_LISTEN);
        return live && password && device && listen && IsWindowVisible(main);
    };
    if (!WaitFor(built, 60000)) return Fail(main ? "the window's controls are missing" : "no window titled Orvex");

    // Connected and logged in: the recorder's live lines are listed.
    if (!WaitFor([&] { return SendMessageW(live, LVM_GETITEMCOUNT, 0, 0) >= 3; }, 60000)) {
        return Fail("the live lines were not listed");
    }
    SendMessageW(password, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1234"));
    SendMessageW(device, CB_SETCURSEL, 0, 0);

    // The first row lies just below the list's header.
    HWND header = reinterpret_cast<HWND>(SendMessageW(live, LVM_GETHEADER, 0, 0));
    RECT h{};
    if (!header || !GetWindowRect(header, &h)) return Fail("the live list has no header");
    POINT below{h.left, h.bottom};
    ScreenToClient(live, &below);
    const int x = 10, y = below.y + 5;
    PostClick(live, x, y, false);
    PostClick(live, x, y, true);

    wchar_t caption[64] = {};
    auto listening = [&] {
        SendMessageW(listen, WM_GETTEXT, 63, reinterpret_cast<LPARAM>(caption));
        return std::wcscmp(caption, L"Отключить прослушивание") == 0;
    };
    if (!WaitFor(listening, 10000)) return Fail("listening did not begin");
    Sleep(static_cast<DWORD>(seconds) * 1000);

    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    PostMessageW(main, WM_CLOSE, 0, 0);
    if (process) {
        const DWORD ended = WaitForSingleObject(process, 20000);
        CloseHandle(process);
        if (ended != WAIT_OBJECT_0) return Fail("the program did not end after its window was closed");
    }
    return 0;
}
