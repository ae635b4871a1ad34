// The hot paths take nothing from the heap: every operator new of this test
// program is counted while they run.
#include <cstdlib>
#include <new>

#include "CallDataFixture.h"

// The replacement below pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

using namespace calldata_test;

namespace {
// Only operator new calls made while this flag is true add to g_allocations, so setup outside the
// measured work is never counted.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// CountRequest is installed as the history request link and only counts calls; it returns nullptr.
std::atomic<int> g_requests{0};
const char* CountRequest(const void*, int) {
    ++g_requests;
    return nullptr;
}
bool AlwaysUp() { return true; }
}  // namespace

// Replaces the global allocator for the whole test program, so any code's allocation counts while
// the flag is set; a zero size is raised to one so malloc still returns a usable pointer, and a
// failed malloc throws as operator new must.
void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both deletes free what the malloc-based new returned; the sized form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Resets the counter before enabling counting, so allocations made before work are excluded and
// the value read after disabling covers work alone.
long CountAllocations(const std::function<void()>& work) {
    g_allocations = 0;
    g_counting = true;
    work();
    g_counting = false;
    return g_allocations.load();
}

}  // namespace

TEST_F(CallDataTest, IngestFilterAndLiveRefreshAllocateNothing) {
    std::vector<Rule> rules = {{1, 3, "*", "*"}};
    for (int i = 1; i < 1000; ++i) rules.push_back({0, i % 3 + 1, Numbered("9", i), Numbered("?8", i)});
    Load(rules);
    std::vector<std::vector<uint8_t>> lines;
    for (int i = 0; i < 2000; ++i) {
        lines.push_back(HistoryLine(Numbered("2019-02-05 1", i % 10) + ":00:00;RX;555" + std::to_string(i) +
                                    ";101-10" + std::to_string(i % 7) + ";" + std::to_string(i % 90) + ";1;16;" +
                                    std::to_string(i) + ";5"));
    }
    std::vector<Line> entries;
    // One entry per line-table slot, with fields derived from pos; pos 70 gives 1, 0 and 6 for the
    // first three.
    for (int pos = 0; pos < kLineTableSize; ++pos) entries.push_back({pos / 64, (pos / 32) % 2, pos % 32, 1, pos % 2, 1, "101", "555"});
    const auto linesMessage = LinesMessage(entries);
    g_requests = 0;
    SetHistoryRequestLink({CountRequest, AlwaysUp});
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        CopyText(Settings.m_szDateFrom, "2019-02-05");
        CopyText(Settings.m_szDateTo, "2019-03-05");
    }
    ApplyFilterInputs(win, {.direction = 1, .showAll = false, .number = "10", .column = 0, .from = "11:00", .to = "17:00", .reverse = false});
    InstallWindow(nullptr);  // the headless window keeps its own records on the heap
    g_pMainDlg = nullptr;

    // Rules, lines, settings and filter inputs were built above, outside the counted region, so
    // their allocations do not count.
    const long allocations = CountAllocations([&] {
        StartHistoryDownload();
        for (int day = 0; day < 10; ++day) {
            for (const auto& m : lines) StoreHistoryLine(m.data(), static_cast<int>(m.size()));
            EndOfDay();
        }
        ApplyHistoryFilter();
        StoreLineEntries(linesMessage.data(), static_cast<int>(linesMessage.size()));
        IsCallPermitted("555", "101-102-103", 2);
    });
    // 2000 lines stored on each of 10 days give the 20000 counted calls.
    EXPECT_EQ(g_nCallCount.load(), 20000);
    EXPECT_EQ(g_requests.load(), 11);
    EXPECT_EQ(allocations, 0);
}

TEST_F(CallDataTest, ListBuildingCostsDoNotGrowWithTheStore) {
    Load({{1, 3, "*", "*"}});
    auto storeCalls = [](int from, int count) {
        for (int i = from; i < from + count; ++i) StoreLine("2019-02-05 10:00:00;RX;555;101;5;1;16;" + std::to_string(i) + ";5");
    };
    ApplyFilterInputs(win, {});
    storeCalls(0, 1500);
    BuildHistoryList();  // warms up what the window keeps between rebuilds
    win.ClearLog();
    // The same rebuild is measured at 1500 and then 101500 stored calls; equal counts show its
    // allocations do not grow with the store.
    const long small = CountAllocations([] { BuildHistoryList(); });
    storeCalls(1500, 100000);
    win.ClearLog();
    const long large = CountAllocations([] { BuildHistoryList(); });
    // 1500 stored before plus 100000 stored after make the 101500 total.
    EXPECT_EQ(win.Get(IDC_TOTALS).text, "Всего: 101500 строк, 140:59 мин");
    EXPECT_EQ(large, small) << "only the 1000 rows handed to the window may cost allocations";
}
