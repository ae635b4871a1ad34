// History ingest, filtering and listing at the store's full size.
//
// Ingest: 500000 history lines through StoreHistoryLine with each of a family
// of 1000-rule sets (the shapes sites use: blacklists and whitelists of
// numbers, "contains" runs, '*' places, patterns that look like the numbers
// but never match, and a mix), with the rule index and with the plain forward
// scan, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"
#include "shared/Settings.h"

namespace {

void Put32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) m.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}

void PutText(std::vector<uint8_t>& m, size_t at, const std::string& s) {
    for (size_t k = 0; k < s.size() && k < 31; ++k) m.at(at + k) = static_cast<uint8_t>(s[k]);
}

// prefix, then n characters drawn from alphabet. The numbers here are built
// by appending: "text" + std::string makes GCC 12 at -O3 see an impossible
// overlapping copy.
std::string Digits(std::mt19937& rng, const char* prefix, int n, const char* alphabet) {
    std::string s(prefix);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % std::strlen(alphabet)];
    return s;
}

std::string Numbered(const char* prefix, long n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Rule 0 grants every call. Rules 1..999 are an account's usual refinements
// (exact numbers, number ranges, numbers containing a block) for numbers
// that never occur below (every one needs an 8 or a 9, which no call has),
// in equal shares of the three kinds.
std::vector<uint8_t> RulesMessage() {
    std::mt19937 rng(7);
    std::vector<uint8_t> m(4 + 72 * 1000, 0);
    Put32(m, 0, MSG_RULES);
    for (int i = 0; i < 1000; ++i) {
        const size_t r = 4 + 72 * static_cast<size_t>(i);
        std::string own = "*", peer = "*";
        int kind = 3;
        uint8_t result = 1;
        if (i > 0) {
            result = static_cast<uint8_t>(i % 2);
            kind = 1 + i % 3;
            switch (i % 5) {
            case 0: own = Digits(rng, "9", 2, "0123456789"); break;                  // an extension
            case 1: own = Digits(rng, "8", 2, "01234567") + "?"; break;              // a range by prefix
            case 2: own = Digits(rng, "9", 1, "0123") + Digits(rng, "*", 1, "0123"); break;
            case 3: own = Digits(rng, "?9", 2, "01234567") + "?"; peer = "?8?"; break;  // contains
            case 4: own = "*"; peer = Digits(rng, "?98", 1, "0123"); break;           // any own number, one peer
            }
        }
        m.at(r) = result;
        Put32(m, r + 4, static_cast<uint32_t>(kind));
        PutText(m, r + 8, own);
        PutText(m, r + 40, peer);
    }
    return m;
}

// The rule sets that sites use, each of 1000 rules, for the calls below
// (extensions 1DD and seven-digit outside numbers, digits 0..7).
enum RuleSetKind { kCurrent, kBlacklist, kWhitelist, kContains, kStarPlaces, kNeverMatch, kMix };
const char* const kRuleSetNames[] = {"current", "blacklist", "whitelist", "contains", "star_places", "never_match", "mix"};

struct BenchRule {
    uint8_t result;
    int kind;
    std::string own, peer;
};

// before + s + after, either character left out when 0. Built character by
// character: GCC 12 at -O3 warns falsely about string concatenation.
std::string Wrap(char before, const std::string& s, char after) {
    std::string r;
    if (before) r.push_back(before);
    for (char c : s) r.push_back(c);
    if (after) r.push_back(after);
    return r;
}

std::vector<uint8_t> MessageOf(const std::vector<BenchRule>& rules) {
    std::vector<uint8_t> m(4 + 72 * rules.size(), 0);
    Put32(m, 0, MSG_RULES);
    for (size_t i = 0; i < rules.size(); ++i) {
        const size_t r = 4 + 72 * i;
        m.at(r) = rules[i].result;
        Put32(m, r + 4, static_cast<uint32_t>(rules[i].kind));
        PutText(m, r + 8, rules[i].own);
        PutText(m, r + 40, rules[i].peer);
    }
    return m;
}

const std::vector<std::vector<uint8_t>>& Lines();

// Outside numbers of the benchmark's calls, to build patterns that surely
// never match any of them.
const std::vector<std::string>& OutsideNumbers();

std::vector<uint8_t> RuleSet(RuleSetKind kind) {
    if (kind == kCurrent) return RulesMessage();
    std::mt19937 rng(100 + kind);
    const char* d8 = "01234567";
    const auto& outside = OutsideNumbers();
    auto unused = [&](int len, bool prefix) {
        for (;;) {
            std::string s = Digits(rng, "", len, d8);
            bool seen = false;
            for (const auto& n : outside) {
                if (prefix ? n.compare(0, s.size(), s) == 0 : n == s) {
                    seen = true;
                    break;
                }
            }
            if (!seen) return s;
        }
    };
    auto starPlaces = [&]() {
        std::string s = Digits(rng, "", 7, d8);
        for (int k = 0; k < 2 + static_cast<int>(rng() % 2); ++k) s[rng() % 7] = '*';
        return s;
    };
    std::vector<BenchRule> rules;
    rules.push_back({1, 3, "*", "*"});
    for (int i = 1; i < 1000; ++i) {
        BenchRule r{static_cast<uint8_t>(i % 2), 3, "*", "*"};
        RuleSetKind shape = kind;
        if (kind == kMix) shape = static_cast<RuleSetKind>(kBlacklist + i % 5);
        switch (shape) {
        case kBlacklist: r = {0, 3, "*", Digits(rng, "", 7, d8)}; break;
        case kWhitelist: r = {1, 3, "*", outside[rng() % outside.size()]}; break;
        case kContains: r.peer = Wrap('?', Digits(rng, "", 4, d8), '?'); break;
        case kStarPlaces: r.peer = starPlaces(); break;
        case kNeverMatch:
            // Every literal of these occurs in many numbers and they have the
            // numbers' length and first digits, yet no call matches one.
            r = {0, 3, "*", i % 2 ? unused(7, false) : Wrap(0, unused(6, true), '?')};
            break;
        default: break;
        }
        if (kind == kMix) {
            r.kind = 1 + i % 3;
            if (i % 7 == 0) r.own = Wrap('1', Digits(rng, "", 2, d8), 0);
            if (i % 11 == 0) r.own = Wrap('?', Digits(rng, "", 1, d8), '?');
        }
        rules.push_back(r);
    }
    if (kind == kWhitelist) rules[0] = {0, 3, "*", "*"};  // only the listed numbers
    return MessageOf(rules);
}

// Calls between extensions 100..177 and seven-digit outside numbers, some
// incoming calls ringing a group of extensions.
std::vector<std::vector<uint8_t>> HistoryLines(int count) {
    std::mt19937 rng(11);
    std::vector<std::vector<uint8_t>> lines;
    lines.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const bool incoming = rng() % 2;
        const std::string outside = Digits(rng, "", 7, "01234567");
        std::string extension = Digits(rng, "1", 2, "01234567");
        if (incoming && rng() % 4 == 0) extension += Digits(rng, "-1", 2, "01234567");
        char text[160];
        std::snprintf(text, sizeof text, "2019-02-%02d %02d:%02d:%02d;%s;%s;%s;%d;%d;16;%d;%d", 1 + i % 28,
                      static_cast<int>(rng() % 24), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60),
                      incoming ? "RX" : "TX", incoming ? outside.c_str() : extension.c_str(),
                      incoming ? extension.c_str() : outside.c_str(), static_cast<int>(rng() % 400),
                      static_cast<int>(rng() % 30), i + 1, static_cast<int>(rng() % 100000));
        const size_t n = std::strlen(text) + 1;
        std::vector<uint8_t> m(8 + n);
        Put32(m, 0, MSG_HISTORY_LINE);
        Put32(m, 4, 1);
        std::memcpy(&m.at(8), text, n);
        lines.push_back(std::move(m));
    }
    return lines;
}

const std::vector<std::vector<uint8_t>>& Lines() {
    static const auto lines = HistoryLines(kCallStoreSize);
    return lines;
}

const std::vector<std::string>& OutsideNumbers() {
    static const auto numbers = [] {
        // The outside number is the caller of incoming and the callee of
        // outgoing calls; fields: date time;dir;caller;callee;...
        std::vector<std::string> out;
        for (const auto& m : Lines()) {
            const std::string text(reinterpret_cast<const char*>(m.data() + 8));
            const size_t a = text.find(';'), b = text.find(';', a + 1), c = text.find(';', b + 1), d = text.find(';', c + 1);
            const bool incoming = text.compare(a + 1, 2, "RX") == 0;
            out.push_back(incoming ? text.substr(b + 1, c - b - 1) : text.substr(c + 1, d - c - 1));
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }();
    return numbers;
}

void LoadBenchRules() {
    static const auto rules = RulesMessage();
    LoadRules(rules.data(), static_cast<int>(rules.size()));
}

// Ingest of the whole store with the index, and of its first tenth with the
// plain forward scan (which is slow enough that a tenth says enough): compare
// the lines/s counters.
void Ingest(benchmark::State& state, RuleSetKind kind, bool forward) {
    const auto& lines = Lines();
    const auto rules = RuleSet(kind);
    LoadRules(rules.data(), static_cast<int>(rules.size()));
    UseForwardRuleScan(forward);
    const size_t count = forward ? lines.size() / 10 : lines.size();
    int stored = 0;
    for (auto _ : state) {
        ResetCallStore();
        for (size_t i = 0; i < count; ++i) StoreHistoryLine(lines[i].data(), static_cast<int>(lines[i].size()));
        stored = g_nCallCount.load();
    }
    UseForwardRuleScan(false);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stored"] = stored;
}

void RegisterIngest() {
    for (int k = kCurrent; k <= kMix; ++k) {
        const auto kind = static_cast<RuleSetKind>(k);
        benchmark::RegisterBenchmark((std::string("BM_IngestIndexed/") + kRuleSetNames[k]).c_str(),
                                     [kind](benchmark::State& st) { Ingest(st, kind, false); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string("BM_IngestForwardScan/") + kRuleSetNames[k]).c_str(),
                                     [kind](benchmark::State& st) { Ingest(st, kind, true); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
}

void FillStore() {
    if (g_nCallCount.load() == kCallStoreSize) return;
    LoadBenchRules();
    ResetCallStore();
    for (const auto& m : Lines()) StoreHistoryLine(m.data(), static_cast<int>(m.size()));
}

CHeadlessWindow& Window() {
    static CHeadlessWindow win;
    static CORVEXDlg dlg;
    static bool ready = false;
    if (!ready) {
        for (const char* item : {"в обе стороны", "только входящие", "только исходящие"}) win.AddComboItem(IDC_DIRECTION_FILTER, item);
        for (const char* item : {"колонка Кто или Кому", "только колонка Кому", "только колонка Кто"}) win.AddComboItem(IDC_NUMBER_COLUMN, item);
        win.SetComboSel(IDC_DIRECTION_FILTER, 0);
        win.SetComboSel(IDC_NUMBER_COLUMN, 0);
        win.SetCheck(IDC_SHOW_ALL, false);
        win.SetText(IDC_NUMBER_FILTER, "12");
        win.SetText(IDC_TIME_FROM, "08:00");
        win.SetText(IDC_TIME_TO, "18:00");
        InstallWindow(&win);
        g_pMainDlg = &dlg;
        ready = true;
    }
    return win;
}

// A number filter in either column and a working-day time window.
void BM_ApplyHistoryFilter(benchmark::State& state) {
    FillStore();
    Settings.m_nDirection = 0;
    Settings.m_nShowAll = 0;
    CopyText(Settings.m_szNumberFilter, "12");
    Settings.m_nNumberColumn = 0;
    CopyText(Settings.m_szTimeFrom, "08:00");
    CopyText(Settings.m_szTimeTo, "18:00");
    for (auto _ : state) ApplyHistoryFilter();
    int visible = 0;
    for (int i = 0; i < g_nCallCount.load(); ++i) visible += CallStore[i].visible;
    state.counters["visible"] = visible;
    state.counters["records"] = g_nCallCount.load();
}

// Incoming only and outgoing only in turn, with a number filter and a time
// window that most calls pass: about a third of the records change their
// visibility on every pass, and every test runs on every record.
void BM_ApplyHistoryFilterAlternating(benchmark::State& state) {
    FillStore();
    Settings.m_nShowAll = 1;
    CopyText(Settings.m_szNumberFilter, "0");
    Settings.m_nNumberColumn = 0;
    CopyText(Settings.m_szTimeFrom, "00:00");
    CopyText(Settings.m_szTimeTo, "23:59");
    int visible = 0;
    for (auto _ : state) {
        Settings.m_nDirection = Settings.m_nDirection == 1 ? 2 : 1;
        ApplyHistoryFilter();
        state.PauseTiming();
        visible = 0;
        for (int i = 0; i < g_nCallCount.load(); ++i) visible += CallStore[i].visible;
        state.ResumeTiming();
    }
    state.counters["visible"] = visible;
    state.counters["records"] = g_nCallCount.load();
}

// The whole rebuild into the headless list: capture, filter, 1000 rows, totals.
void BM_BuildHistoryList(benchmark::State& state) {
    FillStore();
    CHeadlessWindow& win = Window();
    for (auto _ : state) {
        BuildHistoryList();
        state.PauseTiming();
        win.ClearLog();
        state.ResumeTiming();
    }
    state.counters["rows"] = win.GetRowCount(IDC_HISTORY_LIST);
}

// One MSG_LINES with all 1280 positions active, into the headless list.
void BM_StoreLineEntriesFullTable(benchmark::State& state) {
    Window();
    LoadBenchRules();
    std::vector<uint8_t> m(8 + 88 * kLineTableSize, 0);
    Put32(m, 0, MSG_LINES);
    Put32(m, 4, kLineTableSize);
    for (int pos = 0; pos < kLineTableSize; ++pos) {
        const size_t e = 8 + 88 * static_cast<size_t>(pos);
        Put32(m, e, static_cast<uint32_t>(pos / 64));
        Put32(m, e + 4, static_cast<uint32_t>((pos / 32) % 2));
        Put32(m, e + 8, static_cast<uint32_t>(pos % 32));
        Put32(m, e + 12, 1);
        Put32(m, e + 16, static_cast<uint32_t>(pos % 2));
        PutText(m, e + 24, Numbered("1", pos % 70 + 10));
        PutText(m, e + 56, Numbered("7", pos * 7919 % 1000000));
    }
    for (auto _ : state) StoreLineEntries(m.data(), static_cast<int>(m.size()));
    state.counters["rows"] = Window().GetRowCount(IDC_LIVE_LIST);
}

}  // namespace

BENCHMARK(BM_ApplyHistoryFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyHistoryFilterAlternating)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildHistoryList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLineEntriesFullTable)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The rebuild writes the settings file: keep it in a directory of its own.
    const auto dir = std::filesystem::temp_directory_path() / ("orvex-bench-calldata-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("ORVEX_DIR", dir.c_str(), 1);
    ResetWorkDir();
    RegisterIngest();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    InstallWindow(nullptr);
    g_pMainDlg = nullptr;
    std::filesystem::remove_all(dir);
    return 0;
}
