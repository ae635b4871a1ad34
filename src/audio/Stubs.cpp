// Temporary definitions so the other subsystems link while this one is built.
// Each goes as soon as its real definition exists.
#include "audio/Keystream.h"
#include "audio/LivePlayback.h"
#include "audio/Recording.h"

AudioKeystream g_liveKeystream;
AudioKeystream g_recordKeystream;
std::atomic<int32_t> g_nRecordBytes{0};

void AudioKeystream::Derive(const char*, uint32_t) {}
void AudioKeystream::Step() {}
uint32_t AudioKeystream::Descramble(uint32_t word, uint32_t) { return word; }
void AudioKeystream::Skip(uint32_t) {}
void Md5(const uint8_t*, uint64_t, uint8_t digest[16]) { for (int i = 0; i < 16; ++i) digest[i] = 0; }
int16_t AlawToLinear(int) { return 0; }
int16_t MixToMono(int, int) { return 0; }
bool OpenAudioOutput() { return false; }
void CloseAudioOutput() {}
bool IsAudioOutputOpen() { return false; }
bool QueuePlayback(const uint8_t*, int) { return false; }
void DecodeLiveChunk(const uint8_t*, int) {}
void RequestRecording(int) {}
void AppendRecordChunk(const uint8_t*, int) {}
void FinishRecording() {}
void DeliverRecordingFile(const char*) {}
void ResetRecordBuffer() {}
