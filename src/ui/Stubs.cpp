// Temporary definitions so the other subsystems link while this one is built.
// Each goes as soon as its real definition exists.
#include "ui/MainDlg.h"

std::atomic<CORVEXDlg*> g_pMainDlg{nullptr};
std::atomic<int32_t> g_nExportPos{-1};
char g_szExportName[1000] = {};
std::atomic<bool> g_bSaveInstead{false};

CORVEXDlg::CORVEXDlg() = default;
void CORVEXDlg::ShowProgress(int) {}
void CORVEXDlg::HideProgress() {}
void CORVEXDlg::ShowHistoryTotals(int, int) {}
void CORVEXDlg::CopyToClipboard(const char*) {}
void LoadSettings() {}
void CaptureSettings() {}
void ExportStep(bool) {}
