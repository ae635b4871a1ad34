/*
 * Turns the recorder's accounts file into accounts with their access rules, finds an account by
 * name and password, and unmasks the two fields of a login message. ParseAccounts reads line by
 * line: an account line opens a new account, and each rule line after it is checked and appended
 * to the most recent one. BuiltInAccounts gives a separate list that a caller joins to the parsed
 * one. ReadLogin recovers the fields that FindAccount then matches.
 */
#include "Accounts.h"

#include <cstring>
#include <sstream>

namespace {

// ParseAccounts checks that both patterns hold at most 31 characters before calling; the
// value-initialized rule keeps every byte after the copied text zero, and that zero ends each
// pattern.
AccessRule MakeRule(uint8_t result, int32_t kind, const std::string& own, const std::string& peer) {
    AccessRule rule{};
    rule.result = result;
    rule.kind = kind;
    std::memcpy(rule.ownPattern, own.data(), own.size());
    std::memcpy(rule.peerPattern, peer.data(), peer.size());
    return rule;
}

// Splits a line at blanks; "" stands for an empty word (an empty pattern).
std::vector<std::string> Words(const std::string& line) {
    // operator>> skips any whitespace, tabs included, and never yields an empty word, so the
    // two-quote word is the only way to write an empty pattern or password.
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w) words.push_back(w == "\"\"" ? std::string() : w);
    return words;
}

// strtol takes a leading sign, so "-7" gives -7, and end must reach the terminator, so "12a"
// fails; Words never passes blanks in, so strtol's skipping of them does not come into play.
bool ParseNumber(const std::string& text, long lo, long hi, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == 0 && value >= lo && value <= hi;
}

bool ParseResult(const std::string& text, uint8_t& result) {
    if (text == "allow") { result = 1; return true; }
    if (text == "deny") { result = 0; return true; }
    long v = 0;
    if (!ParseNumber(text, 0, 255, v)) return false;
    result = static_cast<uint8_t>(v);
    return true;
}

bool ParseKind(const std::string& text, int32_t& kind) {
    if (text == "out") { kind = 1; return true; }
    if (text == "in") { kind = 2; return true; }
    if (text == "both") { kind = 3; return true; }
    // Other numbers are sent as they are: the client must treat them as inert.
    long v = 0;
    if (!ParseNumber(text, -2147483647L - 1, 2147483647L, v)) return false;
    kind = static_cast<int32_t>(v);
    return true;
}

}  // namespace

std::vector<Account> BuiltInAccounts() {
    return {Account{"vizit", "vizit", {MakeRule(1, 3, "*", "*")}}};
}

bool ParseAccounts(const std::string& text, std::vector<Account>& accounts, std::string& error) {
    // The list is cleared here and again by fail, so a caller always sees an empty list when false
    // comes back.
    accounts.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        accounts.clear();
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A '#' cuts the rest of the line wherever it stands, so no name, password or pattern can
        // contain one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        const std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        if (w[0] == "account") {
            if (w.size() != 3) return fail("expected: account NAME PASSWORD");
            if (w[1].size() > 31 || w[2].size() > 31) return fail("name and password hold at most 31 characters");
            // Only names earlier in this file are compared; a name equal to a built-in one, such
            // as vizit, passes here.
            for (const Account& a : accounts)
                if (a.name == w[1]) return fail("account " + w[1] + " is defined twice");
            accounts.push_back(Account{w[1], w[2], {}});
        } else if (w[0] == "rule") {
            if (accounts.empty()) return fail("a rule must follow its account");
            if (w.size() != 5) return fail("expected: rule RESULT KIND OWN PEER");
            uint8_t result = 0;
            int32_t kind = 0;
            if (!ParseResult(w[1], result)) return fail("result is allow, deny or 0..255");
            if (!ParseKind(w[2], kind)) return fail("kind is out, in, both or a number");
            if (w[3].size() > 31 || w[4].size() > 31) return fail("a pattern holds at most 31 characters");
            // kMaxRulesPerAccount is (65534 - 4) / 72 = 910 after rounding down, so a 911th rule
            // for one account fails.
            if (accounts.back().rules.size() >= static_cast<size_t>(kMaxRulesPerAccount))
                return fail("more than " + std::to_string(kMaxRulesPerAccount) + " rules for one account");
            accounts.back().rules.push_back(MakeRule(result, kind, w[3], w[4]));
        } else {
            return fail("unknown keyword '" + w[0] + "'");
        }
    }
    if (accounts.empty()) {
        error = "no account defined";
        return false;
    }
    return true;
}

const Account* FindAccount(const std::vector<Account>& accounts, const char* name, const char* password) {
    for (const Account& a : accounts)
        if (a.name == name && a.password == password) return &a;
    return nullptr;
}

// 68 bytes are the 4-byte type word followed by the 64-byte masked block: 32 bytes of name, then
// 32 of password.
bool ReadLogin(const uint8_t* message, size_t length, char name[32], char password[32]) {
    name[0] = 0;
    password[0] = 0;
    if (length < 68) return false;
    uint8_t block[64];
    // XOR with the same key byte undoes itself, so the masking key also unmasks; position 0 uses
    // (2 * 1 + 100) % 256 = 102.
    for (int i = 0; i < 64; ++i) block[i] = message[4 + i] ^ LoginKeyByte(i);
    // A field without its NUL is cut at 31 characters.
    std::memcpy(name, block, 31);
    name[31] = 0;
    std::memcpy(password, block + 32, 31);
    password[31] = 0;
    return true;
}
