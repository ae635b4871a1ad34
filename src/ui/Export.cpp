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
#include "platform/FileNames.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"
#include "shared/Texts.h"

std::atomic<int32_t> g_nExportPos{-1};
std::atomic<int32_t> g_nExported{0};
std::atomic<int32_t> g_nExportWritten{0};
char g_szExportPrefix[kExportNameSize] = {};
char g_szExportName[kExportNameSize] = {};

namespace {

// Guards g_szExportPrefix and g_szExportName: the steps run on the
// user-interface thread and on the receive thread, and the recording download
// reads the name on the receive thread.
std::mutex g_exportNameLock;

std::atomic<ExportArchivedTest> g_archivedTest{nullptr};

void Message(const char* text) { Win().ShowMessageBox(text, MsgBoxKind::Ok); }

bool QualifiesForWav(const CallRecord& r, bool playFromStart) {
    return r.recordCode != 0 && r.visible && (r.talkSeconds != 0 || playFromStart);
}

bool QualifiesForCsv(const CallRecord& r) { return r.recordCode != 0 && r.visible; }

const char* DirectionWord(const CallRecord& r) { return r.direction != 0 ? "out" : "inc"; }

// Copies a record's text field with '_' put at two fixed positions (the
// separators of a date or a time), only where the text reaches them.
template <size_t N>
void WithUnderscores(char (&out)[N], const char (&field)[N], size_t first, size_t second) {
    CopyText(out, field);
    const size_t len = std::strlen(out);
    if (first < len) out[first] = '_';
    if (second < len) out[second] = '_';
}

}  // namespace

void SetExportArchivedTest(ExportArchivedTest test) { g_archivedTest.store(test); }

void ReadExportName(char* out, int size) {
    std::lock_guard<std::mutex> lock(g_exportNameLock);
    CopyText(out, size, g_szExportName);
}

void FormatExportName(char* out, int size, const char* prefix, const CallRecord& r, int step) {
    if (!out || size <= 0) return;
    char caller[sizeof r.caller];
    char callee[sizeof r.callee];
    CopyText(caller, r.caller);
    CopyText(callee, r.callee);
    char date[sizeof r.date];
    char time[sizeof r.time];
    WithUnderscores(date, r.date, 4, 7);
    WithUnderscores(time, r.time, 2, 5);
    // The recorder's texts become name pieces in the file system's encoding,
    // with nothing in them that could lead out of the chosen folder.
    char first[3 * sizeof r.caller], second[3 * sizeof r.callee], day[3 * sizeof r.date], clock[3 * sizeof r.time];
    const bool outgoing = r.direction != 0;
    // The callee comes first for an incoming call.
    FileNamePiece(outgoing ? caller : callee, first, sizeof first);
    FileNamePiece(outgoing ? callee : caller, second, sizeof second);
    FileNamePiece(date, day, sizeof day);
    FileNamePiece(time, clock, sizeof clock);

    char tail[sizeof day + sizeof clock + 32];
    const int tailLen = std::snprintf(tail, sizeof tail, "-%s-%s-%d.wav", day, clock, step);
    int len = std::snprintf(out, static_cast<size_t>(size), "%s_%s-%s-%s", prefix, DirectionWord(r), first, second);
    if (len < 0) len = 0;
    if (len > size - 1) len = size - 1;
    // An over-long name loses the end of its numbers, never a half
    // character, and keeps its date, time and step, which tell it apart.
    const int start = static_cast<int>(LastPathComponent(prefix) - prefix);
    int keep = kMaxFileNameBytes - tailLen;
    if (start + keep > size - 1 - tailLen) keep = size - 1 - tailLen - start;
    if (start <= len) {
        len = start + Utf8CutLength(out + start, len - start, keep);
    }
    if (len < 0) len = 0;
    out[len] = 0;
    CopyText(out + len, size - len, tail);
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
        g_nExportWritten.store(0);
    } else {
        const int pos = g_nExportPos.load();
        if (pos < 0) return;
        from = pos + 1;
    }
    g_nExportPos.store(from);

    const bool playFromStart = ReadAudioSettings().playFromStart;
    const ExportArchivedTest archived = g_archivedTest.load();
    int found = -1;
    CallRecord r{};
    {
        std::lock_guard<std::mutex> lock(g_callStoreLock);
        const int count = g_nCallCount.load();
        for (int i = from; i < count; ++i) {
            if (QualifiesForWav(CallStore[i], playFromStart)) {
                if (archived && archived(CallStore[i])) {
                    from = i + 1;
                    continue;
                }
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

void InterruptExport() {
    // Only one of two racing ends reports.
    if (g_nExportPos.exchange(-1) < 0) return;
    char text[128];
    std::snprintf(text, sizeof text, "Экспорт прерван, выгружено %d записей.", g_nExportWritten.load());
    Message(text);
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

    // The list reaches the chosen name only whole.
    CSafeFile f;
    if (!f.Open(path, CSafeFile::Access::Shared, CSafeFile::Mode::Text)) {
        Message(kTextCsvFailure);
        return;
    }
    f.Print("%s;%s;%s;%s;%s;%s;%s;%s;\n", "Дата", "Время", "Направление", "НомерА", "НомерБ", "Разговор", "Ожидание",
            "Отбой");
    // One record at a time under the store's lock: the file is written
    // without holding up the receive thread.
    CallRecord r{};
    for (int i = 0; !f.Failed() && ReadCallRecord(i, r); ++i) {
        if (!QualifiesForCsv(r)) continue;
        char date[sizeof r.date], time[sizeof r.time], caller[sizeof r.caller], callee[sizeof r.callee];
        CopyText(date, r.date);
        CopyText(time, r.time);
        CopyText(caller, r.caller);
        CopyText(callee, r.callee);
        f.Print("%s;%s;%s;%s;%s;%d;%d;%d;\n", date, time, DirectionWord(r), caller, callee, r.talkSeconds,
                r.waitSeconds, r.hangupCause);
    }
    if (!f.Commit(true)) Message(kTextCsvFailure);
}
