// The reset of the whole client, layer by layer, for tests and fuzz runs that
// start each case from the program's initial state.
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "protocol/Recorder.h"
#include "shared/Settings.h"
#include "ui/MainDlg.h"

void ResetClientState() {
    ResetSettings();
    ResetConnectionFlags();
    ResetRules();
    UseForwardRuleScan(false);
    ResetLineTable();
    ResetHistoryState();
    ResetRecordBuffer();
    g_pMainDlg.store(nullptr);
    g_szAddressOverride = nullptr;
    g_nLastPlayed = -1;
    g_bSaveInstead.store(false);
    g_bCloseRequested.store(false);
    g_nExportPos.store(-1);
    g_nExported.store(0);
}
