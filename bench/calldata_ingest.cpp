// History ingest, filtering and listing at the store's full size.
//
// Ingest: 500000 history lines through StoreHistoryLine with 1000 rules of
// which only the first (grant everything) matches any call: the worst case
// for a scan that must visit every rule. Measured with the indexed scan from
// the last rule backwards and with the plain forward scan, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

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

void LoadBenchRules() {
    static const auto rules = RulesMessage();
    LoadRules(rules.data(), static_cast<int>(rules.size()));
}

void Ingest(benchmark::State& state, bool forward) {
    const auto& lines = Lines();
    LoadBenchRules();
    UseForwardRuleScan(forward);
    for (auto _ : state) {
        ResetCallStore();
        for (const auto& m : lines) StoreHistoryLine(m.data(), static_cast<int>(m.size()));
    }
    UseForwardRuleScan(false);
    if (g_nCallCount.load() != kCallStoreSize) state.SkipWithError("not every line was stored");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_IngestBackwardIndexedScan(benchmark::State& state) { Ingest(state, false); }
void BM_IngestNaiveForwardScan(benchmark::State& state) { Ingest(state, true); }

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

BENCHMARK(BM_IngestBackwardIndexedScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IngestNaiveForwardScan)->Unit(benchmark::kMillisecond)->Iterations(1);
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    InstallWindow(nullptr);
    g_pMainDlg = nullptr;
    std::filesystem::remove_all(dir);
    return 0;
}
