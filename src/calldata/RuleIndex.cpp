#include "calldata/RuleIndex.h"

#include <bit>
#include <cstring>

#include "calldata/Rules.h"

// Every rule gets one bit in a set of 1000 bits. For a text, each side of
// the rules (own patterns, peer patterns) yields the set of rules whose
// pattern may match it; the intersection with the rules that apply to the
// direction is walked from the highest rule down, and the first rule that
// really matches decides. Most pattern shapes are decided exactly by the
// sets themselves; only patterns that search for a literal run are checked
// with the matcher, and only when the run occurs in the text.
//
// The shapes a pattern of the language can take:
//   any     "*" or "?": every text.
//   fixed   no '?': same length, and every character equal or '*' there.
//   prefix  a '?' after at least one character: the text starts with what
//           comes before the first '?' ('*' taking any one character).
//   search  a leading '?' and a literal run: the run must occur in the text;
//           the rest is up to the matcher.
//   equal   a leading '?' followed by '?' or '*': only the equal text.
namespace {

constexpr int kWords = (kRuleTableSize + 63) / 64;
constexpr int kPatternChars = 31;  // the longest pattern a 32-byte field holds
constexpr int kRunSlots = 2048;    // open addressing, at least twice the runs
static_assert(kRunSlots >= 2 * kRuleTableSize, "room for one run per rule");

struct Bits {
    uint64_t w[kWords];
};

inline void Set(Bits& b, int i) { b.w[i >> 6] |= uint64_t{1} << (i & 63); }

struct Run {
    uint32_t hash;
    uint16_t offset;  // into SideIndex::runChars
    uint8_t length;   // 0: an empty slot
    uint16_t slot;    // into SideIndex::runRules
};

struct SideIndex {
    // Fixed and prefix patterns, position by position: literal[pos][c] holds
    // the rules with character c at pos, open[pos] those that take any
    // character there ('*', or their literal part ends before pos).
    uint16_t literalSlot[kPatternChars][256];
    Bits literalRules[kPatternChars * 256 + 1];  // slot 0 stays empty
    int literalUsed;
    Bits open[kPatternChars];
    Bits fixedOfLength[kPatternChars + 2];  // by text length; the last entry: longer texts
    Bits prefixUpTo[kPatternChars + 1];     // prefix parts no longer than the text
    int literalSpan;                        // the longest literal part
    bool hasPositional;
    Bits always;  // any and equal shapes

    Run runs[kRunSlots];
    char runChars[kRuleTableSize * kPatternChars];
    int runCharsUsed;
    Bits runRules[kRuleTableSize];
    int runRulesUsed;
    uint32_t runLengths;  // bit l: some run is l characters long
    int longestRun;
};

constexpr uint8_t kCheckOwn = 1;
constexpr uint8_t kCheckPeer = 2;

struct Index {
    int count;
    int words;
    Bits applies[2];  // direction codes 1 and 2
    uint8_t check[kRuleTableSize];
    uint8_t ownLength[kRuleTableSize];
    uint8_t peerLength[kRuleTableSize];
    SideIndex own;
    SideIndex peer;
};

Index g_ix;

int PatternLength(const char* pat, int field) {
    const void* end = std::memchr(pat, 0, static_cast<size_t>(field));
    return end ? static_cast<int>(static_cast<const char*>(end) - pat) : field;
}

inline uint32_t HashStep(uint32_t h, char c) { return (h ^ static_cast<uint8_t>(c)) * 16777619u; }
constexpr uint32_t kHashBasis = 2166136261u;

// The first occurrence of run[0..runLength) in text[0..length), or -1.
int FindRun(const char* text, int length, const char* run, int runLength) {
    for (int at = 0; at + runLength <= length; ++at) {
        if (std::memcmp(text + at, run, static_cast<size_t>(runLength)) == 0) return at;
    }
    return -1;
}

const Run* FindRunSlot(const SideIndex& s, uint32_t hash, const char* text, int length) {
    for (uint32_t at = hash & (kRunSlots - 1);; at = (at + 1) & (kRunSlots - 1)) {
        const Run& r = s.runs[at];
        if (r.length == 0) return nullptr;
        if (r.hash == hash && r.length == length &&
            std::memcmp(s.runChars + r.offset, text, static_cast<size_t>(length)) == 0) {
            return &r;
        }
    }
}

void AddRun(SideIndex& s, const char* run, int length, int rule) {
    uint32_t hash = kHashBasis;
    for (int i = 0; i < length; ++i) hash = HashStep(hash, run[i]);
    const Run* found = FindRunSlot(s, hash, run, length);
    if (!found) {
        uint32_t at = hash & (kRunSlots - 1);
        while (s.runs[at].length != 0) at = (at + 1) & (kRunSlots - 1);
        Run& r = s.runs[at];
        r.hash = hash;
        r.offset = static_cast<uint16_t>(s.runCharsUsed);
        r.length = static_cast<uint8_t>(length);
        r.slot = static_cast<uint16_t>(s.runRulesUsed++);
        std::memcpy(s.runChars + s.runCharsUsed, run, static_cast<size_t>(length));
        s.runCharsUsed += length;
        std::memset(&s.runRules[r.slot], 0, sizeof(Bits));
        s.runLengths |= uint32_t{1} << length;
        if (length > s.longestRun) s.longestRun = length;
        found = &r;
    }
    Set(s.runRules[found->slot], rule);
}

void ClearSide(SideIndex& s) {
    std::memset(s.literalSlot, 0, sizeof s.literalSlot);
    std::memset(&s.literalRules[0], 0, sizeof(Bits));
    s.literalUsed = 1;
    std::memset(s.open, 0, sizeof s.open);
    std::memset(s.fixedOfLength, 0, sizeof s.fixedOfLength);
    std::memset(s.prefixUpTo, 0, sizeof s.prefixUpTo);
    s.literalSpan = 0;
    s.hasPositional = false;
    std::memset(&s.always, 0, sizeof s.always);
    std::memset(s.runs, 0, sizeof s.runs);
    s.runCharsUsed = 0;
    s.runRulesUsed = 0;
    s.runLengths = 0;
    s.longestRun = 0;
}

// Files one pattern of rule i; true when a match must still be confirmed by
// the matcher.
bool AddPattern(SideIndex& s, const char* pat, int n, int i) {
    if (n == 1 && (pat[0] == '*' || pat[0] == '?')) {
        Set(s.always, i);
        return false;
    }
    if (n > 0 && pat[0] == '?') {
        int end = 1;
        while (end < n && pat[end] != '?' && pat[end] != '*') ++end;
        if (end == 1) {
            Set(s.always, i);  // only the equal text can match
        } else {
            AddRun(s, pat + 1, end - 1, i);
        }
        return true;
    }
    int literal = 0;
    while (literal < n && pat[literal] != '?') ++literal;
    for (int pos = 0; pos < kPatternChars; ++pos) {
        if (pos >= literal || pat[pos] == '*') {
            Set(s.open[pos], i);
            continue;
        }
        uint16_t& slot = s.literalSlot[pos][static_cast<uint8_t>(pat[pos])];
        if (slot == 0) {
            slot = static_cast<uint16_t>(s.literalUsed++);
            std::memset(&s.literalRules[slot], 0, sizeof(Bits));
        }
        Set(s.literalRules[slot], i);
    }
    if (literal == n) {
        Set(s.fixedOfLength[n], i);
    } else {
        for (int len = literal; len <= kPatternChars; ++len) Set(s.prefixUpTo[len], i);
    }
    if (literal > s.literalSpan) s.literalSpan = literal;
    s.hasPositional = true;
    return false;
}

// The rules of one side whose pattern may match text: exactly the matching
// ones for every shape but search and equal.
void Candidates(const SideIndex& s, int words, const char* text, int length, Bits& out) {
    for (int w = 0; w < words; ++w) out.w[w] = s.always.w[w];
    if (s.hasPositional) {
        const Bits& fixed = s.fixedOfLength[length <= kPatternChars ? length : kPatternChars + 1];
        const Bits& prefix = s.prefixUpTo[length <= kPatternChars ? length : kPatternChars];
        Bits pos;
        uint64_t any = 0;
        for (int w = 0; w < words; ++w) {
            pos.w[w] = fixed.w[w] | prefix.w[w];
            any |= pos.w[w];
        }
        const int span = length < s.literalSpan ? length : s.literalSpan;
        for (int p = 0; p < span && any != 0; ++p) {
            const Bits& lit = s.literalRules[s.literalSlot[p][static_cast<uint8_t>(text[p])]];
            const Bits& open = s.open[p];
            any = 0;
            for (int w = 0; w < words; ++w) {
                pos.w[w] &= lit.w[w] | open.w[w];
                any |= pos.w[w];
            }
        }
        if (any != 0) {
            for (int w = 0; w < words; ++w) out.w[w] |= pos.w[w];
        }
    }
    if (s.runRulesUsed > 0) {
        for (int start = 0; start < length; ++start) {
            uint32_t hash = kHashBasis;
            const int most = length - start < s.longestRun ? length - start : s.longestRun;
            for (int l = 1; l <= most; ++l) {
                hash = HashStep(hash, text[start + l - 1]);
                if (!(s.runLengths >> l & 1u)) continue;
                if (const Run* r = FindRunSlot(s, hash, text + start, l)) {
                    const Bits& b = s.runRules[r->slot];
                    for (int w = 0; w < words; ++w) out.w[w] |= b.w[w];
                }
            }
        }
    }
}

}  // namespace

bool MatchPatternN(const char* pat, int patLength, const char* text, int textLength) {
    if (patLength == 1 && pat[0] == '*') return true;
    if (patLength == textLength && std::memcmp(pat, text, static_cast<size_t>(patLength)) == 0) return true;

    int p = 0;
    int t = 0;
    // Search phase: each leading '?' looks for the first occurrence of the
    // literal run after it; a later occurrence is never tried.
    while (p + 1 < patLength && pat[p] == '?') {
        int runEnd = p + 1;
        while (runEnd < patLength && pat[runEnd] != '?' && pat[runEnd] != '*') ++runEnd;
        const int runLength = runEnd - (p + 1);
        if (runLength == 0) return false;
        if (t >= textLength) return false;
        const int at = FindRun(text + t, textLength - t, pat + p + 1, runLength);
        if (at < 0) return false;
        t += at + runLength;
        p = runEnd;
    }
    // Comparison phase: '*' takes exactly one character, any other '?' the rest.
    for (;;) {
        if (p >= patLength) return t >= textLength;
        if (t >= textLength) return pat[p] == '?';
        if (pat[p] == '?') return true;
        if (pat[p] != '*' && pat[p] != text[t]) return false;
        ++p;
        ++t;
    }
}

void BuildRuleIndex(const AccessRule* rules, int count) {
    Index& ix = g_ix;
    ix.count = count;
    ix.words = (count + 63) / 64;
    std::memset(ix.applies, 0, sizeof ix.applies);
    ClearSide(ix.own);
    ClearSide(ix.peer);
    for (int i = 0; i < count; ++i) {
        const AccessRule& r = rules[i];
        const int ownLength = PatternLength(r.ownPattern, kPatternChars);
        const int peerLength = PatternLength(r.peerPattern, kPatternChars);
        ix.ownLength[i] = static_cast<uint8_t>(ownLength);
        ix.peerLength[i] = static_cast<uint8_t>(peerLength);
        ix.check[i] = static_cast<uint8_t>((AddPattern(ix.own, r.ownPattern, ownLength, i) ? kCheckOwn : 0) |
                                           (AddPattern(ix.peer, r.peerPattern, peerLength, i) ? kCheckPeer : 0));
        if (r.kind == 3 || r.kind == 1) Set(ix.applies[0], i);
        if (r.kind == 3 || r.kind == 2) Set(ix.applies[1], i);
    }
}

uint8_t EvaluateRuleIndex(const AccessRule* rules, int d, const char* own, int ownLength, const char* peer,
                          int peerLength) {
    const Index& ix = g_ix;
    if ((d != 1 && d != 2) || ix.words == 0) return 0;
    Bits c;
    Bits side;
    Candidates(ix.own, ix.words, own, ownLength, c);
    Candidates(ix.peer, ix.words, peer, peerLength, side);
    const Bits& applies = ix.applies[d - 1];
    for (int w = ix.words - 1; w >= 0; --w) {
        uint64_t bits = c.w[w] & side.w[w] & applies.w[w];
        while (bits != 0) {
            const int bit = 63 - std::countl_zero(bits);
            bits &= ~(uint64_t{1} << bit);
            const int i = w * 64 + bit;
            const AccessRule& r = rules[i];
            if ((ix.check[i] & kCheckOwn) && !MatchPatternN(r.ownPattern, ix.ownLength[i], own, ownLength)) continue;
            if ((ix.check[i] & kCheckPeer) && !MatchPatternN(r.peerPattern, ix.peerLength[i], peer, peerLength)) continue;
            return r.result;
        }
    }
    return 0;
}
