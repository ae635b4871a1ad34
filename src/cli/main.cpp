// orvex-cli: the client without a window, for scheduled archiving. It runs
// the window's own logic on a headless window; see CliUsage().
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CliCommands.h"
#include "cli/CliOptions.h"
#include "cli/CliSession.h"
#include "platform/Platform.h"

namespace {

void OnTermination() { g_bCliInterrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
    UseUtf8Console();
    UseUtf8Arguments(argc, argv);

    CliOptions options;
    std::string error;
    if (!ParseCliOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "orvex-cli: %s\n%s", error.c_str(), CliUsage());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(CliUsage(), stdout);
        return kExitOk;
    }

    // Also keeps a recorder that goes away from ending the process through a
    // write on its dead connection.
    InstallTerminationHandler(OnTermination);

    const int code = RunCli(options);
    // Detached threads of the client (a connect attempt) may still be
    // running: end without running the static destructors under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
