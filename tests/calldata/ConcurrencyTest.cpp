// The receive thread storing lines, entries and rules while the
// user-interface thread filters, lists, reads and selects. The window here
// behaves like the desktop one: a call from another thread is carried out on
// the user-interface thread while the caller waits. A window call made while
// holding a data lock that the user-interface thread is waiting for would
// therefore never return; a watchdog turns such a deadlock into a failure.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "CallDataFixture.h"

using namespace calldata_test;

namespace {

// Carries window writes over to the thread that constructed it, taken as the user-interface
// thread; reads such as Get are not overridden and go straight to the stored state.
class UiThreadWindow : public CHeadlessWindow {
public:
    // Runs the calls other threads are waiting for (user-interface thread).
    void Drain() {
        for (;;) {
            std::function<void()> job;
            {
                // Jobs are taken one at a time and run with the queue lock released, so other
                // threads can queue calls meanwhile; jobs queued while draining run before it
                // returns.
                std::lock_guard<std::mutex> lock(m_queueLock);
                if (m_queue.empty()) return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            job();
        }
    }

    void SetText(int id, const char* text) override {
        OnUi([&] { CHeadlessWindow::SetText(id, text); });
    }
    void DeleteAllRows(int id) override {
        OnUi([&] { CHeadlessWindow::DeleteAllRows(id); });
    }
    int InsertRow(int id, int row, const char* firstCell) override {
        int got = -1;
        OnUi([&] { got = CHeadlessWindow::InsertRow(id, row, firstCell); });
        return got;
    }
    void SetCell(int id, int row, int col, const char* text) override {
        OnUi([&] { CHeadlessWindow::SetCell(id, row, col, text); });
    }
    void ShowControl(int id, bool show) override {
        OnUi([&] { CHeadlessWindow::ShowControl(id, show); });
    }
    MsgBoxAnswer ShowMessageBox(const char* text, MsgBoxKind kind) override {
        MsgBoxAnswer answer = MsgBoxAnswer::Ok;
        OnUi([&] { answer = CHeadlessWindow::ShowMessageBox(text, kind); });
        return answer;
    }
    void ShellOpen(const char* path) override {
        OnUi([&] { CHeadlessWindow::ShellOpen(path); });
    }

private:
    void OnUi(const std::function<void()>& call) {
        // On the user-interface thread the call runs at once, since a queued job would wait for a
        // Drain only this thread can run.
        if (std::this_thread::get_id() == m_uiThread) {
            call();
            return;
        }
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // The job holds call and done by reference; both stay alive because the caller waits
            // until done is set.
            m_queue.push_back([&] {
                call();
                done.set_value();
            });
        }
        done.get_future().wait();
    }

    const std::thread::id m_uiThread = std::this_thread::get_id();
    std::mutex m_queueLock;
    std::deque<std::function<void()>> m_queue;
};

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "deadlock: a window call is waiting while a data lock is held\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_done = false;
    // Declared last, so the lock, condition variable and flag exist before the thread that uses
    // them starts.
    std::thread m_thread;
};

// Line i: caller "c<i>", recordCode i, so a record read half-written shows.
std::string CallLine(int i) {
    // For i = 12 this gives "2019-02-05 12:00:00;TX;c12;102-115;13;1;16;12;5": TX whenever i is a
    // multiple of 3.
    return "2019-02-05 1" + std::to_string(i % 10) + ":00:00;" + (i % 3 ? "RX" : "TX") + ";c" + std::to_string(i) + ";10" +
           std::to_string(i % 10) + "-11" + std::to_string(i % 7) + ";" + std::to_string(1 + i % 100) + ";1;16;" +
           std::to_string(i) + ";5";
}

}  // namespace

TEST_F(CallDataTest, ReceiveAndUserInterfaceThreadsShareTheStores) {
    UiThreadWindow ui;
    for (int i = 0; i < 3; ++i) {
        ui.AddComboItem(IDC_DIRECTION_FILTER, "x");
        ui.AddComboItem(IDC_NUMBER_COLUMN, "x");
    }
    // Hides unanswered calls and narrows by number and time, so filtering does real work while
    // records change.
    ApplyFilterInputs(ui, {.direction = 0, .showAll = false, .number = "10", .column = 1, .from = "11:00", .to = "18:00", .reverse = false});
    InstallWindow(&ui);
    Load({{1, 3, "*", "*"}});

    std::atomic<bool> receiving{true};
    Watchdog watchdog(std::chrono::seconds(240));
    std::thread receive([&] {
        const auto grantAll = RulesMessage({{1, 3, "*", "*"}});
        const auto denySome = RulesMessage({{1, 3, "*", "*"}, {0, 2, "101", "*"}, {0, 1, "c1*", "*"}});
        int next = 0;
        for (int round = 0; round < 60; ++round) {
            // Odd rounds load rules that deny some calls, so the rules change under the readers.
            const auto& rules = round % 2 ? denySome : grantAll;
            LoadRules(rules.data(), static_cast<int>(rules.size()));
            for (int k = 0; k < 40; ++k) StoreLine(CallLine(next++));
            std::vector<Line> lines;
            for (int c = 0; c < 12; ++c) {
                lines.push_back({round % 20, c % 2, c, (round + c) % 3 ? 1 : 0, c % 2, 1, Numbered("10", c % 10),
                                 Numbered("c", round)});
            }
            StoreLines(lines);
            // Rounds 19, 39 and 59 empty the store and rules; after the last one no rules remain.
            if (round % 20 == 19) {  // a lost connection
                ResetCallStore();
                ResetRules();
            }
        }
        receiving = false;
    });

    int builds = 0;
    while (receiving.load()) {
        BuildHistoryList();
        // Runs any window calls the receive thread has queued.
        ui.Drain();
        const auto rows = ui.Get(IDC_HISTORY_LIST).rows;
        ASSERT_LE(rows.size(), 1000u);
        // Column 3 is the caller and column 8 the record code; CallLine ties them as c<i> and i.
        for (const auto& row : rows) ASSERT_EQ(row.at(3), "c" + row.at(8)) << "a row made of two different calls";

        ApplyHistoryFilter();
        for (int i = 0; i < g_nCallCount.load(); i += 7) {
            CallRecord r{};
            // The read can fail when a reset has emptied the store since the count was read.
            if (ReadCallRecord(i, r)) {
                ASSERT_EQ(std::string(r.caller), Numbered("c", r.recordCode));
            }
        }
        ui.Drain();

        ui.SelectRow(IDC_LIVE_LIST, 0);
        SelectLiveLine();
        ui.Drain();
        // The result is ignored; the call only reads the rules while they change.
        IsCallPermitted("c5", "101-102", 2);
        ++builds;
    }
    receive.join();
    ui.Drain();
    // The fixture's window is put back before ui goes out of scope, so no destroyed window stays
    // installed.
    InstallWindow(&win);
    EXPECT_GT(builds, 0);
}
