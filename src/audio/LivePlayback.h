// Live playback through a ring of four buffers.
#pragma once

#include <cstdint>

#include "audio/Alaw.h"
#include "platform/Audio.h"

constexpr int kPlayBufferSize = 100000;
constexpr int kPlayBufferCount = 4;
// A chunk expands to twice its size, so one playback buffer takes this much audio.
constexpr uint32_t kMaxLiveAudioBytes = kPlayBufferSize / 2;
// Live offsets stay below this (14400 s of stereo A-law); a chunk that starts later is dropped.
constexpr uint32_t kLiveOffsetLimit = 230400000;

bool OpenAudioOutput();
void CloseAudioOutput();
bool IsAudioOutputOpen();
bool QueuePlayback(const uint8_t* data, int size);
// The device's notice handler (the audio library's thread).
void OnPlaybackDone(AudioHandle device, AudioNotice notice, AudioBufferDesc* buffer);
// Called with the whole MSG_LIVE_AUDIO message and its length.
void DecodeLiveChunk(const uint8_t* message, int length);

// Live stream state, touched only by DecodeLiveChunk (the receive thread).
extern uint32_t g_nLiveStreamId;
extern int32_t g_nLiveOffset;
