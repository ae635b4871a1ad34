// The window's calls: the ordered queue that carries them to the UI thread,
// and the work each one does there.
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
#include <iterator>
#include <type_traits>
#include <utility>

#include "platform/qt/ListModel.h"
#include "platform/qt/MainWidget.h"
#include "platform/qt/QtText.h"
#include "ui/ControlTable.h"

// The queue

bool CQtWindow::OnUiThread() const { return QThread::currentThread() == m_uiThread; }

int CQtWindow::WakeupsPosted() const {
    std::lock_guard<std::mutex> l(m_lock);
    return m_wakeups;
}

void CQtWindow::PostWakeLocked() {
    m_wakePosted = true;
    ++m_wakeups;
    QMetaObject::invokeMethod(&m_waker, [this] { Drain(); }, Qt::QueuedConnection);
}

int CQtWindow::Post(Call&& call) {
    const bool ui = OnUiThread();
    int result = 0;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_dead) return -1;
        const int i = call.id - kFirstId;
        int* rows = (i >= 0 && i < kIdSpan) ? &m_rowCounts[static_cast<size_t>(i)] : nullptr;
        if (call.op == Op::InsertRow) {
            if (!rows || *rows < 0) return -1;
            call.a = (call.a < 0 || call.a > *rows) ? *rows : call.a;
            result = call.a;
            ++*rows;
        } else if (call.op == Op::DeleteAllRows && rows && *rows > 0) {
            *rows = 0;
        }
        m_calls.push_back(std::move(call));
        if (!ui && !m_wakePosted) PostWakeLocked();
    }
    if (ui) Drain();
    return result;
}

template <class F>
void CQtWindow::RunSync(F&& f) {
    if (OnUiThread()) {
        Drain();
        if (!m_dead) f();
        return;
    }
    using Fn = std::remove_reference_t<F>;
    bool done = false;
    Call call;
    call.op = Op::Sync;
    call.fn = [](void* p) { (*static_cast<Fn*>(p))(); };
    call.ctx = const_cast<void*>(static_cast<const void*>(&f));
    call.done = &done;
    std::unique_lock<std::mutex> l(m_lock);
    if (m_dead) return;
    m_calls.push_back(std::move(call));
    if (!m_wakePosted) PostWakeLocked();
    ++m_waiting;
    m_synced.wait(l, [&] { return done; });
    --m_waiting;
    if (m_waiting == 0) m_synced.notify_all();
}

void CQtWindow::Drain() {
    if (!OnUiThread()) return;  // widgets are touched on their own thread only
    // One call at a time from the shared queue, so that a drain nested inside
    // a call (a message box runs an event loop) keeps the order.
    for (;;) {
        Call call;
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (m_head >= m_calls.size()) {
                m_calls.clear();
                m_head = 0;
                m_wakePosted = false;
                break;
            }
            call = std::move(m_calls[m_head++]);
            // A message box or dialog runs an event loop of its own: calls
            // made meanwhile need a wake-up of their own to be carried out
            // there (the one that started this drain is used up).
            if (call.op == Op::Sync) m_wakePosted = false;
        }
        Execute(call);
        if (call.done) {
            {
                std::lock_guard<std::mutex> l(m_lock);
                *call.done = true;
            }
            m_synced.notify_all();
        }
    }
    AfterBatch();
}

void CQtWindow::Execute(Call& c) {
    if (!m_form) return;
    QWidget* w = W(c.id);
    CListModel* model = ListModel(c.id);
    auto* view = qobject_cast<QTreeView*>(w);
    switch (c.op) {
    case Op::SetText: DoSetText(c.id, FromCp1251(c.text.c_str())); break;
    case Op::SetCheck:
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(c.a != 0);
        break;
    case Op::AddComboItem:
        if (auto* combo = qobject_cast<QComboBox*>(w)) combo->addItem(FromCp1251(c.text.c_str()));
        break;
    case Op::InsertComboItem:
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            combo->insertItem(c.a < 0 ? combo->count() : c.a, FromCp1251(c.text.c_str()));
        }
        break;
    case Op::SetComboSel:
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
        if (auto* bar = qobject_cast<QProgressBar*>(w)) bar->setValue(std::clamp(c.a, bar->minimum(), bar->maximum()));
        break;
    case Op::ShowControl:
        if (w) w->setVisible(c.a != 0);
        break;
    case Op::SetControlRect:
        if (w) w->setGeometry(c.a, c.b, std::max(0, c.c), std::max(0, c.d));
        break;
    case Op::SetTitle: m_form->setWindowTitle(FromCp1251(c.text.c_str())); break;
    case Op::SetIcon: m_form->setWindowIcon(OrvexIcon()); break;
    case Op::Repaint: m_form->update(); break;
    case Op::CopyToClipboard: QGuiApplication::clipboard()->setText(FromCp1251(c.text.c_str())); break;
    case Op::ShellOpen: QDesktopServices::openUrl(QUrl::fromLocalFile(FromNativePath(c.text.c_str()))); break;
    case Op::StartTimer: DoStartTimer(c.id, c.a); break;
    case Op::EndDialog: DoEndDialog(c.a); break;
    case Op::Sync: c.fn(c.ctx); break;
    }
}

// ---------------------------------------------------------------------------
// IWindow: calls that return nothing are queued

CQtWindow::Call CQtWindow::MakeCall(Op op, int id, std::initializer_list<int> numbers, const char* text) {
    Call c;
    c.op = op;
    c.id = id;
    int* fields[] = {&c.a, &c.b, &c.c, &c.d};
    size_t i = 0;
    for (int n : numbers) {
        if (i < std::size(fields)) *fields[i++] = n;
    }
    if (text) c.text = text;
    return c;
}

void CQtWindow::SetText(int id, const char* text) {
    Post(MakeCall(Op::SetText, id, {}, text));
}

void CQtWindow::SetCheck(int id, bool checked) {
    Post(MakeCall(Op::SetCheck, id, {checked ? 1 : 0}));
}

void CQtWindow::AddComboItem(int id, const char* text) {
    Post(MakeCall(Op::AddComboItem, id, {}, text));
}

void CQtWindow::InsertComboItem(int id, int pos, const char* text) {
    Post(MakeCall(Op::InsertComboItem, id, {pos}, text));
}

void CQtWindow::SetComboSel(int id, int index) {
    Post(MakeCall(Op::SetComboSel, id, {index}));
}

void CQtWindow::SetListFullRowSelect(int id) {
    Post(MakeCall(Op::SetListFullRowSelect, id));
}

void CQtWindow::SetListColors(int id, uint32_t rgbBackground) {
    Post(MakeCall(Op::SetListColors, id, {static_cast<int>(rgbBackground & 0xFFFFFFu)}));
}

void CQtWindow::InsertColumn(int id, int col, const char* caption, int widthPx) {
    Post(MakeCall(Op::InsertColumn, id, {col, widthPx}, caption));
}

void CQtWindow::DeleteAllRows(int id) {
    Post(MakeCall(Op::DeleteAllRows, id));
}

int CQtWindow::InsertRow(int id, int row, const char* firstCell) {
    return Post(MakeCall(Op::InsertRow, id, {row}, firstCell));
}

void CQtWindow::SetCell(int id, int row, int col, const char* text) {
    Post(MakeCall(Op::SetCell, id, {row, col}, text));
}

void CQtWindow::SetDate(int id, int year, int month, int day) {
    Post(MakeCall(Op::SetDate, id, {year, month, day}));
}

void CQtWindow::SetProgressRange(int id, int low, int high) {
    Post(MakeCall(Op::SetProgressRange, id, {low, high}));
}

void CQtWindow::SetProgressPos(int id, int pos) {
    Post(MakeCall(Op::SetProgressPos, id, {pos}));
}

void CQtWindow::ShowControl(int id, bool show) {
    Post(MakeCall(Op::ShowControl, id, {show ? 1 : 0}));
}

void CQtWindow::SetControlRect(int id, const WinRect& r) {
    Post(MakeCall(Op::SetControlRect, id, {r.left, r.top, r.width, r.height}));
}

void CQtWindow::SetTitle(const char* title) {
    Post(MakeCall(Op::SetTitle, 0, {}, title));
}

void CQtWindow::SetIcon() {
    Post(MakeCall(Op::SetIcon, 0));
}

void CQtWindow::Repaint() {
    Post(MakeCall(Op::Repaint, 0));
}

// The clipboard of a Qt application is always there to be had.
bool CQtWindow::CopyToClipboard(const char* text) {
    return Post(MakeCall(Op::CopyToClipboard, 0, {}, text)) == 0;
}

void CQtWindow::ShellOpen(const char* path) {
    Post(MakeCall(Op::ShellOpen, 0, {}, path));
}

void CQtWindow::StartTimer(int timerId, int periodMs) {
    Post(MakeCall(Op::StartTimer, timerId, {periodMs}));
}

void CQtWindow::EndDialog(int result) {
    Post(MakeCall(Op::EndDialog, 0, {result}));
}

// ---------------------------------------------------------------------------
// IWindow: calls that return a value wait for the UI thread

int CQtWindow::GetText(int id, char* buf, int maxChars) {
    if (!buf || maxChars < 0) return 0;
    buf[0] = 0;
    int n = 0;
    RunSync([&] { n = CopyCp1251(DoGetText(id), buf, maxChars); });
    return n;
}

bool CQtWindow::GetCheck(int id) {
    bool checked = false;
    RunSync([&] {
        if (auto* b = qobject_cast<QAbstractButton*>(W(id))) checked = b->isChecked();
    });
    return checked;
}

int CQtWindow::GetComboSel(int id) {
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
        n = static_cast<int>(std::min(cell.size(), static_cast<size_t>(maxChars)));
        std::copy_n(cell.data(), n, buf);
        buf[n] = 0;
    });
    return n;
}

int CQtWindow::GetRowCount(int id) {
    std::lock_guard<std::mutex> l(m_lock);
    const int i = id - kFirstId;
    if (m_dead || i < 0 || i >= kIdSpan) return 0;
    return std::max(0, m_rowCounts[static_cast<size_t>(i)]);
}

int CQtWindow::GetSelectedRow(int id) {
    int row = -1;
    RunSync([&] {
        auto* view = qobject_cast<QTreeView*>(W(id));
        if (!view || !view->selectionModel()) return;
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        if (!rows.isEmpty()) row = rows.first().row();
    });
    return row;
}

void CQtWindow::GetDate(int id, int* year, int* month, int* day) {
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
        if (QWidget* w = W(id)) visible = !w->isHidden();
    });
    return visible;
}

WinRect CQtWindow::GetControlRect(int id) {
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
    MsgBoxAnswer answer = kind == MsgBoxKind::YesNo ? MsgBoxAnswer::No : MsgBoxAnswer::Ok;
    RunSync([&] { answer = DoMessageBox(text, kind); });
    return answer;
}

bool CQtWindow::SaveFileDialog(const SaveDialogSpec& spec, char* path, int maxChars) {
    if (!path || maxChars < 0) return false;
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
        m_fitting = true;
        view->header()->resizeSection(n - 1, widths.back());
        m_fitting = false;
    }
    const int at = model->InsertColumn(col, caption);
    widths.insert(widths.begin() + std::min(at, n), std::max(0, widthPx));
    m_fitting = true;
    view->header()->resizeSection(at, std::max(0, widthPx));
    m_fitting = false;
    FitLastColumn(id);
}

void CQtWindow::DoSetListColors(int id, uint32_t rgb) {
    auto* view = qobject_cast<QTreeView*>(W(id));
    if (!view) return;
    const QColor color(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>(rgb & 0xFF));
    QPalette pal = view->palette();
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
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int c = 1; c < files->header()->count(); ++c) {
            files->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        }
        files->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")); splitter && splitter->count() == 2) {
        const int side = m_units.X(90);
        splitter->setSizes({side, std::max(side, dialog.width() - side)});
    }
    dialog.setDefaultSuffix(FromCp1251(spec.defaultExt));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !spec.confirmOverwrite);
    if (spec.initialName && *spec.initialName) dialog.selectFile(FromCp1251(spec.initialName));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    m_state.SetFolder(kind, QFileInfo(files.first()).absolutePath());
    SaveState();
    return CopyNativePath(files.first(), path, maxChars);
}

void CQtWindow::DoStartTimer(int timerId, int periodMs) {
    QTimer*& timer = m_timers[timerId];
    if (!timer) {
        timer = new QTimer(m_form);
        QObject::connect(timer, &QTimer::timeout, m_form, [this, timerId] {
            if (m_events) m_events->OnTimer(timerId);
            UpdateLiveState();
        });
    }
    timer->start(std::max(0, periodMs));
}

void CQtWindow::DoEndDialog(int result) {
    if (!m_ended) {
        m_state.geometry = m_form->saveGeometry();
        SaveState();
    }
    m_ended = true;
    m_endResult = result;
    for (auto& [id, timer] : m_timers) timer->stop();
    // Inside the close event the accepted event hides the window.
    if (!m_inCloseEvent) m_form->hide();
    if (m_loop) m_loop->exit();
}

