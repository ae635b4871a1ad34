// Helpers shared by the window tests.
#pragma once

#include <QApplication>
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/qt/QtWindow.h"

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A fresh work directory for the settings file and the temporary recordings.
class ScopedWorkDir {
public:
    ScopedWorkDir() {
        qputenv("ORVEX_DIR", m_dir.path().toLocal8Bit());
        ResetWorkDir();
    }
    ~ScopedWorkDir() {
        qunsetenv("ORVEX_DIR");
        ResetWorkDir();
    }
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Runs `act` on the first modal window that opens within the timeout (the
// UI thread must be processing events meanwhile). The wait is long because a
// loaded machine can take seconds to build a dialog; giving up early would
// leave the dialog open for good.
inline void WhenModal(std::function<void(QWidget*)> act, int timeoutMs = 60000) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, started, act = std::move(act), timeoutMs] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (started->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Picks, in the next context menu that pops up, the action whose text starts
// with `choice` (with the keyboard, as a user would), after handing the
// menu's texts to `seen`; an empty choice closes the menu with Esc. The
// chosen command runs once the event loop turns after the menu has closed.
inline void ChooseInNextMenu(const QString& choice, QStringList* seen = nullptr, int timeoutMs = 5000) {
    auto* timer = new QTimer;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer, &QTimer::timeout, [timer, started, choice, seen, timeoutMs] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (started->elapsed() > timeoutMs) {
                timer->stop();
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (seen) *seen << a->text();
            if (!chosen && !choice.isEmpty() && a->text().startsWith(choice)) chosen = a;
        }
        if (chosen) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    timer->start(10);
}

// Records every notice of the window, with the list selection seen at the time.
class CRecordingEvents final : public IWindowEvents {
public:
    explicit CRecordingEvents(IWindow& window) : m_window(window) {}

    void OnButtonClicked(int id) override { Log("click " + std::to_string(id)); }
    void OnListDblClk(int listId) override { Log("dblclk " + Sel(listId)); }
    void OnListRClick(int listId) override { Log("rclick " + Sel(listId)); }
    void OnListKeyDown(int listId, int key) override { Log("key " + std::to_string(listId) + " " + std::to_string(key)); }
    void OnHistorySaveAs() override { Log("saveas " + Sel(1000)); }
    void OnAddressChanged() override { Log("address"); }
    void OnAudioSettingChanged() override { Log("audio"); }
    void OnTimer(int timerId) override { Log("timer " + std::to_string(timerId)); }
    void OnSize(int sizeType, int width, int height) override {
        Log("size " + std::to_string(sizeType) + " " + std::to_string(width) + "x" + std::to_string(height));
    }
    void OnOK() override { Log("ok"); }
    void OnCancel() override { Log("cancel"); }
    void OnClose() override {
        Log("close");
        if (endOnClose) m_window.EndDialog(2);
    }

    bool endOnClose = false;
    std::vector<std::string> log;

private:
    std::string Sel(int listId) { return std::to_string(listId) + " row " + std::to_string(m_window.GetSelectedRow(listId)); }
    void Log(std::string entry) { log.push_back(std::move(entry)); }
    IWindow& m_window;
};
