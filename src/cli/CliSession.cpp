#include "cli/CliSession.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "cli/AudioCheck.h"
#include "cli/CliConsole.h"
#include "cli/CliSignals.h"
#include "cli/Sha256.h"
#include "platform/Cp1251.h"
#include "platform/NativePath.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_bCliInterrupted{false};

namespace {

// What the window says that is no news to a program printing every row and
// its own counts: the export questions, the 1000-row notice and the end of
// an export.
constexpr const char* kNotForTheRun[] = {
    "Экспортировать ",
    "Отображено только первые 1000 записей",
    "Экспорт завершен",
};
constexpr int kLineEntryBytes = 88;

// What the wrapped handlers and the message-box hook have seen.
struct Observed {
    std::atomic<uint64_t> connects{0};
    std::atomic<uint64_t> disconnects{0};
    std::atomic<uint64_t> loginAnswers{0};
    std::atomic<bool> loginAccepted{false};
    std::atomic<uint64_t> historyLines{0};
    std::atomic<uint64_t> recordPieces{0};
    std::atomic<int> finishes{0};
    std::atomic<uint64_t> lineReports{0};
    std::atomic<int64_t> lineEntries{0};
    std::atomic<uint64_t> liveChunks{0};
    std::atomic<bool> fileError{false};
    std::atomic<bool> exportCompleted{false};
    std::atomic<uint64_t> connectFailures{0};
    std::atomic<bool> digestExports{false};
    std::atomic<bool> rejectScrambled{false};

    std::mutex lock;  // guards the members below
    std::vector<std::string> messages;
    std::string completionText;
    std::string connectFailure;
    std::vector<ExportFileResult> exportResults;
    std::vector<std::vector<std::string>> liveRows;
    uint64_t liveGeneration = 0;
};

Observed g_seen;
CHeadlessWindow* g_window = nullptr;  // set once before the client starts

uint64_t ActivityCount(unsigned kinds) {
    uint64_t n = 0;
    if (kinds & kActConnect) n += g_seen.connects.load() + g_seen.loginAnswers.load();
    if (kinds & kActHistory) n += g_seen.historyLines.load();
    if (kinds & kActRecord) n += g_seen.recordPieces.load() + static_cast<uint64_t>(g_seen.finishes.load());
    if (kinds & kActLines) n += g_seen.lineReports.load();
    if (kinds & kActLive) n += g_seen.liveChunks.load();
    return n;
}

// Removes the temporary recordings of the work directory; true when there were any.
bool RemoveTemporaryRecordings() {
    std::vector<std::string> names;
    ForEachFileMatching(
        WorkDir(), "Orvex*.wav",
        [](const char* name, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->emplace_back(name); }, &names);
    for (const std::string& name : names) {
        char path[4096];
        if (WorkPath(name.c_str(), path, static_cast<int>(sizeof path))) RemoveFile(path);
    }
    return !names.empty();
}

// --- the dispatcher's handlers, each run as it is and then observed ---

const RecorderHandlers& Client() { return ClientRecorderHandlers(); }

void SeenLineEntries(const uint8_t* message, int length) {
    Client().storeLineEntries(message, length);
    if (message && length >= 8) {
        const int64_t inFrame = (length - 8) / kLineEntryBytes;
        const int64_t count = ReadLE32(message + 4);
        g_seen.lineEntries.fetch_add(count < inFrame ? count : inFrame);
    }
    // Only this thread refreshes the live list, so the copy is a whole refresh.
    std::vector<std::vector<std::string>> rows = g_window->Get(IDC_LIVE_LIST).rows;
    {
        std::lock_guard<std::mutex> lock(g_seen.lock);
        g_seen.liveRows = std::move(rows);
        ++g_seen.liveGeneration;
    }
    g_seen.lineReports.fetch_add(1);
}

void SeenLiveChunk(const uint8_t* message, int length) {
    Client().decodeLiveChunk(message, length);
    g_seen.liveChunks.fetch_add(1);
}

void SeenRules(const uint8_t* message, int length) {
    Client().loadRules(message, length);
    g_seen.loginAccepted.store(HasRules());
    g_seen.loginAnswers.fetch_add(1);
}

void SeenRecordPiece(const uint8_t* data, int length) {
    Client().appendRecordChunk(data, length);
    g_seen.recordPieces.fetch_add(1);
}

// The end of a download. During a batch export the window moves the file to
// its export name (never over an existing one) and requests the next
// recording; the observer below is told what became of the file.
void SeenFinish() {
    const bool exporting = g_nExportPos.load() >= 0;
    Client().finishRecording();
    // A file the move did not take stays in the work directory.
    if (exporting) RemoveTemporaryRecordings();
    g_seen.finishes.fetch_add(1);
}

void AddExportResult(ExportFileResult r) {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    g_seen.exportResults.push_back(std::move(r));
}

long long SizeOf(const char* path) {
    const int64_t size = FileSizeOf(path);
    return size < 0 ? 0 : static_cast<long long>(size);
}

void RecordingEnded(const RecordingOutcome& outcome) {
    if (outcome.kind != RecordingOutcome::NotCreated) return;
    g_seen.fileError.store(true);
    // During an export that recording is not written.
    if (g_nExportPos.load() >= 0) {
        char target[kExportNameSize] = {};
        ReadExportName(target, sizeof target);
        ExportFileResult r;
        r.target = target;
        r.kind = ExportFileResult::NotWritten;
        AddExportResult(std::move(r));
    }
}

// Told right after the move to the export name, while a recording the move
// did not take is still in the work directory.
void ExportFile(const char* target, ExportFileKind kind) {
    ExportFileResult r;
    r.target = target;
    ReadCallRecord(g_nExportPos.load(), r.call);
    switch (kind) {
        case ExportFileKind::Written:
            if (g_seen.rejectScrambled.load() && JudgeWavFile(target) == ScrambleVerdict::Scrambled) {
                // Noise is not archived: the file just made is taken away again.
                RemoveFile(target);
                r.kind = ExportFileResult::Scrambled;
                break;
            }
            r.kind = ExportFileResult::Written;
            r.bytes = SizeOf(target);
            if (g_seen.digestExports.load() && !Sha256OfFile(target, r.sha256)) r.kind = ExportFileResult::NotWritten;
            break;
        case ExportFileKind::Skipped:
            r.kind = ExportFileResult::Existing;
            // With a manifest, the file there is compared with the recording
            // fetched for it: the same recording is a file of an earlier run
            // that was killed before it could list it.
            if (g_seen.digestExports.load() && Sha256OfFile(target, r.sha256)) {
                struct Comparison {
                    const std::string* existing;
                    bool same = false;
                } cmp{&r.sha256};
                ForEachFileMatching(
                    WorkDir(), "Orvex*.wav",
                    [](const char* name, void* ctx) {
                        auto* c = static_cast<Comparison*>(ctx);
                        char path[4096];
                        std::string digest;
                        if (WorkPath(name, path, static_cast<int>(sizeof path)) && Sha256OfFile(path, digest)) {
                            c->same = c->same || digest == *c->existing;
                        }
                    },
                    &cmp);
                r.sameAsExisting = cmp.same;
                r.bytes = SizeOf(target);
            }
            break;
        case ExportFileKind::NoRecording: r.kind = ExportFileResult::NoRecording; break;
        case ExportFileKind::Failed: r.kind = ExportFileResult::NotWritten; break;
    }
    AddExportResult(std::move(r));
}

void ExportFinished(int, const char* message) {
    {
        std::lock_guard<std::mutex> lock(g_seen.lock);
        g_seen.completionText = message;
    }
    g_seen.exportCompleted.store(true);
}

const DownloadObserver kDownloadObserver = {&RecordingEnded, &ExportFile, &ExportFinished};

void SeenHistoryLine(const uint8_t* message, int length) {
    Client().storeHistoryLine(message, length);
    g_seen.historyLines.fetch_add(1);
}

// OnConnected abandons a half-collected recording: the sign of a new connection.
void SeenConnect() {
    Client().resetRecordBuffer();
    g_seen.connects.fetch_add(1);
}

// The window's disconnect handler empties the store before it asks for a
// refresh, so a refresh that follows a disconnect is always seen after the count.
void SeenDisconnect() {
    g_seen.disconnects.fetch_add(1);
    Client().resetCallStore();
}

void SeenRulesReset() { Client().resetRules(); }

const RecorderHandlers kSeenHandlers = {
    &SeenLineEntries, &SeenLiveChunk, &SeenRules,      &SeenRecordPiece, &SeenFinish,
    &SeenHistoryLine, &SeenConnect,   &SeenDisconnect, &SeenRulesReset,
};

void OnMessageBox(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(g_seen.lock);
        g_seen.messages.push_back(text);
    }
    for (const char* prefix : kNotForTheRun) {
        if (text.rfind(prefix, 0) == 0) return;
    }
    PrintErrorLine(OneLine(text));
}

void OnConnectFailure(const char* reason) {
    {
        std::lock_guard<std::mutex> lock(g_seen.lock);
        g_seen.connectFailure = reason ? reason : "";
    }
    g_seen.connectFailures.fetch_add(1);
}

// The window as the toolkit layer builds it: every control of the table with
// its caption, shown or hidden as the template says.
CHeadlessWindow* MakeWindow() {
    auto* w = new CHeadlessWindow();
    for (const ControlSpec& c : kControlTable) {
        w->SetControlRect(c.id, {c.x, c.y, c.w, c.h});
        w->SetText(c.id, c.caption);
        w->ShowControl(c.id, (c.style & kStyleHidden) == 0);
    }
    w->onMessageBox = &OnMessageBox;
    return w;
}

std::string ToCp1251(const std::string& utf8) { return Utf8ToCp1251(utf8); }

// Work directories of runs that were killed (their process is gone): what
// they hold was never finished, and nobody else would ever remove it.
void RemoveAbandonedWorkDirectories(const std::string& base) {
    constexpr const char kPrefix[] = ".orvex-cli-";
    std::vector<std::string> names;
    ForEachFileMatching(
        base.c_str(), ".orvex-cli-*",
        [](const char* name, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); }, &names);
    for (const std::string& name : names) {
        char* rest = nullptr;
        const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, &rest, 10);
        if (pid <= 0 || !rest || *rest != '-') continue;
        if (ProcessIsRunning(pid)) continue;
        RemoveDirectoryTree((base + "/" + name).c_str());
    }
}

}  // namespace

std::string ParentDirectory(const std::string& path) {
    const std::filesystem::path parent = NativePath(path).parent_path();
    return parent.empty() ? std::string(".") : Utf8Path(parent);
}

CliSession::CliSession(const CliOptions& options) : m_options(options) {}

std::string CliSession::SettingsAddress() {
    // The window's own reader, on the user's work directory and with no
    // window installed; nothing is written there.
    ResetWorkDir();
    LoadSettings();
    if (SettingsFileIgnored()) {
        char path[4096];
        if (!WorkPath(kSettingsFileName, path, static_cast<int>(sizeof path))) path[0] = 0;
        PrintErrorLine("orvex-cli: " + std::string(path) + " is empty or not a regular file; using the defaults");
    }
    std::lock_guard<std::mutex> lock(g_settingsLock);
    const std::string address = Cp1251ToUtf8(Settings.m_szAddress);
    // Nothing else of the user's settings carries over into the run.
    Settings = SettingsRecord{};
    return address;
}

int CliSession::Start(const std::string& workBase, const std::string& address, bool withAudio) {
    if (m_options.port > 0) SetEnvironmentValue("ORVEX_PORT", std::to_string(m_options.port).c_str());

    // The run's own work directory beside its target: the window's settings
    // file and temporary recordings stay out of the user's, and a finished
    // file reaches its target name by a link on the same file system.
    RemoveAbandonedWorkDirectories(workBase);
    std::string pattern = workBase + "/.orvex-cli-" + std::to_string(CurrentProcessId()) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!MakeUniqueDirectory(buf.data())) {
        PrintErrorLine("orvex-cli: cannot create a working directory in " + workBase + ": " + std::strerror(errno));
        return kExitFile;
    }
    m_workDir = buf.data();
    SetTemporaryDirectory(m_workDir);
    SetEnvironmentValue("ORVEX_DIR", m_workDir.c_str());
    ResetWorkDir();

    // These objects stay for the life of the process: the client's receive
    // thread winds down on its own after the end and may still reach them.
    if (withAudio) {
        m_audio = new CHeadlessAudio({"orvex-cli"}, CHeadlessAudio::Playback::Immediate);
        m_audio->KeepWritten(false);  // played audio goes to the file only
        InstallAudio(m_audio);
    }
    m_window = MakeWindow();
    g_window = m_window;
    InstallWindow(m_window);
    SetRecorderHandlers(&kSeenHandlers);
    SetConnectFailureNotice(&OnConnectFailure);
    SetDownloadObserver(&kDownloadObserver);

    static char s_address[20];
    CopyText(s_address, ToCp1251(address).c_str());
    g_szAddressOverride = s_address;

    m_dlg = new CORVEXDlg();
    m_dlg->OnInitDialog();

    // The options go where the user would type and tick them.
    CHeadlessWindow& w = *m_window;
    w.SetText(IDC_AUDIO_PASSWORD, ToCp1251(m_options.audioPassword).c_str());
    w.SetCheck(IDC_PLAY_FROM_START, m_options.fromStart);
    w.SetCheck(IDC_MIX_TO_MONO, m_options.mono);
    if (m_options.direction >= 0) w.SetComboSel(IDC_DIRECTION_FILTER, m_options.direction);
    w.SetCheck(IDC_SHOW_ALL, m_options.showAll);
    w.SetText(IDC_NUMBER_FILTER, ToCp1251(m_options.numberFilter).c_str());
    if (m_options.numberColumn >= 0) w.SetComboSel(IDC_NUMBER_COLUMN, m_options.numberColumn);
    if (!m_options.timeFrom.empty()) w.SetText(IDC_TIME_FROM, m_options.timeFrom.c_str());
    if (!m_options.timeTo.empty()) w.SetText(IDC_TIME_TO, m_options.timeTo.c_str());
    if (m_options.from.year) w.SetDate(IDC_DATE_FROM, m_options.from.year, m_options.from.month, m_options.from.day);
    if (m_options.to.year) w.SetDate(IDC_DATE_TO, m_options.to.year, m_options.to.month, m_options.to.day);
    return kExitOk;
}

int CliSession::ConnectAndLogIn() {
    char address[20];
    ReadAddress(address);
    const std::string where = Cp1251ToUtf8(address) + ":" + std::to_string(RecorderPort());

    // The built-in account logs in by itself after the connect.
    WaitResult r = WaitFor([] { return g_seen.connects.load() > 0 && g_seen.loginAnswers.load() > 0; }, kActConnect,
                           true, [&] { return "connecting to " + where + " ..."; });
    if (r == WaitResult::Unreachable) return Fail(r, "could not reach the recorder at " + where + ": " + ConnectFailure());
    if (r == WaitResult::Dropped) {
        // Something took the connection and closed it without a word: not a recorder that lost it mid-work.
        PrintErrorLine("orvex-cli: " + where + " accepted the connection and closed it before any login answer");
        return kExitUnreachable;
    }
    if (r != WaitResult::Done) {
        return Fail(r, g_seen.connects.load() == 0 ? "could not reach the recorder at " + where
                                                   : "no login answer from the recorder at " + where);
    }
    if (m_options.hasUser) {
        m_window->SetText(IDC_LOGIN_NAME, ToCp1251(m_options.user).c_str());
        m_window->SetText(IDC_LOGIN_PASSWORD, ToCp1251(m_options.password).c_str());
        const uint64_t before = g_seen.loginAnswers.load();
        m_dlg->OnButtonClicked(IDC_LOGIN);
        r = WaitFor([before] { return g_seen.loginAnswers.load() > before; }, kActConnect);
        if (r != WaitResult::Done) return Fail(r, "no answer to the login from the recorder at " + where);
    }
    if (!g_seen.loginAccepted.load()) {
        PrintErrorLine("orvex-cli: the recorder refused the login" +
                       (m_options.hasUser ? " of " + m_options.user : std::string(" of the built-in account")));
        return kExitLoginRefused;
    }
    m_loggedIn = true;
    // The timer was held while the login settled; its next tick is due.
    m_nextTick = Clock::now();
    return kExitOk;
}

bool CliSession::HandleRefresh() {
    if (!g_bRefreshPending.exchange(false)) return false;
    BuildHistoryList();
    ++m_builds;
    return true;
}

CliSession::WaitResult CliSession::WaitFor(const std::function<bool()>& done, unsigned activity, bool useTimeout,
                                           const std::function<std::string()>& progress) {
    const auto timeout = std::chrono::seconds(m_options.timeoutSeconds);
    uint64_t seen = ActivityCount(activity);
    auto deadline = Clock::now() + timeout;
    auto nextProgress = Clock::now();
    for (;;) {
        if (g_bCliInterrupted.load()) return WaitResult::Interrupted;
        // A refused connection or an unknown host is the answer: no retry.
        if (g_seen.connects.load() == 0 && g_seen.connectFailures.load() > 0) return WaitResult::Unreachable;
        if (g_seen.disconnects.load() > 0) return WaitResult::Dropped;
        HandleRefresh();
        if (g_seen.fileError.load()) return WaitResult::FileError;
        if (done()) return g_seen.disconnects.load() > 0 ? WaitResult::Dropped : WaitResult::Done;

        const auto now = Clock::now();
        // Until the login is settled the timer only connects: the first poll
        // of a connection then comes with the rights in place.
        if (now >= m_nextTick && (m_loggedIn || g_seen.connects.load() == 0)) {
            TimerTick();
            m_nextTick = now + std::chrono::milliseconds(kMainTimerPeriodMs);
        }
        const uint64_t count = ActivityCount(activity);
        if (count != seen) {
            seen = count;
            deadline = now + timeout;
        }
        if (useTimeout && now >= deadline) return WaitResult::Timeout;
        if (progress && ProgressShown() && now >= nextProgress) {
            ShowProgressLine(progress());
            nextProgress = now + std::chrono::milliseconds(200);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int CliSession::Fail(WaitResult result, const std::string& what) {
    switch (result) {
        case WaitResult::Done: return kExitOk;
        case WaitResult::Timeout:
            PrintErrorLine("orvex-cli: " + what + " (no answer within " + std::to_string(m_options.timeoutSeconds) +
                           " s)");
            return kExitUnreachable;
        case WaitResult::Dropped:
            PrintErrorLine("orvex-cli: the connection to the recorder was lost before the work was done");
            return kExitUnreachable;
        case WaitResult::Interrupted:
            PrintErrorLine("orvex-cli: interrupted");
            return InterruptStatus() ? InterruptStatus() : kExitInterrupted;
        case WaitResult::Unreachable:
            PrintErrorLine("orvex-cli: " + what);
            return kExitUnreachable;
        case WaitResult::FileError:
            PrintErrorLine("orvex-cli: a recording could not be written in " + m_workDir);
            return kExitFile;
    }
    return kExitNotDone;
}

int CliSession::Finish(int code) {
    EndingByItself();
    ClearProgressLine();
    if (InterruptStatus()) code = InterruptStatus();
    if (m_dlg) {
        // Closes the audio output, stops the client and deletes the temporary recordings.
        m_dlg->OnDestroy();
        // An interrupted run does not wait for a connect attempt that hangs.
        const auto until = Clock::now() + std::chrono::seconds(InterruptStatus() ? 0 : 3);
        while ((g_pClient.load() != nullptr || g_bConnectPending.load()) && Clock::now() < until &&
               !InterruptStatus()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!m_workDir.empty()) RemoveDirectoryTree(m_workDir.c_str());
    return code;
}

int CliSession::Finishes() { return g_seen.finishes.load(); }

std::string CliSession::ConnectFailure() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    return g_seen.connectFailure;
}

void CliSession::SetDigestExports(bool on) { g_seen.digestExports.store(on); }

void CliSession::SetRejectScrambled(bool on) { g_seen.rejectScrambled.store(on); }

std::vector<ExportFileResult> CliSession::TakeExportResults() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    std::vector<ExportFileResult> out;
    out.swap(g_seen.exportResults);
    return out;
}

bool CliSession::ExportCompleted() { return g_seen.exportCompleted.load(); }

std::string CliSession::ExportCompletionText() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    return g_seen.completionText;
}

bool CliSession::MessageSeen(const char* cp1251Prefix) {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    for (const std::string& m : g_seen.messages) {
        if (m.rfind(cp1251Prefix, 0) == 0) return true;
    }
    return false;
}

uint64_t CliSession::LiveGeneration() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    return g_seen.liveGeneration;
}

std::vector<std::vector<std::string>> CliSession::LiveRows() {
    std::lock_guard<std::mutex> lock(g_seen.lock);
    return g_seen.liveRows;
}

int64_t CliSession::LineEntriesReceived() { return g_seen.lineEntries.load(); }

void CliSession::ResetLineEntries() { g_seen.lineEntries.store(0); }
