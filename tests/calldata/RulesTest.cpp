#include <initializer_list>
#include <random>
#include <string>

#include "CallDataFixture.h"

using namespace calldata_test;

namespace {

struct PatternCase {
    const char* pattern;
    const char* text;
    bool match;
};

const PatternCase kPatternCases[] = {
    {"*", "", true}, {"*", "5551234", true},
    {"?", "", true}, {"?", "42", true},
    {"", "", true}, {"", "1", false},
    {"123", "123", true}, {"123", "1234", false},
    {"1*3", "123", true}, {"1*3", "13", false}, {"1*3", "1234", false},
    {"12?", "12", true}, {"12?", "125", true}, {"12?", "1", false},
    {"12?5", "12", true}, {"12?5", "129", true},
    {"?45", "12345", true},
    {"?5", "565", false},
    {"?23?", "12345", true}, {"?23?", "123", true}, {"?23?", "2", false},
    {"?2*4", "1234", true}, {"?2*4", "12345", false},
    {"?1?2", "x1y2", true}, {"?1?2", "x1y2z", false},
    {"??", "12", false}, {"??", "??", true},
    {"?*", "1", false},
    // Search phase: only the first occurrence is tried, with no going back.
    {"?12", "1212", false},      // "12" found at 0 leaves "12" unmatched; the one at 2 is never tried
    {"?12", "3412", true},
    {"?1*", "x1y", true},        // after the run, '*' takes exactly one character
    {"?1*", "x1", false},
    {"?ab?cd", "xabcd", true},
    {"?ab?cd", "abxcdz", false}, // the second run must end the text
    {"?ab?cd", "cdab", false},   // runs are searched left to right from where the last one ended
    {"?5", "", false},           // the search needs text left
    // Comparison phase.
    {"1?3", "1", true},          // a '?' at the text's end matches
    {"1?3", "1xyz", true},       // any other '?' takes the whole rest
    {"1*", "1", false},          // '*' needs a character
    {"**", "12", true}, {"**", "1", false},
    {"12", "1", false}, {"1", "12", false},
    {"a", "A", false},           // byte for byte, case-sensitive
};

}  // namespace

TEST(RulePatternTest, MatchesTheTable) {
    for (const auto& c : kPatternCases) {
        EXPECT_EQ(MatchRulePattern(c.pattern, c.text), c.match) << "pattern '" << c.pattern << "' text '" << c.text << "'";
    }
}

TEST_F(CallDataTest, TwoRuleExampleAndCalleeLists) {
    Load({{5, 3, "*", "*"}, {0, 2, "102", "*"}});
    EXPECT_TRUE(IsCallPermitted("555", "101", 2));
    EXPECT_FALSE(IsCallPermitted("555", "102", 2));
    EXPECT_FALSE(IsCallPermitted("555", "101-102", 2));
    EXPECT_FALSE(IsCallPermitted("555", "102-101", 2));
    EXPECT_TRUE(IsCallPermitted("555", "101-103", 2));
    EXPECT_TRUE(IsCallPermitted("102", "555", 1)) << "the second rule is for incoming calls only";
    EXPECT_TRUE(IsCallPermitted("555", "101-102", 1)) << "an outgoing callee is not split";
    EXPECT_EQ(EvaluateRules(2, "555", "101"), 5);
    EXPECT_EQ(EvaluateRules(2, "555", "102"), 0);
    EXPECT_FALSE(IsCallPermitted("555", "101", 0)) << "no rule speaks for another direction code";
}

TEST_F(CallDataTest, EmptyPiecesOfACalleeListAreCheckedLikeAnyOther) {
    Load({{1, 2, "1??", "*"}});  // grants numbers beginning with 1, and no empty number
    EXPECT_TRUE(IsCallPermitted("555", "101-102", 2));
    EXPECT_FALSE(IsCallPermitted("555", "101-", 2));
    EXPECT_FALSE(IsCallPermitted("555", "-101", 2));
    EXPECT_FALSE(IsCallPermitted("555", "101--102", 2));
    Load({{1, 2, "1??", "*"}, {1, 2, "", "*"}});  // an own pattern that matches the empty text grants it
    EXPECT_TRUE(IsCallPermitted("555", "101-", 2));
    EXPECT_TRUE(IsCallPermitted("555", "101--102", 2));
    Load({{1, 2, "1??", "*"}, {0, 1, "", "*"}});  // inapplicable kind: the empty piece stays denied
    EXPECT_FALSE(IsCallPermitted("555", "101-", 2));
}

TEST_F(CallDataTest, WithoutRulesEverythingIsDenied) {
    EXPECT_FALSE(HasRules());
    EXPECT_FALSE(IsCallPermitted("1", "2", 1));
    EXPECT_FALSE(IsCallPermitted("1", "2", 2));
    Load({{1, 3, "*", "*"}});
    EXPECT_TRUE(HasRules());
    ResetRules();
    EXPECT_FALSE(HasRules());
    EXPECT_FALSE(IsCallPermitted("1", "2", 1));
}

namespace {

// Both the permission and the result byte of the indexed evaluation against
// the plain forward scan; counts a permitted call in permitted.
::testing::AssertionResult IndexAgreesWithForwardScan(const std::string& caller, const std::string& callee, int code,
                                                      int& permitted) {
    UseForwardRuleScan(true);
    const bool expected = IsCallPermitted(caller.c_str(), callee.c_str(), code);
    const uint8_t expectedResult = EvaluateRules(code, caller.c_str(), callee.c_str());
    UseForwardRuleScan(false);
    const bool got = IsCallPermitted(caller.c_str(), callee.c_str(), code);
    const uint8_t gotResult = EvaluateRules(code, caller.c_str(), callee.c_str());
    permitted += expected;
    if (got == expected && gotResult == expectedResult) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "caller '" << caller << "' callee '" << callee << "' code " << code
                                         << ": permitted " << got << " (forward " << expected << "), result "
                                         << int{gotResult} << " (forward " << int{expectedResult} << ")";
}

}  // namespace

// The scan from the last rule backwards must give what the plain
// first-to-last scan gives, for any rules: kinds that never apply, wildcard
// patterns, list callees and results that withdraw earlier grants.
TEST_F(CallDataTest, BackwardScanAgreesWithTheFullForwardScan) {
    std::mt19937 rng(1234);
    auto pick = [&](const char* alphabet, int maxLen) {
        std::string s;
        const int len = static_cast<int>(rng() % static_cast<unsigned>(maxLen + 1));
        for (int i = 0; i < len; ++i) s += alphabet[rng() % std::strlen(alphabet)];
        return s;
    };
    int permitted = 0;
    int checks = 0;
    for (int table = 0; table < 150; ++table) {
        std::vector<Rule> rules;
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            rules.push_back({static_cast<uint8_t>(rng() % 3), static_cast<int32_t>(rng() % 5), pick("12*??", 4),
                             pick("12*??", 4)});
        }
        if (rng() % 2) rules[rng() % rules.size()] = {1, 3, "*", "*"};
        Load(rules);
        for (int call = 0; call < 60; ++call) {
            const std::string caller = pick("123", 4);
            const std::string callee = pick("12-", 6);
            for (int code : {1, 2}) {
                ASSERT_TRUE(IndexAgreesWithForwardScan(caller, callee, code, permitted)) << "table " << table;
                ++checks;
            }
        }
    }
    EXPECT_GT(permitted, checks / 20) << "the random cases must exercise grants too";
    EXPECT_LT(permitted, checks - checks / 20) << "and denials";
}

// The same agreement for large tables made of the shapes real accounts use
// (exact numbers, numbers with '*' places, prefixes, "contains" runs, blacklists
// and whitelists behind a catch-all) so that every part of the index and rule
// numbers beyond the first 64 are exercised.
TEST_F(CallDataTest, IndexAgreesWithTheForwardScanOnLargeRuleSets) {
    std::mt19937 rng(99);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 4);
        return s;
    };
    auto starred = [&](std::string s) {
        for (char& c : s) c = rng() % 3 == 0 ? '*' : c;
        return s;
    };
    // Joined character by character: GCC 12 at -O3 warns falsely about
    // "text" + std::string.
    auto cat = [](std::initializer_list<std::string> parts) {
        std::string s;
        for (const std::string& p : parts) {
            for (char c : p) s.push_back(c);
        }
        return s;
    };
    auto pattern = [&]() -> std::string {
        const int len = 3 + static_cast<int>(rng() % 4);
        switch (rng() % 12) {
        case 0: return digits(len);                                               // exact
        case 1: return starred(digits(len));                                      // '*' places
        case 2: return cat({digits(1 + static_cast<int>(rng() % 3)), "?"});       // prefix
        case 3: return cat({starred(digits(2)), "?", digits(2)});                 // prefix, tail ignored
        case 4: return cat({"?", digits(2 + static_cast<int>(rng() % 3)), "?"});  // contains
        case 5: return cat({"?", digits(2)});                                     // ends with the first occurrence
        case 6: return cat({"?", digits(1), "?", digits(1)});                     // two runs in order
        case 7: return cat({"?", digits(2), "*", digits(1)});                     // run, then one-character places
        case 8: return rng() % 2 ? "??" : "?*1";                                  // only the equal text
        case 9: return rng() % 2 ? "*" : "?";
        case 10: return "";
        default: return digits(len);
        }
    };
    int permitted = 0;
    int checks = 0;
    for (int size : {65, 130, 300, 1000}) {
        for (int table = 0; table < 3; ++table) {
            std::vector<Rule> rules;
            for (int i = 0; i < size; ++i) {
                rules.push_back({static_cast<uint8_t>(rng() % 3), static_cast<int32_t>(rng() % 5), pattern(),
                                 pattern()});
            }
            if (table == 1) rules[0] = {1, 3, "*", "*"};  // a blacklist behind a catch-all
            if (table == 2) {
                for (auto& r : rules) r = {static_cast<uint8_t>(rng() % 2), 3, "*", digits(5)};
            }
            Load(rules);
            for (int call = 0; call < 400; ++call) {
                const std::string caller = digits(3 + static_cast<int>(rng() % 4));
                std::string callee = digits(3 + static_cast<int>(rng() % 4));
                if (rng() % 5 == 0) callee = cat({callee, "-", digits(5)});
                for (int code : {1, 2}) {
                    ASSERT_TRUE(IndexAgreesWithForwardScan(caller, callee, code, permitted)) << "size " << size;
                    ++checks;
                }
            }
        }
    }
    EXPECT_GT(permitted, checks / 20);
    EXPECT_LT(permitted, checks - checks / 20);
}

TEST_F(CallDataTest, RuleCountFollowsTheMessageLength) {
    // The most one frame carries: all 910 rules are kept, the last one too.
    std::vector<Rule> rules(910, Rule{0, 3, "999", "999"});
    rules.back() = {1, 3, "*", "*"};
    auto m = RulesMessage(rules);
    ASSERT_EQ(m.size(), 4u + 72u * 910u);
    LoadRules(m.data(), static_cast<int>(m.size()));
    EXPECT_EQ(g_nRuleCount.load(), 910);
    EXPECT_TRUE(IsCallPermitted("1", "2", 1));

    // Beyond 1000 the rest is ignored.
    std::vector<Rule> many(1001, Rule{0, 3, "999", "999"});
    many[0] = {1, 3, "*", "*"};
    many[1000] = {0, 3, "*", "*"};
    Load(many);
    EXPECT_EQ(g_nRuleCount.load(), 1000);
    EXPECT_TRUE(IsCallPermitted("1", "2", 1));

    // Left-over bytes are ignored; fewer than one record is a refusal.
    m = RulesMessage({{1, 3, "*", "*"}, {1, 3, "*", "*"}, {1, 3, "*", "*"}}, 5);
    LoadRules(m.data(), static_cast<int>(m.size()));
    EXPECT_EQ(g_nRuleCount.load(), 3);
    m = RulesMessage({}, 71);
    LoadRules(m.data(), static_cast<int>(m.size()));
    EXPECT_EQ(g_nRuleCount.load(), 0);
    EXPECT_FALSE(HasRules());
    EXPECT_FALSE(win.IsControlVisible(IDC_HISTORY_LIST)) << "the short message is a refused login";
}

TEST_F(CallDataTest, PatternWithoutTerminatorIsReadOnlyWithinItsField) {
    std::vector<uint8_t> m = RulesMessage({{1, 3, "", ""}});
    std::memset(m.data() + 4 + 8, '1', 32);   // own pattern: 32 characters, no NUL
    std::memset(m.data() + 4 + 40, '2', 32);  // peer pattern: the same, up to the message's end
    LoadRules(m.data(), static_cast<int>(m.size()));
    const std::string ones(31, '1'), twos(31, '2');
    EXPECT_TRUE(IsCallPermitted(ones.c_str(), twos.c_str(), 1)) << "each pattern is cut to 31 characters";
    EXPECT_FALSE(IsCallPermitted((ones + "1").c_str(), twos.c_str(), 1));
}

TEST_F(CallDataTest, LoginLayoutsAndTheQuietFirstRefusal) {
    const int loginGroup[] = {IDC_LOGIN, IDC_NAME_LABEL, IDC_PASSWORD_LABEL, IDC_LOGIN_NAME,
                              IDC_LOGIN_PASSWORD, IDC_REMEMBER_NAME, IDC_REMEMBER_PASSWORD};
    const int loggedIn[] = {IDC_HISTORY_LIST, IDC_LOAD_LIST, IDC_LISTEN};
    const std::string refusal = "Имя или пароль не верный, попробуйте еще раз.";

    // The automatic login after a connect is refused: quietly.
    Load({});
    for (int id : loginGroup) EXPECT_TRUE(win.IsControlVisible(id)) << id;
    for (int id : loggedIn) EXPECT_FALSE(win.IsControlVisible(id)) << id;
    EXPECT_EQ(win.Get(IDC_LISTEN).text, "Прослушать в реальном времени");
    EXPECT_TRUE(win.Messages().empty());
    EXPECT_FALSE(g_bQuietLoginFailure.load());

    // The user's attempts are reported, one message per refusal.
    g_nListenPos = 7;
    Load({});
    EXPECT_EQ(win.Get(IDC_LISTEN).text, "Отключить прослушивание");
    Load({});
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{refusal, refusal}));

    // Accepted: the other layout, and the flag is left as it was.
    Load({{1, 3, "*", "*"}});
    for (int id : loginGroup) EXPECT_FALSE(win.IsControlVisible(id)) << id;
    for (int id : loggedIn) EXPECT_TRUE(win.IsControlVisible(id)) << id;
    EXPECT_FALSE(g_bQuietLoginFailure.load());

    // A lost connection makes the next refusal quiet again.
    ResetRules();
    g_bQuietLoginFailure = true;
    win.ClearLog();
    Load({});
    Load({});
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{refusal}));
}
