// Recording download: the request, the pieces descrambled into RecordBuffer,
// and the WAV file written, opened, saved or exported at the end.
//
// The user-interface thread requests (and reads g_nRecordBytes); the receive
// thread appends and finishes. g_recordLock keeps them apart around the
// buffer and the download's state; no window call is made while it is held.
#include "audio/Recording.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/Alaw.h"
#include "audio/Keystream.h"
#include "audio/ScrambleDetector.h"
#include "calldata/CallStore.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "shared/Settings.h"

std::atomic<int32_t> g_nRecordBytes{0};
uint8_t RecordBuffer[kRecordBufferSize];

namespace {


constexpr int kBytesPerSecond = 16000;  // stereo A-law, 8000 frames per second
constexpr int kConvertBlockBytes = 32768;
constexpr int kRequestMax = 256;
constexpr int kPathMax = 4096;

std::mutex g_recordLock;
bool g_bRecordIsWav = false;
// Whether the download stores the audio of a WAV recording as it comes:
// decided with the key at the request, so a password edited during the
// download cannot switch a recording between paths half-way.
bool g_bRecordPasswordEmpty = false;
// 1 to 3 bytes stored after the counted ones that wait for the rest of
// their word in the next piece.
int32_t g_nRecordPending = 0;
int32_t g_nRecordTalkSeconds = 0;
int32_t g_nRecordCode = 0;
// Pieces and ends are taken only while a request of ours is outstanding, and
// only up to the length the history announced for the call: a recorder
// cannot make the client write and open files nobody asked for.
bool g_bRecordRequested = false;
int32_t g_nRecordLimit = 0;  // bytes the requested recording may fill
bool g_bRecordLimitAnnounced = false;
bool g_bRecordTruncated = false;  // a piece went past the announced length
std::atomic<int64_t> g_nRecordDropped{0};
CallRecord g_recordCall{};  // the call requested, for whoever plays it

const RecordingNotices kNoNotices = {};
std::atomic<const RecordingNotices*> g_notices{&kNoNotices};

void ShowProgress(int bytes) {
    if (auto notice = g_notices.load()->showProgress) notice(bytes);
}

void HideProgress() {
    if (auto notice = g_notices.load()->hideProgress) notice();
}

void Delivered(const RecordingOutcome& outcome) {
    if (auto notice = g_notices.load()->delivered) notice(outcome);
}

void DownloadOver() {
    if (auto notice = g_notices.load()->downloadOver) notice();
}

// Reads up to three integers separated by sep ("%d<sep>%d<sep>%d"); fields
// that are missing stay 0. Bounded by the text's terminator.
void ParseTriple(const char* s, char sep, int32_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (*s != sep) return;
            ++s;
        }
        while (*s == ' ' || *s == '\t') ++s;
        bool negative = false;
        if (*s == '-' || *s == '+') negative = *s++ == '-';
        if (*s < '0' || *s > '9') return;
        int64_t v = 0;
        for (; *s >= '0' && *s <= '9'; ++s) v = std::min<int64_t>(v * 10 + (*s - '0'), 0x7FFFFFFF);
        out[k] = static_cast<int32_t>(negative ? -v : v);
    }
}

// Descrambles the 1 to 3 bytes left at the end of the recording as a word
// whose missing bytes are 0, and counts them. Requires g_recordLock.
void CountPendingTail() {
    if (g_nRecordPending == 0) return;
    const int32_t bytes = g_nRecordBytes.load();
    const int32_t h = g_bRecordIsWav ? kRecorderWavHeaderBytes : 0;
    uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, RecordBuffer + bytes, static_cast<size_t>(g_nRecordPending));
    g_recordKeystream.DescrambleCopy(word, word, 1, static_cast<uint32_t>(bytes - h));
    std::memcpy(RecordBuffer + bytes, word, static_cast<size_t>(g_nRecordPending));
    g_nRecordBytes.store(bytes + g_nRecordPending);
    g_nRecordPending = 0;
}

}  // namespace

int BuildRecordRequest(const CallRecord& r, uint8_t* out, int size) {
    // Bounded copies: the record's fields need not be terminated.
    char date[sizeof r.date + 1];
    char time[sizeof r.time + 1];
    CopyText(date, r.date);
    CopyText(time, r.time);

    int32_t ymd[3];
    int32_t hms[3];
    ParseTriple(date, '-', ymd);
    ParseTriple(time, ':', hms);
    // Wrapping arithmetic: the fields come from the recorder.
    const uint32_t dayCode = (static_cast<uint32_t>(ymd[0]) - 2000u) * 10000u + static_cast<uint32_t>(ymd[1]) * 100u +
                             static_cast<uint32_t>(ymd[2]);
    const uint32_t timeCode =
        static_cast<uint32_t>(hms[0]) * 10000u + static_cast<uint32_t>(hms[1]) * 100u + static_cast<uint32_t>(hms[2]);

    char text[160];
    const int len = FormatCallName(text, sizeof text, r);
    if (len < 0 || len >= static_cast<int>(sizeof text) || 17 + len > size) return 0;

    WriteLE32(out, MSG_RECORD_REQUEST);
    WriteLE32(out + 4, dayCode);
    WriteLE32(out + 8, timeCode);
    WriteLE32(out + 12, static_cast<uint32_t>(r.recordCode));
    std::memcpy(out + 16, text, static_cast<size_t>(len) + 1);
    return 17 + len;
}

void RequestRecording(int callIndex) {
    CallRecord r;
    if (!ReadCallRecord(callIndex, r)) return;
    uint8_t message[kRequestMax];
    const int length = BuildRecordRequest(r, message, sizeof message);
    const AudioSettingsView settings = ReadAudioSettings();
    {
        std::lock_guard<std::mutex> lock(g_recordLock);
        g_nRecordBytes.store(0);
        g_nRecordPending = 0;
        g_bRecordIsWav = false;
        g_bRecordPasswordEmpty = settings.audioPassword[0] == 0;
        g_nRecordTalkSeconds = r.talkSeconds;
        g_nRecordCode = r.recordCode;
        g_bRecordRequested = true;
        g_bRecordTruncated = false;
        g_bRecordLimitAnnounced = r.recordLength > 0 && r.recordLength < kRecordBufferSize;
        g_nRecordLimit = g_bRecordLimitAnnounced ? r.recordLength : kRecordBufferSize;
        g_recordCall = r;
        static bool advised = false;
        if (!advised) {
            AdviseLargeBuffer(RecordBuffer, sizeof RecordBuffer);
            advised = true;
        }
        // Ready before the request leaves, so no piece can come first.
        g_recordKeystream.Derive(settings.audioPassword, static_cast<uint32_t>(r.recordCode));
    }
    ShowProgress(0);
    if (length > 0) SendToRecorder(message, length);
}

void AppendRecordChunk(const uint8_t* data, int length) {
    if (length < 0 || (length > 0 && !data)) return;
    int32_t shown;
    {
        std::lock_guard<std::mutex> lock(g_recordLock);
        if (!g_bRecordRequested) {
            g_nRecordDropped.fetch_add(1);
            return;
        }
        int32_t bytes = g_nRecordBytes.load();
        const int64_t room = static_cast<int64_t>(g_nRecordLimit) - bytes - g_nRecordPending;
        if (length > room) {
            g_nRecordDropped.fetch_add(1);
            // Past the buffer a piece is ignored whole; past the announced
            // length only what goes beyond it is dropped.
            if (!g_bRecordLimitAnnounced) return;
            g_bRecordTruncated = true;
            if (room <= 0) return;
            length = static_cast<int>(room);
        }

        if (bytes == 0 && g_nRecordPending == 0 && length >= kRecorderWavHeaderBytes &&
            std::memcmp(data, "RIFF", 4) == 0) {
            std::memcpy(RecordBuffer, data, kRecorderWavHeaderBytes);
            g_bRecordIsWav = true;
            bytes = kRecorderWavHeaderBytes;
            data += kRecorderWavHeaderBytes;
            length -= kRecorderWavHeaderBytes;
        }

        if (g_bRecordPasswordEmpty && g_bRecordIsWav) {
            if (length > 0) std::memcpy(RecordBuffer + bytes, data, static_cast<size_t>(length));
            bytes += length;
        } else {
            // Offsets count from the first audio byte.
            const int32_t h = g_bRecordIsWav ? kRecorderWavHeaderBytes : 0;
            // First complete the word that the previous piece began.
            if (g_nRecordPending > 0 && length > 0) {
                const int32_t take = std::min(4 - g_nRecordPending, length);
                std::memcpy(RecordBuffer + bytes + g_nRecordPending, data, static_cast<size_t>(take));
                g_nRecordPending += take;
                data += take;
                length -= take;
                if (g_nRecordPending == 4) {
                    uint8_t* word = RecordBuffer + bytes;
                    g_recordKeystream.DescrambleCopy(word, word, 1, static_cast<uint32_t>(bytes - h));
                    bytes += 4;
                    g_nRecordPending = 0;
                }
            }
            if (length > 0) {
                const int32_t words = length / 4;
                g_recordKeystream.DescrambleCopy(data, RecordBuffer + bytes, static_cast<uint32_t>(words),
                                                 static_cast<uint32_t>(bytes - h));
                bytes += 4 * words;
                g_nRecordPending = length % 4;
                std::memcpy(RecordBuffer + bytes, data + 4 * words, static_cast<size_t>(g_nRecordPending));
            }
        }
        g_nRecordBytes.store(bytes);
        shown = bytes;
    }
    ShowProgress(shown);
}

bool WriteAlawAsPcmWav(CSafeFile& f, const uint8_t* alaw, int32_t n, bool mixToMono) {
    if (n < 0) n = 0;
    const uint32_t dataBytes = 2u * static_cast<uint32_t>(n);
    uint8_t header[kPcmWavHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    WriteLE32(header + 4, dataBytes + 50);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    WriteLE32(header + 16, 18);
    WriteLE16(header + 20, 1);  // linear PCM
    WriteLE16(header + 22, 2);
    WriteLE32(header + 24, 8000);
    WriteLE32(header + 28, 32000);
    WriteLE16(header + 32, 4);
    WriteLE16(header + 34, 16);
    WriteLE16(header + 36, 0);
    std::memcpy(header + 38, "fact", 4);
    WriteLE32(header + 42, 4);
    WriteLE32(header + 46, static_cast<uint32_t>(n / 2));
    std::memcpy(header + 50, "data", 4);
    WriteLE32(header + 54, dataBytes);
    bool ok = f.Write(header, sizeof header);

    // The samples as little-endian bytes, whatever the machine's order.
    uint16_t table[256];
    for (int c = 0; c < 256; ++c) {
        uint8_t le[2];
        WriteLE16(le, static_cast<uint16_t>(AlawToLinear(c)));
        std::memcpy(&table[c], le, 2);
    }
    uint16_t block[kConvertBlockBytes];  // 64 KiB of samples
    for (int32_t pos = 0; ok && pos < n; pos += kConvertBlockBytes) {
        const int32_t len = std::min(kConvertBlockBytes, n - pos);
        const uint8_t* in = alaw + pos;
        const int32_t pairs = len / 2;
        if (!mixToMono) {
            for (int32_t i = 0; i < len; ++i) block[i] = table[in[i]];
        } else {
            for (int32_t i = 0; i < pairs; ++i) {
                const int16_t m = MixToMono(AlawToLinear(in[2 * i]), AlawToLinear(in[2 * i + 1]));
                uint8_t le[2];
                WriteLE16(le, static_cast<uint16_t>(m));
                std::memcpy(&block[2 * i], le, 2);
                block[2 * i + 1] = block[2 * i];
            }
            if (len % 2) {
                // A lone left code at the very end: its missing right channel
                // counts as silence (never the byte after the recording).
                const int16_t m = MixToMono(AlawToLinear(in[len - 1]), 0);
                uint8_t le[2];
                WriteLE16(le, static_cast<uint16_t>(m));
                std::memcpy(&block[len - 1], le, 2);
            }
        }
        const size_t outBytes = 2 * static_cast<size_t>(len);
        ok = f.Write(block, outBytes);
    }
    return ok;
}

void FinishRecording() {
    {
        std::lock_guard<std::mutex> lock(g_recordLock);
        if (!g_bRecordRequested) {
            g_nRecordDropped.fetch_add(1);
            return;
        }
    }
    const AudioSettingsView settings = ReadAudioSettings();
    char name[32];
    std::snprintf(name, sizeof name, "Orvex%u.wav", MillisecondsSinceStart());
    char path[kPathMax];
    CSafeFile f;
    bool ok = WorkPath(name, path, sizeof path) && f.Open(path, CSafeFile::Access::Private);

    int32_t written = 0;
    bool scrambled = false;
    if (ok) {
        std::lock_guard<std::mutex> lock(g_recordLock);
        CountPendingTail();
        int32_t bytes = g_nRecordBytes.load();
        const int32_t h = g_bRecordIsWav ? kRecorderWavHeaderBytes : 0;
        int32_t start = h;  // where the audio to keep begins
        if (!settings.playFromStart) {
            // Start at the answer: keep only the last talkSeconds of audio.
            const int64_t keep = static_cast<int64_t>(g_nRecordTalkSeconds) * kBytesPerSecond;
            // A negative talk time cannot cut more than all of the audio.
            const int64_t cut = std::min<int64_t>(bytes - keep - h, bytes - h);
            if (cut >= 1) {
                start = h + static_cast<int32_t>(cut);
                bytes -= static_cast<int32_t>(cut);
                if (g_bRecordIsWav) {
                    WriteLE32(RecordBuffer + 4, static_cast<uint32_t>(bytes - 8));
                    WriteLE32(RecordBuffer + 42, static_cast<uint32_t>(bytes - kRecorderWavHeaderBytes));
                }
                g_nRecordBytes.store(bytes);
            }
        }
        // A recording cut at its announced length says so in its own header.
        if (g_bRecordIsWav && g_bRecordTruncated && start == h) {
            WriteLE32(RecordBuffer + 4, static_cast<uint32_t>(bytes - 8));
            WriteLE32(RecordBuffer + 42, static_cast<uint32_t>(bytes - kRecorderWavHeaderBytes));
        }
        // Judged on the audio as kept: a WAV from the recorder holds A-law
        // unless its format says 16-bit linear.
        if (bytes > h) {
            const uint8_t* audio = RecordBuffer + start;
            const size_t n = static_cast<size_t>(bytes - h);
            const bool linear = g_bRecordIsWav && ReadLE16(RecordBuffer + 20) == 1 && ReadLE16(RecordBuffer + 34) == 16;
            const int channels = g_bRecordIsWav && ReadLE16(RecordBuffer + 22) == 1 ? 1 : 2;
            if (linear) {
                std::vector<int16_t> pcm(n / 2);
                for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(ReadLE16(audio + 2 * i));
                scrambled = DetectScrambledPcm(pcm.data(), pcm.size(), channels) == ScrambleVerdict::Scrambled;
            } else {
                scrambled = DetectScrambledAlaw(audio, n, channels) == ScrambleVerdict::Scrambled;
            }
        }
        // The kept audio is written from where it lies instead of being moved
        // down first: the file is the same.
        if (g_bRecordIsWav) {
            ok = f.Write(RecordBuffer, static_cast<size_t>(h)) &&
                 f.Write(RecordBuffer + start, static_cast<size_t>(bytes - h));
            written = bytes;
        } else {
            ok = WriteAlawAsPcmWav(f, RecordBuffer + start, bytes, settings.mixToMono);
            written = bytes > 0 ? bytes : 0;
        }
        g_bRecordRequested = false;
    }
    // An empty recording leaves no file. A file that is not whole never keeps
    // its name; the download is over all the same: the window is free for
    // the next request.
    if (ok && written == 0) f.Abandon();
    if (!ok || (written > 0 && !f.Commit(true))) {
        f.Abandon();
        char text[kPathMax + 64];
        std::snprintf(text, sizeof text, "Не удалось создать (перезаписать файл) '%s'", path);
        Win().ShowMessageBox(text, MsgBoxKind::Ok);
        {
            std::lock_guard<std::mutex> lock(g_recordLock);
            g_bRecordRequested = false;
            g_nRecordPending = 0;
            g_nRecordBytes.store(0);
        }
        HideProgress();
        Delivered({RecordingOutcome::NotCreated, path});
        return;
    }

    HideProgress();
    if (written > 0) {
        Delivered({RecordingOutcome::Written, path, scrambled});
    } else {
        Delivered({RecordingOutcome::Empty, nullptr});
    }
    g_nRecordBytes.store(0);
    DownloadOver();
}

void SetRecordingNotices(const RecordingNotices* notices) { g_notices.store(notices ? notices : &kNoNotices); }

int32_t RecordingCode() {
    std::lock_guard<std::mutex> lock(g_recordLock);
    return g_nRecordCode;
}

CallRecord RecordingCall() {
    std::lock_guard<std::mutex> lock(g_recordLock);
    return g_recordCall;
}

void ResetRecordBuffer() {
    std::lock_guard<std::mutex> lock(g_recordLock);
    g_nRecordBytes.store(0);
    g_nRecordPending = 0;
    g_bRecordIsWav = false;
    g_bRecordRequested = false;
}

bool AbandonRecording() {
    bool wasRequested;
    {
        std::lock_guard<std::mutex> lock(g_recordLock);
        wasRequested = g_bRecordRequested;
    }
    ResetRecordBuffer();
    if (wasRequested) HideProgress();
    return wasRequested;
}

int64_t RecordPiecesDropped() { return g_nRecordDropped.load(); }
