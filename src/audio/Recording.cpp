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
// Bytes of a piece descrambled at a time as it arrives, in a block that
// stays in the cache.
constexpr int kStreamBlockBytes = 65536;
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
// The settings of the download, read at the request like the key.
bool g_bRecordPlayFromStart = false;
bool g_bRecordMixToMono = false;
// The 1 to 3 bytes of a word the next piece completes.
uint8_t g_pendingWord[4] = {};

// Where the audio is known at its arrival to be kept (from the start, or
// from the answer when the history listed the recording's length), it goes
// straight into the WAV file as it arrives: the file is complete when the
// last piece is. Otherwise (an answer cut of a recording of unknown length)
// it is collected in RecordBuffer and written at the end.
constexpr int32_t kNotStreamed = 0x7FFFFFFF;
int32_t g_nStreamFrom = kNotStreamed;  // recording offset of the first byte streamed
bool g_bStreamDecided = false;         // set by the first byte of the recording
CSafeFile g_out;                       // the WAV file being streamed
bool g_bOutOpened = false;             // it was opened (or tried)
char g_outPath[kPathMax] = {};
// What is streamed is gathered here and written a whole block at a time, so
// every write to the file is whole pages however the pieces and the header
// fall (on this machine that cost a third of the time otherwise).
constexpr int32_t kStageBytes = 131072;
alignas(4096) uint16_t g_stage[kStageBytes / 2];
int32_t g_nStaged = 0;                 // bytes in g_stage
int32_t g_nStreamed = 0;               // audio bytes streamed (codes, or the recorder's own bytes)
bool g_bMonoLeftPending = false;       // mix to mono: a left code waits for its right one
uint8_t g_monoLeft = 0;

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

uint16_t LittleEndian(int16_t sample) {
    uint8_t b[2];
    WriteLE16(b, static_cast<uint16_t>(sample));
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

// The 16-bit sample of every A-law code, as it is and as little-endian
// bytes whatever the machine's order.
struct SampleTable {
    int16_t linear[256];
    uint16_t le[256];
    SampleTable() {
        for (int c = 0; c < 256; ++c) {
            linear[c] = AlawToLinear(c);
            le[c] = LittleEndian(linear[c]);
        }
    }
};
const SampleTable kSamples;

uint16_t MonoSample(int left, int right) {
    return LittleEndian(MixToMono(kSamples.linear[left & 0xFF], kSamples.linear[right & 0xFF]));
}

// Samples of n codes into out, four codes to a load: the loop the whole
// download's speed rests on.
void ExpandCodes(const uint8_t* __restrict in, uint16_t* __restrict out, int32_t n) {
    const uint16_t* const table = kSamples.le;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, in + i, 4);
        out[i] = table[w & 0xFF];
        out[i + 1] = table[(w >> 8) & 0xFF];
        out[i + 2] = table[(w >> 16) & 0xFF];
        out[i + 3] = table[w >> 24];
    }
    for (; i < n; ++i) out[i] = table[in[i]];
}

// The mix of every pair of codes, little-endian, made on first use (128 KiB):
// one load a frame instead of two and the arithmetic.
struct MonoTable {
    uint16_t le[65536];
    MonoTable() {
        for (int left = 0; left < 256; ++left) {
            for (int right = 0; right < 256; ++right) le[left << 8 | right] = MonoSample(left, right);
        }
    }
};

// Both samples of each frame of `pairs` frames made their mix.
void ExpandPairsToMono(const uint8_t* __restrict in, uint16_t* __restrict out, int32_t pairs) {
    static const MonoTable mono;
    const uint16_t* const table = mono.le;
    for (int32_t i = 0; i < pairs; ++i) out[2 * i] = out[2 * i + 1] = table[in[2 * i] << 8 | in[2 * i + 1]];
}

// A lone left code at the very end: its missing right channel counts as
// silence (never the byte after the recording).
uint16_t LoneLeftSample(int left) { return LittleEndian(MixToMono(AlawToLinear(left), 0)); }

// The 58-byte header of a 16-bit PCM WAV file of n A-law codes.
void PcmWavHeader(uint8_t (&header)[kPcmWavHeaderBytes], int32_t n) {
    if (n < 0) n = 0;
    const uint32_t dataBytes = 2u * static_cast<uint32_t>(n);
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
}

// Bytes before the audio: the recorder's WAV header, when it sent one.
int32_t HeaderBytes() { return g_bRecordIsWav ? kRecorderWavHeaderBytes : 0; }

// Names this download's work file in g_outPath; false when it does not fit.
bool NameWorkFile() {
    char name[32];
    std::snprintf(name, sizeof name, "Orvex%u.wav", MillisecondsSinceStart());
    return WorkPath(name, g_outPath, sizeof g_outPath);
}

// Offset of the first byte kept, for a recording whose audio starts at h and
// whose listed length is known; h itself when nothing is cut.
int32_t AnswerOffset(int32_t h, int32_t total) {
    if (g_bRecordPlayFromStart) return h;
    // Keep only the last talkSeconds of audio; a negative talk time cannot
    // cut more than all of it.
    const int64_t keep = static_cast<int64_t>(g_nRecordTalkSeconds) * kBytesPerSecond;
    const int64_t cut = std::min<int64_t>(total - keep - h, total - h);
    return cut >= 1 ? h + static_cast<int32_t>(cut) : h;
}

// Requires g_recordLock. The first bytes of the recording have come (and
// with them its header, if it has one): where its audio goes is decided.
// With the cut at the answer, the answer's place is the one the listed length
// gives: a download that ends early lost its end, not its start.
void DecideStreaming() {
    g_bStreamDecided = true;
    const bool placeKnown = g_bRecordPlayFromStart || g_bRecordLimitAnnounced;
    g_nStreamFrom = placeKnown ? AnswerOffset(HeaderBytes(), g_nRecordLimit) : kNotStreamed;
}

// Requires g_recordLock. The gathered block goes to the file.
void FlushStage() {
    if (g_nStaged > 0) g_out.Write(g_stage, static_cast<size_t>(g_nStaged));
    g_nStaged = 0;
}

// Requires g_recordLock. Bytes to the file through the gathering block.
void StageBytes(const uint8_t* data, int32_t n) {
    auto* stage = reinterpret_cast<uint8_t*>(g_stage);
    while (n > 0) {
        const int32_t take = std::min(n, kStageBytes - g_nStaged);
        std::memcpy(stage + g_nStaged, data, static_cast<size_t>(take));
        g_nStaged += take;
        data += take;
        n -= take;
        if (g_nStaged == kStageBytes) FlushStage();
    }
}

// Requires g_recordLock. Creates the streamed file with its header, once.
void OpenStreamLocked() {
    if (g_bOutOpened) return;
    g_bOutOpened = true;
    g_nStaged = 0;
    if (!NameWorkFile() || !g_out.Open(g_outPath, CSafeFile::Access::Private)) return;
    // The header's sizes are put right at the end.
    if (g_bRecordIsWav) {
        StageBytes(RecordBuffer, kRecorderWavHeaderBytes);
    } else {
        uint8_t header[kPcmWavHeaderBytes];
        PcmWavHeader(header, 0);
        StageBytes(header, sizeof header);
    }
}

// Requires g_recordLock. Writes the audio bytes of the recording at offset
// at (n of them, already descrambled) to the streamed file, from
// g_nStreamFrom on; what lies before it is kept in RecordBuffer when the
// recording is not streamed, and dropped (cut at the answer) when it is.
void Place(int32_t at, const uint8_t* plain, int32_t n) {
    if (n <= 0) return;
    if (at < g_nStreamFrom) {
        const int32_t before = static_cast<int32_t>(std::min<int64_t>(n, int64_t{g_nStreamFrom} - at));
        if (g_nStreamFrom == kNotStreamed) std::memcpy(RecordBuffer + at, plain, static_cast<size_t>(before));
        at += before;
        plain += before;
        n -= before;
        if (n <= 0) return;
    }
    OpenStreamLocked();
    g_nStreamed += n;
    if (!g_out.IsOpen() || g_out.Failed()) return;  // reported at the end
    if (g_bRecordIsWav) {
        StageBytes(plain, n);
        return;
    }
    // Samples are made in the gathering block itself (it holds whole samples
    // only: the header and every sample are an even number of bytes).
    while (n > 0) {
        uint16_t* out = g_stage + g_nStaged / 2;
        const int32_t room = (kStageBytes - g_nStaged) / 2;  // samples
        int32_t made = 0;
        int32_t used = 0;
        if (!g_bRecordMixToMono) {
            used = made = std::min(n, room);
            ExpandCodes(plain, out, used);
        } else {
            if (g_bMonoLeftPending) {
                out[0] = out[1] = MonoSample(g_monoLeft, plain[0]);
                made = 2;
                used = 1;
                g_bMonoLeftPending = false;
            }
            const int32_t pairs = std::min((n - used) / 2, (room - made) / 2);
            ExpandPairsToMono(plain + used, out + made, pairs);
            used += 2 * pairs;
            made += 2 * pairs;
            if (used + 1 == n) {
                g_monoLeft = plain[used++];
                g_bMonoLeftPending = true;
            }
        }
        g_nStaged += 2 * made;
        plain += used;
        n -= used;
        // Full, or without room for the two samples of a frame.
        if (g_nStaged + 4 > kStageBytes) FlushStage();
    }
}

// Requires g_recordLock. The 1 to 3 bytes left at the end of the recording
// are a word whose missing bytes are 0: descrambled, counted and placed.
void CountPendingTail() {
    if (g_nRecordPending == 0) return;
    const int32_t bytes = g_nRecordBytes.load();
    const int32_t h = HeaderBytes();
    uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, g_pendingWord, static_cast<size_t>(g_nRecordPending));
    g_recordKeystream.DescrambleCopy(word, word, 1, static_cast<uint32_t>(bytes - h));
    Place(bytes, word, g_nRecordPending);
    g_nRecordBytes.store(bytes + g_nRecordPending);
    g_nRecordPending = 0;
}

// Requires g_recordLock. Forgets the download's file and its state.
void ResetStreamLocked() {
    g_out.Abandon();
    g_bOutOpened = false;
    g_outPath[0] = 0;
    g_nStreamed = 0;
    g_nStaged = 0;
    g_bStreamDecided = false;
    g_nStreamFrom = kNotStreamed;
    g_bMonoLeftPending = false;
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
        g_bRecordPlayFromStart = settings.playFromStart;
        g_bRecordMixToMono = settings.mixToMono;
        ResetStreamLocked();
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
        if (!g_bStreamDecided && length > 0) DecideStreaming();

        if (g_bRecordPasswordEmpty && g_bRecordIsWav) {
            Place(bytes, data, length);
            bytes += std::max(length, 0);
        } else {
            // Offsets count from the first audio byte.
            const int32_t h = HeaderBytes();
            // First complete the word that the previous piece began.
            if (g_nRecordPending > 0 && length > 0) {
                const int32_t take = std::min(4 - g_nRecordPending, length);
                std::memcpy(g_pendingWord + g_nRecordPending, data, static_cast<size_t>(take));
                g_nRecordPending += take;
                data += take;
                length -= take;
                if (g_nRecordPending == 4) {
                    g_recordKeystream.DescrambleCopy(g_pendingWord, g_pendingWord, 1, static_cast<uint32_t>(bytes - h));
                    Place(bytes, g_pendingWord, 4);
                    bytes += 4;
                    g_nRecordPending = 0;
                }
            }
            // Whole words through a block that stays in the cache.
            static uint8_t plain[kStreamBlockBytes];  // receive thread only, under the lock
            while (length >= 4) {
                const int32_t words = std::min(length, kStreamBlockBytes) / 4;
                g_recordKeystream.DescrambleCopy(data, plain, static_cast<uint32_t>(words),
                                                 static_cast<uint32_t>(bytes - h));
                Place(bytes, plain, 4 * words);
                bytes += 4 * words;
                data += 4 * words;
                length -= 4 * words;
            }
            if (length > 0) {
                g_nRecordPending = length;
                std::memcpy(g_pendingWord, data, static_cast<size_t>(length));
            }
        }
        g_nRecordBytes.store(bytes);
        shown = bytes;
    }
    ShowProgress(shown);
}

bool WriteAlawAsPcmWav(CSafeFile& f, const uint8_t* alaw, int32_t n, bool mixToMono) {
    if (n < 0) n = 0;
    uint8_t header[kPcmWavHeaderBytes];
    PcmWavHeader(header, n);
    bool ok = f.Write(header, sizeof header);
    uint16_t block[kConvertBlockBytes];  // 64 KiB of samples
    for (int32_t pos = 0; ok && pos < n; pos += kConvertBlockBytes) {
        const int32_t len = std::min(kConvertBlockBytes, n - pos);
        const uint8_t* in = alaw + pos;
        if (!mixToMono) {
            ExpandCodes(in, block, len);
        } else {
            ExpandPairsToMono(in, block, len / 2);
            if (len % 2) block[len - 1] = LoneLeftSample(in[len - 1]);
        }
        ok = f.Write(block, 2 * static_cast<size_t>(len));
    }
    return ok;
}

namespace {

// Reads sampled windows of the streamed file back for the judgement of its audio.
struct StreamedAudio {
    CSafeFile* file;
    int64_t dataStart;
    int unitBytes;
};

bool ReadStreamed(void* ctx, size_t at, size_t n, uint8_t* out) {
    const auto* a = static_cast<const StreamedAudio*>(ctx);
    return a->file->ReadAt(a->dataStart + static_cast<int64_t>(at) * a->unitBytes, out, n * static_cast<size_t>(a->unitBytes));
}

// Requires g_recordLock, once the last byte is placed. The streamed file's
// header gets its sizes; the audio is judged on windows read back from it.
// Returns the bytes the recording kept (0: no file is made); sets ok false
// when the file is not whole.
int32_t FinishStreamedLocked(bool& ok, bool& scrambled) {
    const int32_t h = HeaderBytes();
    const int32_t n = g_nStreamed;
    // Nothing came after the answer: no file of a raw recording; a WAV
    // recording keeps its header, as when it is collected.
    if (g_bRecordIsWav) OpenStreamLocked();
    if (!g_bOutOpened) return 0;
    if (!g_out.IsOpen()) {
        ok = false;
        return h + n;
    }
    if (!g_bRecordIsWav) {
        if (g_bMonoLeftPending) {
            const uint16_t v = LoneLeftSample(g_monoLeft);
            StageBytes(reinterpret_cast<const uint8_t*>(&v), 2);
            g_bMonoLeftPending = false;
        }
        FlushStage();
        uint8_t header[kPcmWavHeaderBytes];
        PcmWavHeader(header, n);
        g_out.WriteAt(0, header, sizeof header);
        StreamedAudio a{&g_out, kPcmWavHeaderBytes, 2};
        // Two channels in the file, equal ones when mixed to mono.
        scrambled = DetectScrambledRead(static_cast<size_t>(n), 2, AudioUnits::Pcm16,
                                        &ReadStreamed, &a) == ScrambleVerdict::Scrambled;
    } else {
        FlushStage();
        // A recording cut at the answer or at its announced length says so
        // in its own header.
        if (g_nStreamFrom > h || g_bRecordTruncated) {
            WriteLE32(RecordBuffer + 4, static_cast<uint32_t>(h + n - 8));
            WriteLE32(RecordBuffer + 42, static_cast<uint32_t>(n));
            g_out.WriteAt(0, RecordBuffer, static_cast<size_t>(h));
        }
        const bool linear = ReadLE16(RecordBuffer + 20) == 1 && ReadLE16(RecordBuffer + 34) == 16;
        const int channels = ReadLE16(RecordBuffer + 22) == 1 ? 1 : 2;
        StreamedAudio a{&g_out, h, linear ? 2 : 1};
        scrambled = DetectScrambledRead(static_cast<size_t>(linear ? n / 2 : n), channels,
                                        linear ? AudioUnits::Pcm16 : AudioUnits::Alaw, &ReadStreamed,
                                        &a) == ScrambleVerdict::Scrambled;
    }
    ok = !g_out.Failed();
    return h + n;
}

// Requires g_recordLock. The recording was collected in RecordBuffer (an
// answer cut of a recording of unknown length): the file is written now.
int32_t FinishCollectedLocked(CSafeFile& f, bool& ok, bool& scrambled) {
    int32_t bytes = g_nRecordBytes.load();
    const int32_t h = HeaderBytes();
    const int32_t start = AnswerOffset(h, bytes);  // where the audio to keep begins
    if (start > h) {
        bytes -= start - h;
        if (g_bRecordIsWav) {
            WriteLE32(RecordBuffer + 4, static_cast<uint32_t>(bytes - 8));
            WriteLE32(RecordBuffer + 42, static_cast<uint32_t>(bytes - kRecorderWavHeaderBytes));
        }
        g_nRecordBytes.store(bytes);
    }
    // Judged on the audio as kept: a WAV from the recorder holds A-law
    // unless its format says 16-bit linear.
    if (bytes > h) {
        const uint8_t* audio = RecordBuffer + start;
        const size_t n = static_cast<size_t>(bytes - h);
        const bool linear = g_bRecordIsWav && ReadLE16(RecordBuffer + 20) == 1 && ReadLE16(RecordBuffer + 34) == 16;
        const int channels = g_bRecordIsWav && ReadLE16(RecordBuffer + 22) == 1 ? 1 : 2;
        scrambled = (linear ? DetectScrambledPcmBytes(audio, n / 2, channels) : DetectScrambledAlaw(audio, n, channels)) ==
                    ScrambleVerdict::Scrambled;
    }
    // No file is made of no audio; a WAV recording keeps at least its header.
    if (bytes <= 0) return 0;
    ok = f.Open(g_outPath, CSafeFile::Access::Private);
    // The kept audio is written from where it lies instead of being moved
    // down first: the file is the same.
    if (g_bRecordIsWav) {
        ok = ok && f.Write(RecordBuffer, static_cast<size_t>(h)) &&
             f.Write(RecordBuffer + start, static_cast<size_t>(bytes - h));
    } else {
        ok = ok && WriteAlawAsPcmWav(f, RecordBuffer + start, bytes, g_bRecordMixToMono);
    }
    return bytes;
}

}  // namespace

void FinishRecording() {
    bool ok = true;
    bool scrambled = false;
    int32_t written = 0;
    char path[kPathMax];
    {
        std::lock_guard<std::mutex> lock(g_recordLock);
        if (!g_bRecordRequested) {
            g_nRecordDropped.fetch_add(1);
            return;
        }
        CountPendingTail();
        CSafeFile collected;
        CSafeFile* file = &g_out;
        if (g_nStreamFrom != kNotStreamed) {
            written = FinishStreamedLocked(ok, scrambled);
        } else {
            ok = NameWorkFile();
            if (ok) written = FinishCollectedLocked(collected, ok, scrambled);
            file = &collected;
        }
        std::snprintf(path, sizeof path, "%s", g_outPath);
        // An empty recording leaves no file. A work file: it is synced to the
        // disk only if it is saved or exported (the move does that), so
        // playing does not wait for the disk. A file that is not whole never
        // keeps its name.
        if (!ok || written == 0 || !file->Commit(true, CSafeFile::Sync::Later)) {
            file->Abandon();
            ok = ok && written == 0;
        }
        g_out.Abandon();
        g_bOutOpened = false;
        g_bRecordRequested = false;
        if (!ok) {
            g_nRecordPending = 0;
            g_nRecordBytes.store(0);
        }
    }
    // The download is over all the same: the window is free for the next request.
    if (!ok) {
        char text[kPathMax + 64];
        std::snprintf(text, sizeof text, "Не удалось создать (перезаписать файл) '%s'", path);
        Win().ShowMessageBox(text, MsgBoxKind::Ok);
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
    ResetStreamLocked();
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
