#include "platform/qt/MainWidget.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeView>

#include "platform/qt/QtWindow.h"
#include "ui/MainDlg.h"

namespace {

int KeyCodeOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_F2: return kKeyF2;
    case Qt::Key_F5: return kKeyF5;
    case Qt::Key_F6: return kKeyF6;
    case Qt::Key_F7: return kKeyF7;
    case Qt::Key_F8: return kKeyF8;
    case Qt::Key_F9: return kKeyF9;
    default: return 0;
    }
}

void SelectRow(QTreeView* view, int row) {
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ClearSelection(QTreeView* view) {
    view->selectionModel()->clearSelection();
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

}  // namespace

CMainWidget::CMainWidget(CQtWindow& owner) : m_owner(owner) {}

void CMainWidget::WatchList(int id, QTreeView* view) {
    m_lists.push_back({id, view});
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

bool CMainWidget::eventFilter(QObject* watched, QEvent* event) {
    for (const auto& list : m_lists) {
        if (watched == list.view) return ListKey(list, event);
        if (watched == list.view->viewport()) return ListMouse(list, event);
    }
    return false;
}

void CMainWidget::closeEvent(QCloseEvent* event) {
    bool accept = true;
    m_owner.RouteClose(&accept);
    if (accept) {
        event->accept();
    } else {
        event->ignore();
    }
}

// Keys that no control took: Enter is the OK command, Esc the Cancel command.
void CMainWidget::keyPressEvent(QKeyEvent* event) {
    IWindowEvents* events = m_owner.Events();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (events) events->OnOK();
        event->accept();
        return;
    case Qt::Key_Escape:
        if (events) events->OnCancel();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CMainWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isMinimized()) return;
    if (IWindowEvents* events = m_owner.Events()) {
        events->OnSize(isMaximized() ? kSizeMaximized : kSizeRestored, width(), height());
    }
}

void CMainWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    IWindowEvents* events = m_owner.Events();
    if (!events) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (isMinimized()) {
        events->OnSize(kSizeMinimized, 0, 0);
    } else if (change->oldState() & Qt::WindowMinimized) {
        events->OnSize(isMaximized() ? kSizeMaximized : kSizeRestored, width(), height());
    }
}

bool CMainWidget::ListKey(const List& list, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const int key = KeyCodeOf(static_cast<QKeyEvent*>(event)->key());
    if (key == 0) return false;
    if (IWindowEvents* events = m_owner.Events()) events->OnListKeyDown(list.id, key);
    return true;
}

// A press on empty space clears the selection and a right press selects the
// row under the cursor, as report lists do; then the notices follow.
bool CMainWidget::ListMouse(const List& list, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex index = list.view->indexAt(mouse->position().toPoint());
    IWindowEvents* events = m_owner.Events();
    switch (type) {
    case QEvent::MouseButtonPress:
        if (!index.isValid()) {
            ClearSelection(list.view);
            return mouse->button() == Qt::RightButton;
        }
        if (mouse->button() != Qt::RightButton) return false;
        SelectRow(list.view, index.row());
        list.view->setFocus(Qt::MouseFocusReason);
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::RightButton) return false;
        if (events) events->OnListRClick(list.id);
        return true;
    default:  // double-click
        if (mouse->button() != Qt::LeftButton) return false;
        if (index.isValid()) {
            SelectRow(list.view, index.row());
        } else {
            ClearSelection(list.view);
        }
        if (events) events->OnListDblClk(list.id);
        return true;
    }
}
