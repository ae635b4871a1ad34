// Batch export of the filtered calls' recordings to WAV files, one download
// after another, and the filtered call list as a CSV file.
//
// The batch export has no loop of its own: each step requests one recording,
// and the end of that download (on the receive thread) moves the file to its
// export name and runs the next step.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "platform/Platform.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"
#include "shared/Texts.h"

std::atomic<int32_t> g_nExportPos{-1};
std::atomic<int32_t> g_nExported{0};
char g_szExportPrefix[kExportNameSize] = {};
char g_szExportName[kExportNameSize] = {};

namespace {

// Guards g_szExportPrefix and g_szExportName: the steps run on the
// user-interface thread and on the receive thread, and the recording download
// reads the name on the receive thread.
std::mutex g_exportNameLock;

void Message(const char* text) { Win().ShowMessageBox(text, MsgBoxKind::Ok); }

bool QualifiesForWav(const CallRecord& r, bool playFromStart) {
    return r.recordCode != 0 && r.visible && (r.talkSeconds != 0 || playFromStart);
}

bool QualifiesForCsv(const CallRecord& r) { return r.recordCode != 0 && r.visible; }

const char* DirectionWord(const CallRecord& r) { return r.direction != 0 ? "out" : "inc"; }

}  // namespace

void ReadExportName(char* out, int size) {
    std::lock_guard<std::mutex> lock(g_exportNameLock);
    CopyText(out, size, g_szExportName);
}

void FormatExportName(char* out, int size, const char* prefix, const CallRecord& r, int step) {
    char name[160];
    FormatCallName(name, sizeof name, r);
    // A name cut at the end of out stays terminated.
    const int length = std::snprintf(out, static_cast<size_t>(size), "%s_%s-%d.wav", prefix, name, step);
    if (length < 0 && size > 0) out[0] = 0;
}

void CORVEXDlg::OnExportWav() {
    if (Win().ShowMessageBox("Экспортировать ВСЕ отфильтрованные вызовы во внешние .wav файлы ?", MsgBoxKind::YesNo) !=
        MsgBoxAnswer::Yes) {
        return;
    }
    CaptureSettings();
    if (g_nExportPos.load() >= 0) {
        Message(kTextExportRunning);
        return;
    }
    if (g_nRecordBytes.load() != 0) {
        Message(kTextDownloadBusy);
        return;
    }
    SaveDialogSpec dialog;
    dialog.filter = "Каталог и префикс для выгрузки (*.wav)|*.wav||";
    dialog.defaultExt = "wav";
    dialog.initialName = "record";
    dialog.confirmOverwrite = false;
    char path[kExportNameSize] = {};
    if (!Win().SaveFileDialog(dialog, path, kExportNameSize - 1)) return;
    {
        std::lock_guard<std::mutex> lock(g_exportNameLock);
        CopyText(g_szExportPrefix, path);
        // Drop a three-letter extension such as ".wav".
        const size_t len = std::strlen(g_szExportPrefix);
        if (len > 4 && g_szExportPrefix[len - 4] == '.') g_szExportPrefix[len - 4] = 0;
    }
    ExportStep(true);
}

void ExportStep(bool start) {
    int from = 0;
    if (start) {
        g_nExported.store(0);
    } else {
        const int pos = g_nExportPos.load();
        if (pos < 0) return;
        from = pos + 1;
    }
    g_nExportPos.store(from);

    const bool playFromStart = ReadAudioSettings().playFromStart;
    int found = -1;
    CallRecord r{};
    {
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        const int count = g_nCallCount.load();
        for (int i = from; i < count; ++i) {
            if (QualifiesForWav(CallStore[i], playFromStart)) {
                found = i;
                r = CallStore[i];
                break;
            }
        }
    }
    if (found < 0) {
        g_nExportPos.store(-1);
        char text[96];
        const int exported = g_nExported.load();
        std::snprintf(text, sizeof text, "Экспорт завершен, выгружено %d записей.", exported);
        Message(text);
        if (auto notice = CurrentDownloadObserver().exportFinished) notice(exported, text);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(g_exportNameLock);
        FormatExportName(g_szExportName, kExportNameSize, g_szExportPrefix, r, from);
    }
    if (CORVEXDlg* dlg = g_pMainDlg.load()) dlg->m_nProgressTotal.store(r.recordLength);
    // The position and count are set before the request goes out: its answer
    // may end on the receive thread before this thread runs on, and the next
    // step must then find them already in place.
    g_nExported.fetch_add(1);
    g_nExportPos.store(found);
    RequestRecording(found);
}

void CORVEXDlg::OnExportCsv() {
    if (Win().ShowMessageBox("Экспортировать только список отфильтрованных вызовов во внешний .csv файл ?",
                             MsgBoxKind::YesNo) != MsgBoxAnswer::Yes) {
        return;
    }
    SaveDialogSpec dialog;
    dialog.filter = "Файл для выгрузки (*.csv)|*.csv||";
    dialog.defaultExt = "csv";
    dialog.initialName = "tarif";
    dialog.confirmOverwrite = true;
    char path[1024] = {};
    if (!Win().SaveFileDialog(dialog, path, static_cast<int>(sizeof path) - 1)) return;

    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        Message(kTextCsvFailure);
        return;
    }
    std::fprintf(f, "%s;%s;%s;%s;%s;%s;%s;%s;\n", "Дата", "Время", "Направление", "НомерА", "НомерБ", "Разговор",
                 "Ожидание", "Отбой");
    // One record at a time under the store's lock: the file is written
    // without holding up the receive thread.
    CallRecord r{};
    for (int i = 0; ReadCallRecord(i, r); ++i) {
        if (!QualifiesForCsv(r)) continue;
        char date[sizeof r.date], time[sizeof r.time], caller[sizeof r.caller], callee[sizeof r.callee];
        CopyText(date, r.date);
        CopyText(time, r.time);
        CopyText(caller, r.caller);
        CopyText(callee, r.callee);
        std::fprintf(f, "%s;%s;%s;%s;%s;%d;%d;%d;\n", date, time, DirectionWord(r), caller, callee, r.talkSeconds,
                     r.waitSeconds, r.hangupCause);
    }
    std::fclose(f);
}
