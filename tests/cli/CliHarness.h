// orvex-cli run as a process, and the window logic of this process on a
// headless window, connected to the same recorder: what the program's
// results must equal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/headless/HeadlessWindow.h"
#include "ui/MainDlg.h"

struct CliResult {
    int status = -1;  // exit status; -1 when it did not exit by itself
    int signal = 0;   // the signal that ended it, if one did
    std::string out;  // standard output
    std::string err;  // standard error
    std::vector<std::string> OutLines() const;
};

// Runs orvex-cli with the arguments; its work directory variable points at
// userDir (the user's settings live there). Kills it after timeoutSeconds.
CliResult RunCli(const std::vector<std::string>& args, const std::string& userDir, int timeoutSeconds = 60);

// orvex-cli started and not waited for, to be signalled or killed meanwhile.
struct CliProcess {
    int pid = -1;
    std::string dir;  // its standard output and error
};
CliProcess StartCli(const std::vector<std::string>& args, const std::string& userDir);
// Waits for it to end (killing it after timeoutSeconds) and collects its output.
CliResult WaitCli(CliProcess& process, int timeoutSeconds = 60);

// A port on which nothing listens.
uint16_t ClosedPort();

// Windows-1251 text (this file's literals) as the UTF-8 the program prints.
std::string U(const std::string& cp1251);

class WindowLogic {
public:
    WindowLogic() = default;
    ~WindowLogic();
    WindowLogic(const WindowLogic&) = delete;
    WindowLogic& operator=(const WindowLogic&) = delete;

    // Sets up the window as the program does and waits for the built-in login.
    bool Start(const std::string& address, uint16_t port, const std::string& workDir);
    // Runs the one-second timer (faster) until cond holds; false on timeout.
    bool Pump(const std::function<bool()>& cond, int timeoutMs = 30000);
    // "Загрузить список" for the range, until the list is built.
    bool Load(int y1, int m1, int d1, int y2, int m2, int d2);

    // The rows of list 1000 as the program prints them.
    std::vector<std::string> Rows();
    std::string Text(int id) { return win->Get(id).text; }

    std::unique_ptr<CHeadlessWindow> win;
    CORVEXDlg dlg;
};
