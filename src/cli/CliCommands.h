// orvex-cli's commands on top of one session of the window logic.
#pragma once

#include "cli/CliOptions.h"

// Runs the command of the options; returns the exit status.
int RunCli(const CliOptions& options);
