/*
 * Forwards the top-level window's Qt events to the owner's IWindowEvents, whose pointer may be
 * null at any moment, so every forward checks it first. Event filters on each watched list view
 * handle keys and the context menu, and filters on the view's viewport handle mouse input and
 * resizing; filters on chosen edits turn Enter into a button press. Each watched list keeps the
 * first-cell key of the row its last left press landed on, so a later double-click can find that
 * line again after a rebuild. Context menus are built fresh on each opening, and their actions run
 * queued.
 */
#include "platform/qt/MainWidget.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTreeView>

#include <memory>

#include "calldata/LineTable.h"
#include "platform/qt/ListModel.h"
#include "platform/qt/QtWindow.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"

namespace {

// Only these function keys are reported to the list; 0 tells ListKey to let Qt handle the key.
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

// Makes the row current and selects the whole row, replacing any earlier selection.
void SelectRow(QTreeView* view, int row) {
    view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ClearSelection(QTreeView* view) {
    view->selectionModel()->clearSelection();
    // Also clears the current index, so no row stays current after the selection goes.
    view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

}  // namespace

CMainWidget::CMainWidget(CQtWindow& owner) : m_owner(owner) {}

void CMainWidget::WatchList(int id, QTreeView* view) {
    // Mouse and resize events reach the viewport rather than the view, so both need the filter.
    m_lists.push_back({id, view, {}});
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

void CMainWidget::EnterPresses(QWidget* edit, int buttonId) {
    m_enterEdits.push_back({edit, buttonId});
    edit->installEventFilter(this);
}

bool CMainWidget::eventFilter(QObject* watched, QEvent* event) {
    for (auto& list : m_lists) {
        // Every event on a view goes to ListKey, whose result decides whether Qt still sees it.
        if (watched == list.view) return ListKey(list, event);
        if (watched == list.view->viewport()) {
            // After the last column is fitted, ListMouse returns false for a resize, so the
            // viewport still handles it.
            if (event->type() == QEvent::Resize) m_owner.FitLastColumn(list.id);
            return ListMouse(list, event);
        }
    }
    for (const auto& e : m_enterEdits) {
        if (watched != e.edit || event->type() != QEvent::KeyPress) continue;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Keys other than Enter go on to the edit.
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        QWidget* button = m_owner.W(e.buttonId);
        IWindowEvents* events = m_owner.Events();
        // Enter is consumed even when the button is missing or disabled, so it never falls through
        // to become the window's OK command.
        if (events && button && button->isEnabled()) events->OnButtonClicked(e.buttonId);
        return true;
    }
    return false;
}

void CMainWidget::closeEvent(QCloseEvent* event) {
    bool accept = true;
    // RouteClose can clear accept to keep the window open.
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
    // A minimized window reports through changeEvent instead.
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

bool CMainWidget::ListKey(List& list, QEvent* event) {
    if (event->type() == QEvent::ContextMenu) {
        // The menu key or Shift+F10: the menu opens at the selected row.
        const QModelIndexList rows = list.view->selectionModel()->selectedRows();
        // With no selection the rect is invalid, and the menu opens at (8, 8) in viewport
        // coordinates.
        const QRect r = rows.isEmpty() ? QRect() : list.view->visualRect(rows.first());
        OpenListMenu(list, list.view->viewport()->mapToGlobal(r.isValid() ? r.center() : QPoint(8, 8)));
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const int qtKey = static_cast<QKeyEvent*>(event)->key();
    IWindowEvents* events = m_owner.Events();
    // Enter on a row is its double-click.
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) {
        if (events) events->OnListDblClk(list.id);
        return true;
    }
    const int key = KeyCodeOf(qtKey);
    if (key == 0) return false;
    if (events) events->OnListKeyDown(list.id, key);
    return true;
}

QMenu* CMainWidget::ListMenu(int listId) {
    // Parented to this widget, but OpenListMenu deletes it through its unique_ptr.
    auto* menu = new QMenu(this);
    auto add = [&](const char* text, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        // Queued: the command runs after the menu has closed, as a click would.
        QObject::connect(action, &QAction::triggered, this, handler, Qt::QueuedConnection);
        return action;
    };
    // Events() is read when a command runs, not when the menu is built.
    auto events = [this] { return m_owner.Events(); };
    if (listId == IDC_HISTORY_LIST) {
        add("Прослушать\tДвойной щелчок, Enter", [events] {
            if (events()) events()->OnListDblClk(IDC_HISTORY_LIST);
        });
        add("Прослушать с начала", [this, events] {
            // The check box the download reads, ticked where the user sees it.
            if (auto* box = qobject_cast<QCheckBox*>(m_owner.W(IDC_PLAY_FROM_START))) box->setChecked(true);
            if (events()) events()->OnListDblClk(IDC_HISTORY_LIST);
        });
        add("Сохранить как\u2026\tПовторный двойной щелчок", [events] {
            if (events()) events()->OnHistorySaveAs();
        });
        menu->addSeparator();
        // The tab-separated text is only the shortcut hint shown in the menu; the command goes
        // through OnListRClick.
        add("Копировать номер\tF7, F8", [events] {
            if (events()) events()->OnListRClick(IDC_HISTORY_LIST);
        });
    } else {
        add("Прослушать\tДвойной щелчок, Enter", [events] {
            if (events()) events()->OnListDblClk(IDC_LIVE_LIST);
        });
        add("Копировать номер\tF5, F6", [events] {
            if (events()) events()->OnListRClick(IDC_LIVE_LIST);
        });
        menu->addSeparator();
        QAction* sound = add("Звук нового вызова\tF2", [events] {
            if (events()) events()->OnListKeyDown(IDC_LIVE_LIST, kKeyF2);
        });
        sound->setCheckable(true);
        // The tick shows the sound setting as it was when this menu was built.
        sound->setChecked(g_bNewCallSound.load());
    }
    return menu;
}

void CMainWidget::OpenListMenu(const List& list, const QPoint& globalPos) {
    std::unique_ptr<QMenu> menu(ListMenu(list.id));
    // exec blocks until the menu closes, and the menu is deleted on return.
    menu->exec(globalPos);
}

// A press on empty space clears the selection and a right press selects the
// row under the cursor, as report lists do; a right click then opens the
// list's menu. A double-click goes to the line the first press landed on,
// even when a rebuild of the list has moved that line to another row since.
bool CMainWidget::ListMouse(List& list, QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Viewport coordinates, because this filter runs on the viewport.
    const QModelIndex index = list.view->indexAt(mouse->position().toPoint());
    const CListModel* model = m_owner.ListModel(list.id);
    IWindowEvents* events = m_owner.Events();
    switch (type) {
    case QEvent::MouseButtonPress:
        // Only the live list's first cell names its row (the line).
        if (mouse->button() == Qt::LeftButton && list.id == IDC_LIVE_LIST) {
            // A left press on empty space, or with no model, stores an empty key, which turns off
            // the lookup on double-click.
            list.pressedKey = (index.isValid() && model) ? model->Cell(index.row(), 0) : std::string();
        }
        if (!index.isValid()) {
            ClearSelection(list.view);
            // A right press on empty space is consumed; a left press goes on to the view.
            return mouse->button() == Qt::RightButton;
        }
        // Left presses on rows are left to the view's own selection handling.
        if (mouse->button() != Qt::RightButton) return false;
        SelectRow(list.view, index.row());
        // Gives the list focus, so keys that follow go to it.
        list.view->setFocus(Qt::MouseFocusReason);
        return true;
    case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::RightButton) return false;
        OpenListMenu(list, mouse->globalPosition().toPoint());
        return true;
    default: {  // double-click
        if (mouse->button() != Qt::LeftButton) return false;
        int row = index.isValid() ? index.row() : -1;
        // For example, a press on row 2 whose key is "X", then a rebuild that moves "X" to row 5,
        // then a double-click on row 2 selects row 5. If "X" is gone, -1 clears the selection.
        // Only the live list stores a key, so other lists always use the row under the cursor.
        if (row >= 0 && model && !list.pressedKey.empty() && model->Cell(row, 0) != list.pressedKey) {
            row = model->FindRow(0, list.pressedKey);
        }
        if (row >= 0) {
            SelectRow(list.view, row);
        } else {
            ClearSelection(list.view);
        }
        // Reported even when no row ends up selected.
        if (events) events->OnListDblClk(list.id);
        return true;
    }
    }
}
