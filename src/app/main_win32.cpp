// orvex.exe [ADDRESS]: the desktop client on Windows. Whatever follows the
// program name on the command line replaces the stored recorder address;
// -h / --help prints the usage.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ProgramOptions.h"

#include "platform/Platform.h"
#include "platform/win32/WaveOutput.h"
#include "platform/win32/Win32Window.h"
#include "platform/win32/WinText.h"
#include "ui/DialogEvents.h"
#include "ui/MainDlg.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    UseUtf8Arguments(argc, argv);
    if (const int status = RunProgramOptions(argc, argv, true, nullptr, UseParentConsole); status >= 0) return status;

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
