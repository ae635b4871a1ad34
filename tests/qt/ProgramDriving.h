// For the programs that drive the real window with nobody at it (the
// screenshots, the memory measurement): waiting while the window works, and
// answering its message boxes.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cstdio>

// Waits while processing events; false when cond is still false at the deadline.
template <class F>
bool WaitFor(F cond, int ms) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Answers every message box, and says on stdout what it showed.
inline void AnswerMessageBoxes(QObject* parent) {
    auto* timer = new QTimer(parent);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::printf("message box: %s\n", box->text().toUtf8().constData());
            box->accept();
        }
    });
    timer->start(50);
}
