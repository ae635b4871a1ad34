// The window's own behaviour behind the seam: how Qt's events become the
// window's notices, the list model, the texts and the dialogs.
#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

#include "QtFixtures.h"
#include "platform/Cp1251.h"
#include "platform/qt/ListModel.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Widgets.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

// Drives a shown window through Qt input and through its own setters, then checks which notices
// the recording events object logs and what the Qt widgets then hold. Each fixture test builds a
// fresh window and wires the recorder with SetEvents. It gives both lists five columns and four
// rows, shows the form and waits until it is exposed, then clears the log so only the test's own
// actions count. TearDown ends the run with Shutdown. Texts enter and leave the window as
// Windows-1251 bytes, which Cp builds from UTF-8 literals, and the widgets are compared as
// QStrings.
std::string Cp(const char* utf8) { return Utf8ToCp1251(std::string_view(utf8)); }

// The recorder is given the window and set as its events sink, so every notice becomes one log
// line.
class WindowSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<CQtWindow>();
        m_events = std::make_unique<CRecordingEvents>(*m_window);
        m_window->SetEvents(m_events.get());
        // Both lists get the same shape, so the mouse and key tests can run one loop over both
        // ids.
        for (int list : {IDC_HISTORY_LIST, IDC_LIVE_LIST}) {
            for (int col = 0; col < 5; ++col) m_window->InsertColumn(list, col, "c", 60);
            for (int row = 0; row < 4; ++row) m_window->InsertRow(list, row, std::to_string(row).c_str());
        }
        m_window->Form()->show();
        // Clicks and key presses reach a view only once the form is really on screen; a failed
        // wait stops the test here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window->Form()));
        // Drops the size notices raised while building and showing the form.
        Log().clear();
    }
    // Ends the run before the unique_ptrs free the window and the recorder.
    void TearDown() override { m_window->Shutdown(); }

    std::vector<std::string>& Log() { return m_events->log; }
    QTreeView* List(int id) const { return qobject_cast<QTreeView*>(m_window->Control(id)); }
    // Centre of the row's cell in column 1, used as the click point for that row.
    QPoint RowPoint(int id, int row) const {
        QTreeView* view = List(id);
        return view->visualRect(view->model()->index(row, 1)).center();
    }

    std::unique_ptr<CQtWindow> m_window;
    std::unique_ptr<CRecordingEvents> m_events;
};

TEST(WindowStart, FirstSizeNoticeCarriesTheStartSize) {
    CQtWindow window;
    CRecordingEvents events(window);
    window.SetEvents(&events);
    const QSize size = window.Form()->size();
    // The listen button never shows its template's placeholder caption.
    EXPECT_EQ(qobject_cast<QPushButton*>(window.Control(IDC_LISTEN))->text(), U("Прослушать в реальном времени"));
    // The size notice comes as soon as the events are set, before the form is ever shown.
    ASSERT_EQ(events.log.size(), 1u);
    EXPECT_EQ(events.log[0], "size 0 " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
}

TEST_F(WindowSeamTest, ListMouseSelectsTheRowUnderTheCursorBeforeTheNotice) {
    for (int id : {IDC_HISTORY_LIST, IDC_LIVE_LIST}) {
        SCOPED_TRACE(id);
        QWidget* viewport = List(id)->viewport();
        Log().clear();
        // Each list's loop clears the log first, so the expected lines at the end cover only that
        // list.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, RowPoint(id, 2));
        // A right click opens the list's menu; its copy command is the old right-click.
        ChooseInNextMenu(U("Копировать номер"));
        // The right click opens the menu, and the copy command queued just above is chosen in it.
        // That command, not the click itself, raises the "rclick" notice.
        QTest::mouseClick(viewport, Qt::RightButton, {}, RowPoint(id, 1));
        QApplication::processEvents();
        // Empty space below the rows: no row is selected any more.
        const QPoint below(10, viewport->height() - 3);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
        ChooseInNextMenu(U("Копировать номер"));
        QTest::mouseClick(viewport, Qt::RightButton, {}, below);
        QApplication::processEvents();
        const std::string n = std::to_string(id);
        EXPECT_EQ(Log(), (std::vector<std::string>{"dblclk " + n + " row 2", "rclick " + n + " row 1",
                                                   "dblclk " + n + " row -1", "rclick " + n + " row -1"}));
    }
}

TEST_F(WindowSeamTest, KeysReachTheListsAndTheWindow) {
    QTreeView* live = List(IDC_LIVE_LIST);
    live->setFocus();
    // Nine keys go to the live list, but the expected log holds only eight lines from it: six key
    // notices, one double-click and one cancel. So one of these function keys raises nothing.
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9,
                        Qt::Key_Return, Qt::Key_Escape}) {
        QTest::keyClick(live, key);
    }
    auto* edit = qobject_cast<QLineEdit*>(m_window->Control(IDC_NUMBER_FILTER));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F9);  // not a list: nothing
    // Enter raises the click notice of the filter's apply button, not a key notice.
    QTest::keyClick(edit, Qt::Key_Enter);
    QTest::keyClick(edit, Qt::Key_Escape);
    auto* combo = qobject_cast<QComboBox*>(m_window->Control(IDC_NUMBER_COLUMN));
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Escape);
    // Enter on a list is its double-click, Enter in the number filter applies the filter.
    EXPECT_EQ(Log(), (std::vector<std::string>{"key 1019 113", "key 1019 116", "key 1019 117", "key 1019 118",
                                               "key 1019 119", "key 1019 120", "dblclk 1019 row -1", "cancel",
                                               "click 1014", "cancel", "cancel"}));
    // Escape only raises a cancel notice; it never closes the form.
    EXPECT_TRUE(m_window->Form()->isVisible());
}

TEST_F(WindowSeamTest, ButtonsAddressTimerAndCloseBox) {
    // Every push button that is not hidden is clicked in table order, so the expected log follows
    // kControlTable's order.
    for (const ControlSpec& s : kControlTable) {
        if (s.kind == ControlKind::PushButton && !(s.style & kStyleHidden)) {
            QTest::mouseClick(m_window->Control(s.id), Qt::LeftButton);
        }
    }
    // Only the user's typing is a field change.
    m_window->SetText(IDC_ADDRESS, "10.0.0.1");
    // Only this typed character raises the single "address" notice; the SetText above raised none.
    QTest::keyClicks(m_window->Control(IDC_ADDRESS), "2");
    EXPECT_EQ(Log(), (std::vector<std::string>{"click 1036", "click 1013", "click 1014", "click 1038", "click 1039",
                                               "click 1050", "click 1051", "address"}));
    char text[32];
    m_window->GetText(IDC_ADDRESS, text, 31);
    // The typed "2" is appended to the text set before it.
    EXPECT_STREQ(text, "10.0.0.12");

    // Typing an audio password or picking a device is told at once; setting them is not.
    Log().clear();
    m_window->SetText(IDC_AUDIO_PASSWORD, "12");
    m_window->AddComboItem(IDC_AUDIO_DEVICE, "Speakers");
    m_window->AddComboItem(IDC_AUDIO_DEVICE, "Headset");
    m_window->SetComboSel(IDC_AUDIO_DEVICE, 0);
    EXPECT_TRUE(Log().empty());
    QTest::keyClicks(m_window->Control(IDC_AUDIO_PASSWORD), "3");
    auto* devices = qobject_cast<QComboBox*>(m_window->Control(IDC_AUDIO_DEVICE));
    // Emitting activated stands in for the user picking an item; SetComboSel above raised nothing.
    emit devices->activated(1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"audio", "audio"}));

    Log().clear();
    // The timer's notices arrive only while the event loop runs, so QTRY_VERIFY keeps processing
    // events until the first one is logged.
    m_window->StartTimer(kMainTimerId, 20);
    QTRY_VERIFY(!Log().empty());
    EXPECT_EQ(Log().front(), "timer 777");

    Log().clear();
    // Each close attempt raises a "close" notice. The form stays open until the events object,
    // through endOnClose, ends the run.
    EXPECT_FALSE(m_window->Form()->close()) << "stays open until the logic ends the run";
    m_events->endOnClose = true;
    EXPECT_TRUE(m_window->Form()->close());
    EXPECT_EQ(Log(), (std::vector<std::string>{"close", "close"}));
    EXPECT_FALSE(m_window->Form()->isVisible());
    // After the run has ended, RunModal returns at once with this result.
    EXPECT_EQ(m_window->RunModal(), 2);
}

TEST_F(WindowSeamTest, MinimiseAndRestoreAreSizeNotices) {
    QWidget* form = m_window->Form();
    const std::string size = std::to_string(form->width()) + "x" + std::to_string(form->height());
    form->showMinimized();
    QTRY_VERIFY(form->isMinimized());
    form->showNormal();
    QTRY_VERIFY(!form->isMinimized());
    // Minimising is told with kind 1 and a zero size; restoring is told with kind 0 and the size
    // the form had before.
    EXPECT_EQ(Log(), (std::vector<std::string>{"size 1 0x0", "size 0 " + size}));
}

TEST_F(WindowSeamTest, AddressFieldShowsOnlyAddressesAndReadsBlankFieldsAsZero) {
    auto* edit = qobject_cast<QLineEdit*>(m_window->Control(IDC_ADDRESS));
    const struct {
        const char* set;
        const char* shown;
        const char* read;
    } cases[] = {
        {"192.168.0.10", "192.168.0.10", "192.168.0.10"},
        {"recorder.local", "", "0.0.0.0"},  // a host name is no address
        {"10.0.0.256", "", "0.0.0.0"},
        {"", "", "0.0.0.0"},
    };
    // Only a dotted quad with each field in 0..255 is shown. Anything else leaves the field empty,
    // and an empty field reads back as 0.0.0.0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        m_window->SetText(IDC_ADDRESS, c.set);
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown));
        char text[32];
        m_window->GetText(IDC_ADDRESS, text, 31);
        EXPECT_STREQ(text, c.read);
    }
    // Typing: at most four fields of 0..255.
    edit->clear();
    edit->setFocus();
    // Trace: "10." is kept. "30" is kept, but the next "0" would make 300 and is refused. Then
    // ".1." is kept and "2" is kept. The "." that would start a fifth field is refused, "3" makes
    // 23, and "x" is refused.
    QTest::keyClicks(edit, "10.300.1.2.3x");
    EXPECT_EQ(edit->text(), QStringLiteral("10.30.1.23"));
    edit->setText(QStringLiteral("10.1."));
    char text[32];
    m_window->GetText(IDC_ADDRESS, text, 31);
    EXPECT_STREQ(text, "10.1.0.0");
}

TEST_F(WindowSeamTest, TextsCrossAsWindows1251) {
    m_window->SetText(IDC_STATUS, Cp("Соединение установлено.").c_str());
    EXPECT_EQ(qobject_cast<QLabel*>(m_window->Control(IDC_STATUS))->text(), U("Соединение установлено."));

    auto* edit = qobject_cast<QLineEdit*>(m_window->Control(IDC_NUMBER_FILTER));
    edit->setText(U("Иван 101 ©"));
    char text[64];
    // The count is the number of bytes written. Each of these ten characters, © included, is one
    // Windows-1251 byte: 4 + 1 + 3 + 1 + 1.
    EXPECT_EQ(m_window->GetText(IDC_NUMBER_FILTER, text, 63), 10);
    EXPECT_EQ(std::string(text), Cp("Иван 101 ©"));
    // With a limit of 4, only the first four bytes, "Иван", are written, and 4 is returned.
    EXPECT_EQ(m_window->GetText(IDC_NUMBER_FILTER, text, 4), 4) << "cut to the reader's length";
    EXPECT_EQ(std::string(text), Cp("Иван"));

    edit->setText(U("日本"));
    m_window->GetText(IDC_NUMBER_FILTER, text, 63);
    // Each character that has no Windows-1251 byte becomes one '?'.
    EXPECT_STREQ(text, "??");

    m_window->SetCell(IDC_HISTORY_LIST, 1, 3, Cp("Кто-то").c_str());
    EXPECT_EQ(m_window->ListModel(IDC_HISTORY_LIST)->data(m_window->ListModel(IDC_HISTORY_LIST)->index(1, 3)).toString(),
              U("Кто-то"));
    // Cells cross the same way: six Cyrillic characters come back as six bytes.
    EXPECT_EQ(m_window->GetCellText(IDC_HISTORY_LIST, 1, 3, text, 63), 6);
    EXPECT_EQ(std::string(text), Cp("Кто-то"));

    // The window's bytes are turned back into Unicode before they reach the system clipboard.
    EXPECT_TRUE(m_window->CopyToClipboard(Cp("+7 (495) 123-45-67 Пётр").c_str()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), U("+7 (495) 123-45-67 Пётр"));
}

TEST_F(WindowSeamTest, ComboSelectionIsNoneWhileTheFieldHoldsTypedText) {
    m_window->AddComboItem(IDC_NUMBER_COLUMN, "Speakers");
    // Inserting at index 0 pushes "Speakers" to index 1, which is the item selected next.
    m_window->InsertComboItem(IDC_NUMBER_COLUMN, 0, Cp("Наушники").c_str());
    m_window->SetComboSel(IDC_NUMBER_COLUMN, 1);
    EXPECT_EQ(m_window->GetComboSel(IDC_NUMBER_COLUMN), 1);
    auto* combo = qobject_cast<QComboBox*>(m_window->Control(IDC_NUMBER_COLUMN));
    EXPECT_EQ(combo->itemText(0), U("Наушники"));
    combo->setEditText(QStringLiteral("Speak"));
    // Text that is typed but matches no item exactly gives no selection, even though "Speak"
    // starts an item.
    EXPECT_EQ(m_window->GetComboSel(IDC_NUMBER_COLUMN), -1);
    // An index that names no item clears the selection rather than keeping the old one.
    m_window->SetComboSel(IDC_NUMBER_COLUMN, 5);  // no such item
    EXPECT_EQ(m_window->GetComboSel(IDC_NUMBER_COLUMN), -1);

    // The device box only lists devices: it has no field to type into.
    EXPECT_FALSE(qobject_cast<QComboBox*>(m_window->Control(IDC_AUDIO_DEVICE))->isEditable());
}

// What a view shows: the model's data() and the signals it sends, each
// insert and each cell change announced for exactly its own row or cell.
TEST_F(WindowSeamTest, ListShowsItsRowsAndCellsAndAnnouncesEveryChange) {
    QAbstractItemModel* model = m_window->ListModel(IDC_LIVE_LIST);
    // In Fatal mode the tester checks the model after every signal and aborts the test at the
    // first breach of Qt's model rules.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto shown = [&](int row, int col) { return model->data(model->index(row, col)).toString(); };
    const auto column = [&](int col) {
        QString text;
        for (int r = 0; r < model->rowCount(); ++r) text += shown(r, col) + QLatin1Char('|');
        return text;
    };
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);

    // Clearing is told as one model reset, not as row removals.
    m_window->DeleteAllRows(IDC_LIVE_LIST);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model->rowCount(), 0);

    const struct {
        int asked;
        const char* first;
        int placed;
    } inserts[] = {{0, "b", 0}, {0, "a", 0}, {99, "d", 2}, {-1, "e", 3}, {2, "c", 2}};
    // Trace: "b" goes to 0. "a" goes to 0 and pushes "b" down. 99 is past the end and is put at
    // the end, row 2. -1 is also put at the end, row 3. "c" goes to 2, between "b" and "d".
    for (const auto& in : inserts) {
        inserted.clear();
        EXPECT_EQ(m_window->InsertRow(IDC_LIVE_LIST, in.asked, in.first), in.placed) << in.first;
        ASSERT_EQ(inserted.count(), 1) << in.first;
        // rowsInserted carries (parent, first, last), so one announced row means first and last
        // are both the placed index.
        EXPECT_EQ(inserted[0][1].toInt(), in.placed) << "first row announced";
        EXPECT_EQ(inserted[0][2].toInt(), in.placed) << "last row announced";
    }
    EXPECT_EQ(column(0), QStringLiteral("a|b|c|d|e|"));
    EXPECT_EQ(shown(4, 4), QString()) << "a cell never written shows nothing";

    changed.clear();
    m_window->SetCell(IDC_LIVE_LIST, 4, 4, Cp("разговор").c_str());
    m_window->SetCell(IDC_LIVE_LIST, 1, 2, "B2");
    // dataChanged carries (topLeft, bottomRight); each change is checked to cover exactly its own
    // cell.
    ASSERT_EQ(changed.count(), 2) << "a view repaints only the cells it is told of";
    const std::pair<int, int> cells[] = {{4, 4}, {1, 2}};
    for (int k = 0; k < 2; ++k) {
        const auto from = changed[k][0].value<QModelIndex>();
        const auto to = changed[k][1].value<QModelIndex>();
        EXPECT_EQ(std::make_pair(from.row(), from.column()), cells[k]);
        EXPECT_EQ(std::make_pair(to.row(), to.column()), cells[k]);
    }
    EXPECT_EQ(shown(4, 4), U("разговор"));
    EXPECT_EQ(shown(1, 2), QStringLiteral("B2"));

    changed.clear();
    // Row 5 and column 9 are both out of range, so nothing is written and nothing is announced.
    m_window->SetCell(IDC_LIVE_LIST, 5, 0, "nowhere");  // no such row
    m_window->SetCell(IDC_LIVE_LIST, 0, 9, "nowhere");  // no such column
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m_window->GetRowCount(IDC_LIVE_LIST), 5);
    // Any id that is not a list returns -1 from InsertRow.
    EXPECT_EQ(m_window->InsertRow(IDC_STATUS, 0, "x"), -1) << "not a list";

    // The selection follows its row when a row is inserted above it.
    m_window->InsertColumn(IDC_LIVE_LIST, 0, "first", 40);
    // The new column 0 shifts every cell one place right, so row 1 now holds "b" in column 1.
    QTest::mouseClick(List(IDC_LIVE_LIST)->viewport(), Qt::LeftButton, {}, RowPoint(IDC_LIVE_LIST, 1));
    EXPECT_EQ(m_window->GetSelectedRow(IDC_LIVE_LIST), 1);
    // The view keeps its selection on the same row as it moves down to index 2.
    m_window->InsertRow(IDC_LIVE_LIST, 0, "z");
    EXPECT_EQ(m_window->GetSelectedRow(IDC_LIVE_LIST), 2);
    EXPECT_EQ(shown(2, 1), QStringLiteral("b")) << "cells moved right of the inserted column";
    EXPECT_EQ(shown(2, 3), QStringLiteral("B2"));
    m_window->DeleteAllRows(IDC_LIVE_LIST);
    // Clearing the rows also clears the selection.
    EXPECT_EQ(m_window->GetSelectedRow(IDC_LIVE_LIST), -1);
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(WindowSeamTest, ProgressBarFollowsRangeAndPositionAndNeverTurnsIntoABusyIndicator) {
    auto* bar = qobject_cast<QProgressBar*>(m_window->Control(IDC_PROGRESS));
    m_window->SetProgressRange(IDC_PROGRESS, 0, 640);
    m_window->SetProgressPos(IDC_PROGRESS, 256);
    EXPECT_EQ(bar->maximum(), 640);
    EXPECT_EQ(bar->value(), 256);
    // A range of 0..0 would make QProgressBar show its busy animation, so the window keeps the
    // minimum below the maximum.
    m_window->SetProgressRange(IDC_PROGRESS, 0, 0);  // a recording shorter than 1000 bytes
    m_window->SetProgressPos(IDC_PROGRESS, 0);
    EXPECT_LT(bar->minimum(), bar->maximum());
    EXPECT_EQ(bar->value(), 0);
}

TEST(SaveDialogFilters, ClassicFiltersBecomeQtNameFilters) {
    const struct {
        const char* classic;
        QStringList filters;
    } cases[] = {
        {"Файлы с записями (*.wav)|*.wav||", {U("Файлы с записями (*.wav)")}},
        {"Файл для выгрузки (*.csv)|*.csv||", {U("Файл для выгрузки (*.csv)")}},
        {"Texts|*.txt;*.log|All|*.*||", {U("Texts (*.txt *.log)"), U("All (*)")}},
        {"", {U("*")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.classic);
        // Each "name|patterns" pair becomes one Qt name filter, and "||" ends the list. A name
        // that already holds its pattern in parentheses is kept as it is. Otherwise the patterns
        // are appended in parentheses, with ';' turned into a space and "*.*" into "*". An empty
        // string gives "*".
        EXPECT_EQ(SaveDialogFilters(U(c.classic)), c.filters);
    }
}

}  // namespace
