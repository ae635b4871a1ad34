/*
 * Plays downloaded call recordings in one separate window that is reused for each recording. The
 * download hook DeliverToPlayer runs on the receive thread and queues a call onto the owner's
 * thread, which creates the window the first time and passes the file to Open. Open decodes the
 * WAV file into the CPlayer, fills in the labels and starts playback. A 40 ms timer then runs
 * Refresh, which moves the position display, notices when playback has ended, and pauses when live
 * listening starts. InstallPlayerWindow and UninstallPlayerWindow set and clear the hook and the
 * owner in an order that keeps late deliveries from using a window that is gone.
 */
#include "platform/qt/PlayerWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>
#include <mutex>

#include "audio/Recording.h"
#include "audio/player/Player.h"
#include "platform/Platform.h"
#include "platform/qt/QtText.h"
#include "platform/qt/WaveformView.h"
#include "protocol/Recorder.h"
#include "shared/Settings.h"
#include "ui/MainDlg.h"

namespace {

// 40 ms gives 25 refreshes a second.
constexpr int kRefreshMs = 40;
constexpr int kSkipSeconds = 5;

// Whole seconds only, with an hour field from one hour up. For example, 3725 s gives "1:02:05" and
// 25 s gives "0:25".
QString Clock(int64_t frames, int rate) {
    const int64_t s = rate > 0 ? frames / rate : 0;
    if (s >= 3600) {
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

template <size_t N>
QString Field(const char (&text)[N]) {
    // One extra zeroed byte means a field that fills its whole array with no NUL still ends up
    // terminated; the copy stops at the first NUL.
    char copy[N + 1] = {};
    for (size_t i = 0; i < N && text[i]; ++i) copy[i] = text[i];
    return FromCp1251(copy);
}

// The first side is the line's own party, as in the recording's request:
// the caller of an outgoing call, the callee of an incoming one.
QString SideNumber(const CallRecord& c, int side) {
    // Any nonzero direction counts as outgoing. Side 0 is then the caller, and the callee
    // otherwise; side 1 is the opposite party.
    const bool outgoing = c.direction != 0;
    return (outgoing == (side == 0)) ? Field(c.caller) : Field(c.callee);
}

// Seconds are padded to two digits. For example, 5 gives "05" seconds, and 125 gives 2 minutes and
// "05" seconds.
QString TalkText(int32_t seconds) {
    if (seconds < 60) return QStringLiteral("%1 сек").arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 мин %2 сек").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QToolButton* TransportButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& tip) {
    auto* b = new QToolButton(parent);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolTip(tip);
    b->setAutoRaise(false);
    // The buttons never take focus, so Space and the arrow keys keep reaching the window's
    // keyPressEvent.
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(20, 20));
    return b;
}

// ---- the hook from the recording download ----

std::mutex g_hostLock;  // the owner and the window, between the receive thread and the UI thread
// A QPointer becomes null when the owner widget is destroyed.
QPointer<QWidget> g_owner;
CPlayerWindow* g_window = nullptr;  // UI thread

void DeliverToPlayer(const char* path, const CallRecord& call) {
    // Holding the lock while the owner is checked and the call is queued keeps
    // UninstallPlayerWindow from clearing the owner in between.
    std::lock_guard<std::mutex> lock(g_hostLock);
    if (!g_owner) return;
    QMetaObject::invokeMethod(
        g_owner.data(),
        [file = std::string(path), call] {
            // Checked again because uninstall, or destruction of the owner, may have happened
            // after queuing.
            if (!g_owner) return;
            if (!g_window) g_window = new CPlayerWindow(g_owner.data());
            g_window->Open(file, call);
        },
        Qt::QueuedConnection);
}

}  // namespace

CPlayerWindow::CPlayerWindow(QWidget* owner) : QWidget(owner, Qt::Window), m_player(std::make_unique<CPlayer>()) {
    setWindowTitle(QStringLiteral("Проигрыватель"));
    setFocusPolicy(Qt::StrongFocus);

    m_call = new QLabel(this);
    m_call->setTextFormat(Qt::PlainText);
    m_wave = new CWaveformView(this);
    m_wave->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_start = TransportButton(this, QStyle::SP_MediaSkipBackward, QStringLiteral("В начало (Home)"));
    m_back = TransportButton(this, QStyle::SP_MediaSeekBackward, QStringLiteral("Назад на 5 с (←)"));
    m_play = TransportButton(this, QStyle::SP_MediaPlay, QStringLiteral("Воспроизведение и пауза (пробел)"));
    m_forward = TransportButton(this, QStyle::SP_MediaSeekForward, QStringLiteral("Вперёд на 5 с (→)"));
    m_time = new QLabel(QStringLiteral("0:00 / 0:00"), this);

    m_speed = new QComboBox(this);
    m_speed->setFocusPolicy(Qt::NoFocus);
    for (int percent : kPlayerSpeeds) {
        // One decimal comma and up to 3 significant digits. For example, 150 gives "1,5×".
        QString text = QString::number(percent / 100.0, 'g', 3).replace(QLatin1Char('.'), QLatin1Char(','));
        m_speed->addItem(text + QStringLiteral("×"), percent);
    }
    // The second entry of kPlayerSpeeds is selected at start.
    m_speed->setCurrentIndex(1);

    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setRange(0, 100);
    m_volume->setValue(100);
    m_volume->setFocusPolicy(Qt::NoFocus);
    m_volume->setMinimumWidth(100);
    // Side 0 and side 1 boxes; Open labels them with the two parties' numbers.
    for (auto*& box : m_mute) {
        box = new QCheckBox(this);
        box->setFocusPolicy(Qt::NoFocus);
    }

    m_save = new QPushButton(QStringLiteral("Сохранить как…"), this);
    m_external = new QPushButton(QStringLiteral("Открыть во внешнем проигрывателе"), this);
    for (QPushButton* b : {m_save, m_external}) b->setFocusPolicy(Qt::NoFocus);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);

    auto* transport = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(m_start), static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_play),
                       static_cast<QWidget*>(m_forward)}) {
        transport->addWidget(w);
    }
    transport->addSpacing(8);
    transport->addWidget(m_time);
    transport->addStretch(1);
    transport->addWidget(new QLabel(QStringLiteral("Скорость:"), this));
    transport->addWidget(m_speed);
    transport->addSpacing(8);
    transport->addWidget(new QLabel(QStringLiteral("Громкость:"), this));
    transport->addWidget(m_volume);

    auto* sides = new QHBoxLayout;
    sides->addWidget(new QLabel(QStringLiteral("Без звука:"), this));
    sides->addWidget(m_mute[0]);
    sides->addWidget(m_mute[1]);
    sides->addStretch(1);
    sides->addWidget(m_save);
    sides->addWidget(m_external);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_call);
    layout->addWidget(m_wave, 1);
    layout->addLayout(transport);
    layout->addLayout(sides);
    layout->addWidget(m_status);

    connect(m_play, &QToolButton::clicked, this, &CPlayerWindow::TogglePlay);
    connect(m_start, &QToolButton::clicked, this, [this] { SeekTo(0); });
    connect(m_back, &QToolButton::clicked, this, [this] { SkipSeconds(-kSkipSeconds); });
    connect(m_forward, &QToolButton::clicked, this, [this] { SkipSeconds(kSkipSeconds); });
    connect(m_wave, &CWaveformView::SeekRequested, this, [this](qint64 frame) { SeekTo(frame); });
    connect(m_speed, &QComboBox::currentIndexChanged, this, [this](int) {
        // The item data holds the speed percent taken from kPlayerSpeeds.
        m_player->SetSpeed(m_speed->currentData().toInt());
    });
    connect(m_volume, &QSlider::valueChanged, this, [this](int v) { m_player->SetVolume(v); });
    for (int side = 0; side < 2; ++side) {
        connect(m_mute[side], &QCheckBox::toggled, this, [this, side](bool on) { m_player->SetMute(side, on); });
    }
    connect(m_save, &QPushButton::clicked, this, [this] {
        // m_path is empty until the first Open.
        if (!m_path.empty()) SaveRecordingAs(m_path.c_str(), m_callRecord.recordCode);
    });
    connect(m_external, &QPushButton::clicked, this, [this] {
        if (m_path.empty()) return;
        // Stops this window's own playback before the file is handed to the external program.
        Pause();
        Win().ShellOpen(m_path.c_str());
    });

    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CPlayerWindow::Refresh);
    // The timer runs for the window's whole life, hidden or not.
    m_timer->start(kRefreshMs);
    resize(760, 300);
}

CPlayerWindow::~CPlayerWindow() = default;

void CPlayerWindow::Open(const std::string& path, const CallRecord& call) {
    m_path = path;
    m_callRecord = call;
    PcmClip clip;
    const WavError error = DecodeWavFile(path.c_str(), clip);
    // m_loaded gates TogglePlay and SeekTo, and whether Open starts playback.
    m_loaded = error == WavError::None;
    m_player->Load(std::move(clip));

    const bool outgoing = call.direction != 0;
    const QString first = SideNumber(call, 0), second = SideNumber(call, 1);
    m_call->setText(QStringLiteral("%1   %2 → %3   %4 %5   разговор %6")
                        .arg(outgoing ? QStringLiteral("Исходящий") : QStringLiteral("Входящий"),
                             Field(call.caller), Field(call.callee),
                             Field(call.date), Field(call.time), TalkText(call.talkSeconds)));
    // The view keeps a pointer into m_player, which lives as long as this window.
    m_wave->SetOverview(&m_player->GetOverview(), first, second);
    m_mute[0]->setText(first);
    m_mute[1]->setText(second);
    m_status->clear();
    if (!m_loaded) {
        // Unreadable means the file could not be read; any other error is shown as an unsupported
        // format.
        m_status->setText(error == WavError::Unreadable ? QStringLiteral("Не удалось прочитать файл записи.")
                                                        : QStringLiteral("Формат записи не поддерживается."));
    }

    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    // Sets the baseline for Refresh, so listening already in progress when the window opens does
    // not pause it at once.
    m_lastListenPos = g_nListenPos.load();
    if (m_loaded) Play();
    Refresh();
}

void CPlayerWindow::Play() {
    // The device chosen in the main window, read on its thread (the only writer).
    if (!m_player->Play(Settings.m_nAudioDevice)) {
        m_status->setText(QStringLiteral("Звук не выводится: устройство вывода, выбранное в главном окне, недоступно."));
    } else {
        m_status->clear();
    }
    UpdatePlayButton();
}

void CPlayerWindow::Pause() {
    m_player->Pause();
    UpdatePlayButton();
}

void CPlayerWindow::TogglePlay() {
    if (!m_loaded) return;
    if (m_player->IsPlaying()) {
        Pause();
    } else {
        Play();
    }
}

void CPlayerWindow::SkipSeconds(int seconds) {
    // For example, at position 12000 with 8000 frames per second, +5 seconds seeks to 52000.
    SeekTo(m_player->Position() + static_cast<int64_t>(seconds) * m_player->FramesPerSecond());
}

void CPlayerWindow::SeekTo(int64_t frame) {
    if (!m_loaded) return;
    m_player->Seek(frame);
    Refresh();
}

void CPlayerWindow::UpdatePlayButton() {
    m_play->setIcon(style()->standardIcon(m_player->IsPlaying() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void CPlayerWindow::Refresh() {
    // Live listening that starts (or moves to another line) pauses the player.
    const int32_t listening = g_nListenPos.load();
    // Only a change to a line being heard (a value of 0 or more) pauses the player; the end of
    // live listening does not.
    if (listening >= 0 && listening != m_lastListenPos && m_player->IsPlaying()) Pause();
    m_lastListenPos = listening;

    // When playback has run to its end, the button goes back to the play icon.
    if (m_player->PollEnd()) UpdatePlayButton();
    // While the user drags on the waveform, its drag position is shown instead of the playback
    // position.
    const int64_t position = m_wave->Dragging() ? m_wave->Position() : m_player->Position();
    m_wave->SetPosition(position);
    m_time->setText(Clock(position, m_player->FramesPerSecond()) + QStringLiteral(" / ") +
                    Clock(m_player->Frames(), m_player->FramesPerSecond()));
}

void CPlayerWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space: TogglePlay(); break;
    case Qt::Key_Left: SkipSeconds(-kSkipSeconds); break;
    case Qt::Key_Right: SkipSeconds(kSkipSeconds); break;
    case Qt::Key_Home: SeekTo(0); break;
    // Other keys go to the base class and are not accepted here.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// Closing only hides the window and stops the sound; the next recording opens it again.
void CPlayerWindow::closeEvent(QCloseEvent* event) {
    Pause();
    hide();
    // Ignoring the event keeps the widget alive, and hide() only takes it off the screen.
    event->ignore();
}

void InstallPlayerWindow(QWidget* owner) {
    {
        std::lock_guard<std::mutex> lock(g_hostLock);
        // The owner is set before the hook is registered, so the first delivery finds it.
        g_owner = owner;
    }
    SetRecordingPlayer(&DeliverToPlayer);
}

void UninstallPlayerWindow() {
    // The hook is cleared first and the owner second, so calls still in the queue return early and
    // never create a new window.
    SetRecordingPlayer(nullptr);
    {
        std::lock_guard<std::mutex> lock(g_hostLock);
        g_owner = nullptr;
    }
    // No queued call can create a window any more, so the single window is deleted here.
    delete g_window;
    g_window = nullptr;
}

// Null until the first recording arrives, and again after uninstall.
CPlayerWindow* CurrentPlayerWindow() { return g_window; }
