// The window's calls: the work each queued one does on the UI thread, and
// the calls that wait for their answer there.
#include "platform/qt/QtWindow.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

#include "platform/qt/ListModel.h"
#include "platform/qt/MainWidget.h"
#include "platform/qt/QtText.h"
#include "ui/ControlTable.h"

// The queue's wake-up and work

bool CQtWindow::OnOwnThread() const { return QThread::currentThread() == m_uiThread; }

// The lambda is queued, so Drain runs later from the event loop of the thread m_waker belongs to,
// never inside PostWake itself.
void CQtWindow::PostWake() {
    QMetaObject::invokeMethod(&m_waker, [this] { Drain(); }, Qt::QueuedConnection);
}

// Nothing is done before m_form exists. Each case checks the widget's type first, so a call aimed
// at a control of another kind does nothing.
void CQtWindow::Execute(Call& c) {
    if (!m_form) return;
    QWidget* w = W(c.id);
    CListModel* model = ListModel(c.id);
    auto* view = qobject_cast<QTreeView*>(w);
    switch (c.op) {
    // Texts arrive in cp1251 and are converted with FromCp1251 for every widget.
    case Op::SetText: DoSetText(c.id, FromCp1251(c.text.c_str())); break;
    case Op::SetCheck:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(c.a != 0);
        break;
    case Op::AddComboItem:
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->addItem(FromCp1251(c.text.c_str()));
        break;
    case Op::InsertComboItem:
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // A negative position appends the item at the end.
            combo->insertItem(c.a < 0 ? combo->count() : c.a, FromCp1251(c.text.c_str()));
        }
        break;
    case Op::SetComboSel:
        // An index at or past the item count clears the selection instead.
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->setCurrentIndex(c.a < combo->count() ? c.a : -1);
        break;
    case Op::SetListFullRowSelect:
        if (view) {
            view->setSelectionBehavior(QAbstractItemView::SelectRows);
            view->setAllColumnsShowFocus(true);
        }
        break;
    case Op::SetListColors: DoSetListColors(c.id, static_cast<uint32_t>(c.a)); break;
    case Op::InsertColumn: DoInsertColumn(c.id, c.a, c.text.c_str(), c.b); break;
    case Op::DeleteAllRows:
        // The selection is kept before the rows go. Each InsertRow then passes the row it actually
        // used to RestoreSelectionAt.
        KeepSelectionBeforeReset(c.id);
        if (model) model->DeleteAllRows();
        break;
    case Op::InsertRow:
        if (model) RestoreSelectionAt(c.id, model->InsertRow(c.a, c.text.c_str()));
        break;
    case Op::SetCell:
        if (model) model->SetCell(c.a, c.b, c.text.c_str());
        break;
    case Op::SetDate:
        if (auto* date = qobject_cast<QDateEdit*>(w)) {
            // An impossible date such as month 2, day 30 is not valid and leaves the control as it
            // was.
            const QDate d(c.a, c.b, c.c);
            if (d.isValid()) date->setDate(d);
        }
        break;
    case Op::SetProgressRange:
        // An empty range would make Qt's bar a moving busy indicator; the
        // classic bar just stays empty.
        if (auto* bar = qobject_cast<QProgressBar*>(w)) bar->setRange(c.a, std::max(c.a + 1, c.b));
        break;
    case Op::SetProgressPos:
        // The value is clamped to the bar's current range, so a position past the end shows a full
        // bar.
        if (auto* bar = qobject_cast<QProgressBar*>(w)) bar->setValue(std::clamp(c.a, bar->minimum(), bar->maximum()));
        break;
    case Op::ShowControl:
        if (w) w->setVisible(c.a != 0);
        break;
    case Op::SetControlRect:
        // Negative sizes become 0.
        if (w) w->setGeometry(c.a, c.b, std::max(0, c.c), std::max(0, c.d));
        break;
    case Op::SetTitle: m_form->setWindowTitle(FromCp1251(c.text.c_str())); break;
    case Op::SetIcon: m_form->setWindowIcon(OrvexIcon()); break;
    case Op::Repaint: m_form->update(); break;
    case Op::CopyToClipboard: QGuiApplication::clipboard()->setText(FromCp1251(c.text.c_str())); break;
    case Op::ShellOpen: QDesktopServices::openUrl(QUrl::fromLocalFile(FromNativePath(c.text.c_str()))); break;
    case Op::StartTimer: DoStartTimer(c.id, c.a); break;
    case Op::EndDialog: DoEndDialog(c.a); break;
    // Runs the stored function with its context here, on the thread that executes the queue.
    case Op::Sync: c.fn(c.ctx); break;
    }
}

// ---------------------------------------------------------------------------
// IWindow: the clipboard is queued too

// The clipboard of a Qt application is always there to be had.
bool CQtWindow::CopyToClipboard(const char* text) {
    // True only means the call was queued, since the copy itself happens when the queue runs.
    return Post(MakeCall(Op::CopyToClipboard, 0, {}, text)) == 0;
}

// ---------------------------------------------------------------------------
// IWindow: calls that return a value wait for the UI thread

int CQtWindow::GetText(int id, char* buf, int maxChars) {
    // The buffer is emptied before waiting, so a missing control leaves the caller an empty
    // string.
    if (!buf || maxChars < 0) return 0;
    buf[0] = 0;
    int n = 0;
    // RunSync runs the lambda on the UI thread and waits for it, so writing the captured n by
    // reference is read back afterwards.
    RunSync([&] { n = CopyCp1251(DoGetText(id), buf, maxChars); });
    return n;
}

bool CQtWindow::GetCheck(int id) {
    // Stays false for a missing control or one that is not a button.
    bool checked = false;
    RunSync([&] {
        if (auto* b = qobject_cast<QAbstractButton*>(W(id))) checked = b->isChecked();
    });
    return checked;
}

int CQtWindow::GetComboSel(int id) {
    // -1 for a missing control or one that is not a combo box.
    int sel = -1;
    RunSync([&] {
        auto* combo = qobject_cast<QComboBox*>(W(id));
        if (!combo) return;
        sel = combo->currentIndex();
        // Text typed into the field that is not the chosen item is no selection.
        if (sel >= 0 && combo->isEditable() && combo->currentText() != combo->itemText(sel)) sel = -1;
    });
    return sel;
}

int CQtWindow::GetCellText(int id, int row, int col, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return 0;
    buf[0] = 0;
    int n = 0;
    RunSync([&] {
        const CListModel* model = ListModel(id);
        if (!model) return;
        const std::string& cell = model->Cell(row, col);
        // The stored bytes are copied as they are, with no conversion, cut to maxChars. Since
        // buf[n] is written with n up to maxChars, buf needs maxChars + 1 bytes.
        n = static_cast<int>(std::min(cell.size(), static_cast<size_t>(maxChars)));
        std::copy_n(cell.data(), n, buf);
        buf[n] = 0;
    });
    return n;
}

int CQtWindow::GetSelectedRow(int id) {
    int row = -1;
    RunSync([&] {
        auto* view = qobject_cast<QTreeView*>(W(id));
        if (!view || !view->selectionModel()) return;
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        // -1 when nothing is selected. With several rows selected, the first one the selection
        // model lists is returned.
        if (!rows.isEmpty()) row = rows.first().row();
    });
    return row;
}

void CQtWindow::GetDate(int id, int* year, int* month, int* day) {
    // Today's date is reported when the control is missing. Null output pointers are skipped.
    QDate d = QDate::currentDate();
    RunSync([&] {
        if (auto* date = qobject_cast<QDateEdit*>(W(id))) d = date->date();
    });
    if (year) *year = d.year();
    if (month) *month = d.month();
    if (day) *day = d.day();
}

bool CQtWindow::IsControlVisible(int id) {
    bool visible = false;
    RunSync([&] {
        // isHidden, unlike isVisible, ignores whether the window itself is shown, so a control not
        // hidden on its own counts as visible.
        if (QWidget* w = W(id)) visible = !w->isHidden();
    });
    return visible;
}

WinRect CQtWindow::GetControlRect(int id) {
    // A missing control returns WinRect's default value.
    WinRect r;
    RunSync([&] {
        if (QWidget* w = W(id)) {
            const QRect g = w->geometry();
            r = WinRect{g.x(), g.y(), g.width(), g.height()};
        }
    });
    return r;
}

MsgBoxAnswer CQtWindow::ShowMessageBox(const char* text, MsgBoxKind kind) {
    // This default answer stands if the box does not replace it: No for a yes/no question, Ok
    // otherwise.
    MsgBoxAnswer answer = kind == MsgBoxKind::YesNo ? MsgBoxAnswer::No : MsgBoxAnswer::Ok;
    RunSync([&] { answer = DoMessageBox(text, kind); });
    return answer;
}

bool CQtWindow::SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    if (!path || maxChars < 0) return false;
    // The path is emptied first, so a cancelled dialog leaves an empty string.
    path[0] = 0;
    bool ok = false;
    RunSync([&] { ok = DoSaveFileDialog(spec, path, maxChars); });
    return ok;
}

// ---------------------------------------------------------------------------
// The work on the UI thread

void CQtWindow::DoSetText(int id, const QString& text) {
    QWidget* w = W(id);
    if (!w) return;
    const ControlSpec* spec = FindControl(id);
    // The widget types are tried in this order. A non-editable combo box and any other widget,
    // such as a date edit, ignore the text.
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // An address field shows only an address; anything else leaves it blank.
        if (spec && spec->kind == ControlKind::IpAddress && !IsIpv4(text)) {
            edit->clear();
        } else {
            edit->setText(text);
        }
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable()) combo->setEditText(text);
    }
}

QString CQtWindow::DoGetText(int id) const {
    QWidget* w = W(id);
    if (!w) return {};
    const ControlSpec* spec = FindControl(id);
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        return (spec && spec->kind == ControlKind::IpAddress) ? NormalizeIpv4(edit->text()) : edit->text();
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    if (auto* date = qobject_cast<QDateEdit*>(w)) return date->text();
    return {};
}

void CQtWindow::DoInsertColumn(int id, int col, const char* caption, int widthPx) {
    CListModel* model = ListModel(id);
    auto* view = qobject_cast<QTreeView*>(W(id));
    if (!model || !view) return;
    // The column that was last gets its own width back before another follows it.
    std::vector<int>& widths = m_columnWidths[static_cast<size_t>(id - kFirstId)];
    const int n = static_cast<int>(widths.size());
    if (n > 0 && view->header()->count() == n) {
        // m_fitting is true only while this code resizes sections itself.
        m_fitting = true;
        view->header()->resizeSection(n - 1, widths.back());
        m_fitting = false;
    }
    const int at = model->InsertColumn(col, caption);
    // The vector index is capped at n, and negative widths are stored and applied as 0. With
    // widths {80, 120} and at = 2, w is appended as the third entry.
    widths.insert(widths.begin() + std::min(at, n), std::max(0, widthPx));
    m_fitting = true;
    view->header()->resizeSection(at, std::max(0, widthPx));
    m_fitting = false;
    FitLastColumn(id);
}

void CQtWindow::DoSetListColors(int id, uint32_t rgb) {
    auto* view = qobject_cast<QTreeView*>(W(id));
    if (!view) return;
    // The value is read as 0xRRGGBB, so 0x102030 gives red 16, green 32, blue 48.
    const QColor color(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF));
    QPalette pal = view->palette();
    // All three groups get the colour, so it stays when focus leaves the view or the view is
    // disabled. AlternateBase is set too, so alternating rows match.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Base, color);
        pal.setColor(group, QPalette::AlternateBase, color);
    }
    view->setPalette(pal);
}

MsgBoxAnswer CQtWindow::DoMessageBox(const char* text, MsgBoxKind kind) {
    const bool yesNo = kind == MsgBoxKind::YesNo;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Orvex"), FromCp1251(text),
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, m_form);
    box.setTextFormat(Qt::PlainText);  // texts like "<Проигрывать ...>" are not markup
    if (yesNo) {
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    }
    const int result = box.exec();
    // A plain message always answers Ok, however it was closed. For a yes/no question, Escape or
    // closing the box gives No.
    if (!yesNo) return MsgBoxAnswer::Ok;
    return result == QMessageBox::Yes ? MsgBoxAnswer::Yes : MsgBoxAnswer::No;
}

bool CQtWindow::DoSaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    QFileDialog dialog(m_form, QStringLiteral("Сохранить как"));
#ifndef Q_OS_WIN
    // Qt's own dialog speaks the window's language whatever the desktop's is.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = SaveDialogFilters(FromCp1251(spec.filter));
    // Each kind of dialog opens where it was last used, else in the home folder.
    const QString kind = filters.first();
    const QString folder = m_state.Folder(kind);
    dialog.setDirectory(!folder.isEmpty() && QDir(folder).exists() ? folder : QDir::homePath());
    dialog.setNameFilters(filters);
    // Room for the names and dates without cutting them short.
    dialog.resize(QSize(m_form->width() * 3 / 4, m_form->height() * 3 / 4).expandedTo(dialog.sizeHint()));
    // These children are looked up by object name, and each step is skipped when its child is not
    // found.
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int c = 1; c < files->header()->count(); ++c) {
            files->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        }
        files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")); splitter && splitter->count() == 2) {
        const int side = m_units.X(90);
        // The side panel gets 90 dialog units, and the file list gets the rest but at least as
        // much.
        splitter->setSizes({side, std::max(side, dialog.width() - side)});
    }
    dialog.setDefaultSuffix(FromCp1251(spec.defaultExt));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.confirmOverwrite);
    // An empty or null initial name leaves the name field as the dialog sets it.
    if (spec.initialName && *spec.initialName) dialog.selectFile(FromCp1251(spec.initialName));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    // The folder is remembered and the state file written only after a file was accepted.
    m_state.SetFolder(kind, QFileInfo(files.first()).absolutePath());
    SaveState();
    return CopyNativePath(files.first(), path, maxChars);
}

void CQtWindow::DoStartTimer(int timerId, int periodMs) {
    // Taking a reference into m_timers creates the slot on first use, so each id has at most one
    // QTimer, parented to m_form.
    QTimer*& timer = m_timers[timerId];
    if (!timer) {
        timer = new QTimer(m_form);
        QObject::connect(timer, &QTimer::timeout, m_form, [this, timerId] {
            if (m_events) m_events->OnTimer(timerId);
            UpdateLiveState();
        });
    }
    // Starting an id that is already running restarts it with the new period. A negative period
    // becomes 0.
    timer->start(std::max(0, periodMs));
}

void CQtWindow::DoEndDialog(int result) {
    if (!m_ended) {
        // Geometry is saved only on the first end. Later calls still replace the result and stop
        // the timers again.
        m_state.geometry = m_form->saveGeometry();
        SaveState();
    }
    m_ended = true;
    m_endResult = result;
    for (auto& [id, timer] : m_timers) timer->stop();
    // Inside the close event the accepted event hides the window.
    if (!m_inCloseEvent) m_form->hide();
    // Exiting m_loop, when one is running, hands m_endResult back to whoever waits on it.
    if (m_loop) m_loop->exit();
}

