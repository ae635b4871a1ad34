// The real window driven by the window logic, as the program runs it.
#pragma once

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "QtFixtures.h"
#include "ui/DialogEvents.h"
#include "protocol/Recorder.h"
#include "ui/ClientLink.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"

class RealWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("ORVEX_PORT", "1");  // nothing listens there: connects fail at once
        g_bCloseRequested.store(false);
        m_window = std::make_unique<CQtWindow>();
        InstallWindow(m_window.get());
        // The window logic must outlive the client's receive thread.
        static std::vector<std::unique_ptr<CORVEXDlg>> kept;
        kept.push_back(std::make_unique<CORVEXDlg>());
        m_dlg = kept.back().get();
        m_events = std::make_unique<CDialogEvents>(*m_dlg);
        m_window->SetEvents(m_events.get());
        m_dlg->OnInitDialog();
        Form()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form()));
    }

    void TearDown() override {
        m_dlg->OnDestroy();
        m_window->SetEvents(nullptr);
        InstallWindow(nullptr);
        m_window->Shutdown();
        m_window.reset();
        // The stopped client ends on its own thread; the next test makes a new one.
        for (int i = 0; i < 200 && ProtocolClientExists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qunsetenv("ORVEX_PORT");
    }

    QWidget* Form() const { return m_window->Form(); }
    template <class T>
    T* C(int id) const { return qobject_cast<T*>(m_window->Control(id)); }
    QString SettingsPath() const { return m_dir.Path() + QStringLiteral("/Orvex.cfg"); }

    void FillHistoryRows(int n) {
        for (int i = 0; i < n; ++i) {
            const int row = Win().InsertRow(IDC_HISTORY_LIST, i, "2024-01-01");
            Win().SetCell(IDC_HISTORY_LIST, row, 3, "101");
        }
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<CQtWindow> m_window;
    CORVEXDlg* m_dlg = nullptr;
    std::unique_ptr<CDialogEvents> m_events;
};

