// orvex-cli: the client without a window, for scheduled archiving. It runs
// the window's own logic on a headless window; see CliUsage().
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/CliSignals.h"
#include "OrvexVersion.h"
#include "platform/Platform.h"

int main(int argc, char** argv) {
    UseUtf8Console();
    UseUtf8Arguments(argc, argv);
    // A recorder that goes away must not end the process through a write on
    // its dead connection.
    IgnoreBrokenPipe();
    // Before any other thread exists, so that none of them takes the signals.
    StartSignalWatch();

    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "orvex-cli: %s\nTry 'orvex-cli --help'\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(CliUsage(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::puts("orvex-cli " ORVEX_VERSION);
        return kExitOk;
    }

    const int code = RunCli(options);
    // Detached threads of the client (a connect attempt) may still be
    // running: end without running the static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
