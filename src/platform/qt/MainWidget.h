// The window's top-level widget: turns Qt's window events (close box, keys,
// size, the mouse and keys on the two lists) into the window's notices.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class CQtWindow;
class QMenu;
class QTreeView;

class CMainWidget final : public QWidget {
public:
    explicit CMainWidget(CQtWindow& owner);

    // Reports the list's function keys, Enter, double-clicks and the commands
    // of its context menu.
    void WatchList(int id, QTreeView* view);
    // Enter in the edit presses the button (when it can be pressed) instead
    // of being the window's OK command.
    void EnterPresses(QWidget* edit, int buttonId);

    // The context menu of a list (the caller owns it); its actions carry
    // out the list's commands when triggered.
    QMenu* ListMenu(int listId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct List {
        int id;
        QTreeView* view;
        std::string pressedKey;  // first cell of the row a left press landed on (Windows-1251)
    };
    struct EnterEdit {
        QWidget* edit;
        int buttonId;
    };

    bool ListKey(List& list, QEvent* event);
    bool ListMouse(List& list, QEvent* event);
    void OpenListMenu(const List& list, const QPoint& globalPos);

    CQtWindow& m_owner;
    std::vector<List> m_lists;
    std::vector<EnterEdit> m_enterEdits;
};
