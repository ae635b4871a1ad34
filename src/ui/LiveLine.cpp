// The live list's commands: choosing the line listened to, the listen
// button, and copying a caller's number.
#include <cstdio>
#include <cstring>

#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "shared/Texts.h"
#include "ui/MainDlg.h"
#include "ui/WindowHandlers.h"

namespace {

// A listen position of -1 means no line is being listened to, and the button caption is set back
// to match that state.
void EndLiveListening() {
    g_nListenPos.store(-1);
    Win().SetText(IDC_LISTEN, kCaptionListen);
}

}  // namespace

// Reads the direction, caller and callee of the selected live row, checks the listening rights,
// then turns the row's position text into a line-table index and starts listening to it. Any
// current listening ends first, so a refused or unparsable row leaves nothing playing.
void SelectLiveLine() {
    CaptureSettings();
    EndLiveListening();

    const int row = Win().GetSelectedRow(IDC_LIVE_LIST);
    if (row < 0) {
        Win().ShowMessageBox("Для прослушивания разговора нажмите дважды нужную строку.", MsgBoxKind::Ok);
        return;
    }
    char direction[10];
    char caller[32];
    char callee[32];
    // Each size passed is one less than its buffer, which leaves room for the terminating zero.
    Win().GetCellText(IDC_LIVE_LIST, row, 2, direction, 9);
    Win().GetCellText(IDC_LIVE_LIST, row, 3, caller, 31);
    Win().GetCellText(IDC_LIVE_LIST, row, 4, callee, 31);
    // A direction cell equal to "ис." gives code 1 to the permission check; any other text gives
    // code 2.
    const int code = std::strcmp(direction, "ис.") == 0 ? 1 : 2;
    if (!IsCallPermitted(caller, callee, code)) {
        Win().ShowMessageBox(kTextNoListenRights, MsgBoxKind::Ok);
        return;
    }

    char position[100];
    Win().GetCellText(IDC_LIVE_LIST, row, 0, position, 99);
    int group = 0, subgroup = 0, channel = 0;
    // A text that does not give three numbers names no position.
    if (std::sscanf(position, "%d-%d-%d", &group, &subgroup, &channel) != 3) return;
    // For example, "1-1-5" gives 1*64 + 1*32 + 5 = 101. The sum is computed in 64 bits, so large
    // parsed numbers cannot overflow before the range check below.
    const int64_t pos = int64_t{group} * 64 + int64_t{subgroup} * 32 + channel;
    if (pos < 0 || pos >= kLineTableSize) return;
    g_nListenPos.store(static_cast<int32_t>(pos));
    Win().SetText(IDC_LISTEN, kCaptionStopListen);
    // The first request goes out now rather than at the next tick.
    SendListenRequest(static_cast<int32_t>(pos));
}

// When listening is on, the button stops it. Otherwise it needs a selected row and then follows
// the same path as choosing a line, which checks the selection again.
void ToggleLiveListening() {
    if (g_nListenPos.load() >= 0) {
        CaptureSettings();
        EndLiveListening();
        return;
    }
    if (Win().GetSelectedRow(IDC_LIVE_LIST) < 0) {
        Win().ShowMessageBox("Для прослушивания разговора выберите нужную строку.", MsgBoxKind::Ok);
        return;
    }
    SelectLiveLine();
}

// Copying a number also ends any listening, even when no row is selected.
void CopyLiveCaller() {
    CaptureSettings();
    EndLiveListening();

    const int row = Win().GetSelectedRow(IDC_LIVE_LIST);
    if (row < 0) {
        Win().ShowMessageBox("Для сохранения номера выберите нужную строку.", MsgBoxKind::Ok);
        return;
    }
    char caller[32];
    Win().GetCellText(IDC_LIVE_LIST, row, 3, caller, 31);
    // Nothing is copied until the dialog has registered itself in `g_pMainDlg` during its set-up.
    if (CORVEXDlg* dlg = g_pMainDlg.load()) dlg->CopyToClipboard(caller);
}
