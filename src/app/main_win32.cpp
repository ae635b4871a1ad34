// orvex.exe [ADDRESS]: the desktop client on Windows. Whatever follows the
// program name on the command line replaces the stored recorder address;
// -h / --help prints the usage.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "OrvexVersion.h"

#include "platform/Platform.h"
#include "platform/win32/WaveOutput.h"
#include "platform/win32/Win32Window.h"
#include "platform/win32/WinText.h"
#include "ui/DialogEvents.h"
#include "ui/MainDlg.h"

namespace {

const char kUsage[] = "usage: orvex [ADDRESS]\n";

// A program without a console of its own writes to the console it was
// started from, when there is one and its output is not redirected already.
void UseParentConsole() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* ignored = nullptr;
    ignored = std::freopen("CONOUT$", "w", stdout);
    ignored = std::freopen("CONOUT$", "w", stderr);
    (void)ignored;
}

int PrintHelp() {
    std::printf("%s"
                "The desktop client of the call recorder.\n"
                "ADDRESS  the recorder's IPv4 address for this run (else the one in Orvex.cfg);\n"
                "         it is kept in Orvex.cfg once a command saves the settings.\n"
                "  -h, --help  show this text and exit\n"
                "  --version   show the program's version and exit\n",
                kUsage);
    return 0;
}

int PrintVersion() {
    std::puts("orvex " ORVEX_VERSION);
    return 0;
}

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
int RunOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const ProgramOption& o : kOptions) {
            if (std::strcmp(argv[i], o.name) == 0) {
                UseParentConsole();
                return o.run();
            }
        }
        // An address never starts with '-'; such a word would otherwise become
        // the address and be saved.
        if (argv[i][0] == '-') {
            UseParentConsole();
            std::fprintf(stderr, "orvex: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    UseUtf8Arguments(argc, argv);
    if (const int status = RunOptions(argc, argv); status >= 0) return status;

    // The address is the rest of the process's own command line after the
    // program name, as the system hands it over.
    static std::string commandLine;
    commandLine = WideToCp1251(GetCommandLineW());
    g_szAddressOverride = AddressOverrideFromCommandLine(commandLine.c_str());

    // The window logic, the window and the audio output stay for the life of
    // the process: the protocol client's receive thread winds down on its own
    // after the window has closed and may still reach them through the seam.
    static auto* audio = new CWaveOutput();
    InstallAudio(audio);
    static auto* window = new CWin32Window();
    if (!window->Hwnd()) {
        MessageBoxW(nullptr, L"Не удалось создать окно программы.", L"Orvex", MB_OK | MB_ICONERROR);
        return 1;
    }
    window->UseStateFile();
    InstallWindow(window);
    static auto* dlg = new CORVEXDlg();
    CDialogEvents events(*dlg);
    window->SetEvents(&events);

    dlg->OnInitDialog();
    // A run that ends without the window's close (the thread was told to
    // quit) still closes the way the user would: the settings are saved.
    if (window->RunModal() != kDialogCancel) dlg->OnClose();

    // Closing has written the settings; destroying closes the audio output,
    // stops the client and deletes the temporary recordings.
    dlg->OnDestroy();
    window->SetEvents(nullptr);
    InstallWindow(nullptr);
    window->Shutdown();
    return 0;
}
