// Window calls from other threads: queued in order without waiting, value
// calls wait and see what was queued before them, and nothing waits forever
// once the window is gone.
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "QtFixtures.h"
#include "platform/Cp1251.h"
#include "platform/qt/ListModel.h"
#include "shared/ControlIds.h"

namespace {

using namespace std::chrono_literals;

// Calls the window from std::async worker threads while the test thread acts as the UI thread, and
// checks how those calls are queued. Plain setters return at once and are carried out later in
// call order, with a single wakeup for a whole burst. Value calls block until the UI thread has
// run everything queued before them, so the test thread pumps events through AwaitOnUi while it
// waits. Modal boxes and the save dialog are answered by WhenModal callbacks, and Shutdown
// releases a blocked caller with a default answer. Cp turns UTF-8 literals into the Windows-1251
// bytes the window takes.
std::string Cp(const char* utf8) { return Utf8ToCp1251(std::string_view(utf8)); }

// Processes the UI thread's events until the future is ready.
template <class T>
T AwaitOnUi(std::future<T>& f) {
    while (f.wait_for(0ms) != std::future_status::ready) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // get rethrows any exception the task threw, so a failure inside the worker surfaces in the
    // test.
    return f.get();
}

class WindowThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the live list gets columns; the thread tests never use the history list.
        for (int col = 0; col < 5; ++col) m_window.InsertColumn(IDC_LIVE_LIST, col, "c", 60);
    }
    CQtWindow m_window;
};

TEST_F(WindowThreadTest, ALiveListRefreshFromAnotherThreadIsQueuedInOrderWithOneWakeup) {
    // Wakeups are counted from here, so any posted while building the window do not count.
    const int wakeupsBefore = m_window.WakeupsPosted();
    // The UI thread processes no events while the worker runs: a call that
    // waited for it would never return.
    auto refresh = std::async(std::launch::async, [this] {
        std::vector<int> rows;
        for (int pass = 0; pass < 2; ++pass) {
            m_window.DeleteAllRows(IDC_LIVE_LIST);
            rows.clear();
            for (int i = 0; i < 1280; ++i) {
                const std::string line = std::to_string(i / 64) + "-" + std::to_string(i / 32 % 2) + "-" + std::to_string(i % 32);
                // InsertRow answers at once, from the window's own count of queued rows, without
                // waiting for the UI thread.
                const int row = m_window.InsertRow(IDC_LIVE_LIST, i, line.c_str());
                rows.push_back(row);
                // The second pass overwrites column 1, so the final check of "разговор" shows that
                // the later pass's calls were applied last.
                m_window.SetCell(IDC_LIVE_LIST, row, 1, Cp(pass ? "разговор" : "вызов").c_str());
                m_window.SetCell(IDC_LIVE_LIST, row, 2, Cp("вх.").c_str());
                m_window.SetCell(IDC_LIVE_LIST, row, 3, std::to_string(1000 + i).c_str());
                m_window.SetCell(IDC_LIVE_LIST, row, 4, std::to_string(2000 + i).c_str());
            }
            m_window.SetText(IDC_STATUS, std::to_string(pass).c_str());
        }
        return rows;
    });
    // Only the worker runs while this thread blocks, so reaching ready proves that no call waited
    // for the UI thread.
    ASSERT_EQ(refresh.wait_for(10s), std::future_status::ready);
    const std::vector<int> rows = refresh.get();
    for (int i = 0; i < 1280; ++i) ASSERT_EQ(rows[static_cast<size_t>(i)], i);
    // All 2 × 1280 row refreshes and both status texts share a single posted wakeup.
    EXPECT_EQ(m_window.WakeupsPosted() - wakeupsBefore, 1);
    EXPECT_EQ(m_window.GetRowCount(IDC_LIVE_LIST), 1280) << "known before the UI thread has run";

    CListModel* model = m_window.ListModel(IDC_LIVE_LIST);
    EXPECT_EQ(model->rowCount(), 0) << "nothing carried out yet";
    // QTRY_COMPARE processes events, which carries out the queued calls.
    QTRY_COMPARE(model->rowCount(), 1280);
    // What a view of the list shows.
    const auto shown = [model](int row, int col) { return model->data(model->index(row, col)).toString(); };
    // Row 241 gives 241/64 = 3, 241/32 % 2 = 7 % 2 = 1 and 241 % 32 = 17.
    EXPECT_EQ(shown(241, 0), QStringLiteral("3-1-17"));
    EXPECT_EQ(shown(241, 1), QString::fromUtf8("разговор"));
    // Column 4 holds 2000 + i, and 2000 + 1279 = 3279.
    EXPECT_EQ(shown(1279, 4), QStringLiteral("3279"));
    EXPECT_EQ(qobject_cast<QLabel*>(m_window.Control(IDC_STATUS))->text(), QStringLiteral("1"));
}

TEST_F(WindowThreadTest, AValueCallSeesEveryCallQueuedBeforeIt) {
    auto worker = std::async(std::launch::async, [this] {
        std::string seen;
        char text[64];
        for (int i = 0; i < 50; ++i) {
            m_window.SetText(IDC_STATUS, std::to_string(i).c_str());
            m_window.InsertRow(IDC_LIVE_LIST, 0, std::to_string(i).c_str());
            // GetText is a value call: it returns only after the SetText and InsertRow just queued
            // have run, so it reads i.
            m_window.GetText(IDC_STATUS, text, 63);
            seen += text;
            m_window.GetCellText(IDC_LIVE_LIST, 0, 0, text, 63);
            seen += text;
            seen += ",";
        }
        WinRect r = m_window.GetControlRect(IDC_STATUS);
        r.left += 7;
        m_window.SetControlRect(IDC_STATUS, r);
        // GetControlRect also waits for the queue, so it sees the move that SetControlRect queued.
        const bool moved = m_window.GetControlRect(IDC_STATUS).left == r.left;
        return seen + (moved ? "moved" : "");
    });
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += std::to_string(i) + std::to_string(i) + ",";
    // Each pass adds the status text and then row 0's new cell, so pass i adds "ii,".
    EXPECT_EQ(AwaitOnUi(worker), expected + "moved");
}

TEST_F(WindowThreadTest, AMessageBoxHoldsTheCallingThreadUntilAnswered) {
    QString title, text;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        // Clicking Yes closes the box and releases the worker blocked in ShowMessageBox.
        box->button(QMessageBox::Yes)->click();
    });
    auto answer = std::async(std::launch::async, [this] {
        return m_window.ShowMessageBox(Cp("Экспортировать ВСЕ отфильтрованные вызовы во внешние .wav файлы ?").c_str(),
                                       MsgBoxKind::YesNo);
    });
    EXPECT_EQ(AwaitOnUi(answer), MsgBoxAnswer::Yes);
    EXPECT_EQ(title, QStringLiteral("Orvex"));
    EXPECT_EQ(text, U("Экспортировать ВСЕ отфильтрованные вызовы во внешние .wav файлы ?"));

    // Markup-like texts stay plain.
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        box->accept();
    });
    // Called on the UI thread itself, so the box opens directly and its answer is returned.
    EXPECT_EQ(m_window.ShowMessageBox(Cp("флаг <Проигрывать запись с начала>.").c_str(), MsgBoxKind::Ok), MsgBoxAnswer::Ok);
}

TEST_F(WindowThreadTest, CallsMadeWhileAnotherThreadsMessageBoxIsOpenAreCarriedOutInOrder) {
    // The receive thread's box is open; another thread's calls, queued before
    // and during it, still reach the window, in their order.
    std::future<std::string> during;
    bool doneWhileOpen = false;
    WhenModal([&](QWidget* modal) {
        // Started while the box is open. Its GetText can only return if the window keeps carrying
        // out queued calls inside the box's own event loop.
        during = std::async(std::launch::async, [this] {
            m_window.SetText(IDC_STATUS, "b2");
            char text[8];
            m_window.GetText(IDC_STATUS, text, 7);
            return std::string(text);
        });
        auto* closer = new QTimer;
        auto opened = std::make_shared<QElapsedTimer>();
        opened->start();
        // Polls every 5 ms and closes the box as soon as the other thread's value call has
        // returned, or after 3 s so a stuck test still ends.
        QObject::connect(closer, &QTimer::timeout, [closer, modal, opened, &during, &doneWhileOpen] {
            doneWhileOpen = during.wait_for(0ms) == std::future_status::ready;
            if (!doneWhileOpen && opened->elapsed() < 3000) return;
            closer->deleteLater();
            qobject_cast<QMessageBox*>(modal)->accept();
        });
        closer->start(5);
    });
    // Queued while the UI thread does not run: a1, the box, b1.
    auto receive = std::async(std::launch::async, [this] {
        m_window.SetText(IDC_STATUS, "a1");
        return m_window.ShowMessageBox("box", MsgBoxKind::Ok);
    });
    while (m_window.WakeupsPosted() == 0) std::this_thread::sleep_for(1ms);
    // Waits until the first call has posted its wakeup, then gives the worker time to queue the
    // box, so "b1" is queued after both.
    std::this_thread::sleep_for(20ms);
    // A plain setter from a third thread returns at once even though nothing is being processed.
    std::async(std::launch::async, [this] { m_window.SetText(IDC_STATUS, "b1"); }).wait();

    EXPECT_EQ(AwaitOnUi(receive), MsgBoxAnswer::Ok);
    EXPECT_TRUE(doneWhileOpen) << "the other thread's value call waited for the box to close";
    EXPECT_EQ(during.get(), "b2");
    // Carries out whatever is still queued, so the label shows the last text set, "b2", after "a1"
    // and "b1".
    m_window.Drain();
    EXPECT_EQ(qobject_cast<QLabel*>(m_window.Control(IDC_STATUS))->text(), QStringLiteral("b2"));
}

TEST_F(WindowThreadTest, SaveDialogTakesTheFilterExtensionNameAndOverwriteChoice) {
    ScopedWorkDir dir;
    for (bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        QStringList filters;
        QString suffix, name;
        bool dontConfirm = !confirm;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            filters = dialog->nameFilters();
            suffix = dialog->defaultSuffix();
            // DontConfirmOverwrite is expected to mirror the spec's confirmOverwrite, checked for
            // both values.
            dontConfirm = dialog->testOption(QFileDialog::DontConfirmOverwrite);
            // The name field of Qt's own dialog.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            name = edit->text();
            // The typed name has no extension; the dialog's default suffix adds ".wav".
            edit->setText(dir.Path() + U("/запись"));
            static_cast<QDialog*>(dialog)->accept();  // QDialog's accept is public
        });
        auto chosen = std::async(std::launch::async, [&] {
            SaveDialogSpec spec;
            const std::string filter = Cp("Файлы с записями (*.wav)|*.wav||");
            spec.filter = filter.c_str();
            spec.defaultExt = "wav";
            spec.initialName = "record";
            spec.confirmOverwrite = confirm;
            char path[512];
            // The result is written into path as bytes, and a cancelled dialog returns false.
            return m_window.SaveFileDialog(spec, path, 511) ? std::string(path) : std::string("(cancelled)");
        });
        // The path comes back as the file system spells it.
        EXPECT_EQ(AwaitOnUi(chosen), (dir.Path() + U("/запись.wav")).toStdString());
        EXPECT_EQ(filters, QStringList{U("Файлы с записями (*.wav)")});
        EXPECT_EQ(suffix, QStringLiteral("wav"));
        EXPECT_EQ(name, QStringLiteral("record"));
        EXPECT_EQ(dontConfirm, !confirm);
    }
}

TEST(WindowShutdown, WakesAWaitingCallerWithTheDefaultAndDropsLaterCalls) {
    CQtWindow window;
    std::atomic<bool> asked{false};
    auto worker = std::async(std::launch::async, [&] {
        asked = true;
        // This call blocks because this thread never processes events, so only Shutdown can answer
        // it.
        const MsgBoxAnswer answer = window.ShowMessageBox("?", MsgBoxKind::YesNo);
        char text[8] = "x";
        const int n = window.GetText(IDC_STATUS, text, 7);
        const int row = window.InsertRow(IDC_LIVE_LIST, 0, "late");
        window.SetText(IDC_STATUS, "late");
        // After shutdown the YesNo box answers No, and GetText writes an empty string and returns
        // 0. InsertRow returns -1, and SetText is dropped without blocking.
        return answer == MsgBoxAnswer::No && n == 0 && text[0] == 0 && row == -1;
    });
    while (!asked) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // the worker is now waiting for the UI thread
    window.Shutdown();                  // without ever running the box
    ASSERT_EQ(worker.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(worker.get());
    // Shutdown also releases the form, so Form() returns null.
    EXPECT_EQ(window.Form(), nullptr);
}

}  // namespace
