// Download of one recording and the WAV file made of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr int kRecordBufferSize = 230400000;
// The recorder's own WAV recordings start with a header of exactly this size.
constexpr int kRecorderWavHeaderBytes = 46;
// The header of the 16-bit PCM WAV written for raw A-law recordings.
constexpr int kPcmWavHeaderBytes = 58;

// Bytes collected; not 0 while a download is in progress.
extern std::atomic<int32_t> g_nRecordBytes;
// The recording being collected (guarded inside Recording.cpp; read it only
// while no download runs).
extern uint8_t RecordBuffer[kRecordBufferSize];

void RequestRecording(int callIndex);
void AppendRecordChunk(const uint8_t* data, int length);
void FinishRecording();
// The record code of the download requested last.
int32_t RecordingCode();
struct CallRecord;
// A copy of the call of the download requested last (for whoever plays it).
CallRecord RecordingCall();
// Abandons a half-collected recording (a new connection); a request still
// outstanding is forgotten, so nothing more is accepted for it.
void ResetRecordBuffer();
// The connection is lost: the download in flight is abandoned (its progress
// hidden). True when a request was outstanding.
bool AbandonRecording();
// Recording pieces and ends dropped because no request of ours was
// outstanding or the recording went past its announced length.
int64_t RecordPiecesDropped();

// How a download ended, handed upwards once FinishRecording is done with the file.
struct RecordingOutcome {
    enum Kind {
        Written,     // the WAV file is complete at path (in the work directory)
        Empty,       // the recorder sent no audio: there is no file (path null)
        NotCreated,  // the file at path could not be created or written whole (nothing
                     // is left of it); the user was told, and the download is over
    };
    Kind kind;
    const char* path;
    // The audio looks undecodable (a wrong or missing audio password).
    bool scrambled = false;
};

// What the download tells the layer above it (receive thread, or whichever
// thread requests). Members left null are not called.
struct RecordingNotices {
    void (*showProgress)(int bytes) = nullptr;
    void (*hideProgress)() = nullptr;
    // The end of the download: what became of the file. For Written and
    // Empty the buffer is still held (a new request waits) while this runs.
    void (*delivered)(const RecordingOutcome& outcome) = nullptr;
    // After a Written or Empty end, once the buffer is free again.
    void (*downloadOver)() = nullptr;
};
// notices must stay valid while in place; null removes them.
void SetRecordingNotices(const RecordingNotices* notices);

struct CallRecord;
// Builds the MSG_RECORD_REQUEST of a call into out; returns its length, or 0
// when it does not fit in size bytes.
int BuildRecordRequest(const CallRecord& r, uint8_t* out, int size);
class CSafeFile;
// Writes n bytes of stereo A-law (left code first) to f as a 16-bit PCM WAV
// file: the 58-byte header, then the samples, block by block through a fixed
// buffer. A last frame without its right code gives only its left sample.
// Returns false when writing failed.
bool WriteAlawAsPcmWav(CSafeFile& f, const uint8_t* alaw, int32_t n, bool mixToMono);
