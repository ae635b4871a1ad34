// An index over the access rules that finds the last matching rule without
// visiting every rule. It answers exactly what the first-to-last scan with
// the last match winning answers, for any rule set.
#pragma once

#include <cstdint>

struct AccessRule;

// The pattern matcher on texts of known length (a callee list is matched
// piece by piece in place).
bool MatchPatternN(const char* pattern, int patternLength, const char* text, int textLength);

// Rebuilds the index over rules[0..count). The caller keeps rules unchanged
// and serialises this with every evaluation.
void BuildRuleIndex(const AccessRule* rules, int count);

// The result byte of the highest-numbered rule that applies to direction
// code d (1 or 2) and whose own pattern matches own and peer pattern matches
// peer; 0 when none does.
uint8_t EvaluateRuleIndex(const AccessRule* rules, int d, const char* own, int ownLength, const char* peer,
                          int peerLength);
