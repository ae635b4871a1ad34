// Shared set-up of the window-logic tests: a fresh work directory, the
// headless window laid out from the control table, a scriptable audio output
// and the process-wide state back at its start values.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/LineTable.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

// An audio output with named devices that records opens and closes.
class FakeAudio final : public IAudioOutput {
public:
    std::vector<std::string> names;
    std::vector<int> opened;  // device numbers, in order
    int closes = 0;

    int DeviceCount() override { return static_cast<int>(names.size()); }
    bool DeviceName(int n, char* name, int maxChars) override {
        if (n < 0 || n >= DeviceCount()) return false;
        CopyText(name, maxChars + 1, names[static_cast<size_t>(n)].c_str());
        return true;
    }
    AudioHandle Open(int device, const PcmFormat&, AudioNotifyFn) override {
        std::lock_guard<std::mutex> l(m_lock);
        opened.push_back(device);
        return &m_handle;
    }
    bool Prepare(AudioHandle, AudioBufferDesc* b) override { b->prepared = true; return true; }
    bool Write(AudioHandle, AudioBufferDesc*) override { return true; }
    bool Unprepare(AudioHandle, AudioBufferDesc* b) override { b->prepared = false; return true; }
    bool Close(AudioHandle) override {
        std::lock_guard<std::mutex> l(m_lock);
        ++closes;
        return true;
    }
    void Beep(int, int) override {}

private:
    std::mutex m_lock;
    int m_handle = 0;
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvex-ui-XXXXXX";
        ASSERT_TRUE(MakeUniqueDirectory(tmpl));
        dir = tmpl;
        SetEnvironmentValue("ORVEX_DIR", dir.string().c_str());
        ResetWorkDir();

        audio.names = {"Speakers", "Headset", "HDMI"};
        InstallAudio(&audio);
        NewWindow();

        ResetClientState();
        g_pMainDlg.store(&dlg);
    }

    void TearDown() override {
        if (IsAudioOutputOpen()) CloseAudioOutput();
        g_pMainDlg.store(nullptr);
        InstallWindow(nullptr);
        InstallAudio(nullptr);
        g_nCallCount.store(0);
        std::error_code ec;
        fs::remove_all(dir, ec);
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        ResetWorkDir();
    }

    // A fresh headless window with every control of the table at its place
    // (dialog units scaled to pixels as an 8-point font would) and caption.
    void NewWindow() {
        auto next = std::make_unique<CHeadlessWindow>();
        for (const ControlSpec& c : kControlTable) {
            next->SetControlRect(c.id, {c.x * 3 / 2, c.y * 13 / 8, c.w * 3 / 2, c.h * 13 / 8});
            next->SetText(c.id, c.caption);
            next->ShowControl(c.id, (c.style & kStyleHidden) == 0);
        }
        InstallWindow(next.get());
        win = std::move(next);
    }

    // Puts a record at the end of the call store.
    CallRecord& AddRecord(const char* date, const char* time, int direction, const char* caller, const char* callee,
                          int talkSeconds, int recordCode, int listRow = -1, bool visible = true) {
        const int i = g_nCallCount.load();
        CallRecord& r = CallStore[i];
        std::memset(&r, 0, sizeof r);
        r.visible = visible ? 1 : 0;
        r.listRow = listRow;
        CopyText(r.date, date);
        CopyText(r.time, time);
        r.direction = direction;
        CopyText(r.caller, caller);
        CopyText(r.callee, callee);
        r.talkSeconds = talkSeconds;
        r.waitSeconds = 7;
        r.hangupCause = 16;
        r.recordCode = recordCode;
        r.recordLength = 160000 + i;
        g_nCallCount.store(i + 1);
        return r;
    }

    // Rows in list 1000, one per record whose listRow is set, so a row can be selected.
    void FillHistoryRows(int rows) {
        for (int i = 0; i < rows; ++i) win->InsertRow(IDC_HISTORY_LIST, i, "row");
    }

    std::string Path(const char* name) const { return (dir / name).string(); }

    // The file's text, line ends in LF form (see WithLfLineEnds).
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return WithLfLineEnds(ss.str());
    }
    static void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::vector<std::string> MessageTexts() {
        std::vector<std::string> out;
        for (const auto& m : win->Messages()) out.push_back(m.text);
        return out;
    }

    std::string Text(int id) { return win->Get(id).text; }

    fs::path dir;
    FakeAudio audio;
    std::unique_ptr<CHeadlessWindow> win;
    CORVEXDlg dlg;
};
