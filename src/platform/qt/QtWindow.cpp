#include "platform/qt/QtWindow.h"

#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

#include "platform/qt/ListModel.h"
#include "platform/qt/MainWidget.h"
#include "platform/qt/QtText.h"
#include "shared/ControlIds.h"
#include "ui/ControlTable.h"
#include "ui/MainDlg.h"

namespace {

// The closed height of a drop-down combo box, in dialog units; the template's
// height includes the dropped list.
constexpr int kComboClosedDu = 14;
// Height of one item of a dropped list, in dialog units.
constexpr int kComboItemDu = 8;

}  // namespace

// Building the window and its life

CQtWindow::CQtWindow() : m_uiThread(QThread::currentThread()) {
    m_rowCounts.fill(-1);
    m_form = new CMainWidget(*this);
    m_form->setFont(DialogFont());
    m_units = DialogUnits::Of(m_form->font());
    m_form->resize(m_units.X(kDialogWidthDu), m_units.Y(kDialogHeightDu));
    BuildControls();
}

CQtWindow::~CQtWindow() {
    if (OnUiThread()) Shutdown();
    std::unique_lock<std::mutex> l(m_lock);
    m_dead = true;
    m_synced.wait(l, [this] { return m_waiting == 0; });
}

void CQtWindow::BuildControls() {
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& spec = kControlTable[i];
        QWidget* w = MakeControl(i);
        w->setObjectName(QStringLiteral("c%1").arg(spec.id));
        m_controls[static_cast<size_t>(spec.id - kFirstId)] = w;
        if (spec.style & kStyleHidden) w->hide();
    }
    // The table lists the controls from the top of the stacking order down
    // (group boxes come after the controls they frame); Qt stacks later
    // siblings on top, so raise them from the last to the first.
    for (int i = kControlCount - 1; i >= 0; --i) W(kControlTable[i].id)->raise();
}

QWidget* CQtWindow::MakeControl(int index) {
    const ControlSpec& s = kControlTable[index];
    const QString caption = FromCp1251(s.caption);
    QRect place = TemplateRect(s.id);
    QWidget* w = nullptr;

    switch (s.kind) {
    case ControlKind::ListView: {
        auto* view = new QTreeView(m_form);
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
        view->header()->setStretchLastSection(false);
        view->header()->setSectionsMovable(false);
        view->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The selection stays visible while another control has the focus.
        QPalette pal = view->palette();
        pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
        view->setPalette(pal);
        m_form->WatchList(s.id, view);
        m_models[static_cast<size_t>(s.id - kFirstId)] = model;
        m_rowCounts[static_cast<size_t>(s.id - kFirstId)] = 0;
        w = view;
        break;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(m_form);
        if (s.style & kStyleMasked) edit->setEchoMode(QLineEdit::Password);
        edit->setFrame(true);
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
        edit->setMaxLength(15);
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
        QObject::connect(button, &QPushButton::clicked, m_form, [this, id] {
            if (m_events) m_events->OnButtonClicked(id);
        });
        w = button;
        break;
    }
    case ControlKind::StaticText: {
        auto* label = new QLabel(caption, m_form);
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
        date->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
        w = date;
        break;
    }
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(m_form);
        combo->setEditable((s.style & kStyleEditableCombo) != 0);
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (combo->isEditable()) combo->setCompleter(nullptr);
        if (s.id == IDC_AUDIO_DEVICE) {
            QObject::connect(combo, &QComboBox::activated, m_form, [this] {
                if (m_events) m_events->OnAudioSettingChanged();
            });
        }
        combo->setMaxVisibleItems(std::max(1, (s.h - kComboClosedDu) / kComboItemDu));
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
    return s ? m_units.Rect(s->x, s->y, s->w, s->h) : QRect();
}

QWidget* CQtWindow::W(int id) const {
    const int i = id - kFirstId;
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

int CQtWindow::RunModal() {
    if (!m_form || m_dead) return m_endResult;
    Drain();
    if (m_ended) return m_endResult;
    m_form->show();
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    return m_endResult;
}

void CQtWindow::Shutdown() {
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_dead = true;
        for (size_t i = m_head; i < m_calls.size(); ++i) {
            if (m_calls[i].done) *m_calls[i].done = true;
        }
        m_calls.clear();
        m_head = 0;
    }
    m_synced.notify_all();
    m_events = nullptr;
    m_timers.clear();
    m_controls.fill(nullptr);
    m_models.fill(nullptr);
    delete m_form;  // deletes the controls, their models and the timers
    m_form = nullptr;
    if (m_loop) m_loop->exit();
}

void CQtWindow::RouteClose(bool* accept) {
    if (m_dead || m_ended || !m_events) {
        *accept = true;
        return;
    }
    m_inCloseEvent = true;
    m_events->OnClose();
    m_inCloseEvent = false;
    *accept = m_ended;
}

