// Temporary definitions so the other subsystems link while this one is built.
// Each goes as soon as its real definition exists.
#include "ui/MainDlg.h"

// While null, the progress, hide and totals notices reach no window and do nothing.
std::atomic<CORVEXDlg*> g_pMainDlg{nullptr};
// -1 means no batch export is running; every check for a running export tests for a value of 0 or
// more.
std::atomic<int32_t> g_nExportPos{-1};
// The size matches kExportNameSize.
char g_szExportName[1000] = {};
// False: a delivered recording is played, by the installed player or the shell's open, rather than
// offered for saving.
std::atomic<bool> g_bSaveInstead{false};

CORVEXDlg::CORVEXDlg() = default;
void CORVEXDlg::ShowProgress(int) {}
void CORVEXDlg::HideProgress() {}
void CORVEXDlg::ShowHistoryTotals(int, int) {}
void CORVEXDlg::CopyToClipboard(const char*) {}
void LoadSettings() {}
void CaptureSettings() {}
void ExportStep(bool) {}
// While null, no command-line address replaces the one that was loaded.
const char* g_szAddressOverride = nullptr;
const char* AddressOverrideFromCommandLine(const char*) { return nullptr; }
int CORVEXDlg::OnInitDialog() { return 1; }
void CORVEXDlg::OnButtonClicked(int) {}
void CORVEXDlg::OnListDblClk(int) {}
void CORVEXDlg::OnListRClick(int) {}
void CORVEXDlg::OnListKeyDown(int, int) {}
void CORVEXDlg::OnAddressChanged() {}
void CORVEXDlg::OnTimer(int) {}
void CORVEXDlg::OnSize(int, int, int) {}
void CORVEXDlg::OnOK() {}
void CORVEXDlg::OnCancel() {}
void CORVEXDlg::OnClose() {}
void CORVEXDlg::OnDestroy() {}
void CORVEXDlg::OnLoadList() {}
void CORVEXDlg::OnHistoryDblClk() {}
void CORVEXDlg::OnHistoryRClick() {}
void CORVEXDlg::OnLogin() {}
void CORVEXDlg::OnFilterHelp() {}
void CORVEXDlg::OnToggleOrder() {}
void CORVEXDlg::OnExportWav() {}
void CORVEXDlg::OnExportCsv() {}
void CORVEXDlg::MoveControl(int, int, int, int, int) {}
