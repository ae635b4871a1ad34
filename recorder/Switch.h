// A simulated telephone switch: calls appear on line positions, ring, are
// answered or not, and end. The recorder reports its positions in MSG_LINES
// and plays the audio of the call on a position that is listened to.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Signal.h"
#include "calldata/LineTable.h"

constexpr int64_t kNever = INT64_MAX;

struct LiveCall {
    uint32_t id = 0;  // also the stream id of its live audio
    int32_t direction = 0;  // 0 incoming, 1 outgoing
    char caller[32] = {};
    char callee[32] = {};
    int64_t startMs = 0;    // ringing since
    int64_t answerMs = kNever;
    int64_t endMs = kNever;

    bool TalkingAt(int64_t nowMs) const { return nowMs >= answerMs; }
    // What a listener hears from the start of the call.
    SignalSpec Signal() const;
    // Audio byte offset of the moment nowMs in the call's stream, a whole word.
    uint32_t StreamOffsetAt(int64_t nowMs) const;
};

enum class SwitchMode {
    Off,        // every position idle
    Static,     // three calls that never change (tests)
    Simulated,  // calls come and go at random
};

// The fixed calls of SwitchMode::Static: positions 1 (0-0-1, incoming, in
// conversation), 241 (3-1-17, outgoing, in conversation) and 1279 (19-1-31,
// incoming, ringing for ever).
constexpr int32_t kStaticPositions[3] = {1, 241, 1279};

class LineSwitch {
public:
    // callsPerMinute: mean arrival rate of the simulation.
    void Start(SwitchMode mode, uint64_t seed, int callsPerMinute, int64_t nowMs);

    // Runs the switch up to nowMs and appends the positions whose reported
    // state (active, talking, call) changed since the last call.
    void Advance(int64_t nowMs, std::vector<int32_t>& changed);

    // The entry of a position as reported at the last Advance.
    LineEntry Entry(int32_t position) const;
    // The call on a position, or null when it is idle.
    const LiveCall* CallAt(int32_t position) const;
    int ActiveCount() const;

private:
    struct Slot {
        bool busy = false;
        LiveCall call;
        // As last reported.
        bool reportedActive = false;
        bool reportedTalking = false;
        uint32_t reportedId = 0;
    };

    void StartCall(int64_t atMs);

    SwitchMode m_mode = SwitchMode::Off;
    uint64_t m_seed = 0;
    uint64_t m_draws = 0;
    double m_meanGapMs = 6000;
    int64_t m_nextArrivalMs = kNever;
    uint32_t m_nextId = 1;
    std::array<Slot, kLineTableSize> m_slots{};
};

inline int32_t LinePosition(int group, int subgroup, int channel) { return group * 64 + subgroup * 32 + channel; }
