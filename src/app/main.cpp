// orvex [ADDRESS]: the desktop client. Whatever follows the program name
// replaces the stored recorder address; -h / --help prints the usage.
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "OrvexVersion.h"

#include "platform/Platform.h"
#include "ui/DialogEvents.h"
#include "platform/qt/PlayerWindow.h"
#include "platform/qt/QtWindow.h"
#include "platform/qt/Termination.h"
#include "platform/qt/Translations.h"
#include "ui/MainDlg.h"
#ifdef ORVEX_HAVE_PORTAUDIO
#include "platform/portaudio/PortAudioOutput.h"
#endif

namespace {

const char kUsage[] = "usage: orvex [ADDRESS]\n";

int PrintHelp() {
    std::printf("%s"
                "The desktop client of the call recorder.\n"
                "ADDRESS  the recorder's IPv4 address for this run (else the one in Orvex.cfg);\n"
                "         it is kept in Orvex.cfg once a command saves the settings.\n"
                "  -h, --help  show this text and exit\n"
                "  --version   show the program's version and exit\n"
                "Qt's own options (-platform, -style, ...) are taken as well.\n",
                kUsage);
    return 0;
}

int PrintVersion() {
    std::puts("orvex " ORVEX_VERSION);
    return 0;
}

// The options the program itself takes, each ending the program with its result.
struct ProgramOption {
    const char* name;
    int (*run)();
};
const ProgramOption kOptions[] = {
    {"--help", PrintHelp},
    {"-h", PrintHelp},
    {"--version", PrintVersion},
};

// Before anything else happens (no window, no settings file): runs a known
// option, refuses an unknown one. Returns the exit status, or -1 to go on.
int RunOptions(int argc, char** argv, bool refuseUnknown) {
    for (int i = 1; i < argc; ++i) {
        for (const ProgramOption& o : kOptions) {
            if (std::strcmp(argv[i], o.name) == 0) return o.run();
        }
        // An address never starts with '-'; such a word would otherwise become
        // the address and be saved.
        if (refuseUnknown && argv[i][0] == '-') {
            std::fprintf(stderr, "orvex: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Known options work without a display.
    if (const int status = RunOptions(argc, argv, false); status >= 0) return status;

    // A recorder that goes away must not end the process through a write on
    // its dead connection.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVEX_APP_ID));
    // QApplication has taken its own options out of argv by now: what is
    // left and looks like an option is none of ours.
    if (const int status = RunOptions(argc, argv, true); status >= 0) return status;
    InstallRussianTranslations(app);
    TakeAddressOverride(argc, argv);

    // The window logic, the window and the audio output stay for the life of
    // the process: the protocol client's receive thread winds down on its own
    // after the window has closed and may still reach them through the seam.
#ifdef ORVEX_HAVE_PORTAUDIO
    static auto* audio = new CPortAudioOutput();
    InstallAudio(audio);
#endif
    static auto* window = new CQtWindow();
    window->UseStateFile();
    InstallWindow(window);
    static auto* dlg = new CORVEXDlg();
    CDialogEvents events(*dlg);
    window->SetEvents(&events);
    // Recordings chosen in the history are heard in the window's own player.
    InstallPlayerWindow(window->Form());

    // Before the set-up: a request to end that comes during it is kept
    // until the window runs.
    CloseWindowOnTermination(*window);
    dlg->OnInitDialog();
    // A run that ends without the window's close (the application was told
    // to quit) still closes the way the user would: the settings are saved.
    if (window->RunModal() != kDialogCancel) dlg->OnClose();

    // Closing has written the settings; destroying closes the audio output,
    // stops the client and deletes the temporary recordings.
    UninstallPlayerWindow();
    dlg->OnDestroy();
    window->SetEvents(nullptr);
    InstallWindow(nullptr);
    window->Shutdown();
    return 0;
}
