// A-law expansion, the channel mix and live playback through a ring of four buffers.
#pragma once

#include <cstdint>

int16_t AlawToLinear(int code);
int16_t MixToMono(int a, int b);

bool OpenAudioOutput();
void CloseAudioOutput();
bool IsAudioOutputOpen();
bool QueuePlayback(const uint8_t* data, int size);
// Called with the whole MSG_LIVE_AUDIO message and its length.
void DecodeLiveChunk(const uint8_t* message, int length);
