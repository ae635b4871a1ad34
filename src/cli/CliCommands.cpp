// The five commands of orvex-cli, each a short script of the window's own
// commands: what a user would click, type and pick, and what the window shows.
#include "cli/CliCommands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "cli/AudioCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliSession.h"
#include "cli/Manifest.h"
#include "platform/Cp1251.h"
#include "platform/FileNames.h"
#include "platform/NativePath.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"
#include "shared/Texts.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPcmBytesPerSecond = 32000;    // 8000 frames of two 16-bit samples
// A recording that could not be written ends its download (and an export)
// at once: the wait that follows reports it.
constexpr const char* kFileFailure = "Не удалось создать (перезаписать файл)";

using Row = std::vector<std::string>;

// Window cells (Windows-1251) as one printed row, tab between cells.
std::string Join(const Row& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i) line += '\t';
        line += Printable(Cp1251ToUtf8(cells[i]));
    }
    return line;
}

std::string ControlText(CliSession& s, int id) { return s.Window().Get(id).text; }

long long FileSize(const std::string& path) { return static_cast<long long>(FileSizeOf(path.c_str())); }

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::FILE* f = OpenNativeFile(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes a file of the run's own work directory, every step checked.
bool WriteNewFile(const std::string& path, const std::string& text) {
    std::FILE* f = OpenNativeFile(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

std::string TempBase() {
    char dir[4096];
    return TemporaryDirectory(dir, static_cast<int>(sizeof dir)) ? dir : ".";
}

// "Загрузить список": downloads the range day by day; the timer's refresh
// then filters and lists it.
int LoadHistory(CliSession& s) {
    g_bRefreshPending.store(false);
    const int before = s.Builds();
    s.Dlg().OnButtonClicked(IDC_LOAD_LIST);
    const auto r = s.WaitFor([&] { return s.Builds() > before; }, kActHistory, true,
                             [&] { return OneLine(ControlText(s, IDC_TOTALS)); });
    ClearProgressLine();
    if (r != CliSession::WaitResult::Done) return s.Fail(r, "the history did not finish loading");
    if (g_nCallCount.load() == 0) {
        // A full store is emptied just before its message box comes up.
        const auto until = Clock::now() + std::chrono::milliseconds(200);
        while (!CliSession::MessageSeen(kTextStoreOverflow) && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (CliSession::MessageSeen(kTextStoreOverflow)) return kExitNotDone;
    return kExitOk;
}

// The ten texts of every visible record, in the list's order, not only the
// 1000 rows the list takes; then the totals line the list shows.
void PrintHistory(CliSession& s) {
    CallRecord r{};
    HistoryRowTexts cells;
    for (int i = 0; ReadCallRecord(i, r); ++i) {
        if (!r.visible) continue;
        FormatHistoryRow(r, cells);
        std::string line;
        for (int c = 0; c < kHistoryColumnCount; ++c) {
            if (c) line += '\t';
            line += Printable(Cp1251ToUtf8(cells[c]));
        }
        PrintLine(line);
    }
    PrintLine(OneLine(ControlText(s, IDC_TOTALS)));
}

// The window's CSV export, its Save dialog answered with a file in the work
// directory: only a finished list reaches the target name.
int WriteCsv(CliSession& s, const std::string& target) {
    const std::string temp = s.WorkDirectory() + "/list.csv";
    s.Window().QueueSavePath(temp);
    s.Dlg().OnButtonClicked(IDC_EXPORT_CSV);
    if (CliSession::MessageSeen(kTextCsvFailure) || !FileExists(temp.c_str())) {
        PrintErrorLine("orvex-cli: the call list could not be written");
        return kExitFile;
    }
    int err = 0;
    if (s.Options().csvUtf8) {
        // The window's list in UTF-8, behind the byte order mark by which
        // spreadsheet programs know it.
        const std::string utf8 = s.WorkDirectory() + "/list-utf8.csv";
        std::string text;
        if (!ReadWholeFile(temp, text) || !WriteNewFile(utf8, "\xEF\xBB\xBF" + Cp1251ToUtf8(text))) {
            PrintErrorLine("orvex-cli: the call list could not be written in " + s.WorkDirectory());
            return kExitFile;
        }
        err = RenameReplace(utf8.c_str(), target.c_str());
    } else {
        err = RenameReplace(temp.c_str(), target.c_str());
    }
    if (err) {
        PrintErrorLine("orvex-cli: cannot write " + Printable(target) + ": " + std::strerror(err));
        return kExitFile;
    }
    return kExitOk;
}

int RunHistory(CliSession& s) {
    int code = LoadHistory(s);
    if (code != kExitOk) return code;
    PrintHistory(s);
    if (!s.Options().csvPath.empty()) code = WriteCsv(s, s.Options().csvPath);
    return code;
}

// What a record must be for the batch export to fetch it (for the progress line).
int CountExportable(bool fromStart) {
    int n = 0;
    CallRecord r{};
    for (int i = 0; ReadCallRecord(i, r); ++i) {
        if (r.visible && r.recordCode != 0 && (r.talkSeconds != 0 || fromStart)) ++n;
    }
    return n;
}

// The manifest of the export under way, and the calls it passed over.
const Manifest* g_manifest = nullptr;
std::atomic<int> g_archivedCalls{0};

bool InManifest(const CallRecord& call) {
    if (!g_manifest || !g_manifest->Contains(call)) return false;
    g_archivedCalls.fetch_add(1);
    return true;
}

int RunExport(CliSession& s) {
    const CliOptions& o = s.Options();
    Manifest manifest;
    const bool useManifest = !o.manifestPath.empty();
    std::string error;
    if (useManifest && !manifest.Open(o.manifestPath, error)) {
        PrintErrorLine("orvex-cli: " + Printable(error));
        return kExitFile;
    }
    CliSession::SetDigestExports(useManifest);
    CliSession::SetRejectScrambled(!o.force);

    int code = LoadHistory(s);
    if (code != kExitOk) return code;
    // Read on the receive thread too; lines are added on this thread only,
    // between the steps (the recording of a step is the one added).
    g_manifest = useManifest ? &manifest : nullptr;
    SetExportArchivedTest(&InManifest);
    // The test reads this function's manifest: it goes before the manifest does.
    struct ArchivedTestEnd {
        ~ArchivedTestEnd() { SetExportArchivedTest(nullptr); }
    } archivedTestEnd;

    // The Save dialog adds its default extension to a name without one; the
    // window then takes a three-letter extension off again.
    std::string chosen = o.prefix;
    if (NativePath(chosen).extension().empty()) chosen += ".wav";
    const int total = CountExportable(o.fromStart);
    s.Window().QueueSavePath(chosen);
    s.Dlg().OnButtonClicked(IDC_EXPORT_WAV);
    if (!CliSession::ExportCompleted() && g_nExportPos.load() < 0 && !CliSession::MessageSeen(kFileFailure)) {
        PrintErrorLine("orvex-cli: the export did not start");
        return kExitNotDone;
    }

    int written = 0, existing = 0, noRecording = 0, notWritten = 0, scrambled = 0;
    int reported = 0;
    bool manifestFailed = false;
    auto report = [&] {
        for (const ExportFileResult& f : CliSession::TakeExportResults()) {
            ++reported;
            std::string line = Printable(f.target);
            switch (f.kind) {
                case ExportFileResult::Written:
                    ++written;
                    line += "\twritten " + std::to_string(f.bytes) + " bytes";
                    break;
                case ExportFileResult::Existing:
                    ++existing;
                    line += "\tskipped, the file exists";
                    break;
                case ExportFileResult::NoRecording:
                    ++noRecording;
                    line += "\tfailed: no recording";
                    break;
                case ExportFileResult::NotWritten:
                    ++notWritten;
                    line += "\tfailed: not written";
                    break;
                case ExportFileResult::Scrambled:
                    ++scrambled;
                    line += "\tfailed: the audio looks scrambled (wrong audio password?), not kept";
                    break;
            }
            PrintLine(line);
            // A file of an earlier run that was killed before its line went
            // in is listed now, when the recording is the same.
            const bool archive = f.kind == ExportFileResult::Written || (f.kind == ExportFileResult::Existing && f.sameAsExisting);
            if (useManifest && archive && !manifestFailed &&
                !manifest.Append(LastPathComponent(f.target.c_str()), f.call, f.bytes, f.sha256, error)) {
                PrintErrorLine("orvex-cli: " + Printable(error));
                manifestFailed = true;
            }
        }
    };
    const auto r = s.WaitFor(
        [&] {
            report();
            return manifestFailed || (CliSession::ExportCompleted() && reported >= g_nExported.load());
        },
        kActRecord, true,
        [&] {
            return "recording " + std::to_string(g_nExported.load()) + " of " + std::to_string(total) + ", " +
                   std::to_string(g_nRecordBytes.load()) + " bytes";
        });
    ClearProgressLine();
    report();
    if (manifestFailed) return kExitFile;
    if (r != CliSession::WaitResult::Done) return s.Fail(r, "the export stalled");

    const int archived = g_archivedCalls.load();
    const int failed = noRecording + notWritten + scrambled;
    std::string summary = "export: " + std::to_string(written) + " written, " + std::to_string(existing + archived) +
                          " skipped";
    if (useManifest) {
        summary += " (" + std::to_string(archived) + " in the manifest, " + std::to_string(existing) + " files exist)";
    }
    summary += ", " + std::to_string(failed) + " failed";
    PrintLine(summary);
    if (scrambled > 0) PrintErrorLine("orvex-cli: " + ScrambledMessage(std::to_string(scrambled) + " recording(s)"));
    if (notWritten > 0) return kExitFile;
    return noRecording + scrambled > 0 ? kExitNotDone : kExitOk;
}

std::string DefaultRecordName(int code) {
    // As the window's Save As names a recording: "record" and the code.
    char name[40];
    std::snprintf(name, sizeof name, "record-%06d.wav", code);
    return name;
}

int RunRecord(CliSession& s, const std::string& out) {
    const CliOptions& o = s.Options();
    // That day's history, narrowed to the minute of the call, all calls shown.
    CHeadlessWindow& w = s.Window();
    w.SetDate(IDC_DATE_FROM, o.date.year, o.date.month, o.date.day);
    w.SetDate(IDC_DATE_TO, o.date.year, o.date.month, o.date.day);
    w.SetCheck(IDC_SHOW_ALL, true);
    w.SetComboSel(IDC_DIRECTION_FILTER, 0);
    w.SetText(IDC_NUMBER_FILTER, "");
    w.SetText(IDC_TIME_FROM, o.time.substr(0, 5).c_str());
    w.SetText(IDC_TIME_TO, o.time.substr(0, 5).c_str());
    int code = LoadHistory(s);
    if (code != kExitOk) return code;

    const std::vector<Row> rows = w.Get(IDC_HISTORY_LIST).rows;
    const std::string codeText = std::to_string(o.code);
    int row = -1;
    for (size_t i = 0; i < rows.size() && row < 0; ++i) {
        if (rows[i].size() > 9 && rows[i][1] == o.time && rows[i][8] == codeText) row = static_cast<int>(i);
    }
    if (row < 0) {
        PrintErrorLine("orvex-cli: no call at " + o.time + " with recording code " + codeText + " in the history of " +
                       (rows.empty() ? std::string("that day") : Printable(Cp1251ToUtf8(rows[0][0]))));
        return kExitNotDone;
    }
    const long long length = std::atoll(rows[static_cast<size_t>(row)][9].c_str());

    // A double-click on the row plays the recording: the window opens the
    // finished file, which is then taken to the target name.
    w.SelectRow(IDC_HISTORY_LIST, row);
    const int finishesBefore = CliSession::Finishes();
    const size_t opensBefore = w.ShellOpened().size();
    s.Dlg().OnListDblClk(IDC_HISTORY_LIST);
    if (!s.Dlg().m_bProgressShown.load() && CliSession::Finishes() == finishesBefore &&
        !CliSession::MessageSeen(kFileFailure)) {
        return kExitNotDone;  // a guard said why
    }
    const auto r = s.WaitFor([&] { return CliSession::Finishes() > finishesBefore; }, kActRecord, true, [&] {
        return "recording: " + std::to_string(g_nRecordBytes.load()) + " of " + std::to_string(length) + " bytes";
    });
    ClearProgressLine();
    if (r != CliSession::WaitResult::Done) return s.Fail(r, "the recording did not arrive");
    const std::vector<std::string> opened = w.ShellOpened();
    if (opened.size() <= opensBefore) return kExitNotDone;  // "no recording"
    const std::string temp = opened.back();
    if (!o.force && JudgeWavFile(temp) == ScrambleVerdict::Scrambled) {
        PrintErrorLine("orvex-cli: " + ScrambledMessage("the recording"));
        return kExitNotDone;
    }
    if (!MoveFileNoReplace(temp.c_str(), out.c_str())) {
        PrintErrorLine("orvex-cli: cannot write " + Printable(out) + (FileExists(out.c_str()) ? ": it exists" : ""));
        return kExitFile;
    }
    PrintLine(Printable(out) + "\twritten " + std::to_string(FileSize(out)) + " bytes");
    return kExitOk;
}

void PrintLiveRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) PrintLine(Join(row));
}

// Waits for the live list of the first poll: every line once, in one or more reports.
int WaitForLiveList(CliSession& s) {
    const uint64_t generation = CliSession::LiveGeneration();
    uint64_t lastGeneration = generation;
    auto lastChange = Clock::now();
    const auto r = s.WaitFor(
        [&] {
            const uint64_t g = CliSession::LiveGeneration();
            if (g != lastGeneration) {
                lastGeneration = g;
                lastChange = Clock::now();
            }
            if (CliSession::LineEntriesReceived() >= kLineTableSize) return true;
            // A recorder that reports fewer lines: the list once it has settled.
            return g != generation && Clock::now() - lastChange > std::chrono::milliseconds(500);
        },
        kActLines, true, [] { return std::string("waiting for the live lines ..."); });
    ClearProgressLine();
    if (r != CliSession::WaitResult::Done) return s.Fail(r, "no live lines from the recorder");
    return kExitOk;
}

int RunLines(CliSession& s) {
    CliSession::ResetLineEntries();
    int code = WaitForLiveList(s);
    if (code != kExitOk) return code;
    std::vector<Row> shown = CliSession::LiveRows();
    PrintLiveRows(shown);
    FlushOutput();
    if (!s.Options().watch) return kExitOk;

    uint64_t generation = CliSession::LiveGeneration();
    const auto r = s.WaitFor(
        [&] {
            const uint64_t g = CliSession::LiveGeneration();
            if (g == generation) return false;
            generation = g;
            std::vector<Row> rows = CliSession::LiveRows();
            if (rows != shown) {
                shown = std::move(rows);
                PrintLine("");
                PrintLiveRows(shown);
                FlushOutput();
            }
            return false;
        },
        kActLines, false);
    // Watching ends when it is interrupted.
    return r == CliSession::WaitResult::Interrupted ? kExitOk : s.Fail(r, "");
}

int RunListen(CliSession& s, const std::string& out) {
    const CliOptions& o = s.Options();
    const std::string temp = s.WorkDirectory() + "/listen.wav";
    if (!s.AudioOutput()->CaptureToWav(temp.c_str())) {
        PrintErrorLine("orvex-cli: cannot write in " + s.WorkDirectory());
        return kExitFile;
    }
    auto captured = [&]() -> long long { return s.AudioOutput()->CapturedBytes(); };
    // What is heard is kept as it came and judged below, not muted on the way.
    SetMuteUndecodableLiveAudio(false);
    // The one output device, picked as the user would pick it.
    s.Window().SetComboSel(IDC_AUDIO_DEVICE, 0);

    char position[40];
    std::snprintf(position, sizeof position, "%d-%d-%d", o.linePosition / 64, (o.linePosition / 32) % 2,
                  o.linePosition % 32);
    auto rowOf = [&](const std::vector<Row>& rows) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].empty() && rows[i][0] == position) return static_cast<int>(i);
        }
        return -1;
    };

    // The line must be in the live list; a line that rings now may be shown in a moment.
    const auto giveUp = Clock::now() + std::chrono::seconds(o.timeoutSeconds);
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
        const auto r = s.WaitFor([&] { return rowOf(CliSession::LiveRows()) >= 0 || Clock::now() > giveUp; },
                                 kActLines, false, [&] { return "waiting for line " + std::string(position) + " ..."; });
        if (r != CliSession::WaitResult::Done) return s.Fail(r, "");
        // The list the double-click reads may have changed since: check what was chosen.
        const int row = rowOf(s.Window().Get(IDC_LIVE_LIST).rows);
        if (row < 0) {
            if (Clock::now() > giveUp) break;
            continue;
        }
        s.Window().SelectRow(IDC_LIVE_LIST, row);
        s.Dlg().OnListDblClk(IDC_LIVE_LIST);
        listening = g_nListenPos.load() == o.linePosition;
        if (CliSession::MessageSeen(kTextNoListenRights)) return kExitNotDone;
    }
    ClearProgressLine();
    if (!listening) {
        PrintErrorLine("orvex-cli: line " + std::string(position) + " is not in the live list");
        return kExitNotDone;
    }

    const long long wanted = static_cast<long long>(o.seconds) * kPcmBytesPerSecond;
    const auto until = Clock::now() + std::chrono::seconds(o.seconds + o.timeoutSeconds);
    const auto r = s.WaitFor(
        [&] {
            return captured() >= wanted || g_nListenPos.load() != o.linePosition || Clock::now() > until ||
                   s.AudioOutput()->CaptureFailed();
        },
        kActLive, false, [&] {
            return "listening to " + std::string(position) + ": " + std::to_string(captured() / kPcmBytesPerSecond) +
                   " of " + std::to_string(o.seconds) + " s";
        });
    ClearProgressLine();
    // An interruption ends the listening early; what was heard is kept.
    if (r != CliSession::WaitResult::Done && r != CliSession::WaitResult::Interrupted) return s.Fail(r, "");
    if (g_nListenPos.load() >= 0) s.Dlg().OnButtonClicked(IDC_LISTEN);
    // The counters belong to the open device: read them before it closes.
    const LivePlaybackStats stats = GetLivePlaybackStats();
    // No buffer plays after the close, so the file is complete from here on.
    CloseAudioOutput();
    if (!s.AudioOutput()->EndCapture()) {
        PrintErrorLine("orvex-cli: the recording of line " + std::string(position) + " could not be written in " +
                       s.WorkDirectory());
        return kExitFile;
    }

    const long long heard = captured();
    if (heard == 0) {
        PrintErrorLine("orvex-cli: nothing was heard on line " + std::string(position));
        return kExitNotDone;
    }
    if (!o.force && JudgeWavFile(temp) == ScrambleVerdict::Scrambled) {
        PrintErrorLine("orvex-cli: " + ScrambledMessage("line " + std::string(position)));
        return kExitNotDone;
    }
    if (!MoveFileNoReplace(temp.c_str(), out.c_str())) {
        PrintErrorLine("orvex-cli: cannot write " + Printable(out) + (FileExists(out.c_str()) ? ": it exists" : ""));
        return kExitFile;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(heard) / kPcmBytesPerSecond);
    PrintLine(Printable(out) + "\t" + seconds + " s, " + std::to_string(FileSize(out)) + " bytes");
    // How the audio arrived, as a sound device with the usual jitter target would have met it.
    const AudioOutputStats& d = stats.device;
    PrintLine("playback\t" + std::to_string(stats.chunks) + " chunks, " + std::to_string(d.underruns) +
              " underruns, " + std::to_string(d.lateChunks) + " late, " +
              std::to_string(d.droppedChunks + stats.ringDrops) + " dropped, " + std::to_string(stats.mutedChunks) +
              " muted (undecodable), target " + std::to_string(d.targetMs) + " ms");
    return kExitOk;
}

}  // namespace

int RunCli(const CliOptions& o) {
    // The target of the work, where one is written.
    std::string target;
    switch (o.command) {
        case CliCommand::History: target = o.csvPath; break;
        case CliCommand::Export: target = o.prefix; break;
        case CliCommand::Record: target = o.outPath.empty() ? DefaultRecordName(o.code) : o.outPath; break;
        case CliCommand::Listen: target = o.outPath; break;
        case CliCommand::Lines:
        case CliCommand::None: break;
    }
    if ((o.command == CliCommand::Record || o.command == CliCommand::Listen) && FileExists(target.c_str())) {
        PrintErrorLine("orvex-cli: " + Printable(target) + " exists; it is not replaced");
        return kExitFile;
    }

    const std::string address = o.hasAddress ? o.address : CliSession::SettingsAddress();
    CliSession s(o);
    int code = s.Start(target.empty() ? TempBase() : ParentDirectory(target), address,
                       o.command == CliCommand::Listen);
    if (code == kExitOk) code = s.ConnectAndLogIn();
    if (code == kExitOk) {
        switch (o.command) {
            case CliCommand::History: code = RunHistory(s); break;
            case CliCommand::Export: code = RunExport(s); break;
            case CliCommand::Record: code = RunRecord(s, target); break;
            case CliCommand::Lines: code = RunLines(s); break;
            case CliCommand::Listen: code = RunListen(s, target); break;
            case CliCommand::None: break;
        }
    }
    if (!FlushOutput() && code == kExitOk) {
        PrintErrorLine("orvex-cli: standard output could not be written");
        code = kExitFile;
    }
    return s.Finish(code);
}
