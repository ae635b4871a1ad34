// orvex [ADDRESS]: the desktop client. Whatever follows the program name
// replaces the stored recorder address.
#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "OrvexVersion.h"

#include "platform/Platform.h"
#include "platform/qt/DialogEvents.h"
#include "platform/qt/PlayerWindow.h"
#include "platform/qt/QtWindow.h"
#include "ui/MainDlg.h"
#ifdef ORVEX_HAVE_PORTAUDIO
#include "platform/portaudio/PortAudioOutput.h"
#endif

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("orvex " ORVEX_VERSION);
            return 0;
        }
    }

    // A recorder that goes away must not end the process through a write on
    // its dead connection.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvex"));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(ORVEX_APP_ID));
    // QApplication has taken its own options out of argv by now.
    TakeAddressOverride(argc, argv);

    // The window logic, the window and the audio output stay for the life of
    // the process: the protocol client's receive thread winds down on its own
    // after the window has closed and may still reach them through the seam.
#ifdef ORVEX_HAVE_PORTAUDIO
    static auto* audio = new CPortAudioOutput();
    InstallAudio(audio);
#endif
    static auto* window = new CQtWindow();
    InstallWindow(window);
    static auto* dlg = new CORVEXDlg();
    CDialogEvents events(*dlg);
    window->SetEvents(&events);
    // Recordings chosen in the history are heard in the window's own player.
    InstallPlayerWindow(window->Form());

    dlg->OnInitDialog();
    window->RunModal();

    // Closing has written the settings; destroying closes the audio output,
    // stops the client and deletes the temporary recordings.
    UninstallPlayerWindow();
    dlg->OnDestroy();
    window->SetEvents(nullptr);
    InstallWindow(nullptr);
    window->Shutdown();
    return 0;
}
