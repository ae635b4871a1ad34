/*
 * Keeps a table of line positions, each either idle or holding one call with its ring, answer and
 * end times. Start clears the table and then either places three fixed calls or sets the first
 * simulated arrival ten minutes in the past. Advance plays the arrivals and endings in time order
 * up to the given moment, then compares each position with what it last reported and lists the
 * ones that differ. Every random choice comes from a Random seeded by mixing the seed with a draw
 * counter, so the same seed and start time give the same calls. Entry reads the reported state;
 * CallAt and ActiveCount read the current one.
 */
#include "Switch.h"

#include <cstring>
#include <string>

#include "History.h"
#include "Random.h"

namespace {

// Clears the whole field and copies at most 31 bytes, so the last byte is always zero; a 40-digit
// number keeps its first 31 digits.
void CopyNumber(char (&field)[32], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), text.size() < 31 ? text.size() : 31);
}

}  // namespace

// kFramesPerSecond / 1000 is 8 frames per millisecond, so a call answered 5000 ms after it began
// rings for 40000 frames; an unanswered call gets UINT32_MAX frames of ringback.
SignalSpec LiveCall::Signal() const {
    uint32_t ringFrames = UINT32_MAX;
    if (answerMs != kNever) ringFrames = static_cast<uint32_t>((answerMs - startMs) * (kFramesPerSecond / 1000));
    return SignalForId(id, ringFrames);
}

// Times before the start count as offset 0; at 16 bytes per millisecond, 2500 ms into the call is
// offset 40000.
uint32_t LiveCall::StreamOffsetAt(int64_t nowMs) const {
    const int64_t ms = nowMs > startMs ? nowMs - startMs : 0;
    return static_cast<uint32_t>(ms * (kAlawBytesPerSecond / 1000)) & ~3u;
}

// Each mode starts from an empty table with the draw counter at zero, so positions and arrivals
// depend only on the new seed.
void LineSwitch::Start(SwitchMode mode, uint64_t seed, int callsPerMinute, int64_t nowMs) {
    m_mode = mode;
    m_seed = seed;
    m_draws = 0;
    m_slots = {};
    m_nextArrivalMs = kNever;
    if (mode == SwitchMode::Static) {
        struct Fixed { uint32_t id; int32_t direction; const char* caller; const char* callee; bool talking; };
        static const Fixed kFixed[3] = {{1001, 0, "4951234567", "101", true},
                                        {1002, 1, "102", "5550123", true},
                                        {1003, 0, "89161234567", "103-104", false}};
        for (int i = 0; i < 3; ++i) {
            Slot& s = m_slots[static_cast<size_t>(kStaticPositions[i])];
            s.busy = true;
            s.call.id = kFixed[i].id;
            s.call.direction = kFixed[i].direction;
            CopyNumber(s.call.caller, kFixed[i].caller);
            CopyNumber(s.call.callee, kFixed[i].callee);
            s.call.startMs = nowMs;
            s.call.answerMs = kFixed[i].talking ? nowMs : kNever;
            s.call.endMs = kNever;
        }
    } else if (mode == SwitchMode::Simulated) {
        // With 10 calls per minute the mean gap is 6000 ms; zero or a negative rate is taken as
        // one call per minute, a gap of 60000 ms.
        m_meanGapMs = 60000.0 / (callsPerMinute > 0 ? callsPerMinute : 1);
        m_nextId = 1;
        // Run ten minutes ahead of the start so the switch is already busy.
        m_nextArrivalMs = nowMs - 600000;
    }
    // Running Advance here brings the reported flags up to date with the start; its list is
    // dropped, so the caller's first Advance lists only later changes.
    std::vector<int32_t> ignored;
    Advance(nowMs, ignored);
}

void LineSwitch::StartCall(int64_t atMs) {
    // A fresh generator per call, seeded from the draw counter, keeps each call's draws apart from
    // those of the arrival gaps.
    Random r(MixSeed(m_seed, ++m_draws));
    int32_t position = -1;
    // Up to 64 random probes for an idle position; if every probe lands on a busy one, the call is
    // not placed.
    for (int attempt = 0; attempt < 64 && position < 0; ++attempt) {
        const int32_t p = r.Uniform(0, kLineTableSize - 1);
        if (!m_slots[static_cast<size_t>(p)].busy) position = p;
    }
    if (position < 0) return;  // the switch is full: the call is lost
    Slot& s = m_slots[static_cast<size_t>(position)];
    s.busy = true;
    LiveCall& c = s.call;
    c.id = m_nextId++;
    // Id 0 marks an idle position in Advance's comparison, so the counter skips it when it wraps.
    if (m_nextId == 0) m_nextId = 1;
    c.direction = r.Chance(55) ? 0 : 1;
    if (c.direction == 0) {
        CopyNumber(c.caller, MakeExternalNumber(r));
        CopyNumber(c.callee, MakeExtension(r));
    } else {
        CopyNumber(c.caller, MakeExtension(r));
        CopyNumber(c.callee, MakeExternalNumber(r));
    }
    c.startMs = atMs;
    // Ringing lasts 3 to 20 seconds; an answered call's talk time is multiplied by 1000 because
    // the Exponential draw counts in seconds, and an unanswered call ends when its ringing does.
    const int64_t ringMs = r.Uniform(3000, 20000);
    if (r.Chance(80)) {
        c.answerMs = atMs + ringMs;
        c.endMs = c.answerMs + static_cast<int64_t>(r.Exponential(90.0, 8, 900)) * 1000;
    } else {
        c.answerMs = kNever;
        c.endMs = atMs + ringMs;
    }
}

// Each pass ends the calls due by both now and the next arrival, then places that arrival, so a
// position freed just before an arrival can take it.
void LineSwitch::Advance(int64_t nowMs, std::vector<int32_t>& changed) {
    if (m_mode == SwitchMode::Simulated) {
        // End the calls due first, so an arrival may reuse their positions.
        for (;;) {
            int64_t next = m_nextArrivalMs;
            for (Slot& s : m_slots)
                if (s.busy && s.call.endMs <= nowMs && s.call.endMs <= next) s.busy = false;
            if (next > nowMs) break;
            StartCall(next);
            Random r(MixSeed(m_seed ^ 0x5A5A5A5AULL, ++m_draws));
            // The next arrival is at least 1 ms later, so the loop always moves forward and ends
            // once an arrival lies beyond nowMs.
            m_nextArrivalMs = next + 1 + r.Exponential(m_meanGapMs, 0, static_cast<int>(m_meanGapMs * 20));
        }
        // Ends the calls due between the last arrival and nowMs, which the loop's check against
        // the next arrival left busy.
        for (Slot& s : m_slots)
            if (s.busy && s.call.endMs <= nowMs) s.busy = false;
    }
    for (size_t p = 0; p < m_slots.size(); ++p) {
        Slot& s = m_slots[p];
        const bool talking = s.busy && s.call.TalkingAt(nowMs);
        const uint32_t id = s.busy ? s.call.id : 0;
        // Comparing the id as well catches a position whose call ended and was replaced within one
        // Advance, where active and talking look unchanged.
        if (s.busy != s.reportedActive || talking != s.reportedTalking || id != s.reportedId) {
            s.reportedActive = s.busy;
            s.reportedTalking = talking;
            s.reportedId = id;
            changed.push_back(static_cast<int32_t>(p));
        }
    }
}

// Position 241 gives group 3 (241 / 64), subgroup 1 (241 / 32 is 7, odd) and channel 17 (241 %
// 32). An idle position keeps the zeroed numbers and flags.
LineEntry LineSwitch::Entry(int32_t position) const {
    LineEntry e{};
    e.group = position / 64;
    e.subgroup = position / 32 % 2;
    e.channel = position % 32;
    const Slot& s = m_slots[static_cast<size_t>(position)];
    if (s.reportedActive) {
        e.active = 1;
        e.direction = s.call.direction;
        e.talking = s.reportedTalking ? 1 : 0;
        std::memcpy(e.callee, s.call.callee, sizeof e.callee);
        std::memcpy(e.caller, s.call.caller, sizeof e.caller);
    }
    return e;
}

// Reads the current busy flag, not the reported one, so it can differ from Entry until the next
// Advance.
const LiveCall* LineSwitch::CallAt(int32_t position) const {
    if (position < 0 || position >= kLineTableSize) return nullptr;
    const Slot& s = m_slots[static_cast<size_t>(position)];
    return s.busy ? &s.call : nullptr;
}

int LineSwitch::ActiveCount() const {
    int n = 0;
    for (const Slot& s : m_slots) n += s.busy ? 1 : 0;
    return n;
}
