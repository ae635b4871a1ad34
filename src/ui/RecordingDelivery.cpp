// What the user gets of a finished recording: played, saved under a chosen
// name, or moved to its export name during a batch export; and the notices
// through which the lower layers reach the window logic.
#include <cstdio>
#include <cstring>

#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/LineTable.h"
#include "calldata/Notices.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "protocol/TCPOrvex.h"
#include "shared/Settings.h"
#include "ui/MainDlg.h"
#include "ui/WindowHandlers.h"

namespace {

constexpr int kPathMax = 4096;

const DownloadObserver kNoObserver = {};
std::atomic<const DownloadObserver*> g_observer{&kNoObserver};
std::atomic<RecordingPlayerFn> g_recordingPlayer{nullptr};

// ---- the notices of the lower layers, as the window answers them ----

void ShowProgressNotice(int bytes) {
    if (CORVEXDlg* dlg = g_pMainDlg.load()) dlg->ShowProgress(bytes);
}

void HideProgressNotice() {
    if (CORVEXDlg* dlg = g_pMainDlg.load()) dlg->HideProgress();
}

void RecordingDelivered(const RecordingOutcome& outcome) {
    // A file that could not be written has already been reported to the
    // user; an export cannot go on without its files.
    if (outcome.kind != RecordingOutcome::NotCreated) {
        DeliverRecordingFile(outcome.kind == RecordingOutcome::Written ? outcome.path : nullptr, outcome.scrambled);
    }
    if (auto notice = CurrentDownloadObserver().recordingEnded) notice(outcome);
    if (outcome.kind == RecordingOutcome::NotCreated && g_nExportPos.load() >= 0) InterruptExport();
}

// The batch export has no loop of its own: the end of each download runs its next step.
void DownloadOver() {
    if (g_nExportPos.load() >= 0) ExportStep(false);
}

void LoginAnswered(bool accepted) {
    if (accepted) {
        OnLoginAccepted();
    } else {
        OnLoginRefused();
    }
}

void ShowTotalsNotice(int rows, int seconds) {
    if (CORVEXDlg* dlg = g_pMainDlg.load()) dlg->ShowHistoryTotals(rows, seconds);
}

// A dropped connection empties the store; the next tick rebuilds the list.
// The download in flight is lost with it, and an export ends with its count.
void ForgetCalls() {
    ResetCallStore();
    g_bRefreshPending = true;
    AbandonRecording();
    if (g_nExportPos.load() >= 0) InterruptExport();
}

const RecordingNotices kRecordingNotices = {&ShowProgressNotice, &HideProgressNotice, &RecordingDelivered,
                                            &DownloadOver};
const CallDataNotices kCallDataNotices = {&LoginAnswered, &CaptureSettings, &ShowTotalsNotice};
const RecorderHandlers kClientHandlers = {
    &StoreLineEntries, &DecodeLiveChunk, &LoadRules,   &AppendRecordChunk, &FinishRecording,
    &StoreHistoryLine, &ResetRecordBuffer, &ForgetCalls, &ResetRules,
};

}  // namespace

void InstallWindowNotices() {
    InstallRecorderHandlers(&kClientHandlers);
    SetCallDataNotices(&kCallDataNotices);
    SetRecordingNotices(&kRecordingNotices);
}

const RecorderHandlers& ClientRecorderHandlers() { return kClientHandlers; }

void SetDownloadObserver(const DownloadObserver* observer) { g_observer.store(observer ? observer : &kNoObserver); }

const DownloadObserver& CurrentDownloadObserver() { return *g_observer.load(); }

const char* const kTextRecordingScrambled =
    "Звук записи не расшифровывается: похоже, пароль к аудио записям неверный или не задан. Всё равно открыть запись?";

void DeliverRecordingFile(const char* path, bool scrambled) {
    if (g_nExportPos.load() >= 0) {
        char target[kExportNameSize];
        ReadExportName(target, sizeof target);
        ExportFileKind kind = ExportFileKind::NoRecording;
        if (path) {
            // An existing file is never replaced: that recording is skipped.
            if (MoveFileNoReplace(path, target)) {
                kind = ExportFileKind::Written;
                g_nExportWritten.fetch_add(1);
            } else {
                kind = FileExists(target) ? ExportFileKind::Skipped : ExportFileKind::Failed;
            }
        }
        if (auto notice = CurrentDownloadObserver().exportFile) notice(target, kind);
        return;
    }
    if (!path) {
        Win().ShowMessageBox("Запись отсутствует.", MsgBoxKind::Ok);
        return;
    }
    // Undecodable audio is loud noise: the user is told before it plays or is saved.
    if (scrambled && Win().ShowMessageBox(kTextRecordingScrambled, MsgBoxKind::YesNo) != MsgBoxAnswer::Yes) return;
    if (!g_bSaveInstead.load()) {
        if (RecordingPlayerFn play = g_recordingPlayer.load()) {
            play(path, RecordingCall());
        } else {
            Win().ShellOpen(path);
        }
        return;
    }
    SaveRecordingAs(path, RecordingCode());
}

void SetRecordingPlayer(RecordingPlayerFn fn) { g_recordingPlayer.store(fn); }

void SaveRecordingAs(const char* path, int32_t recordCode) {
    SaveDialogSpec spec;
    spec.filter = "Файлы с записями (*.wav)|*.wav||";
    spec.defaultExt = "wav";
    spec.initialName = "record";
    spec.confirmOverwrite = true;
    char chosen[kPathMax] = {};
    if (!Win().SaveFileDialog(spec, chosen, sizeof chosen - 1)) return;
    char target[kPathMax + 16];
    const size_t len = std::strlen(chosen);
    if (len > 5) {
        // The record's code goes before the extension: record.wav -> record-001234.wav.
        std::snprintf(target, sizeof target, "%.*s-%06d%s", static_cast<int>(len - 4), chosen, recordCode,
                      chosen + len - 4);
    } else {
        CopyText(target, chosen);
    }
    if (!CopyFileReplace(path, target)) {
        char text[sizeof target + 64];
        std::snprintf(text, sizeof text, "Не удалось сохранить запись в '%s'", target);
        Win().ShowMessageBox(text, MsgBoxKind::Ok);
    }
}
