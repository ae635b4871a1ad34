// One run of the window logic without a screen: the headless window, the
// window's own handlers and its one-second timer, driven by orvex-cli.
//
// The session watches what the recorder's answers do by wrapping the
// window logic's handlers (each wrapper runs the real handler first), by the
// window logic's download observer (what became of each recording and
// export) and by the headless window's message-box hook; it never changes
// what they do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calldata/CallStore.h"
#include "cli/CliOptions.h"

class CHeadlessAudio;
class CHeadlessWindow;
class CORVEXDlg;

// Set by SIGINT and SIGTERM.
extern std::atomic<bool> g_bCliInterrupted;

// What happened to one recording of a batch export.
struct ExportFileResult {
    enum Kind { Written, Existing, NoRecording, NotWritten, Scrambled };
    std::string target;  // native path
    Kind kind = NotWritten;
    long long bytes = 0;
    CallRecord call{};   // the call whose recording it is
    // Existing: the downloaded recording is the same as the file there.
    bool sameAsExisting = false;
    std::string sha256;  // Written, or Existing and the same: the file's digest
};

// Which answers of the recorder count as progress of the work waited for:
// the wait gives up after --timeout seconds without any of them.
enum Activity : unsigned {
    kActConnect = 1u << 0,  // connections and login answers
    kActHistory = 1u << 1,  // history lines
    kActRecord = 1u << 2,   // recording pieces and ends
    kActLines = 1u << 3,    // live line reports
    kActLive = 1u << 4,     // live audio
};

class CliSession {
public:
    enum class WaitResult { Done, Timeout, Dropped, Interrupted, FileError, Unreachable };

    explicit CliSession(const CliOptions& options);
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // The address of the user's settings file (read before the run gets its
    // own work directory), or the default one.
    static std::string SettingsAddress();

    // Creates the private work directory in workBase, installs the headless
    // window (and a WAV-writing audio output when withAudio), sets up the
    // window logic and puts the options into the window's inputs. Returns
    // kExitOk or the exit status.
    int Start(const std::string& workBase, const std::string& address, bool withAudio);
    // Connects and logs in; kExitOk or the exit status (3, 4).
    int ConnectAndLogIn();

    // Runs the timer (once per second) and hands over finished downloads to
    // the history list until done() holds. With useTimeout, gives up after
    // --timeout seconds without an answer of the given kinds.
    WaitResult WaitFor(const std::function<bool()>& done, unsigned activity, bool useTimeout = true,
                       const std::function<std::string()>& progress = {});
    // Reports a wait that did not end in Done and gives its exit status.
    int Fail(WaitResult result, const std::string& what);

    // The window's timer refresh: rebuilds the history list when a download
    // has finished. True when it did.
    bool HandleRefresh();
    int Builds() const { return m_builds; }

    // Stops the client and removes the work directory; returns code.
    int Finish(int code);

    CHeadlessWindow& Window() { return *m_window; }
    CORVEXDlg& Dlg() { return *m_dlg; }
    CHeadlessAudio* AudioOutput() { return m_audio; }
    const std::string& WorkDirectory() const { return m_workDir; }
    const CliOptions& Options() const { return m_options; }

    // Observations (any thread).
    static int Finishes();
    static std::vector<ExportFileResult> TakeExportResults();
    static bool ExportCompleted();
    static std::string ExportCompletionText();
    static bool MessageSeen(const char* cp1251Prefix);
    // The system's reason why the last connect attempt failed.
    static std::string ConnectFailure();
    // Digests of the recordings a batch export fetches (for the manifest).
    static void SetDigestExports(bool on);
    // Exported recordings whose audio looks scrambled are removed again.
    static void SetRejectScrambled(bool on);
    // The rows of the live list after the latest report, and its number.
    static uint64_t LiveGeneration();
    static std::vector<std::vector<std::string>> LiveRows();
    static int64_t LineEntriesReceived();
    static void ResetLineEntries();

private:
    const CliOptions& m_options;
    std::string m_workDir;
    CHeadlessWindow* m_window = nullptr;
    CHeadlessAudio* m_audio = nullptr;
    CORVEXDlg* m_dlg = nullptr;
    bool m_loggedIn = false;
    int m_builds = 0;
    // The window's one-second timer: when it is due next.
    std::chrono::steady_clock::time_point m_nextTick = std::chrono::steady_clock::now();
};

// The directory a target file goes to ("." for a bare name).
std::string ParentDirectory(const std::string& path);
