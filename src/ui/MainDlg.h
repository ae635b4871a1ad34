// The main window's logic. It drives a window through the platform seam
// (Win()), so the whole behaviour runs and is tested without a toolkit.
#pragma once

#include <atomic>
#include <cstdint>

// Key codes of the function keys the lists react to (the classic virtual-key values).
enum KeyCode : int { kKeyF2 = 0x71, kKeyF5 = 0x74, kKeyF6 = 0x75, kKeyF7 = 0x76, kKeyF8 = 0x77, kKeyF9 = 0x78 };

// Size types of OnSize.
enum SizeType : int { kSizeRestored = 0, kSizeMinimized = 1, kSizeMaximized = 2 };

// Result of the modal run when the window is closed.
constexpr int kDialogCancel = 2;

struct CallRecord;

class CORVEXDlg {
public:
    CORVEXDlg();
    ~CORVEXDlg();
    CORVEXDlg(const CORVEXDlg&) = delete;
    CORVEXDlg& operator=(const CORVEXDlg&) = delete;

    // Set-up, once, after the window's controls exist. Returns nonzero.
    int OnInitDialog();

    // Events from the window, routed by the routing table of the main window.
    void OnButtonClicked(int id);
    void OnListDblClk(int listId);
    void OnListRClick(int listId);
    void OnListKeyDown(int listId, int key);
    void OnAddressChanged();
    // Takes a new audio password or output device at once, listening or not.
    void OnAudioSettingChanged();
    void OnTimer(int timerId);
    // Client size in pixels; a minimised window (or a 0 x 0 size) lays out nothing.
    void OnSize(int sizeType, int width, int height);
    void OnOK();
    void OnCancel();
    void OnClose();
    // Closes audio, stops the protocol client and deletes the temporary WAV files.
    // The object itself must outlive the client's receive thread (keep it for the
    // life of the process): a late recording or login notice may still call it.
    void OnDestroy();

    // Handlers named by the routing table.
    void OnLoadList();
    void OnHistoryDblClk();
    void OnHistoryRClick();
    // The history list's "save as": the double-click's command, taken as a
    // repeat on the selected row's record, so the recording is offered for saving.
    void OnHistorySaveAs();
    void OnLogin();
    void OnFilterHelp();
    void OnToggleOrder();
    void OnExportWav();
    void OnExportCsv();
    void MoveControl(int id, int dx, int dy, int dw, int dh);

    // Window operations the other layers use (any thread).
    void ShowProgress(int bytes);
    void HideProgress();
    void ShowHistoryTotals(int rows, int seconds);
    void CopyToClipboard(const char* text);

    std::atomic<bool> m_bProgressShown{false};
    std::atomic<int32_t> m_nProgressTotal{0};

    // Resize state: the client size at the first size notice (the layout's
    // minimum) and the size of the last layout pass, in pixels.
    int32_t m_nInitialWidth = 0;
    int32_t m_nInitialHeight = 0;
    int32_t m_nLastWidth = 0;
    int32_t m_nLastHeight = 0;
};

extern std::atomic<CORVEXDlg*> g_pMainDlg;

// Installs the window logic's answers to the lower layers' notices and the
// table of the recorder's message handlers. The window object does it when
// it is made; installing again changes nothing.
void InstallWindowNotices();
struct RecorderHandlers;
// The handler table assembled here, for front ends that watch it by wrapping it.
const RecorderHandlers& ClientRecorderHandlers();

// Puts every global of the client back to its state at program start (tests).
void ResetClientState();

// The user asked to close the window (the close box); Cancel alone does not close it.
extern std::atomic<bool> g_bCloseRequested;

// The address given on the command line (the rest of the line after the
// program name and the blanks that follow it), or null.
extern const char* g_szAddressOverride;
// Applies the command-line rule to a whole command line; returns a pointer
// into `line`, or null when nothing follows the program name.
const char* AddressOverrideFromCommandLine(const char* line);
// For platforms that hand the program an argument vector: rebuilds the
// command line (program name quoted, arguments joined by single blanks) in a
// buffer that lives for the whole run and sets g_szAddressOverride from it.
void TakeAddressOverride(int argc, const char* const* argv);

// Settings file and capture.
void LoadSettings();
void CaptureSettings();
// Whether the last LoadSettings found something in the settings file's place
// that is not a usable file (a directory, a pipe, a device, an empty file)
// and so took the defaults; it said so once with kSettingsIgnoredText.
bool SettingsFileIgnored();
constexpr const char* kSettingsIgnoredText =
    "Файл настроек '%s' пуст или не является обычным файлом; используются настройки по умолчанию.";
// The settings file's name inside the work directory.
constexpr const char* kSettingsFileName = "Orvex.cfg";

// Commands' shared state (user-interface thread).
// Call-store index of the last accepted history double-click; -1 after a repeat.
extern int32_t g_nLastPlayed;
extern std::atomic<bool> g_bSaveInstead;

// What became of a finished download: opened, saved under a chosen name, or
// moved to its export name during a batch export. path is null when the
// recording was empty.
// scrambled: the audio looks undecodable; the user is asked before it plays or is saved.
void DeliverRecordingFile(const char* path, bool scrambled = false);
extern const char* const kTextRecordingScrambled;

struct CallRecord;
// Who plays a delivered recording. Unset, the desktop's default player does
// (the shell's open); a window with a player of its own installs one. Called
// on the thread that ends the download with the file and its call.
using RecordingPlayerFn = void (*)(const char* path, const CallRecord& call);
void SetRecordingPlayer(RecordingPlayerFn fn);  // nullptr: the shell's open again
// The Save As dialog of a recording, and the copy to the chosen name with
// the record's code before the extension (record.wav -> record-001234.wav).
void SaveRecordingAs(const char* path, int32_t recordCode);

// What a front end without a screen learns of the downloads. The members are
// called on the thread that ends the download (usually the receive thread);
// those left null are not called.
enum class ExportFileKind {
    Written,      // the recording is at its export name
    Skipped,      // a file of that name exists; it was left alone
    NoRecording,  // the recorder had no audio for the call
    Failed,       // the file could not be put under its export name
};
struct RecordingOutcome;
struct DownloadObserver {
    void (*recordingEnded)(const RecordingOutcome& outcome) = nullptr;
    void (*exportFile)(const char* target, ExportFileKind kind) = nullptr;
    // The batch export is over; message is the text shown to the user.
    void (*exportFinished)(int exported, const char* message) = nullptr;
};
// observer must stay valid while in place; null removes it.
void SetDownloadObserver(const DownloadObserver* observer);
const DownloadObserver& CurrentDownloadObserver();

// Batch export, continued by the recording download.
void ExportStep(bool start);
// Calls the batch export passes over as archived already (the window sets
// none). The test runs under the call store's lock and must not reach the
// window. A call passed over keeps the names of the later ones as they would
// be had it been exported. Null: none.
using ExportArchivedTest = bool (*)(const CallRecord& call);
void SetExportArchivedTest(ExportArchivedTest test);
extern std::atomic<int32_t> g_nExportPos;
extern std::atomic<int32_t> g_nExported;
// Recordings the current export has put under their export names.
extern std::atomic<int32_t> g_nExportWritten;
// Ends a running export that cannot go on (the connection is lost, a file
// cannot be written), saying how many files it wrote; a new one may start.
void InterruptExport();
constexpr int kExportNameSize = 1000;
extern char g_szExportPrefix[kExportNameSize];
// Written by ExportStep on either thread; read it elsewhere through
// ReadExportName, which copies it under the lock that ExportStep writes under.
extern char g_szExportName[kExportNameSize];
void ReadExportName(char* out, int size);
// Formats the export file name of a record for the given step number into out,
// as ExportStep names the recording it requests.
void FormatExportName(char* out, int size, const char* prefix, const CallRecord& r, int step);
