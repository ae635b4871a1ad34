// The main window's logic. It drives a window through the platform seam
// (Win()), so the whole behaviour runs and is tested without a toolkit.
#pragma once

#include <atomic>
#include <cstdint>

// Key codes of the function keys the lists react to (the classic virtual-key values).
enum KeyCode : int { kKeyF2 = 0x71, kKeyF5 = 0x74, kKeyF6 = 0x75, kKeyF7 = 0x76, kKeyF8 = 0x77, kKeyF9 = 0x78 };

// Size types of OnSize.
enum SizeType : int { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

class CORVEXDlg {
public:
    CORVEXDlg();

    // Set-up, once, after the window's controls exist. Returns nonzero.
    int OnInitDialog();

    // Events from the window, routed by the routing table of the main window.
    void OnButtonClicked(int id);
    void OnListDblClk(int listId);
    void OnListRClick(int listId);
    void OnListKeyDown(int listId, int key);
    void OnAddressChanged();
    void OnTimer(int timerId);
    void OnSize(int sizeType, int width, int height);
    void OnOK();
    void OnCancel();
    void OnClose();
    void OnDestroy();

    // Handlers named by the routing table.
    void OnLoadList();
    void OnHistoryDblClk();
    void OnHistoryRClick();
    void OnLogin();
    void OnFilterHelp();
    void OnToggleOrder();
    void OnExportWav();
    void OnExportCsv();
    void MoveControl(int id, int dx, int dy, int dw, int dh);

    // Window operations other Parts use (any thread).
    void ShowProgress(int bytes);
    void HideProgress();
    void ShowHistoryTotals(int rows, int seconds);
    void CopyToClipboard(const char* text);

    std::atomic<bool> m_bProgressShown{false};
    std::atomic<int32_t> m_nProgressTotal{0};
};

extern std::atomic<CORVEXDlg*> g_pMainDlg;

// The address given on the command line (the rest of the line after the
// program name and the blanks that follow it), or null.
extern const char* g_szAddressOverride;
// Applies the command-line rule to a whole command line; returns a pointer
// into `line`, or null when nothing follows the program name.
const char* AddressOverrideFromCommandLine(const char* line);

// Settings file and capture.
void LoadSettings();
void CaptureSettings();

// Batch export, continued by the recording download.
void ExportStep(bool start);
extern std::atomic<int32_t> g_nExportPos;
extern char g_szExportName[1000];
extern std::atomic<bool> g_bSaveInstead;
