// The whole client on Windows: the Win32 window with the window logic and
// the wave-out output, against orvex-recorder as a process. It connects,
// logs in, lists the live lines, and a double-click on a line plays its live
// audio on the sound device.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "RecorderHarness.h"
#include "WindowLoop.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/win32/WaveOutput.h"
#include "platform/win32/Win32Window.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "ui/DialogEvents.h"
#include "ui/MainDlg.h"

namespace {

using Clock = std::chrono::steady_clock;

// The wave-out output, watched: how many buffers of sound (not silence) the
// client wrote and how many the device gave back played.
class CWatchedOutput final : public IAudioOutput {
public:
    int DeviceCount() override { return m_out.DeviceCount(); }
    bool DeviceName(int n, char* name, int maxChars) override { return m_out.DeviceName(n, name, maxChars); }
    AudioHandle Open(int device, const PcmFormat& format, AudioNotifyFn notify) override {
        s_notify = notify;
        return m_out.Open(device, format, Notify);
    }
    bool Prepare(AudioHandle h, AudioBufferDesc* b) override { return m_out.Prepare(h, b); }
    bool Write(AudioHandle h, AudioBufferDesc* b) override {
        bool sound = false;
        for (uint32_t i = 0; i < b->length && !sound; ++i) sound = b->data[i] != 0;
        if (sound) ++soundWritten;
        return m_out.Write(h, b);
    }
    bool Unprepare(AudioHandle h, AudioBufferDesc* b) override { return m_out.Unprepare(h, b); }
    bool Close(AudioHandle h) override { return m_out.Close(h); }
    void Beep(int hz, int ms) override { m_out.Beep(hz, ms); }

    static inline std::atomic<int> soundWritten{0};
    static inline std::atomic<int> played{0};

private:
    static void Notify(AudioHandle h, AudioNotice notice, AudioBufferDesc* b) {
        if (notice == AudioNotice::BufferDone) ++played;
        if (AudioNotifyFn fn = s_notify) fn(h, notice, b);
    }
    static inline std::atomic<AudioNotifyFn> s_notify{nullptr};
    CWaveOutput m_out;
};

}  // namespace

TEST(Win32Client, LogsInAndPlaysALiveLineOnTheSoundDevice) {
    CWatchedOutput audio;
    if (audio.DeviceCount() == 0) GTEST_SKIP() << "no wave-out device";
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    SetEnvironmentValue("ORVEX_DIR", dir.c_str());
    ResetWorkDir();

    RecorderProcess recorder;
    ASSERT_TRUE(recorder.Start({"--lines", "static", "--audio-password", "1234", "--live-chunk-ms", "100",
                                "--echo-interval", "0"}));
    SetEnvironmentValue("ORVEX_PORT", std::to_string(recorder.Port()).c_str());

    InstallAudio(&audio);
    CWin32Window window;
    HWND dlg = window.Hwnd();
    ASSERT_NE(dlg, nullptr);
    InstallWindow(&window);
    ResetClientState();
    g_bNewCallSound.store(false);
    static char address[] = "127.0.0.1";
    g_szAddressOverride = address;
    {
        CORVEXDlg logic;
        CDialogEvents events(logic);
        window.SetEvents(&events);
        logic.OnInitDialog();
        ShowWindow(dlg, SW_SHOW);

        // The one-second timer connects; the recorder's built-in login follows.
        ASSERT_TRUE(RunUntil(dlg, [] { return HasRules(); })) << "no login";
        auto liveRow = [&window] { return FindRow(window, IDC_LIVE_LIST, "3-1-17"); };
        ASSERT_TRUE(RunUntil(dlg, [&] { return liveRow() >= 0; })) << "no live line";
        EXPECT_TRUE(IsWindowEnabled(window.Control(IDC_LOGIN))) << "connected: the login button is usable";

        // The user's part: the password, the device, a double-click on the line.
        SetWindowTextW(window.Control(IDC_AUDIO_PASSWORD), L"1234");
        SendMessageW(window.Control(IDC_AUDIO_DEVICE), CB_SETCURSEL, 0, 0);
        HWND list = window.Control(IDC_LIVE_LIST);
        const int row = liveRow();
        RECT r{LVIR_BOUNDS, 0, 0, 0};
        ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
        const LPARAM at = MAKELPARAM(r.left + 5, (r.top + r.bottom) / 2);
        SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(list, WM_LBUTTONUP, 0, at);
        SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(list, WM_LBUTTONUP, 0, at);
        EXPECT_EQ(g_nListenPos.load(), 241);

        // A second of the line's sound written and played by the device.
        ASSERT_TRUE(RunUntil(dlg, [] {
            return CWatchedOutput::soundWritten.load() >= 10 && CWatchedOutput::played.load() >= 10;
        })) << CWatchedOutput::soundWritten.load() << " written, " << CWatchedOutput::played.load() << " played";
        wchar_t caption[64] = {};
        GetWindowTextW(window.Control(IDC_LISTEN), caption, 64);
        EXPECT_EQ(std::wstring(caption), L"Отключить прослушивание");

        SendMessageW(window.Control(IDC_LISTEN), BM_CLICK, 0, 0);
        EXPECT_EQ(g_nListenPos.load(), -1);

        // The close box: settings written, the run ended; then the teardown.
        PostMessageW(dlg, WM_CLOSE, 0, 0);
        EXPECT_EQ(window.RunModal(), kDialogCancel);
        logic.OnDestroy();
        const auto until = Clock::now() + std::chrono::seconds(10);
        while ((g_pClient.load() != nullptr || g_bConnectPending.load()) && Clock::now() < until) Sleep(10);
        EXPECT_EQ(g_pClient.load(), nullptr);
        window.SetEvents(nullptr);
        g_pMainDlg.store(nullptr);
    }
    InstallWindow(nullptr);
    InstallAudio(nullptr);
    window.Shutdown();
    g_szAddressOverride = nullptr;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "Orvex.cfg"));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    SetEnvironmentValue("ORVEX_DIR", nullptr);
    SetEnvironmentValue("ORVEX_PORT", nullptr);
    ResetWorkDir();
}
