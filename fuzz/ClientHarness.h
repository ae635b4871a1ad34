// Fuzz harnesses of the client: a sequence of recorder messages through the
// real dispatcher, and the settings file reader. Header-only, so the fuzz
// targets and the seed replay test run the very same code.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "FuzzBytes.h"
#include "audio/Keystream.h"
#include "audio/LivePlayback.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"

namespace orvex_fuzz {

// A private work directory, $ORVEX_DIR while the object lives.
class ClientWorkDir {
public:
    ClientWorkDir() {
        char tmpl[] = "/tmp/orvex-fuzz-XXXXXX";
        if (!MakeUniqueDirectory(tmpl)) std::abort();
        m_dir = tmpl;
        SetEnvironmentValue("ORVEX_DIR", m_dir.c_str());
        ResetWorkDir();
        if (!CreateWorkDir()) std::abort();
    }
    ~ClientWorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        SetEnvironmentValue("ORVEX_DIR", nullptr);
        ResetWorkDir();
    }
    ClientWorkDir(const ClientWorkDir&) = delete;
    ClientWorkDir& operator=(const ClientWorkDir&) = delete;

    const std::string& Path() const { return m_dir; }
    std::string File(const char* name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

// ---- recorder messages through CTCPOrvex::OnMessage ----
//
// Input: four bytes of start state, then frames (2-byte length, message).
//   byte 0: 0x01 mix to mono, 0x02 play from start, 0x04 audio password,
//           0x08 main window object present, 0x10 new-call sound,
//           0x20 quiet login failure, 0x40 call store nearly full,
//           0x80 a line is being listened to
//   byte 1: talk seconds of the recording requested at the start (signed)
//   byte 2: its record code (1000 + value) and the history filter used
//   byte 3: 0x01 every queued playback buffer finishes after each message;
//           the rest times 10 is the line listened to
// A frame of length 0 stands for a dropped and renewed connection.
class ClientFuzzEnv {
public:
    ClientFuzzEnv() : m_client(new CTCPOrvex) {
        if (std::FILE* f = std::fopen(m_dir.File("beep.wav").c_str(), "wb")) std::fclose(f);
        // The day-by-day download runs as if connected; its requests go nowhere.
        HistoryRequestLink link;
        link.send = [](const void*, int) -> const char* { return nullptr; };
        link.connected = [] { return true; };
        SetHistoryRequestLink(link);
        for (int half = 0; half < 2; ++half) m_idleLines[half] = IdleLines(half * kLinesPerMessage);
    }
    ~ClientFuzzEnv() {
        m_client->Stop(nullptr, false);  // its receive thread deletes it
        ResetClientState();
    }
    ClientFuzzEnv(const ClientFuzzEnv&) = delete;
    ClientFuzzEnv& operator=(const ClientFuzzEnv&) = delete;

    const std::string& Dir() const { return m_dir.Path(); }

    void Run(const uint8_t* data, size_t size) {
        uint8_t head[4] = {0, 0, 0, 0};
        const size_t headBytes = size < sizeof head ? size : sizeof head;
        if (headBytes > 0) std::memcpy(head, data, headBytes);
        data += headBytes;
        size -= headBytes;
        const bool nearlyFull = (head[0] & 0x40) != 0;

        CHeadlessWindow window;
        CHeadlessAudio audio;
        InstallWindow(&window);
        InstallAudio(&audio);
        Begin(head);

        ForEachFrame(data, size, [&](const uint8_t* message, size_t length) {
            if (length == 0) {
                m_client->OnDisconnected();
                m_client->OnConnected();
            } else {
                m_client->OnMessage(message, static_cast<int32_t>(length));
            }
            if (head[3] & 0x01) {
                while (audio.CompleteBuffer()) {
                }
            }
        });
        // What the next timer tick does with a finished download.
        if (g_bRefreshPending.load() && !nearlyFull) BuildHistoryList();

        CloseAudioOutput();
        g_pMainDlg.store(nullptr);
        g_nListenPos.store(-1);
        InstallAudio(nullptr);
        InstallWindow(nullptr);
        RemoveRecordingFiles();
    }

private:
    static constexpr int kLinesPerMessage = kLineTableSize / 2;

    struct FilterPreset {
        const char* number;
        int column;
        int direction;
        int showAll;
        const char* from;
        const char* to;
        bool reverse;
    };

    // Two MSG_LINES that report every position idle.
    static Bytes IdleLines(int first) {
        Bytes m = Cat({Le32(MSG_LINES), Le32(kLinesPerMessage)});
        for (int p = first; p < first + kLinesPerMessage; ++p) {
            Bytes e = Cat({Le32(static_cast<uint32_t>(p / 64)), Le32(static_cast<uint32_t>((p / 32) % 2)),
                           Le32(static_cast<uint32_t>(p % 32)), Bytes(76, 0)});
            m.insert(m.end(), e.begin(), e.end());
        }
        return m;
    }

    // Puts every store and flag the messages meet into a known state, in
    // time proportional to what the last input used (the stores are only
    // emptied by their counts, never cleared).
    void Begin(const uint8_t head[4]) {
        static const FilterPreset kFilters[] = {
            {"", 0, 0, 1, "", "", false},
            {"", 0, 0, 0, "", "", true},
            {"*", 1, 1, 0, "08:00", "18:30", false},
            {"?12", 2, 2, 0, "", "", false},
            {"49*-10?", 0, 0, 0, "bad", "23:59", true},
            {"101", 2, 0, 0, "10", "", false},
        };
        const FilterPreset& filter = kFilters[head[2] % (sizeof kFilters / sizeof kFilters[0])];
        // The inputs are put into the window and captured from there, as the
        // list's rebuild captures them again.
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings = SettingsRecord{};
            Settings.m_bReverseOrder = filter.reverse;
        }
        Win().SetCheck(IDC_MIX_TO_MONO, (head[0] & 0x01) != 0);
        Win().SetCheck(IDC_PLAY_FROM_START, (head[0] & 0x02) != 0);
        Win().SetText(IDC_AUDIO_PASSWORD, (head[0] & 0x04) ? "1234" : "");
        Win().AddComboItem(IDC_AUDIO_DEVICE, "Headless output");
        Win().SetComboSel(IDC_AUDIO_DEVICE, 0);
        Win().SetDate(IDC_DATE_FROM, 2019, 3, 5);
        Win().SetDate(IDC_DATE_TO, 2019, 3, 7);
        Win().SetText(IDC_NUMBER_FILTER, filter.number);
        for (int id : {IDC_NUMBER_COLUMN, IDC_DIRECTION_FILTER}) {
            for (const char* item : {"0", "1", "2"}) Win().AddComboItem(id, item);
        }
        Win().SetComboSel(IDC_NUMBER_COLUMN, filter.column);
        Win().SetComboSel(IDC_DIRECTION_FILTER, filter.direction);
        Win().SetCheck(IDC_SHOW_ALL, filter.showAll != 0);
        Win().SetText(IDC_TIME_FROM, filter.from);
        Win().SetText(IDC_TIME_TO, filter.to);
        CaptureSettings();  // also opens the audio device

        // Live lines: no rules, so the idle reports refresh nothing.
        ResetRules();
        for (const Bytes& m : m_idleLines) StoreLineEntries(m.data(), static_cast<int>(m.size()));
        g_nPrevShownCount.store(0);
        g_bNewCallSound.store((head[0] & 0x10) != 0);
        g_nListenPos.store((head[0] & 0x80) ? (head[3] >> 1) * 10 : -1);

        // Live audio: a chunk past the offset limit forgets the stream's key.
        g_nLiveStreamId = 0xFFFFFFFF;
        const Bytes farChunk = Cat({Le32(MSG_LIVE_AUDIO), Le32(0xFFFFFFFE), Le32(0xFFFFFFFF), Le32(0)});
        DecodeLiveChunk(farChunk.data(), static_cast<int>(farChunk.size()));
        g_nLiveStreamId = 0xFFFFFFFF;
        g_nLiveOffset = 0;
        g_liveKeystream.m_state = 0;

        m_dlg.m_bProgressShown.store(false);
        m_dlg.m_nProgressTotal.store(0);
        g_pMainDlg.store((head[0] & 0x08) ? &m_dlg : nullptr);

        // A recording is asked for, so its download state is the request's.
        ResetRecordBuffer();
        CallRecord r{};
        r.listRow = -1;
        CopyText(r.date, "2019-03-05");
        CopyText(r.time, "10:20:30");
        CopyText(r.caller, "4951234567");
        CopyText(r.callee, "101");
        r.talkSeconds = static_cast<int8_t>(head[1]);
        r.recordCode = 1000 + head[2];
        if (head[0] & 0x08) r.recordLength = 46 + 64 * head[2];
        SetSafeFileWriteLimit((head[0] & 0x10) ? 64 * head[2] : -1);
        {
            std::lock_guard<std::mutex> lock(g_callStoreLock);
            CallStore[0] = r;
            g_nCallCount.store(1);
        }
        RequestRecording(0);

        // The first day of the download is asked for; the store is empty.
        StartHistoryDownload();
        if (head[0] & 0x40) {
            std::lock_guard<std::mutex> lock(g_callStoreLock);
            g_nCallCount.store(kCallStoreSize - 2);
        }
        g_bRefreshPending.store(false);
        g_bQuietLoginFailure.store((head[0] & 0x20) != 0);
    }

    static void RemoveRecordingFiles() {
        std::vector<std::string> names;
        ForEachFileMatching(
            WorkDir(), "Orvex*.wav",
            [](const char* name, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(name); }, &names);
        for (const std::string& name : names) RemoveFile((std::string(WorkDir()) + "/" + name).c_str());
    }

    ClientWorkDir m_dir;
    CTCPOrvex* m_client;
    CORVEXDlg m_dlg;
    Bytes m_idleLines[2];
};

// ---- the settings file ----

// Writes the input as the settings file and loads it. Returns false when
// what was loaded breaks the record's own rules: a text field without its
// terminator, or an address with blanks around it.
class SettingsFuzzEnv {
public:
    bool Run(const uint8_t* data, size_t size) {
        if (std::FILE* f = std::fopen(m_dir.File(kSettingsFileName).c_str(), "wb")) {
            if (size > 0) std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings = SettingsRecord{};
        }
        g_szAddressOverride = nullptr;
        CHeadlessWindow window;
        InstallWindow(&window);
        LoadSettings();
        InstallWindow(nullptr);

        SettingsRecord s;
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            s = Settings;
            Settings = SettingsRecord{};
        }
        if (!Terminated(s.m_szAddress) || !Terminated(s.m_szSavedName) || !Terminated(s.m_szSavedPassword)) {
            return false;
        }
        const size_t n = std::strlen(s.m_szAddress);
        return n == 0 || (!IsBlank(s.m_szAddress[0]) && !IsBlank(s.m_szAddress[n - 1]));
    }

private:
    template <size_t N>
    static bool Terminated(const char (&field)[N]) {
        return std::memchr(field, 0, N) != nullptr;
    }
    static bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    ClientWorkDir m_dir;
};

// ---- a recording in pieces ----
//
// Input: byte 0: 0x01 mix to mono, 0x02 play from start, 0x04 audio
// password; byte 1: talk seconds (signed); byte 2: record code (1000 +
// value); then the pieces of the recording in frames (2-byte length, data).
// The same recording cut into other pieces must give the same file. The
// second download takes the first piece that holds data as it is (it alone
// tells a WAV recording by its header) and all the rest as one piece. Run
// returns false when the two files differ.
class RecordingFuzzEnv {
public:
    // The window logic's notices take the finished file: without them no
    // file would ever be opened, and every download would compare equal.
    RecordingFuzzEnv() { InstallWindowNotices(); }

    bool Run(const uint8_t* data, size_t size) {
        uint8_t head[3] = {0, 0, 0};
        const size_t headBytes = size < sizeof head ? size : sizeof head;
        if (headBytes > 0) std::memcpy(head, data, headBytes);
        std::vector<Bytes> pieces;
        ForEachFrame(data + headBytes, size - headBytes,
                     [&](const uint8_t* piece, size_t length) { pieces.emplace_back(piece, piece + length); });

        std::vector<Bytes> joined;
        for (const Bytes& piece : pieces) {
            if (joined.empty()) {
                if (!piece.empty()) joined.push_back(piece);
            } else {
                if (joined.size() == 1) joined.emplace_back();
                joined.back().insert(joined.back().end(), piece.begin(), piece.end());
            }
        }
        const std::string given = Download(head, pieces);
        return given != kBroken && given == Download(head, joined);
    }

private:
    static constexpr const char* kBroken = "broken";

    // The bytes of the file the download delivers, "none", or kBroken when
    // the download left a file behind or took pieces nobody asked for.
    //
    // head[0]: 0x01 mix to mono, 0x02 play from start, 0x04 audio password,
    // 0x08 the history lists the recording at 46 + 64 * head[2] bytes,
    // 0x10 the disk holds only 64 * head[2] bytes per file;
    // head[1]: talk seconds (signed); head[2]: the record's code less 1000.
    std::string Download(const uint8_t head[3], const std::vector<Bytes>& pieces) {
        CHeadlessWindow window;
        InstallWindow(&window);
        {
            std::lock_guard<std::mutex> lock(g_settingsLock);
            Settings = SettingsRecord{};
            Settings.m_bMixToMono = (head[0] & 0x01) != 0;
            Settings.m_bPlayFromStart = (head[0] & 0x02) != 0;
            CopyText(Settings.m_szAudioPassword, (head[0] & 0x04) ? "1234" : "");
        }
        CallRecord r{};
        r.listRow = -1;
        CopyText(r.date, "2019-03-05");
        CopyText(r.time, "10:20:30");
        r.talkSeconds = static_cast<int8_t>(head[1]);
        r.recordCode = 1000 + head[2];
        {
            std::lock_guard<std::mutex> lock(g_callStoreLock);
            CallStore[0] = r;
            g_nCallCount.store(1);
        }
        RequestRecording(0);
        ResetCallStore();
        for (const Bytes& piece : pieces) AppendRecordChunk(piece.data(), static_cast<int>(piece.size()));
        FinishRecording();
        // The request is answered: the same pieces again are nobody's.
        const size_t openedOnce = window.ShellOpened().size();
        for (const Bytes& piece : pieces) AppendRecordChunk(piece.data(), static_cast<int>(piece.size()));
        FinishRecording();
        SetSafeFileWriteLimit(-1);
        InstallWindow(nullptr);
        bool broken = window.ShellOpened().size() != openedOnce || g_nRecordBytes.load() != 0;

        std::string file = "none";
        const std::vector<std::string> opened = window.ShellOpened();
        if (!opened.empty()) {
            file.clear();
            if (std::FILE* f = std::fopen(opened.back().c_str(), "rb")) {
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) file.append(buf, n);
                std::fclose(f);
            }
            RemoveFile(opened.back().c_str());
        }
        // Nothing is left in the work directory: no failed or temporary file.
        ForEachFileMatching(WorkDir(), "*", [](const char*, void* ctx) { *static_cast<bool*>(ctx) = true; }, &broken);
        return broken ? kBroken : file;
    }

    ClientWorkDir m_dir;
};

// ---- seeds: valid messages of every kind the recorder sends ----

inline Bytes RulesMessage(std::initializer_list<std::tuple<uint8_t, int32_t, const char*, const char*>> rules) {
    Bytes m = Le32(MSG_RULES);
    for (const auto& [result, kind, own, peer] : rules) {
        Bytes r = Cat({Bytes{result, 0, 0, 0}, Le32(static_cast<uint32_t>(kind)), Field(own, 32), Field(peer, 32)});
        m.insert(m.end(), r.begin(), r.end());
    }
    return m;
}

inline Bytes LineEntryBytes(int group, int subgroup, int channel, int active, int direction, int talking,
                            const char* callee, const char* caller) {
    return Cat({Le32(static_cast<uint32_t>(group)), Le32(static_cast<uint32_t>(subgroup)),
                Le32(static_cast<uint32_t>(channel)), Le32(static_cast<uint32_t>(active)),
                Le32(static_cast<uint32_t>(direction)), Le32(static_cast<uint32_t>(talking)), Field(callee, 32),
                Field(caller, 32)});
}

inline Bytes HistoryLineMessage(const char* text) { return Cat({Le32(MSG_HISTORY_LINE), Le32(1), Text(text)}); }

inline Bytes LiveAudioMessage(uint32_t id, uint32_t offset, uint32_t n, uint8_t fill) {
    return Cat({Le32(MSG_LIVE_AUDIO), Le32(id), Le32(offset), Le32(n), Bytes(n, fill)});
}

inline Bytes RecordChunkMessage(const Bytes& piece) { return Cat({Le32(MSG_RECORD_CHUNK), Le32(1), piece}); }

inline std::vector<Bytes> ClientMessageSeeds() {
    const Bytes accept = Frame(RulesMessage({{1, 3, "*", "*"}, {0, 2, "?666", "*"}, {1, 1, "1**", "8?"}}));
    const Bytes refuse = Frame(Le32(MSG_RULES));
    const Bytes lines = Frame(Cat({Le32(MSG_LINES), Le32(3), LineEntryBytes(0, 0, 1, 1, 0, 1, "101", "4951234567"),
                                   LineEntryBytes(3, 1, 17, 1, 1, 1, "5550123", "102"),
                                   LineEntryBytes(19, 1, 31, 1, 0, 0, "103-104", "89161234567")}));
    const Bytes lineGone = Frame(Cat({Le32(MSG_LINES), Le32(1), LineEntryBytes(0, 0, 1, 0, 0, 0, "", "")}));
    const Bytes day = Cat({Frame(HistoryLineMessage("2019-03-05 10:20:30;RX;4951234567;101;95;7;16;1001;1632046")),
                           Frame(HistoryLineMessage("2019-03-05 11:02:03;TX;102;89161234567;0;31;17;0;0")),
                           Frame(HistoryLineMessage("2019-03-05 12:00:00;RX;4951234567;103-104;61;2;16;1002;976032")),
                           Frame(Cat({Le32(MSG_HISTORY_LINE), Le32(0)}))});
    const Bytes live = Cat({Frame(LiveAudioMessage(7, 0, 1600, 0xD5)), Frame(LiveAudioMessage(7, 1600, 1600, 0x55)),
                            Frame(LiveAudioMessage(0, 0, 803, 0x2A))});
    Bytes wavHeader = Cat({Text("RIFF"), Le32(4038), Text("WAVEfmt "), Le32(18), Bytes{6, 0, 2, 0}, Le32(8000),
                           Le32(16000), Bytes{2, 0, 8, 0, 0, 0}, Text("data"), Le32(4000)});
    const Bytes wav = Cat({Frame(RecordChunkMessage(Cat({wavHeader, Bytes(1001, 0x33)}))),
                           Frame(RecordChunkMessage(Bytes(2999, 0x44))), Frame(Cat({Le32(MSG_RECORD_CHUNK), Le32(0)}))});
    const Bytes raw = Cat({Frame(RecordChunkMessage(Bytes(4002, 0x55))), Frame(RecordChunkMessage(Bytes(3, 0x66))),
                           Frame(Cat({Le32(MSG_RECORD_CHUNK), Le32(0)}))});
    const Bytes echo = Cat({Frame(Le32(MSG_ECHO)), Frame(Cat({Le32(MSG_ECHO), Le32(5)}))});
    const Bytes other = Cat({Frame(Cat({Le32(0xA88A0007), Le32(1)})), Frame(Bytes{0x0A, 0x00, 0x8A}), Frame({})});

    const auto seed = [](std::initializer_list<uint8_t> head, std::initializer_list<Bytes> frames) {
        Bytes s(head);
        for (const Bytes& f : frames) s.insert(s.end(), f.begin(), f.end());
        return s;
    };
    return {
        seed({0x18, 0, 0, 0}, {accept, lines, lineGone, echo}),
        seed({0x28, 0, 1, 0}, {refuse, lines, accept}),
        seed({0x08, 20, 2, 0}, {accept, day, day, day}),
        seed({0x18, 0, 6, 0}, {accept, day, day, day}),
        seed({0x08, 0, 4, 0}, {accept, day, day, day}),
        seed({0x08, 0, 5, 0}, {accept, day, day, day}),
        seed({0x48, 0, 3, 0}, {accept, day}),
        seed({0x85, 0, 0, 0x03}, {accept, lines, live, lineGone}),
        seed({0x0C, 0, 0, 0}, {wav}),
        seed({0x0B, 100, 4, 0}, {raw}),
        seed({0x08, 0xF6, 5, 0}, {accept, raw, day, other, wav}),
        seed({0x00, 0, 0, 0}, {other, echo}),
    };
}

inline std::vector<Bytes> RecordingSeeds() {
    Bytes wavHeader = Cat({Text("RIFF"), Le32(4038), Text("WAVEfmt "), Le32(18), Bytes{6, 0, 2, 0}, Le32(8000),
                           Le32(16000), Bytes{2, 0, 8, 0, 0, 0}, Text("data"), Le32(4000)});
    Bytes ramp;
    for (int i = 0; i < 4001; ++i) ramp.push_back(static_cast<uint8_t>(i * 7));
    const Bytes a(ramp.begin(), ramp.begin() + 1001);
    const Bytes b(ramp.begin() + 1001, ramp.begin() + 1003);
    const Bytes c(ramp.begin() + 1003, ramp.end());
    return {
        Cat({Bytes{0x04, 1, 1}, Frame(Cat({wavHeader, a})), Frame(b), Frame({}), Frame(c)}),
        Cat({Bytes{0x00, 1, 1}, Frame(Cat({wavHeader, a})), Frame(c)}),
        Cat({Bytes{0x06, 0, 2}, Frame(a), Frame(b), Frame(c)}),
        Cat({Bytes{0x03, 0xFF, 3}, Frame({}), Frame(b), Frame(a), Frame(Bytes(c.begin(), c.begin() + 3))}),
        Cat({Bytes{0x06, 0, 4}, Frame(Text("RIFF")), Frame(Cat({wavHeader, a}))}),
        Cat({Bytes{0x0C, 0, 20}, Frame(Cat({wavHeader, a})), Frame(b), Frame(c)}),  // listed shorter than sent
        Cat({Bytes{0x12, 0, 30}, Frame(a), Frame(c)}),                              // the disk fills up
    };
}

inline std::vector<Bytes> SettingsSeeds() {
    const char* const files[] = {
        "127.0.0.1\n0\n0\n-1\n-\n-\n0\n0\n",
        "192.168.1.10\r\n1\r\n0\r\n1\r\n-\r\nsecret\r\n1\r\n1\r\n",
        "  10.0.0.7  \n7\n-3\n2\nivan petrov\npass word 1\n1\n1\n",
        "10.0.0.1\nx\n\n99999999999\n",
        "",
    };
    std::vector<Bytes> seeds;
    for (const char* f : files) seeds.push_back(Text(f));
    return seeds;
}

}  // namespace orvex_fuzz
