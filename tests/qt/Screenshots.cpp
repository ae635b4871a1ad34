// orvex_screenshots [--recorder PORT [--day YYYY-MM-DD]] [DIR]: writes PNGs of
// the window in its main states into DIR (default docs/screenshots):
// start.png (just opened), history.png (logged in, live calls and a few
// hundred calls of history), listening.png (one live line selected, another
// one heard), history-menu.png (the history list's context menu),
// tooltip.png (a symbol button's tooltip), save-dialog.png (the Save dialog),
// recording.png (a recording being fetched), player.png (a recording of the
// recorder in the player; with --recorder only), wrong-password.png (live audio
// heard with a wrong audio password, muted; with --recorder only) and login.png
// (a refused login).
// With --recorder the window talks to an orvex-recorder on 127.0.0.1:PORT
// (demo accounts) and loads the history of the given day through it, as a
// user would; without it the states are reached by handing made-up messages
// to the functions the recorder's messages drive.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calldata/CallStore.h"
#include "calldata/HistoryList.h"
#include "calldata/LineTable.h"
#include "calldata/Rules.h"
#include "platform/Cp1251.h"
#include "platform/Platform.h"
#include "ui/DialogEvents.h"
#include "platform/qt/ListModel.h"
#include "platform/qt/MainWidget.h"
#include "platform/qt/PlayerWindow.h"
#include "platform/qt/QtText.h"
#include "platform/qt/Translations.h"
#include "audio/LivePlayback.h"
#include "audio/player/Player.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/qt/QtWindow.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"

#include "ProgramDriving.h"

namespace {

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void Put32(std::vector<uint8_t>& m, uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>& m, const char* text, size_t width) {
    const size_t at = m.size();
    m.resize(at + width, 0);
    std::strncpy(reinterpret_cast<char*>(m.data() + at), text, width - 1);
}

void LogIn(bool accepted) {
    std::vector<uint8_t> m;
    Put32(m, MSG_RULES);
    if (accepted) {
        m.push_back(1);  // permitted
        m.resize(m.size() + 3, 0);
        Put32(m, 3);  // both directions
        PutText(m, "*", 32);
        PutText(m, "*", 32);
    }
    LoadRules(m.data(), static_cast<int>(m.size()));
}

void ShowLiveCalls() {
    struct Line {
        int group, subgroup, channel, direction, talking;
        const char* caller;
        const char* callee;
    };
    const Line lines[] = {
        {0, 0, 3, 0, 1, "84957751203", "101"}, {0, 1, 17, 1, 1, "104", "89161234567"},
        {1, 0, 2, 0, 0, "84993340011", "112"}, {3, 1, 17, 1, 1, "118", "84951112233"},
        {5, 0, 9, 0, 1, "89055550199", "120-121-122"},
    };
    std::vector<uint8_t> m;
    Put32(m, MSG_LINES);
    Put32(m, static_cast<uint32_t>(std::size(lines)));
    for (const Line& l : lines) {
        Put32(m, static_cast<uint32_t>(l.group));
        Put32(m, static_cast<uint32_t>(l.subgroup));
        Put32(m, static_cast<uint32_t>(l.channel));
        Put32(m, 1);
        Put32(m, static_cast<uint32_t>(l.direction));
        Put32(m, static_cast<uint32_t>(l.talking));
        PutText(m, l.callee, 32);
        PutText(m, l.caller, 32);
    }
    StoreLineEntries(m.data(), static_cast<int>(m.size()));
}

void StoreHistory(int calls) {
    const char* const externals[] = {"84957751203", "89161234567", "84993340011", "89055550199", "84951112233",
                                     "88005553535", "89267654321", "84956667788"};
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 0; i < calls; ++i) {
        const int day = 10 + i * 5 / calls;
        const int secondOfDay = 8 * 3600 + (i * 47 % 600) * 60 + static_cast<int>(next(60));
        const bool incoming = next(2) == 0;
        const std::string internal = std::to_string(101 + next(24));
        const std::string external = externals[next(std::size(externals))];
        const int talk = next(9) == 0 ? 0 : 5 + static_cast<int>(next(900));
        const int cause = talk ? 16 : (next(2) ? 17 : 19);
        char line[160];
        std::snprintf(line, sizeof line, "2024-03-%02d %02d:%02d:%02d;%s;%s;%s;%d;%d;%d;%d;%d", day, secondOfDay / 3600,
                      secondOfDay / 60 % 60, secondOfDay % 60, incoming ? "RX" : "TX",
                      incoming ? external.c_str() : internal.c_str(), incoming ? internal.c_str() : external.c_str(),
                      talk, static_cast<int>(next(30)), cause, 1000 + i * 7 % 9000, (talk + 10) * 16000);
        std::vector<uint8_t> m;
        Put32(m, MSG_HISTORY_LINE);
        Put32(m, 1);
        m.insert(m.end(), line, line + std::strlen(line) + 1);
        StoreHistoryLine(m.data(), static_cast<int>(m.size()));
    }
}

bool Shot(CQtWindow& window, const QString& dir, const char* name);
bool ShotWithPopup(CQtWindow& window, QWidget* popup, const QString& dir, const char* name);
bool DailyUseShots(CQtWindow& window, const QString& dir);

void LogInAs(CORVEXDlg& dlg, const char* name, const char* password) {
    Win().SetText(IDC_LOGIN_NAME, name);
    Win().SetText(IDC_LOGIN_PASSWORD, password);
    dlg.OnButtonClicked(IDC_LOGIN);
}

bool Fail(const char* what) {
    std::fprintf(stderr, "orvex_screenshots: %s\n", what);
    return false;
}

// A recording fetched from the recorder as a double-click fetches it, heard
// in the player for a moment and then shown a third of the way in.
bool PlayerShot(CORVEXDlg& dlg, const QString& outDir) {
    int row = -1;
    for (int r = 0; r < Win().GetRowCount(IDC_HISTORY_LIST) && row < 0; ++r) {
        for (int i = 0; i < g_nCallCount.load(); ++i) {
            CallRecord c;
            if (ReadCallRecord(i, c) && c.listRow == r && c.recordCode != 0 && c.talkSeconds >= 60) {
                row = r;
                break;
            }
        }
    }
    if (row < 0) return Fail("no answered call with a recording in the history");
    QTreeView* view = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* t = qobject_cast<QTreeView*>(w); t && t->model() && t->model()->rowCount() > row &&
                                                    t->model()->columnCount() >= 9) {
            view = t;
        }
    }
    if (!view) return Fail("no history list");
    view->setCurrentIndex(view->model()->index(row, 0));
    Win().SetComboSel(IDC_AUDIO_DEVICE, 0);  // the player's sound goes to the chosen device
    dlg.OnHistoryDblClk();
    if (!WaitFor([] { return CurrentPlayerWindow() && CurrentPlayerWindow()->isVisible() &&
                              CurrentPlayerWindow()->Player().Frames() > 0; }, 30000)) {
        return Fail("the recording did not reach the player");
    }
    CPlayerWindow* player = CurrentPlayerWindow();
    // The headless output takes one stream at a time and live listening's
    // device holds it; a real one plays both.
    if (!player->Player().IsPlaying()) {
        CloseAudioOutput();
        player->TogglePlay();
    }
    Settle(1500);
    player->SeekTo(player->Player().Frames() / 3);
    player->TogglePlay();  // paused there, so the picture is the same on every run
    player->resize(820, 320);
    Settle(300);
    const QString path = outDir + QStringLiteral("/player.png");
    const bool ok = player->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    player->close();
    Win().SetComboSel(IDC_AUDIO_DEVICE, -1);  // the other pictures as they were
    return ok;
}

// The states reached through a running recorder.
bool RecorderRun(CQtWindow& window, CORVEXDlg& dlg, const QString& outDir, const QDate& day) {
    QLabel* totals = qobject_cast<QLabel*>(window.Control(IDC_TOTALS));
    QLabel* status = qobject_cast<QLabel*>(window.Control(IDC_STATUS));
    const CListModel* history = window.ListModel(IDC_HISTORY_LIST);
    const CListModel* live = window.ListModel(IDC_LIVE_LIST);

    // The recorder scrambles its audio with the password scripts/screenshot gives it.
    auto* password = qobject_cast<QLineEdit*>(window.Control(IDC_AUDIO_PASSWORD));
    if (!password) return Fail("no audio password field");
    auto typePassword = [password](const QString& text) {
        password->setText(text);
        emit password->textEdited(text);  // as typed
    };
    typePassword(QStringLiteral("1234"));

    // The built-in account logs in by itself after the connect.
    if (!WaitFor([] { return HasRules(); }, 15000)) return Fail("no login answer from the recorder");
    LogInAs(dlg, "demo", "demo");
    if (!WaitFor([&] { return live->rowCount() > 0; }, 15000)) return Fail("no live calls");

    Win().SetDate(IDC_DATE_FROM, day.year(), day.month(), day.day());
    Win().SetDate(IDC_DATE_TO, day.year(), day.month(), day.day());
    dlg.OnButtonClicked(IDC_LOAD_LIST);
    if (!WaitFor([&] { return history->rowCount() > 0 && totals->text().startsWith(QStringLiteral("Всего")); }, 30000)) {
        return Fail("the history did not arrive");
    }
    if (auto* list = qobject_cast<QTreeView*>(window.Control(IDC_HISTORY_LIST))) {
        list->setCurrentIndex(list->model()->index(3, 0));
        list->setFocus();
    }
    bool ok = Shot(window, outDir, "history.png");
    std::printf("status: %s; %s\n", status->text().toLocal8Bit().constData(), totals->text().toLocal8Bit().constData());
    ok = DailyUseShots(window, outDir) && ok;

    // A download in progress, held still for the picture.
    dlg.m_nProgressTotal = 640000;
    dlg.ShowProgress(256000);
    ok = Shot(window, outDir, "recording.png") && ok;
    dlg.HideProgress();

    ok = PlayerShot(dlg, outDir) && ok;

    // Listening with a wrong audio password: the noise is muted and the status says why.
    // The player stopped the listening: the line of listening.png again.
    Win().SetComboSel(IDC_AUDIO_DEVICE, 0);
    if (g_nListenPos.load() < 0) {
        auto* view = qobject_cast<QTreeView*>(window.Control(IDC_LIVE_LIST));
        auto* listen = qobject_cast<QPushButton*>(window.Control(IDC_LISTEN));
        if (!view || !listen) return Fail("no live list");
        view->selectionModel()->setCurrentIndex(view->model()->index(1, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        listen->click();
        if (!WaitFor([] { return g_nListenPos.load() >= 0; }, 5000)) return Fail("listening did not start");
    }
    typePassword(QStringLiteral("0000"));
    const QString muted = FromCp1251(kTextAudioScrambled);
    if (!WaitFor([&] { return status->text() == muted; }, 15000)) return Fail("the wrong audio password was not noticed");
    ok = Shot(window, outDir, "wrong-password.png") && ok;
    typePassword(QStringLiteral("1234"));

    LogInAs(dlg, "demo", "wrong");
    if (!WaitFor([&] { return window.Control(IDC_LOGIN)->isVisibleTo(window.Form()); }, 15000)) {
        return Fail("the refused login did not show the login fields");
    }
    return Shot(window, outDir, "login.png") && ok;
}

// The same states from made-up messages, without a recorder.
bool OfflineRun(CQtWindow& window, CORVEXDlg& dlg, const QString& outDir) {
    Win().SetText(IDC_STATUS, Utf8ToCp1251("Соединение установлено.").c_str());
    LogIn(true);
    ShowLiveCalls();
    StoreHistory(420);
    BuildHistoryList();
    if (auto* list = qobject_cast<QTreeView*>(window.Control(IDC_HISTORY_LIST))) {
        list->setCurrentIndex(list->model()->index(3, 0));
        list->setFocus();
    }
    bool ok = Shot(window, outDir, "history.png");
    ok = DailyUseShots(window, outDir) && ok;

    dlg.m_nProgressTotal = 640000;
    dlg.ShowProgress(256000);
    ok = Shot(window, outDir, "recording.png") && ok;
    dlg.HideProgress();

    LogIn(false);  // the first refusal after a connect is not reported
    return Shot(window, outDir, "login.png") && ok;
}

// Listening to one live line while another is selected; the history list's
// menu; a tooltip; the Save dialog.
bool DailyUseShots(CQtWindow& window, const QString& dir) {
    auto* live = qobject_cast<QTreeView*>(window.Control(IDC_LIVE_LIST));
    auto* history = qobject_cast<QTreeView*>(window.Control(IDC_HISTORY_LIST));
    if (!live || !history || live->model()->rowCount() < 3) return Fail("too few live calls");
    auto select = [](QTreeView* view, int row) {
        view->selectionModel()->setCurrentIndex(view->model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    select(live, 1);
    if (auto* listen = qobject_cast<QPushButton*>(window.Control(IDC_LISTEN))) listen->click();
    select(live, 2);
    live->setFocus();
    bool ok = Shot(window, dir, "listening.png");

    // The history list's menu over its fourth row.
    select(history, 3);
    history->setFocus();
    auto* form = static_cast<CMainWidget*>(window.Form());
    QMenu* menu = form->ListMenu(IDC_HISTORY_LIST);
    const QRect row = history->visualRect(history->model()->index(3, 2));
    menu->popup(history->viewport()->mapToGlobal(row.center()));
    ok = ShotWithPopup(window, menu, dir, "history-menu.png") && ok;
    menu->hide();
    delete menu;

    // The order button's tooltip.
    QWidget* order = window.Control(IDC_ORDER);
    QToolTip::showText(order->mapToGlobal(QPoint(order->width() / 2, order->height())), order->toolTip(), order);
    Settle(300);
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits("QTipLabel")) tip = w;
    }
    ok = (tip ? ShotWithPopup(window, tip, dir, "tooltip.png") : Fail("no tooltip")) && ok;
    QToolTip::hideText();

    // The Save dialog of the CSV export, grabbed while it is open.
    const QString savePath = dir + QStringLiteral("/save-dialog.png");
    bool saved = false;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&saved, savePath, timer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        Settle(300);
        saved = dialog->grab().save(savePath);
        std::printf("%s %s\n", saved ? "wrote" : "FAILED", savePath.toLocal8Bit().constData());
        dialog->reject();
    });
    timer->start(50);
    SaveDialogSpec spec;
    const QString filter = QStringLiteral("Файл для выгрузки (*.csv)|*.csv||");
    const std::string filterCp = ToCp1251(filter);
    // It opens in a folder of its own with a few exports, not in whatever folder this runs in.
    const QString folder = QString::fromLocal8Bit(qgetenv("ORVEX_DIR")) + QStringLiteral("/Выгрузка");
    QDir().mkpath(folder);
    for (const char* name : {"tarif.csv", "март-2024.csv", "отдел продаж.csv"}) {
        QFile f(folder + QLatin1Char('/') + QString::fromUtf8(name));
        if (f.open(QIODevice::WriteOnly)) f.write("x;\n");
    }
    window.State().SetFolder(QStringLiteral("Файл для выгрузки (*.csv)"), folder);
    spec.filter = filterCp.c_str();
    spec.defaultExt = "csv";
    spec.initialName = "tarif";
    spec.confirmOverwrite = true;
    char path[1024];
    window.SaveFileDialog(spec, path, 1023);
    return saved && ok;
}

// The window with a popup (a menu, a tooltip) drawn over it where it stands.
bool ShotWithPopup(CQtWindow& window, QWidget* popup, const QString& dir, const char* name) {
    Settle(300);
    QPixmap shot = window.Form()->grab();
    {
        QPainter p(&shot);
        p.drawPixmap(window.Form()->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    return ok;
}

bool Shot(CQtWindow& window, const QString& dir, const char* name) {
    Settle(300);
    const QString path = dir + QLatin1Char('/') + QLatin1String(name);
    const bool ok = window.Form()->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallRussianTranslations(app);
    QString outDir = QStringLiteral("docs/screenshots");
    QByteArray recorderPort;
    QDate day = QDate::currentDate();
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < static_cast<int>(args.size()); ++i) {
        if (args[i] == QLatin1String("--recorder") && i + 1 < static_cast<int>(args.size())) {
            recorderPort = args[++i].toLatin1();
        } else if (args[i] == QLatin1String("--day") && i + 1 < static_cast<int>(args.size())) {
            day = QDate::fromString(args[++i], Qt::ISODate);
        } else {
            outDir = args[i];
        }
    }
    QDir().mkpath(outDir);

    // A scratch work directory; without a recorder, a port where nothing answers.
    QTemporaryDir work;
    qputenv("ORVEX_DIR", work.path().toLocal8Bit());
    qputenv("ORVEX_PORT", recorderPort.isEmpty() ? QByteArray("1") : recorderPort);

    // A sound output that plays in real time into nowhere, so the player runs as it would.
    static auto* audio = new CHeadlessAudio({"Headless output"}, CHeadlessAudio::Playback::RealTime);
    InstallAudio(audio);
    static auto* window = new CQtWindow();
    InstallWindow(window);
    static auto* dlg = new CORVEXDlg();
    CDialogEvents events(*dlg);
    window->SetEvents(&events);
    InstallPlayerWindow(window->Form());
    dlg->OnInitDialog();
    window->Form()->show();
    AnswerMessageBoxes(&app);

    bool ok = Shot(*window, outDir, "start.png");
    ok = (recorderPort.isEmpty() ? OfflineRun(*window, *dlg, outDir) : RecorderRun(*window, *dlg, outDir, day)) && ok;

    UninstallPlayerWindow();
    dlg->OnDestroy();
    window->SetEvents(nullptr);
    InstallWindow(nullptr);
    window->Shutdown();
    return ok ? 0 : 1;
}
