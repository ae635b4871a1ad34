// The recorder's accounts and the access rules it sends after a login.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calldata/Rules.h"

struct Account {
    std::string name;
    std::string password;
    std::vector<AccessRule> rules;
};

// One frame carries at most this many rules.
constexpr int kMaxRulesPerAccount = (65534 - 4) / 72;

// The account every client tries after connecting, with every right.
std::vector<Account> BuiltInAccounts();

// Parses the accounts file (format in README.md). On failure returns false
// and sets error to "line N: what is wrong".
bool ParseAccounts(const std::string& text, std::vector<Account>& accounts, std::string& error);

// The account with this name and password, or null.
const Account* FindAccount(const std::vector<Account>& accounts, const char* name, const char* password);

// Reads the name and password out of a MSG_LOGIN message (type word
// included). False when the message is shorter than 68 bytes.
bool ReadLogin(const uint8_t* message, size_t length, char name[32], char password[32]);

// The key byte that the 64-byte login block is XORed with at position i.
inline uint8_t LoginKeyByte(int i) { return static_cast<uint8_t>(((i + 2) * (i + 1) + 100) % 256); }
