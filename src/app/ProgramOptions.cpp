/*
 * Runs the program's own options before anything else starts: each argument is compared against a
 * small table of names, and the first match prints its text and returns the exit status. The help
 * text takes its extra lines from a file-level pointer set just before the handler runs, since
 * handlers take no arguments.
 */
#include "ProgramOptions.h"

#include <cstdio>
#include <cstring>

#include "OrvexVersion.h"

namespace {

const char kUsage[] = "usage: orvex [ADDRESS]\n";

const char* g_helpMore = "";

int PrintHelp() {
    std::printf("%s"
                "The desktop client of the call recorder.\n"
                "ADDRESS  the recorder's IPv4 address for this run (else the one in Orvex.cfg);\n"
                "         it is kept in Orvex.cfg once a command saves the settings.\n"
                "  -h, --help  show this text and exit\n"
                "  --version   show the program's version and exit\n"
                "%s",
                kUsage, g_helpMore);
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

}  // namespace

int RunProgramOptions(int argc, char** argv, bool refuseUnknown, const char* helpMore, void (*beforeOutput)()) {
    // Arguments are checked in order, so with refuseUnknown an unknown word starting with '-' ends
    // the run with status 2 before a later --help is reached.
    for (int i = 1; i < argc; ++i) {
        for (const ProgramOption& o : kOptions) {
            if (std::strcmp(argv[i], o.name) == 0) {
                if (beforeOutput) beforeOutput();
                g_helpMore = helpMore ? helpMore : "";
                return o.run();
            }
        }
        // An address never starts with '-'; such a word would otherwise become
        // the address and be saved.
        if (refuseUnknown && argv[i][0] == '-') {
            if (beforeOutput) beforeOutput();
            std::fprintf(stderr, "orvex: unknown option '%s'\n%s", argv[i], kUsage);
            return 2;
        }
    }
    // No option matched: the caller goes on with its normal start-up.
    return -1;
}
