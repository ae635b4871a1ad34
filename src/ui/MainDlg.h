// The main window's logic. It drives a window through the platform seam
// (Win()), so the whole behaviour runs and is tested without a toolkit.
#pragma once

#include <atomic>
#include <cstdint>

class CORVEXDlg {
public:
    CORVEXDlg();

    // Window operations other Parts use (any thread).
    void ShowProgress(int bytes);
    void HideProgress();
    void ShowHistoryTotals(int rows, int seconds);
    void CopyToClipboard(const char* text);

    std::atomic<bool> m_bProgressShown{false};
    std::atomic<int32_t> m_nProgressTotal{0};
};

extern std::atomic<CORVEXDlg*> g_pMainDlg;

// Settings file and capture.
void LoadSettings();
void CaptureSettings();

// Batch export, continued by the recording download.
void ExportStep(bool start);
extern std::atomic<int32_t> g_nExportPos;
extern char g_szExportName[1000];
extern std::atomic<bool> g_bSaveInstead;
