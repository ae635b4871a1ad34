// Access rules sent after every login, and the rights check built on them.
#pragma once

#include <atomic>
#include <cstdint>

struct AccessRule {
    uint8_t result;
    uint8_t reserved[3];
    int32_t kind;  // 1 outgoing, 2 incoming, 3 both
    char ownPattern[32];
    char peerPattern[32];
};
static_assert(sizeof(AccessRule) == 72, "wire layout");

constexpr int kRuleTableSize = 1000;

// The number of rules held (0 = nobody logged in). The table itself is
// private to Rules.cpp: it is replaced and evaluated under one lock, so an
// evaluation never sees a half-copied table.
extern std::atomic<int32_t> g_nRuleCount;

void LoadRules(const uint8_t* message, int length);
bool HasRules();
bool MatchRulePattern(const char* pattern, const char* text);
uint8_t EvaluateRules(int directionCode, const char* caller, const char* callee);
bool IsCallPermitted(const char* caller, const char* callee, int directionCode);
// Forgets every rule (a disconnect).
void ResetRules();
// Evaluation normally walks from the last rule backwards and stops at the
// first applicable match (the last match wins either way). true selects the
// plain first-to-last scan over every rule, the reference the fast one is
// checked and measured against.
void UseForwardRuleScan(bool forward);
