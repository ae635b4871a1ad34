// The routing of the main window's events and the commands that belong to
// the window: loading the history, the history list's double-click and
// right-click, the function keys, login, filter help, the order toggle, the
// timer, OK / Cancel / close, and the clean-up when the window is destroyed.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "protocol/Recorder.h"
#include "ui/ClientLink.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "ui/WindowHandlers.h"
#include "shared/Settings.h"
#include "shared/Texts.h"

int32_t g_nLastPlayed = -1;
std::atomic<bool> g_bSaveInstead{false};
std::atomic<bool> g_bCloseRequested{false};

namespace {

constexpr const char* kRecordNotFound = "Запись не найдена.";

constexpr const char* kFilterHelp =
    "Поиск номера происходит по частичному совпадению с фильтром,\n"
    "т.е. номер должен включать строку фильтра.\n"
    "Для поиска точного совпадения используйте шаблон: [номер]\n"
    "Для поиска по началу номера используйте шаблон: [номер\n"
    "Для поиска по окончанию номера используйте шаблон: номер]\n"
    "Пример: фильтр 234 - подойдет для номера 12345\n"
    "Пример: фильтр [234] - НЕ подойдет для номера 12345\n"
    "Пример: фильтр [12345] - подойдет для номера 12345\n"
    "Пример: фильтр [123 - подойдет для номера 12345\n"
    "Пример: фильтр 345] - подойдет для номера 12345\n";

void Message(const char* text) { Win().ShowMessageBox(text, MsgBoxKind::Ok); }

// Finds the record shown in the given row of list 1000 and copies it; the
// receive thread may change the store meanwhile. Returns its index, or -1.
int FindRecordOfRow(int row, CallRecord& out) {
    std::lock_guard<std::mutex> lock(g_callStoreLock);
    const int count = g_nCallCount.load();
    for (int i = 0; i < count; ++i) {
        if (CallStore[i].listRow == row) {
            out = CallStore[i];
            return i;
        }
    }
    return -1;
}

// The guards the double-click and the right-click share, in their order.
// Returns the record's index (and the record in r), or -1 after showing the
// message of the guard that failed.
int GuardedHistoryRecord(const char* noRowText, CallRecord& r) {
    CaptureSettings();
    const int row = Win().GetSelectedRow(IDC_HISTORY_LIST);
    if (g_nExportPos.load() >= 0) {
        Message(kTextExportRunning);
        return -1;
    }
    if (row < 0) {
        Message(noRowText);
        return -1;
    }
    if (g_nRecordBytes.load() != 0) {
        Message(kTextDownloadBusy);
        return -1;
    }
    const int index = FindRecordOfRow(row, r);
    if (index < 0) {
        Message(kRecordNotFound);
        return -1;
    }
    return index;
}

void DeleteTemporaryWavFiles() {
    // Collect first, delete after: the directory is not changed while it is read.
    std::vector<std::string> names;
    const auto collect = [](const char* name, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(name);
    };
    ForEachFileMatching(WorkDir(), "Orvex*.wav", collect, &names);
    // A recording whose writing was cut short (the process was killed) left
    // its private temporary name: it goes too.
    ForEachFileMatching(WorkDir(), ".Orvex*.wav.??????", collect, &names);
    for (const std::string& name : names) {
        char path[1024];
        if (WorkPath(name.c_str(), path, static_cast<int>(sizeof path))) RemoveFile(path);
    }
}

}  // namespace

void CORVEXDlg::OnButtonClicked(int id) {
    switch (id) {
        case IDC_LOAD_LIST: OnLoadList(); break;
        case IDC_APPLY_FILTER: BuildHistoryList(); break;
        case IDC_LOGIN: OnLogin(); break;
        case IDC_LISTEN: ToggleLiveListening(); break;
        case IDC_FILTER_HELP: OnFilterHelp(); break;
        case IDC_ORDER: OnToggleOrder(); break;
        case IDC_EXPORT_WAV: OnExportWav(); break;
        case IDC_EXPORT_CSV: OnExportCsv(); break;
        default: break;
    }
}

void CORVEXDlg::OnListDblClk(int listId) {
    if (listId == IDC_HISTORY_LIST) OnHistoryDblClk();
    else if (listId == IDC_LIVE_LIST) SelectLiveLine();
}

void CORVEXDlg::OnListRClick(int listId) {
    if (listId == IDC_HISTORY_LIST) OnHistoryRClick();
    else if (listId == IDC_LIVE_LIST) CopyLiveCaller();
}

void CORVEXDlg::OnListKeyDown(int listId, int key) {
    if (listId != IDC_HISTORY_LIST && listId != IDC_LIVE_LIST) return;
    switch (key) {
        case kKeyF2: g_bNewCallSound.store(!g_bNewCallSound.load()); break;
        case kKeyF5:
        case kKeyF6: CopyLiveCaller(); break;
        case kKeyF7:
        case kKeyF8: OnHistoryRClick(); break;
        case kKeyF9: OnLoadList(); break;
        default: break;
    }
}

void CORVEXDlg::OnAddressChanged() { CaptureSettings(); }

void CORVEXDlg::OnAudioSettingChanged() {
    char password[20] = {};
    Win().GetText(IDC_AUDIO_PASSWORD, password, 19);
    const int device = Win().GetComboSel(IDC_AUDIO_DEVICE);
    bool rekey = false;
    int oldDevice = -1;
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        rekey = std::strcmp(Settings.m_szAudioPassword, password) != 0;
        if (rekey) CopyText(Settings.m_szAudioPassword, password);
        oldDevice = Settings.m_nAudioDevice;
        Settings.m_nAudioDevice = device;
    }
    // Live audio is keyed afresh with the next chunk; the device is reopened
    // now. Listening goes on either way.
    if (rekey) RequestLiveRekey();
    if (device != oldDevice) {
        CloseAudioOutput();
        if (device >= 0) OpenAudioOutput();
    }
}

void CORVEXDlg::OnLoadList() {
    Win().DeleteAllRows(IDC_HISTORY_LIST);
    if (!HasRules()) {
        ShowHistoryTotals(0, 0);
        return;
    }
    CaptureSettings();
    StartHistoryDownload();
}

void CORVEXDlg::OnHistoryDblClk() {
    CallRecord r{};
    const int index = GuardedHistoryRecord("Для прослушивания записи нажмите дважды нужную строку.", r);
    if (index < 0) return;
    if (r.recordCode == 0) {
        Message(kTextNoListenRights);
        return;
    }
    if (r.talkSeconds == 0 && !Settings.m_bPlayFromStart) {
        Message("Вызов не был отвечен. Для прослушивание предответного состояния установите флаг "
                "<Проигрывать запись с начала>.");
        return;
    }
    // The same record twice in a row is saved instead of played; a third time plays again.
    const bool repeat = g_nLastPlayed == index;
    g_bSaveInstead.store(repeat);
    g_nLastPlayed = repeat ? -1 : index;
    m_nProgressTotal.store(r.recordLength);
    RequestRecording(index);
}

void CORVEXDlg::OnHistorySaveAs() {
    // A repeated double-click saves: this one counts as a repeat on the selected row's record.
    const int32_t before = g_nLastPlayed;
    CallRecord r{};
    const int row = Win().GetSelectedRow(IDC_HISTORY_LIST);
    const int index = row >= 0 ? FindRecordOfRow(row, r) : -1;
    if (index >= 0) g_nLastPlayed = index;
    OnHistoryDblClk();
    // Stopped by a guard: the next double-click plays, as it would have.
    if (index >= 0 && g_nLastPlayed == index) g_nLastPlayed = before;
}

void CORVEXDlg::OnHistoryRClick() {
    CallRecord r{};
    if (GuardedHistoryRecord("Для сохранения номера выберите строку.", r) < 0) return;
    char caller[sizeof r.caller];
    CopyText(caller, r.caller);
    CopyToClipboard(caller);
}

void CORVEXDlg::OnLogin() {
    char name[32] = {};
    char password[32] = {};
    Win().GetText(IDC_LOGIN_NAME, name, 31);
    Win().GetText(IDC_LOGIN_PASSWORD, password, 31);
    const bool rememberName = Win().GetCheck(IDC_REMEMBER_NAME);
    const bool rememberPassword = Win().GetCheck(IDC_REMEMBER_PASSWORD);
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        if (rememberName) CopyText(Settings.m_szSavedName, name[0] ? name : "-");
        if (rememberPassword) CopyText(Settings.m_szSavedPassword, password[0] ? password : "-");
    }
    SendUserLogin(name, password);
}

void CORVEXDlg::OnFilterHelp() { Message(kFilterHelp); }

void CORVEXDlg::OnToggleOrder() {
    bool reverse;
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        reverse = Settings.m_bReverseOrder = !Settings.m_bReverseOrder;
    }
    Win().SetText(IDC_ORDER, reverse ? "<" : ">");
    BuildHistoryList();
}

void CORVEXDlg::OnTimer(int timerId) {
    if (timerId != kMainTimerId) return;
    Win().StartTimer(kMainTimerId, kMainTimerPeriodMs);
    TimerTick();
    if (g_bRefreshPending.exchange(false)) BuildHistoryList();
}

void CORVEXDlg::OnOK() { CaptureSettings(); }

void CORVEXDlg::OnCancel() {
    CaptureSettings();
    if (g_bCloseRequested.load()) Win().EndDialog(kDialogCancel);
}

void CORVEXDlg::OnClose() {
    g_bCloseRequested.store(true);
    OnCancel();
}

void CORVEXDlg::OnDestroy() {
    if (IsAudioOutputOpen()) CloseAudioOutput();
    StopProtocolClient();
    DeleteTemporaryWavFiles();
}
