// The real window driven by the window logic, as the program runs it.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "QtFixtures.h"
#include "RealWindowFixture.h"
#include "platform/Cp1251.h"
#include "ui/DialogEvents.h"
#include "platform/qt/ListModel.h"
#include "platform/qt/Widgets.h"
#include "protocol/Recorder.h"
#include "ui/ClientLink.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

// Checks that the widget made for a table entry is the Qt class its kind calls for, and that the
// entry's style bits show on it. A masked edit must echo as password, a left-text check box must
// be the CLeftTextCheckBox subclass, and an editable combo must be editable. An IP address field
// counts as a line edit with a validator. A date picker must open a calendar popup and start at
// today's date. A kind not handled by the switch gives false.
bool KindMatches(const ControlSpec& s, QWidget* w) {
    switch (s.kind) {
    case ControlKind::ListView: return qobject_cast<QTreeView*>(w) != nullptr;
    case ControlKind::Edit: {
        auto* e = qobject_cast<QLineEdit*>(w);
        // Two bools compared for equality: password echo exactly when kStyleMasked is set, so a
        // plain edit that echoes as password fails too.
        return e && (e->echoMode() == QLineEdit::Password) == ((s.style & kStyleMasked) != 0);
    }
    case ControlKind::IpAddress: {
        auto* e = qobject_cast<QLineEdit*>(w);
        return e && e->validator() != nullptr;
    }
    case ControlKind::CheckBox:
        return qobject_cast<QCheckBox*>(w) &&
               (qobject_cast<CLeftTextCheckBox*>(w) != nullptr) == ((s.style & kStyleTextLeft) != 0);
    case ControlKind::PushButton: return qobject_cast<QPushButton*>(w) != nullptr;
    case ControlKind::StaticText: return qobject_cast<QLabel*>(w) != nullptr;
    case ControlKind::GroupBox: return qobject_cast<QGroupBox*>(w) != nullptr;
    case ControlKind::DatePicker: {
        auto* d = qobject_cast<QDateEdit*>(w);
        // Compares with today's date when the check runs, so it holds only when the picker was set
        // on the same day.
        return d && d->calendarPopup() && d->date() == QDate::currentDate();
    }
    case ControlKind::ComboBox: {
        auto* c = qobject_cast<QComboBox*>(w);
        return c && c->isEditable() == ((s.style & kStyleEditableCombo) != 0);
    }
    case ControlKind::ProgressBar: return qobject_cast<QProgressBar*>(w) != nullptr;
    }
    return false;
}

// The text a control shows: a label's text, a button's text (check boxes are buttons too) or a
// group box's title; any other widget gives an empty string.
QString Caption(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

TEST_F(RealWindowTest, OpensWithEveryControlCaptionColumnAndComboItem) {
    EXPECT_EQ(Form()->windowTitle(), QStringLiteral("Orvex"));
    // The icon's pictures are the installed PNGs, built in as resources: a
    // size missing from them would come out empty or scaled.
    for (int size : {16, 32, 256}) {
        // Each size is asked of the icon; the centre pixel must be opaque and the corner
        // transparent, which a blank or wrongly scaled picture would not give.
        const QImage icon = Form()->windowIcon().pixmap(QSize(size, size)).toImage();
        ASSERT_EQ(icon.size(), QSize(size, size)) << size;
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255) << size;
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << size;
    }
    const DialogUnits& du = m_window->Units();
    // The window's pixel size is the template's size in dialog units, converted by the same
    // DialogUnits the window lays itself out with.
    EXPECT_EQ(Form()->size(), QSize(du.X(kDialogWidthDu), du.Y(kDialogHeightDu)));

    // Texts that set-up writes over the template's.
    const std::map<int, QString> setUp = {
        {IDC_STATUS, U("Соединение устанавливается ...")},
        {IDC_TOTALS, U("Всего: 0 строк, 0:00 мин")},
        {IDC_ADDRESS_LABEL, U("IP адрес сервера Orvex:")},
        {IDC_VERSION, U("Система записи Orvex, версия 7.04.34")},
    };
    // Controls whose caption is written by code elsewhere, so neither the set-up texts nor the
    // template caption apply to them.
    const std::set<int> setElsewhere = {IDC_MAKER, IDC_CONTACT, IDC_LISTEN};

    // For each table entry: the widget exists, is of the right kind, sits at the template
    // rectangle converted to pixels, is hidden exactly when kStyleHidden is set, and shows the
    // set-up text or else the template caption converted from Windows-1251.
    for (const ControlSpec& s : kControlTable) {
        SCOPED_TRACE(s.id);
        QWidget* w = m_window->Control(s.id);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(KindMatches(s, w));
        QRect expected = du.Rect(s.x, s.y, s.w, s.h);
        // A combo's template height takes in its drop-down list, so only the closed box's own
        // height is compared.
        if (s.kind == ControlKind::ComboBox) expected.setHeight(w->height());  // the closed box
        EXPECT_EQ(w->geometry(), expected);
        EXPECT_EQ(w->isHidden(), (s.style & kStyleHidden) != 0);
        if (auto it = setUp.find(s.id); it != setUp.end()) {
            EXPECT_EQ(Caption(w), it->second);
        } else if (!setElsewhere.count(s.id) && s.kind != ControlKind::ComboBox && s.kind != ControlKind::Edit &&
                   s.kind != ControlKind::IpAddress) {
            // Edits, IP fields and combos are left out of this check because what they show is
            // content, not a caption.
            EXPECT_EQ(Caption(w), QString::fromStdString(Cp1251ToUtf8(s.caption)));
        }
    }
    // The server address field starts at the loopback address.
    EXPECT_EQ(C<QLineEdit>(IDC_ADDRESS)->text(), QStringLiteral("127.0.0.1"));

    const struct {
        int id;
        std::vector<std::pair<const char*, int>> columns;
    } lists[] = {
        {IDC_HISTORY_LIST, {{"Дата", 80}, {"Время", 80}, {"Напр.", 50}, {"Кто", 190}, {"Кому", 190},
                            {"Длит.", 120}, {"Ожид.", 90}, {"Отбой", 60}, {"Код", 40}, {"Длина", 60}}},
        {IDC_LIVE_LIST, {{"Линия", 80}, {"Состояние", 80}, {"Напр.", 50}, {"Кто", 190}, {"Кому", 190}}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.id);
        auto* view = C<QTreeView>(list.id);
        ASSERT_EQ(view->model()->columnCount(), static_cast<int>(list.columns.size()));
        const int last = static_cast<int>(list.columns.size()) - 1;
        int others = 0;
        // Every column's header title is checked, but widths only for all but the last, and those
        // are summed in others. For the history list the others sum to 900, so its last column
        // must be max(60, viewport width − 900).
        for (int i = 0; i <= last; ++i) {
            EXPECT_EQ(view->model()->headerData(i, Qt::Horizontal).toString(), U(list.columns[i].first));
            if (i < last) {
                EXPECT_EQ(view->header()->sectionSize(i), list.columns[i].second);
                others += list.columns[i].second;
            }
        }
        // The last column fills what the list has left, and is never narrower than set.
        EXPECT_EQ(view->header()->sectionSize(last), std::max(list.columns[last].second, view->viewport()->width() - others));
        // Both lists share a grey background and select one whole row at a time.
        EXPECT_EQ(view->palette().color(QPalette::Base), QColor(0xE6, 0xE6, 0xE6));
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    }

    const struct {
        int id;
        std::vector<const char*> items;
        int selected;
    } combos[] = {
        {IDC_DIRECTION_FILTER, {"в обе стороны", "только входящие", "только исходящие"}, 0},
        {IDC_NUMBER_COLUMN, {"колонка Кто или Кому", "только колонка Кому", "только колонка Кто"}, 0},
        {IDC_AUDIO_DEVICE, {}, -1},  // the tests have no sound device
    };
    for (const auto& combo : combos) {
        SCOPED_TRACE(combo.id);
        auto* box = C<QComboBox>(combo.id);
        // Each combo must have exactly the listed items in order; the audio device combo has none,
        // so its current index is -1.
        ASSERT_EQ(box->count(), static_cast<int>(combo.items.size()));
        for (int i = 0; i < box->count(); ++i) EXPECT_EQ(box->itemText(i), U(combo.items[static_cast<size_t>(i)]));
        EXPECT_EQ(box->currentIndex(), combo.selected);
    }
    EXPECT_EQ(C<QLineEdit>(IDC_TIME_FROM)->text(), QStringLiteral("00:00"));
    EXPECT_EQ(C<QLineEdit>(IDC_TIME_TO)->text(), QStringLiteral("23:59"));
}

// No login has been made here, so no rules are loaded and the load command only resets the list
// and totals.
TEST_F(RealWindowTest, LoadListWithoutRulesClearsTheListAndShowsZeroTotals) {
    auto* list = C<QTreeView>(IDC_HISTORY_LIST);
    auto* totals = C<QLabel>(IDC_TOTALS);

    // Rows and a nonzero total are put in first so that the reset by the click can be seen.
    FillHistoryRows(3);
    Win().SetText(IDC_TOTALS, "Всего: 3 строк, 0:05 мин");
    ASSERT_EQ(list->model()->rowCount(), 3);
    QTest::mouseClick(C<QPushButton>(IDC_LOAD_LIST), Qt::LeftButton);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(totals->text(), U("Всего: 0 строк, 0:00 мин"));

    // F9 in the list is the same command.
    FillHistoryRows(2);
    // Totals emptied so the zero text after F9 is written by the key and is not left over from the
    // click.
    Win().SetText(IDC_TOTALS, "");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F9);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(totals->text(), U("Всего: 0 строк, 0:00 мин"));
}

// Return and Escape would close a plain dialog. Here each must run the command that writes the
// settings while the form stays open. The settings file is removed before each key, so its
// existence proves that key wrote it.
TEST_F(RealWindowTest, EnterAndEscCaptureTheSettingsButLeaveTheWindowOpenAndTheCloseBoxCloses) {
    QWidget* edit = m_window->Control(IDC_AUDIO_PASSWORD);
    edit->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        QFile::remove(SettingsPath());
        QTest::keyClick(edit, key);
        EXPECT_TRUE(QFile::exists(SettingsPath())) << "the command captured and wrote the settings";
        EXPECT_TRUE(Form()->isVisible());
    }

    QFile::remove(SettingsPath());
    // Closing through the close box must succeed, hide the form and write the settings as well.
    EXPECT_TRUE(Form()->close());
    EXPECT_FALSE(Form()->isVisible());
    EXPECT_TRUE(QFile::exists(SettingsPath()));
}

TEST_F(RealWindowTest, ResizingMovesTheGroupsByTheirRules) {
    const QSize start = Form()->size();
    // A resize need not take effect at once, so this waits up to two seconds for the form to reach
    // the size before checking it.
    auto place = [&](QSize size) {
        Form()->resize(size);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Form()->size() == size; }, 2000));
        EXPECT_EQ(Form()->size(), size);
    };
    // For every control, its expected rectangle is the template rectangle grown or moved by the
    // size change (dW, dH) as its resize rule says; combos again compare only the closed height.
    auto expectLayout = [&](int dW, int dH) {
        for (const ControlSpec& s : kControlTable) {
            SCOPED_TRACE(s.id);
            QRect r = m_window->TemplateRect(s.id);
            if (s.kind == ControlKind::ComboBox) r.setHeight(m_window->Control(s.id)->height());
            switch (s.resize) {
            // Stretch keeps the top-left corner and moves the right and bottom edges by the
            // change.
            case ResizeRule::Stretch: r.adjust(0, 0, dW, dH); break;
            case ResizeRule::MoveRight: r.translate(dW, 0); break;
            case ResizeRule::MoveDown: r.translate(0, dH); break;
            case ResizeRule::MoveRightDown: r.translate(dW, dH); break;
            case ResizeRule::Fixed: break;
            }
            EXPECT_EQ(m_window->Control(s.id)->geometry(), r);
        }
    };

    place(start + QSize(100, 60));
    expectLayout(100, 60);
    // The settings group follows the right edge, the filter group the bottom,
    // the About group the corner; the live list stays.
    EXPECT_EQ(m_window->Control(IDC_SETTINGS_GROUP)->x(), m_window->TemplateRect(IDC_SETTINGS_GROUP).x() + 100);
    EXPECT_EQ(m_window->Control(IDC_FILTER_GROUP)->y(), m_window->TemplateRect(IDC_FILTER_GROUP).y() + 60);
    EXPECT_EQ(m_window->Control(IDC_LIVE_LIST)->geometry(), m_window->TemplateRect(IDC_LIVE_LIST));

    // The window is not made smaller than its start size (or the screen, when
    // that is smaller), and there nothing moves past the start layout.
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    // The minimum size is the start size cut down to the screen's available size in each
    // dimension.
    EXPECT_EQ(Form()->minimumSize(), start.boundedTo(screen));
    // Asking for 1×1 must clamp to the minimum size; processEvents lets the resize go through
    // before the size is read.
    Form()->resize(QSize(1, 1));
    QApplication::processEvents();
    EXPECT_EQ(Form()->size(), Form()->minimumSize());
    expectLayout(0, 0);
    // Widening only: dH is zero, so controls that move down stay put and only the horizontal rules
    // act.
    place(start + QSize(30, 0));
    expectLayout(30, 0);
    // Returning to the start size must restore the start layout exactly.
    place(start);
    expectLayout(0, 0);
}

}  // namespace
