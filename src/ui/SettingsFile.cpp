// The eight-line settings file and the capture of the window's input values
// into Settings.
//
// File lines: address, mix to mono, play from start, audio device, remembered
// name, remembered password, reverse order, show all. Texts are written as
// they are ("-" for an empty name or password), flags as 0 or 1, the device
// in decimal (-1 for none).
//
// Each value is read from its own line. A remembered name or password may
// contain blanks; reading word by word would hand the rest of it to the
// following lines and so corrupt every later setting.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/LivePlayback.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"

namespace {

constexpr int kLineMax = 256;  // longer lines are cut: every field is shorter
// More than this is never read: a settings file is a few hundred bytes.
constexpr int kFileMax = 65536;
constexpr const char* kEmptyMark = "-";

bool SettingsPath(char (&path)[1024]) { return WorkPath(kSettingsFileName, path, static_cast<int>(sizeof path)); }

// The file's bytes as read, and the reading position.
struct FileText {
    const char* p;
    const char* end;
};

// Reads one line (either line end) into buf, cut to the buffer, the rest of
// the line skipped. False at the end of the file.
bool ReadLine(FileText& f, char (&buf)[kLineMax]) {
    if (f.p >= f.end) return false;
    int n = 0;
    while (f.p < f.end && *f.p != '\n') {
        if (n < kLineMax - 1) buf[n++] = *f.p;
        ++f.p;
    }
    if (f.p < f.end) ++f.p;  // the line end
    if (n > 0 && buf[n - 1] == '\r') --n;
    buf[n] = 0;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The address never holds a blank: surrounding white space is dropped.
// The line is cut to the field before its end is trimmed, so a blank that
// the cut leaves last is dropped too.
void TrimmedCopy(char* dst, int size, const char* src) {
    while (IsSpace(*src)) ++src;
    int n = static_cast<int>(std::strlen(src));
    if (n > size - 1) n = size - 1;
    while (n > 0 && IsSpace(src[n - 1])) --n;
    std::memcpy(dst, src, static_cast<size_t>(n));
    dst[n] = 0;
}

// A decimal number line; `fallback` when the line holds no number.
int ParseNumber(const char* line, int fallback) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(line, &end, 10);
    if (end == line || errno == ERANGE || v < -2147483647L - 1 || v > 2147483647L) return fallback;
    return static_cast<int>(v);
}

// A remembered text: the whole line, blanks included; "-" stands for empty.
void ReadSavedText(char* dst, int size, const char* line) {
    CopyText(dst, size, std::strcmp(line, kEmptyMark) == 0 ? "" : line);
}

// Reads the file into `s`; lines the file does not have keep their values.
void ReadSettingsFile(FileText f, SettingsRecord& s) {
    char line[kLineMax];
    if (!ReadLine(f, line)) return;
    TrimmedCopy(s.m_szAddress, sizeof s.m_szAddress, line);
    if (!ReadLine(f, line)) return;
    s.m_bMixToMono = ParseNumber(line, 0) != 0;
    if (!ReadLine(f, line)) return;
    s.m_bPlayFromStart = ParseNumber(line, 0) != 0;
    if (!ReadLine(f, line)) return;
    s.m_nAudioDevice = ParseNumber(line, -1);
    if (!ReadLine(f, line)) return;
    ReadSavedText(s.m_szSavedName, sizeof s.m_szSavedName, line);
    if (!ReadLine(f, line)) return;
    ReadSavedText(s.m_szSavedPassword, sizeof s.m_szSavedPassword, line);
    if (!ReadLine(f, line)) return;
    s.m_bReverseOrder = ParseNumber(line, 0) != 0;
    if (!ReadLine(f, line)) return;
    s.m_nShowAll = ParseNumber(line, 0) != 0 ? 1 : 0;
}

// Replaces the file whole. It holds a remembered password in plain text, so
// only its owner may read it.
bool WriteSettingsFile(const char* path) {
    CSafeFile f;
    if (!f.Open(path, CSafeFile::Access::Private, CSafeFile::Mode::Text)) return false;
    const SettingsRecord& s = Settings;  // the user-interface thread is the only writer
    f.Print("%s\n%d\n%d\n%d\n%s\n%s\n%d\n%d\n", s.m_szAddress, s.m_bMixToMono ? 1 : 0, s.m_bPlayFromStart ? 1 : 0,
            s.m_nAudioDevice, s.m_szSavedName[0] ? s.m_szSavedName : kEmptyMark,
            s.m_szSavedPassword[0] ? s.m_szSavedPassword : kEmptyMark, s.m_bReverseOrder ? 1 : 0,
            s.m_nShowAll ? 1 : 0);
    return f.Commit(true);
}

void ReadDate(int id, char (&out)[20]) {
    int year = 0, month = 0, day = 0;
    Win().GetDate(id, &year, &month, &day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    CopyText(out, text);
}

std::atomic<bool> g_bSettingsFileIgnored{false};

}  // namespace

void LoadSettings() {
    char path[1024];
    static char text[kFileMax];  // the user-interface thread only
    int length = 0;
    // Only a regular file is read, and only its first kFileMax bytes: a
    // directory, a named pipe or an endless device in its place must neither
    // hang nor spin the start-up.
    const SmallFileRead read = SettingsPath(path) ? ReadSmallFile(path, text, sizeof text, &length)
                                                  : SmallFileRead::Missing;
    const bool useFile = read == SmallFileRead::Ok;
    const bool ignored = read == SmallFileRead::NotRegular || read == SmallFileRead::Empty;
    g_bSettingsFileIgnored.store(ignored);
    SettingsRecord loaded;
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        loaded = Settings;
    }
    if (useFile) {
        ReadSettingsFile(FileText{text, text + length}, loaded);
    } else {
        CopyText(loaded.m_szAddress, "127.0.0.1");
    }
    if (g_szAddressOverride) CopyText(loaded.m_szAddress, g_szAddressOverride);
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        Settings = loaded;
    }

    Win().SetText(IDC_ADDRESS, loaded.m_szAddress);
    if (ignored) {
        char message[sizeof path + 128];
        std::snprintf(message, sizeof message, kSettingsIgnoredText, path);
        Win().ShowMessageBox(message, MsgBoxKind::Ok);
    }
    if (!useFile) return;
    Win().SetCheck(IDC_MIX_TO_MONO, loaded.m_bMixToMono);
    Win().SetCheck(IDC_PLAY_FROM_START, loaded.m_bPlayFromStart);
    Win().SetText(IDC_LOGIN_NAME, loaded.m_szSavedName);
    Win().SetText(IDC_LOGIN_PASSWORD, loaded.m_szSavedPassword);
    Win().SetText(IDC_ORDER, loaded.m_bReverseOrder ? "<" : ">");
    Win().SetCheck(IDC_SHOW_ALL, loaded.m_nShowAll != 0);
}

bool SettingsFileIgnored() { return g_bSettingsFileIgnored.load(); }

void CaptureSettings() {
    g_nListenPos.store(-1);
    Win().SetText(IDC_LISTEN, kCaptionListen);

    // Read every control first: no window call is made while the lock is held.
    SettingsRecord c = Settings;  // the user-interface thread is the only writer
    Win().GetText(IDC_ADDRESS, c.m_szAddress, 19);
    Win().GetText(IDC_AUDIO_PASSWORD, c.m_szAudioPassword, 19);
    c.m_bMixToMono = Win().GetCheck(IDC_MIX_TO_MONO);
    c.m_bPlayFromStart = Win().GetCheck(IDC_PLAY_FROM_START);
    Win().GetText(IDC_NUMBER_FILTER, c.m_szNumberFilter, 199);
    c.m_nShowAll = Win().GetCheck(IDC_SHOW_ALL) ? 1 : 0;
    c.m_nDirection = Win().GetComboSel(IDC_DIRECTION_FILTER);
    c.m_nNumberColumn = Win().GetComboSel(IDC_NUMBER_COLUMN);
    Win().GetText(IDC_TIME_FROM, c.m_szTimeFrom, 199);
    Win().GetText(IDC_TIME_TO, c.m_szTimeTo, 199);
    ReadDate(IDC_DATE_FROM, c.m_szDateFrom);
    ReadDate(IDC_DATE_TO, c.m_szDateTo);
    const int device = Win().GetComboSel(IDC_AUDIO_DEVICE);
    // A new audio password keys the live stream afresh with its next chunk.
    if (std::strcmp(c.m_szAudioPassword, Settings.m_szAudioPassword) != 0) RequestLiveRekey();
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        const int keptDevice = Settings.m_nAudioDevice;
        Settings = c;
        Settings.m_nAudioDevice = keptDevice;
    }

    if (device != Settings.m_nAudioDevice) {
        if (Settings.m_nAudioDevice >= 0 && IsAudioOutputOpen()) CloseAudioOutput();
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings.m_nAudioDevice = device;
        }
        if (device >= 0) OpenAudioOutput();
    }

    char path[1024];
    if (!SettingsPath(path) || !WriteSettingsFile(path)) {
        char text[1200];
        std::snprintf(text, sizeof text, "Не удалось создать (перезаписать файл) '%s'", path);
        Win().ShowMessageBox(text, MsgBoxKind::Ok);
    }
}
