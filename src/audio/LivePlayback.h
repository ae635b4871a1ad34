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

// What live playback has counted since the device was opened: the device's
// own counters (see AudioOutputStats) and the chunks the ring refused.
struct LivePlaybackStats {
    AudioOutputStats device;
    bool haveDevice = false;     // the open device keeps counters
    uint64_t chunks = 0;         // chunks decoded
    uint64_t ringDrops = 0;      // chunks dropped because the ring was full
    uint64_t mutedChunks = 0;    // chunks silenced as undecodable audio
    bool scrambled = false;      // live audio is muted now as undecodable
};
LivePlaybackStats GetLivePlaybackStats();

// Whether undecodable live audio is muted (on by default). A program that
// keeps what it hears and judges it itself turns this off.
void SetMuteUndecodableLiveAudio(bool on);

// The audio password has changed: the next chunk derives its key afresh and
// the scrambled-audio verdict starts over. Any thread.
void RequestLiveRekey();

// Shown while live audio cannot be descrambled (it is then muted).
extern const char* const kTextAudioScrambled;
// Shown when it decodes again.
extern const char* const kTextAudioDecodes;

// Live stream state, touched only by DecodeLiveChunk (the receive thread).
extern uint32_t g_nLiveStreamId;
extern int32_t g_nLiveOffset;
