/*
 * Builds the main window's widgets from kControlTable, sized and placed in dialog units of the
 * form's font, and keeps them in arrays indexed by id - kFirstId. User edits, combo choices and
 * clicks are passed to the IWindowEvents receiver, which is checked on every signal because
 * Shutdown clears it. RunModal runs a nested event loop that Shutdown exits. The list code keeps
 * each last column filling its view. The live list's selection and scroll position are carried
 * through its rebuilds: they are kept before a reset, the selection is restored per row, and the
 * scroll position is restored after the batch.
 */
#include "platform/qt/QtWindow.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>

#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/qt/ListModel.h"
#include "platform/qt/MainWidget.h"
#include "platform/qt/QtText.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

// Buttons and signs whose caption is a single symbol say what they do.
struct ToolTip {
    int id;
    const char* text;
};
// Tooltips attached in BuildControls; an id with no control is skipped.
constexpr ToolTip kToolTips[] = {
    {IDC_FILTER_HELP, "Как задать фильтр номера"},
    {IDC_ORDER, "Порядок строк истории: \">\" \u2014 в порядке получения, \"<\" \u2014 с последнего вызова"},
    {IDC_EXPORT_WAV, "Экспорт записей отфильтрованных вызовов в файлы .wav"},
    {IDC_EXPORT_CSV, "Экспорт списка отфильтрованных вызовов в файл .csv"},
    {IDC_ARROW_LABEL, "Выберите период и нажмите \u00abЗагрузить список\u00bb"},
    {IDC_TIME_DASH, "Время суток: с \u2026 по \u2026 (ЧЧ:ММ)"},
};

// The listen button's caption while nobody listens; the template's own
// caption is a placeholder never to be seen.
const char kListenCaption[] = "Прослушать в реальном времени";

// The closed height of a drop-down combo box, in dialog units; the template's
// height includes the dropped list.
constexpr int kComboClosedDu = 14;
// Height of one item of a dropped list, in dialog units.
constexpr int kComboItemDu = 8;

}  // namespace

// Building the window and its life

CQtWindow::CQtWindow() : m_uiThread(QThread::currentThread()) {
    m_form = new CMainWidget(*this);
    m_form->setFont(DialogFont());
    // The units are measured from the form's font after setFont, so the template converts with the
    // same font the controls inherit.
    m_units = DialogUnits::Of(m_form->font());
    const QSize start(m_units.X(kDialogWidthDu), m_units.Y(kDialogHeightDu));
    m_form->resize(start);
    // Below its start size the layout only cuts controls off; a smaller
    // screen still gets the whole window on it.
    QSize minimum = start;
    // boundedTo takes the smaller of each side: a start of 800x600 on a screen with 1024x500
    // available gives a minimum of 800x500.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) minimum = minimum.boundedTo(screen->availableSize());
    m_form->setMinimumSize(minimum);
    BuildControls();
}

CQtWindow::~CQtWindow() {
    // Shutdown runs only on the window's own thread; EndCalls runs whichever thread destroys the
    // window.
    if (OnOwnThread()) Shutdown();
    EndCalls();
}

void CQtWindow::BuildControls() {
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& spec = kControlTable[i];
        QWidget* w = MakeControl(i);
        // The object name is "c" and the id, so id 1005 gives "c1005".
        w->setObjectName(QStringLiteral("c%1").arg(spec.id));
        // Each control sits at id - kFirstId, the same slot W and ListModel read.
        m_controls[static_cast<size_t>(spec.id - kFirstId)] = w;
        if (spec.style & kStyleHidden) w->hide();
    }
    // The table lists the controls from the top of the stacking order down
    // (group boxes come after the controls they frame); Qt stacks later
    // siblings on top, so raise them from the last to the first.
    for (int i = kControlCount - 1; i >= 0; --i) W(kControlTable[i].id)->raise();
    m_form->EnterPresses(W(IDC_LOGIN_PASSWORD), IDC_LOGIN);
    for (int id : {IDC_NUMBER_FILTER, IDC_TIME_FROM, IDC_TIME_TO}) m_form->EnterPresses(W(id), IDC_APPLY_FILTER);
    for (const ToolTip& tip : kToolTips) {
        // The tooltip texts are UTF-8 literals, unlike the table's captions, which are
        // Windows-1251.
        if (QWidget* w = W(tip.id)) w->setToolTip(QString::fromUtf8(tip.text));
    }
}

QWidget* CQtWindow::MakeControl(int index) {
    const ControlSpec& s = kControlTable[index];
    // Table captions are Windows-1251 bytes and go through FromCp1251; the listen caption is a
    // UTF-8 literal.
    const QString caption = s.id == IDC_LISTEN ? QString::fromUtf8(kListenCaption) : FromCp1251(s.caption);
    QRect place = TemplateRect(s.id);
    QWidget* w = nullptr;

    switch (s.kind) {
    case ControlKind::ListView: {
        auto* view = new QTreeView(m_form);
        // The model's parent is the view, so it is deleted with the view.
        auto* model = new CListModel(view);
        view->setModel(model);
        view->setRootIsDecorated(false);
        view->setItemsExpandable(false);
        view->setUniformRowHeights(true);
        view->setAllColumnsShowFocus(true);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        view->header()->setStretchLastSection(false);  // FitLastColumn keeps the set width as the least
        view->header()->setSectionsMovable(false);
        const int id = s.id;
        // The list id is captured so one handler serves every list; with m_form as the context,
        // the connection ends when the form is deleted.
        QObject::connect(view->header(), &QHeaderView::sectionResized, m_form,
                         [this, id](int section, int, int newSize) { OnSectionResized(id, section, newSize); });
        view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The selection stays visible while another control has the focus.
        QPalette pal = view->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
        view->setPalette(pal);
        m_form->WatchList(s.id, view);
        // The model is stored at the same index as its view, for ListModel.
        m_models[static_cast<size_t>(s.id - kFirstId)] = model;
        MarkList(s.id);
        w = view;
        break;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(m_form);
        if (s.style & kStyleMasked) edit->setEchoMode(QLineEdit::Password);
        edit->setFrame(true);
        // Only the audio password edit reports changes; textEdited fires on user edits, not on
        // setText.
        if (s.id == IDC_AUDIO_PASSWORD) {
            QObject::connect(edit, &QLineEdit::textEdited, m_form, [this] {
                if (m_events) m_events->OnAudioSettingChanged();
            });
        }
        w = edit;
        break;
    }
    case ControlKind::IpAddress: {
        auto* edit = new QLineEdit(m_form);
        edit->setValidator(new CIpv4Validator(edit));
        // Fifteen characters is the length of the longest dotted IPv4 address, 255.255.255.255.
        edit->setMaxLength(15);
        // Every address edit reports the user's changes; text set by code does not trigger this.
        QObject::connect(edit, &QLineEdit::textEdited, m_form, [this] {
            if (m_events) m_events->OnAddressChanged();
        });
        w = edit;
        break;
    }
    case ControlKind::CheckBox:
        w = (s.style & kStyleTextLeft) ? new CLeftTextCheckBox(caption, m_form) : new QCheckBox(caption, m_form);
        break;
    case ControlKind::PushButton: {
        auto* button = new QPushButton(caption, m_form);
        // Enter on a focused button presses it, as in a dialog.
        button->setAutoDefault(true);
        const int id = s.id;
        // The id is captured so the receiver knows which button was clicked.
        QObject::connect(button, &QPushButton::clicked, m_form, [this, id] {
            if (m_events) m_events->OnButtonClicked(id);
        });
        w = button;
        break;
    }
    case ControlKind::StaticText: {
        auto* label = new QLabel(caption, m_form);
        // Plain text, so a caption is never read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | ((s.style & kStyleVCenter) ? Qt::AlignVCenter : Qt::AlignTop));
        w = label;
        break;
    }
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(caption, m_form);
        // A frame only: the controls it frames are its siblings and take the clicks.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The classic look: an etched frame whose top edge runs through the title.
        group->setStyleSheet(QStringLiteral("QGroupBox { border: 2px groove palette(mid); border-radius: 2px;"
                                            " margin-top: %1px; }"
                                            "QGroupBox::title { subcontrol-origin: margin; left: %2px;"
                                            " padding: 0 2px; background-color: palette(window); }")
                                 .arg(m_units.charHeight / 2)
                                 .arg(m_units.X(4)));
        w = group;
        break;
    }
    case ControlKind::DatePicker: {
        auto* date = new QDateEdit(QDate::currentDate(), m_form);
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // The Russian locale gives the popup calendar its month and day names.
        date->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
        w = date;
        break;
    }
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(m_form);
        combo->setEditable((s.style & kStyleEditableCombo) != 0);
        combo->setInsertPolicy(QComboBox::NoInsert);
        // With the completer removed, typing in an editable combo does not complete from its
        // items.
        if (combo->isEditable()) combo->setCompleter(nullptr);
        if (s.id == IDC_AUDIO_DEVICE) {
            // activated fires only on the user's choice, so a selection set by code sends no
            // notice.
            QObject::connect(combo, &QComboBox::activated, m_form, [this] {
                if (m_events) m_events->OnAudioSettingChanged();
            });
        }
        // The visible rows come from the dropped height left over: h = 62 gives (62 - 14) / 8 = 6
        // items, and h = 20 gives 0, which is raised to 1.
        combo->setMaxVisibleItems(std::max(1, (s.h - kComboClosedDu) / kComboItemDu));
        // The widget gets only the closed height; the list drops over the controls below it.
        place.setHeight(m_units.Y(kComboClosedDu));
        w = combo;
        break;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(m_form);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        w = bar;
        break;
    }
    }
    w->setGeometry(place);
    return w;
}

QRect CQtWindow::TemplateRect(int id) const {
    const ControlSpec* s = FindControl(id);
    // An id not found in the table gives an empty rect.
    return s ? m_units.Rect(s->x, s->y, s->w, s->h) : QRect();
}

QWidget* CQtWindow::W(int id) const {
    const int i = id - kFirstId;
    // Ids outside the span give nullptr, and so do slots in the span that have no control, because
    // the array starts zeroed.
    return (i >= 0 && i < kIdSpan) ? m_controls[static_cast<size_t>(i)] : nullptr;
}

QWidget* CQtWindow::Form() const { return m_form; }
QWidget* CQtWindow::Control(int id) const { return W(id); }

CListModel* CQtWindow::ListModel(int id) const {
    const int i = id - kFirstId;
    return (i >= 0 && i < kIdSpan) ? m_models[static_cast<size_t>(i)] : nullptr;
}

void CQtWindow::SetEvents(IWindowEvents* events) {
    m_events = events;
    if (m_events && m_form) m_events->OnSize(kSizeRestored, m_form->width(), m_form->height());
}

void CQtWindow::UseStateFile() {
    char path[1024];
    // If the work path is unavailable, m_useStateFile stays false and the state lasts for this run
    // only.
    if (!WorkPath(CWindowState::kFileName, path, sizeof path)) return;
    m_useStateFile = true;
    m_state.Load(FromNativePath(path));
}

void CQtWindow::ShowWindow() {
    if (!m_form) return;
    // With no saved geometry, the window opens at its template size.
    if (!m_state.geometry.isEmpty()) m_form->restoreGeometry(m_state.geometry);
    m_form->show();
}

void CQtWindow::SaveState() {
    if (!m_useStateFile) return;
    char path[1024];
    if (!WorkPath(CWindowState::kFileName, path, sizeof path)) return;
    if (m_state.Save(FromNativePath(path))) return;
    // The settings file's own message, for the file beside it.
    char text[1200];
    // DoMessageBox takes program bytes, so the Russian text is converted to Windows-1251; the path
    // is printed as native bytes. snprintf truncates the text at 1200 bytes.
    std::snprintf(text, sizeof text, "%s '%s'", ToCp1251(QStringLiteral("Не удалось создать (перезаписать файл)")).c_str(),
                  path);
    DoMessageBox(text, MsgBoxKind::Ok);
}

int CQtWindow::RunModal() {
    if (!m_form || Dead()) return m_endResult;
    Drain();
    // If m_ended is already set after Drain, the window is never shown.
    if (m_ended) return m_endResult;
    ShowWindow();
    QEventLoop loop;
    // Stored so Shutdown can exit the loop; it is cleared once exec returns, because the loop
    // object is local.
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    return m_endResult;
}

void CQtWindow::Shutdown() {
    DropCalls();
    // Cleared first, so no receiver is called while the widgets are torn down.
    m_events = nullptr;
    // Only the map is emptied; the form owns the timers and deletes them.
    m_timers.clear();
    // Nulled so W and ListModel give nullptr after the form is gone.
    m_controls.fill(nullptr);
    m_models.fill(nullptr);
    delete m_form;  // deletes the controls, their models and the timers
    m_form = nullptr;
    // Ends a running RunModal, which then returns m_endResult.
    if (m_loop) m_loop->exit();
}

void CQtWindow::RouteClose(bool* accept) {
    // With no handler to ask, or once the dialog has ended, the close goes through.
    if (Dead() || m_ended || !m_events) {
        *accept = true;
        return;
    }
    m_inCloseEvent = true;
    m_events->OnClose();
    m_inCloseEvent = false;
    *accept = m_ended;
}

// Lists

void CQtWindow::FitLastColumn(int id) {
    auto* view = qobject_cast<QTreeView*>(W(id));
    const int i = id - kFirstId;
    if (!view || i < 0 || i >= kIdSpan) return;
    const std::vector<int>& widths = m_columnWidths[static_cast<size_t>(i)];
    const int n = view->header()->count();
    // Fitting needs a recorded width for every section; until those exist, it does nothing.
    if (n == 0 || static_cast<int>(widths.size()) != n) return;
    int others = 0;
    for (int c = 0; c + 1 < n; ++c) others += view->header()->sectionSize(c);
    // The last column fills what the others leave but never shrinks below its set width. For
    // example, with a viewport of 600, other sections totalling 450 and a set width of 100, it
    // gets 150; with a viewport of 500 it stays at 100 and the list scrolls sideways.
    const int want = std::max(widths.back(), view->viewport()->width() - others);
    if (view->header()->sectionSize(n - 1) == want) return;
    // resizeSection emits sectionResized; the flag keeps that from being recorded as a user drag.
    m_fitting = true;
    view->header()->resizeSection(n - 1, want);
    m_fitting = false;
}

void CQtWindow::OnSectionResized(int id, int section, int newSize) {
    if (m_fitting) return;
    const int i = id - kFirstId;
    if (i < 0 || i >= kIdSpan) return;
    std::vector<int>& widths = m_columnWidths[static_cast<size_t>(i)];
    // Sections without a recorded width are ignored.
    if (section < 0 || section >= static_cast<int>(widths.size())) return;
    widths[static_cast<size_t>(section)] = newSize;  // a width the user dragged is the new least
    // A drag on any section changes what is left for the last column, so it is refitted.
    FitLastColumn(id);
}

void CQtWindow::KeepSelectionBeforeReset(int id) {
    if (id != IDC_LIVE_LIST) return;
    auto* view = qobject_cast<QTreeView*>(W(id));
    const CListModel* model = ListModel(id);
    if (!view || !model) return;
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    // A line that did not come back in the last rebuild is not looked for again.
    m_keyPending = !rows.isEmpty();
    // The key is the selected row's first-column text.
    if (m_keyPending) m_keptKey = model->Cell(rows.first().row(), 0);
    // The scroll position is saved only if none is pending, so across several resets in one batch
    // the first value stands until AfterBatch restores it.
    if (m_keptScroll < 0) m_keptScroll = view->verticalScrollBar()->value();
}

void CQtWindow::RestoreSelectionAt(int id, int row) {
    if (id != IDC_LIVE_LIST || !m_keyPending) return;
    auto* view = qobject_cast<QTreeView*>(W(id));
    const CListModel* model = ListModel(id);
    // A row is restored only when its first column equals the kept key.
    if (!view || !model || model->Cell(row, 0) != m_keptKey) return;
    // Cleared on the first match, so a later row with the same key is not selected.
    m_keyPending = false;
    // A row the user picked meanwhile stays picked.
    if (view->selectionModel()->hasSelection()) return;
    // The matching row becomes current and the only selected row.
    view->selectionModel()->setCurrentIndex(model->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CQtWindow::AfterBatch() {
    // The scroll position is restored once, after every call in the batch has run, and the -1
    // marks nothing pending.
    if (m_keptScroll >= 0) {
        if (auto* view = qobject_cast<QTreeView*>(W(IDC_LIVE_LIST))) view->verticalScrollBar()->setValue(m_keptScroll);
        m_keptScroll = -1;
    }
    UpdateLiveState();
}

void CQtWindow::UpdateLiveState() {
    if (!m_form) return;
    if (CListModel* live = ListModel(IDC_LIVE_LIST)) {
        // The list is shown as stale whenever HasRules is false.
        live->SetStale(!HasRules());
        const int pos = g_nListenPos.load();
        char key[40] = {};
        // The key is built from the listen position: 70 gives "1-0-6" and 100 gives "1-1-4". A
        // negative position leaves the key empty, so no line is marked.
        if (pos >= 0) std::snprintf(key, sizeof key, "%d-%d-%d", pos / 64, (pos / 32) % 2, pos % 32);
        live->SetMarkedKey(key);
    }
    // Login is usable only while RecorderConnected holds.
    if (QWidget* login = W(IDC_LOGIN)) login->setEnabled(RecorderConnected());
}
