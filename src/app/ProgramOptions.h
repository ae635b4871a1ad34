// The options the desktop program itself takes, on every platform:
// -h / --help and --version, each ending the program with its result.
#pragma once

// Before anything else happens (no window, no settings file): runs a known
// option, and with refuseUnknown refuses any other word starting with '-'.
// Returns the exit status, or -1 to go on. helpMore adds lines to the help
// text; beforeOutput (may be null) is called before anything is printed.
int RunProgramOptions(int argc, char** argv, bool refuseUnknown, const char* helpMore, void (*beforeOutput)());
