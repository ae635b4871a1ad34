// Download of one recording and the WAV file made of it.
#pragma once

#include <atomic>
#include <cstdint>

constexpr int kRecordBufferSize = 230400000;

// Bytes collected; not 0 while a download is in progress.
extern std::atomic<int32_t> g_nRecordBytes;

void RequestRecording(int callIndex);
void AppendRecordChunk(const uint8_t* data, int length);
void FinishRecording();
void DeliverRecordingFile(const char* path);  // nullptr when the recording was empty
// Abandons a half-collected recording (a new connection).
void ResetRecordBuffer();
