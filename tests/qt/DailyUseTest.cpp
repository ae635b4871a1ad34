// The window in a working day's use: the live list through its rebuilds, the
// lists' menus and keys, tooltips, the login button, and what the window
// remembers between runs. Everything is driven and read through the widgets.
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QToolTip>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RealWindowFixture.h"
#include "audio/Recording.h"
#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/qt/ListModel.h"
#include "platform/qt/MainWidget.h"
#include "platform/qt/WindowState.h"
#include "protocol/Messages.h"
#include "transport/LoopbackServer.h"

extern bool g_qtTranslationsLoaded;

namespace {

void Put32(std::vector<uint8_t>& m, uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& m, const char* text, size_t width) {
    const size_t at = m.size();
    m.resize(at + width, 0);
    std::strncpy(reinterpret_cast<char*>(m.data() + at), text, width - 1);
}

// MSG_RULES granting everything, or refusing the login.
void Rules(bool granted) {
    std::vector<uint8_t> m;
    Put32(m, MSG_RULES);
    if (granted) {
        m.push_back(1);
        m.resize(m.size() + 3, 0);
        Put32(m, 3);
        PutText(m, "*", 32);
        PutText(m, "*", 32);
    }
    LoadRules(m.data(), static_cast<int>(m.size()));
}

struct Line {
    int group, subgroup, channel, active;
    const char* caller;
};

// MSG_LINES as the receive thread gets it: every entry an incoming call to 100.
void Lines(std::initializer_list<Line> lines) {
    std::vector<uint8_t> m;
    Put32(m, MSG_LINES);
    Put32(m, static_cast<uint32_t>(lines.size()));
    for (const Line& l : lines) {
        for (int v : {l.group, l.subgroup, l.channel, l.active, 0, 1}) Put32(m, static_cast<uint32_t>(v));
        PutText(m, "100", 32);
        PutText(m, l.caller, 32);
    }
    StoreLineEntries(m.data(), static_cast<int>(m.size()));
}

// The same, from another thread, as the recorder's messages arrive.
void LinesFromReceiveThread(std::initializer_list<Line> lines) {
    std::thread t([&] { Lines(lines); });
    t.join();
}

void History(int calls) {
    for (int i = 0; i < calls; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "2024-03-15 10:%02d:00;RX;8495000%04d;1%02d;30;5;16;%d;480000", i, i, i,
                      1000 + i);
        std::vector<uint8_t> m;
        Put32(m, MSG_HISTORY_LINE);
        Put32(m, 1);
        m.insert(m.end(), line, line + std::strlen(line) + 1);
        StoreHistoryLine(m.data(), static_cast<int>(m.size()));
    }
    BuildHistoryList();
}

class DailyUseTest : public RealWindowTest {
protected:
    void SetUp() override {
        RealWindowTest::SetUp();
        g_bNewCallSound = true;
        Rules(true);
        m_window->Drain();
    }
    void TearDown() override {
        g_nListenPos = -1;
        g_nPrevShownCount = 0;
        Lines({{0, 0, 3, 0, ""}, {0, 1, 5, 0, ""}, {1, 0, 2, 0, ""}, {2, 0, 0, 0, ""}, {3, 1, 17, 0, ""}});
        ResetRules();
        g_nCallCount = 0;
        RealWindowTest::TearDown();
    }

    QTreeView* View(int id) const { return C<QTreeView>(id); }
    QAbstractItemModel* Model(int id) const { return View(id)->model(); }
    QString Cell(int id, int row, int col) const { return Model(id)->index(row, col).data().toString(); }
    int RowOf(int id, const char* firstCell) const {
        for (int r = 0; r < Model(id)->rowCount(); ++r) {
            if (Cell(id, r, 0) == QLatin1String(firstCell)) return r;
        }
        return -1;
    }
    QString SelectedLine(int id) const {
        const QModelIndexList rows = View(id)->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : rows.first().data().toString();
    }
    QPoint RowPoint(int id, int row) const { return View(id)->visualRect(Model(id)->index(row, 1)).center(); }
    void Click(int id, int row) { QTest::mouseClick(View(id)->viewport(), Qt::LeftButton, {}, RowPoint(id, row)); }
    bool Bold(int id, int row) const { return Model(id)->index(row, 0).data(Qt::FontRole).value<QFont>().bold(); }
    QStringList Menu(int id, int row, const QString& choice) {
        QStringList seen;
        ChooseInNextMenu(choice, &seen);
        QTest::mouseClick(View(id)->viewport(), Qt::RightButton, {}, RowPoint(id, row));
        QApplication::processEvents();  // the chosen command runs after the menu has closed
        return seen;
    }
};

// The live list is rebuilt on every change; the row of the line the user
// picked stays picked, a double-click goes to the line pressed on, and the
// line being heard is marked.
TEST_F(DailyUseTest, LiveSelectionFollowsItsLineThroughRebuildsAndTheHeardLineIsMarked) {
    const int live = IDC_LIVE_LIST;
    LinesFromReceiveThread({{0, 0, 3, 1, "201"}, {1, 0, 2, 1, "202"}, {3, 1, 17, 1, "203"}});
    m_window->Drain();
    Click(live, RowOf(live, "1-0-2"));
    ASSERT_EQ(SelectedLine(live), QStringLiteral("1-0-2"));

    // A new call comes in above it: the line moves down a row and stays selected.
    LinesFromReceiveThread({{0, 1, 5, 1, "204"}});
    m_window->Drain();
    ASSERT_EQ(RowOf(live, "1-0-2"), 2);
    EXPECT_EQ(SelectedLine(live), QStringLiteral("1-0-2"));

    // So "select, then press the listen button" works on a busy switch.
    QTest::mouseClick(C<QPushButton>(IDC_LISTEN), Qt::LeftButton);
    EXPECT_EQ(g_nListenPos.load(), 66);
    EXPECT_EQ(C<QPushButton>(IDC_LISTEN)->text(), U("Отключить прослушивание"));
    for (int r = 0; r < Model(live)->rowCount(); ++r) {
        SCOPED_TRACE(r);
        const bool heard = Cell(live, r, 0) == QLatin1String("1-0-2");
        EXPECT_EQ(Bold(live, r), heard);
        EXPECT_EQ(Model(live)->index(r, 0).data(Qt::DecorationRole).isValid(), heard);
    }
    LinesFromReceiveThread({{0, 0, 3, 0, ""}});  // a call above it ends: the mark moves with the line
    m_window->Drain();
    EXPECT_TRUE(Bold(live, RowOf(live, "1-0-2")));
    EXPECT_EQ(SelectedLine(live), QStringLiteral("1-0-2"));

    // The heard line ends: listening stops, nothing is marked or selected.
    LinesFromReceiveThread({{1, 0, 2, 0, ""}});
    m_window->Drain();
    EXPECT_EQ(g_nListenPos.load(), -1);
    EXPECT_EQ(SelectedLine(live), QString());
    for (int r = 0; r < Model(live)->rowCount(); ++r) EXPECT_FALSE(Bold(live, r)) << r;

    // A rebuild between the press and the double-click: the line pressed on is taken.
    const int row = RowOf(live, "3-1-17");
    const QPoint at = RowPoint(live, row);
    QTest::mousePress(View(live)->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(View(live)->viewport(), Qt::LeftButton, {}, at);
    LinesFromReceiveThread({{2, 0, 0, 1, "205"}});  // moves 3-1-17 one row down
    m_window->Drain();
    ASSERT_EQ(Cell(live, row, 0), QStringLiteral("2-0-0"));
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, View(live)->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(View(live)->viewport(), &dbl);
    EXPECT_EQ(g_nListenPos.load(), 3 * 64 + 32 + 17);
}

// Disconnected or not logged in, the list keeps its rows but greys them.
TEST_F(DailyUseTest, LiveListGreyedWhileNobodyIsLoggedIn) {
    const int live = IDC_LIVE_LIST;
    Lines({{0, 0, 3, 1, "201"}, {1, 0, 2, 1, "202"}});
    m_window->Drain();
    auto grey = [&](int row) { return Model(live)->index(row, 3).data(Qt::ForegroundRole).isValid(); };
    EXPECT_FALSE(grey(0));

    const int rows = Model(live)->rowCount();
    ResetRules();  // what a disconnect or a refused login leaves
    Win().SetText(IDC_STATUS, "");
    m_window->Drain();
    ASSERT_EQ(Model(live)->rowCount(), rows);
    EXPECT_TRUE(grey(0));
    EXPECT_TRUE(grey(1));
    EXPECT_EQ(Model(live)->index(0, 3).data(Qt::ForegroundRole).value<QColor>(),
              QApplication::palette().color(QPalette::Disabled, QPalette::Text));

    Rules(true);
    m_window->Drain();
    EXPECT_FALSE(grey(0));
}

TEST_F(DailyUseTest, LiveMenuNamesItsCommandsWithTheirKeysAndRunsThem) {
    const int live = IDC_LIVE_LIST;
    Lines({{0, 0, 3, 1, "201"}, {1, 0, 2, 1, "202"}});
    m_window->Drain();
    QGuiApplication::clipboard()->clear();

    const QStringList texts = Menu(live, 1, U("Копировать номер"));
    EXPECT_EQ(texts, (QStringList{U("Прослушать\tДвойной щелчок, Enter"), U("Копировать номер\tF5, F6"),
                                  U("Звук нового вызова\tF2")}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("202"));

    Menu(live, 0, U("Звук нового вызова"));
    EXPECT_FALSE(g_bNewCallSound.load());
    Menu(live, 0, U("Звук нового вызова"));
    EXPECT_TRUE(g_bNewCallSound.load());

    Menu(live, 1, U("Прослушать"));
    EXPECT_EQ(g_nListenPos.load(), 66);

    // The sound's check mark shows its state.
    CMainWidget* form = static_cast<CMainWidget*>(Form());
    for (bool on : {true, false}) {
        g_bNewCallSound = on;
        std::unique_ptr<QMenu> menu(form->ListMenu(live));
        EXPECT_EQ(menu->actions().last()->isChecked(), on);
    }
}

TEST_F(DailyUseTest, HistoryMenuPlaysFromTheStartSavesAndCopies) {
    const int history = IDC_HISTORY_LIST;
    History(3);
    ASSERT_EQ(Model(history)->rowCount(), 3);
    auto* fromStart = C<QCheckBox>(IDC_PLAY_FROM_START);
    fromStart->setChecked(false);

    const QStringList texts = Menu(history, 1, U("Копировать номер"));
    EXPECT_EQ(texts, (QStringList{U("Прослушать\tДвойной щелчок, Enter"), U("Прослушать с начала"),
                                  U("Сохранить как\u2026\tПовторный двойной щелчок"), U("Копировать номер\tF7, F8")}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Cell(history, 1, 3));

    // "Save as" asks for the recording to be offered for saving, the first time already.
    Menu(history, 2, U("Сохранить как"));
    EXPECT_TRUE(g_bSaveInstead.load());
    EXPECT_TRUE(m_window->Control(IDC_PROGRESS)->isVisibleTo(Form()));
    m_dlg->HideProgress();

    // Playing from the start ticks the box the download reads, then plays.
    Menu(history, 0, U("Прослушать с начала"));
    EXPECT_TRUE(fromStart->isChecked());
    EXPECT_FALSE(g_bSaveInstead.load());
    m_dlg->HideProgress();
}

// Enter where a user expects it, and the login button only while connected.
TEST_F(DailyUseTest, EnterKeysAndTheLoginButtonFollowTheConnection) {
    LoopbackServer server;
    qputenv("ORVEX_PORT", QByteArray::number(server.Port()));
    auto* login = C<QPushButton>(IDC_LOGIN);
    EXPECT_FALSE(login->isEnabled());

    // Not connected: Enter in the password field sends nothing.
    auto* password = C<QLineEdit>(IDC_LOGIN_PASSWORD);
    password->setText(QStringLiteral("x"));
    QTest::keyClick(password, Qt::Key_Return);

    // The timer's next tick connects.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.Accept(10); }, 5000));
    EXPECT_EQ(server.Read(70).size(), 70u);  // the built-in login
    EXPECT_TRUE(QTest::qWaitFor([&] { return login->isEnabled(); }, 5000));
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(server.Read(70).size(), 70u) << "Enter in the password field logs in";

    server.Drop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !login->isEnabled(); }, 5000));

    // Enter in the filter fields applies the filter; on a history row it plays.
    EXPECT_TRUE(QTest::qWaitFor([] { return !HasRules(); }, 5000));  // the disconnect has been handled
    Rules(true);
    History(2);
    for (int id : {IDC_NUMBER_FILTER, IDC_TIME_FROM, IDC_TIME_TO}) {
        SCOPED_TRACE(id);
        C<QLineEdit>(IDC_NUMBER_FILTER)->setText(id == IDC_NUMBER_FILTER ? QStringLiteral("[84950000001]") : QString());
        QTest::keyClick(C<QLineEdit>(id), Qt::Key_Return);
        EXPECT_EQ(Model(IDC_HISTORY_LIST)->rowCount(), id == IDC_NUMBER_FILTER ? 1 : 2);
    }
    Click(IDC_HISTORY_LIST, 1);
    QTest::keyClick(View(IDC_HISTORY_LIST), Qt::Key_Return);
    EXPECT_TRUE(m_window->Control(IDC_PROGRESS)->isVisibleTo(Form())) << "the recording was asked for";
    m_dlg->HideProgress();
}

TEST_F(DailyUseTest, SymbolButtonsExplainThemselves) {
    for (int id : {IDC_FILTER_HELP, IDC_ORDER, IDC_EXPORT_WAV, IDC_EXPORT_CSV, IDC_ARROW_LABEL}) {
        SCOPED_TRACE(id);
        QWidget* w = m_window->Control(id);
        EXPECT_FALSE(w->toolTip().isEmpty());
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(w, &help);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == w->toolTip(); }, 2000));
        QToolTip::hideText();
    }
    EXPECT_EQ(C<QPushButton>(IDC_EXPORT_CSV)->toolTip(), U("Экспорт списка отфильтрованных вызовов в файл .csv"));
}

// The window's size and place and each Save dialog's folder outlive the run;
// the dialog is Qt's own, in Russian.
TEST(WindowMemory, SizePlaceAndDialogFoldersAreKeptBesideTheSettings) {
    ScopedWorkDir dir;
    ASSERT_TRUE(CreateWorkDir());
    const QString folder = dir.Path() + QStringLiteral("/exports");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QRect placed(40, 30, 1200, 800);

    auto dialogFolder = [](CQtWindow& window, const char* filter, const QString& choose) {
        QString opened;
        QStringList buttons;
        WhenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            opened = dialog->directory().absolutePath();
            for (auto* b : dialog->findChildren<QPushButton*>()) buttons << b->text();
            if (choose.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field, as a user would: selectFile() leaves
            // the field alone once it has the focus, and the dialog would
            // then stay open.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                ADD_FAILURE() << "no name field";
                dialog->reject();
                return;
            }
            name->setFocus();
            name->setText(choose);
            static_cast<QDialog*>(dialog)->accept();
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog did not take " << choose.toStdString();
                dialog->reject();
            }
        });
        SaveDialogSpec spec;
        spec.filter = filter;
        spec.defaultExt = "csv";
        char path[1024];
        window.SaveFileDialog(spec, path, 1023);
        return std::make_pair(opened, buttons);
    };

    {
        CQtWindow window;
        window.UseStateFile();
        window.ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.Form()));
        window.Form()->setGeometry(placed);
        QApplication::processEvents();
        const auto [opened, buttons] = dialogFolder(window, "List (*.csv)|*.csv||", folder + QStringLiteral("/a.csv"));
        EXPECT_EQ(opened, QDir::homePath()) << "not the working directory";
        if (g_qtTranslationsLoaded) {
            EXPECT_TRUE(buttons.contains(U("&Сохранить")) || buttons.contains(U("Сохранить"))) << buttons.join(',').toStdString();
            EXPECT_TRUE(buttons.contains(U("Отмена"))) << buttons.join(',').toStdString();
        }
        window.EndDialog(2);
        window.Drain();
        window.Shutdown();
    }
    // The settings file is left alone: the state has a file of its own.
    EXPECT_FALSE(QFile::exists(dir.Path() + QStringLiteral("/Orvex.cfg")));
    ASSERT_TRUE(QFile::exists(dir.Path() + QLatin1Char('/') + QLatin1String(CWindowState::kFileName)));

    CQtWindow window;
    window.UseStateFile();
    window.ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.Form()));
    EXPECT_EQ(window.Form()->geometry(), placed);
    EXPECT_EQ(dialogFolder(window, "List (*.csv)|*.csv||", QString()).first, folder);
    EXPECT_EQ(dialogFolder(window, "Other (*.wav)|*.wav||", QString()).first, QDir::homePath()) << "kept per dialog";
    window.Shutdown();
}

}  // namespace
