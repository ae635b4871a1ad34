// orvex [ADDRESS]: the desktop client. Whatever follows the program name
// replaces the stored recorder address; -h / --help prints the usage.
#include <QApplication>

#include <csignal>

#include "OrvexVersion.h"
#include "ProgramOptions.h"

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

const char kQtOptions[] = "Qt's own options (-platform, -style, ...) are taken as well.\n";

}  // namespace

int main(int argc, char** argv) {
    // Known options work without a display.
    if (const int status = RunProgramOptions(argc, argv, false, kQtOptions, nullptr); status >= 0) return status;

    // A recorder that goes away must not end the process through a write on
    // its dead connection.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVEX_APP_ID));
    // QApplication has taken its own options out of argv by now: what is
    // left and looks like an option is none of ours.
    if (const int status = RunProgramOptions(argc, argv, true, kQtOptions, nullptr); status >= 0) return status;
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
