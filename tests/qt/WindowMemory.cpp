// orvex_window_memory --recorder PORT --from YYYY-MM-DD --to YYYY-MM-DD:
// the window's resident memory as the program runs it (the PortAudio output,
// the Qt window, the window logic), connected to an orvex-recorder on
// 127.0.0.1:PORT: once idle after the login, and again with the history of
// the given days loaded through the connection. Prints one line per figure.
// Used by scripts/measure-memory.
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calldata/CallStore.h"
#include "calldata/Rules.h"
#include "platform/Platform.h"
#include "platform/portaudio/PortAudioOutput.h"
#include "ui/DialogEvents.h"
#include "platform/qt/QtWindow.h"
#include "platform/qt/Translations.h"
#include "shared/ControlIds.h"
#include "ui/MainDlg.h"

#include "ProgramDriving.h"

namespace {

void Idle(int ms) {
    WaitFor([] { return false; }, ms);
}

// Resident set size in KiB, from the kernel's own account.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = -1;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            break;
        }
        std::getline(status, key);
    }
    return value;
}

// With ORVEX_MEMORY_MAPS set: where the resident memory is, by mapped file
// (anonymous memory and the heap on lines of their own), largest first.
void PrintResidentByMapping() {
    if (!std::getenv("ORVEX_MEMORY_MAPS")) return;
    std::ifstream smaps("/proc/self/smaps");
    std::map<std::string, long> byName;
    std::string line, name;
    while (std::getline(smaps, line)) {
        if (line.empty()) continue;
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            // "start-end perms offset dev inode   pathname"
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, name);
            if (name.empty()) name = "[anonymous]";
        } else if (line.rfind("Rss:", 0) == 0) {
            byName[name] += std::atol(line.c_str() + 4);
        }
    }
    std::vector<std::pair<long, std::string>> sorted;
    for (const auto& [n, kib] : byName) sorted.emplace_back(kib, n);
    std::sort(sorted.rbegin(), sorted.rend());
    for (size_t i = 0; i < sorted.size() && i < 25; ++i) std::printf("  %8ld KiB  %s\n", sorted[i].first, sorted[i].second.c_str());
}


int Fail(const char* what) {
    std::fprintf(stderr, "orvex_window_memory: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    InstallRussianTranslations(app);
    QByteArray port;
    QDate from = QDate::currentDate(), to = from;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < static_cast<int>(args.size()); i += 2) {
        if (args[i] == QLatin1String("--recorder")) port = args[i + 1].toLatin1();
        if (args[i] == QLatin1String("--from")) from = QDate::fromString(args[i + 1], Qt::ISODate);
        if (args[i] == QLatin1String("--to")) to = QDate::fromString(args[i + 1], Qt::ISODate);
    }
    if (port.isEmpty() || !from.isValid() || !to.isValid()) return Fail("usage: --recorder PORT --from DAY --to DAY");
    QTemporaryDir work;
    qputenv("ORVEX_DIR", work.path().toLocal8Bit());
    qputenv("ORVEX_PORT", port);

    static auto* audio = new CPortAudioOutput();
    InstallAudio(audio);
    static auto* window = new CQtWindow();
    InstallWindow(window);
    static auto* dlg = new CORVEXDlg();
    CDialogEvents events(*dlg);
    window->SetEvents(&events);
    dlg->OnInitDialog();
    window->Form()->show();
    AnswerMessageBoxes(&app);

    auto* totals = qobject_cast<QLabel*>(window->Control(IDC_TOTALS));
    if (!totals) return Fail("no totals label");
    if (!WaitFor([] { return HasRules(); }, 20000)) return Fail("no login answer from the recorder");
    // The demo account sees every call.
    Win().SetText(IDC_LOGIN_NAME, "demo");
    Win().SetText(IDC_LOGIN_PASSWORD, "demo");
    dlg->OnButtonClicked(IDC_LOGIN);
    // Idle and connected: the live list polled every second for a while.
    Idle(5000);
    std::printf("idle connected\t%ld KiB\n", ResidentKiB());
    PrintResidentByMapping();

    Win().SetDate(IDC_DATE_FROM, from.year(), from.month(), from.day());
    Win().SetDate(IDC_DATE_TO, to.year(), to.month(), to.day());
    dlg->OnButtonClicked(IDC_LOAD_LIST);
    auto* status = qobject_cast<QLabel*>(window->Control(IDC_STATUS));
    if (!WaitFor([&] { return totals->text().startsWith(QStringLiteral("Всего")); }, std::getenv("ORVEX_MEMORY_WAIT_MS") ? std::atoi(std::getenv("ORVEX_MEMORY_WAIT_MS")) : 600000)) {
        std::fprintf(stderr, "status: %s; totals: %s; %d records\n", status ? status->text().toUtf8().constData() : "",
                     totals->text().toUtf8().constData(), g_nCallCount.load());
        return Fail("the history did not arrive");
    }
    Idle(2000);
    std::printf("history loaded\t%ld KiB\t%d records\t%s\n", ResidentKiB(), g_nCallCount.load(),
                totals->text().toUtf8().constData());
    PrintResidentByMapping();

    dlg->OnDestroy();
    window->SetEvents(nullptr);
    InstallWindow(nullptr);
    window->Shutdown();
    return 0;
}
