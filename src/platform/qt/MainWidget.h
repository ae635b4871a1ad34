// The window's top-level widget: turns Qt's window events (close box, keys,
// size, the mouse and keys on the two lists) into the window's notices.
#pragma once

#include <QWidget>

#include <vector>

class CQtWindow;
class QTreeView;

class CMainWidget final : public QWidget {
public:
    explicit CMainWidget(CQtWindow& owner);

    // Reports the list's function keys, double-clicks and right-clicks.
    void WatchList(int id, QTreeView* view);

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
    };

    bool ListKey(const List& list, QEvent* event);
    bool ListMouse(const List& list, QEvent* event);

    CQtWindow& m_owner;
    std::vector<List> m_lists;
};
