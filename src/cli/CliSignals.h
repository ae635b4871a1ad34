// SIGINT and SIGTERM for orvex-cli (on Windows Ctrl-C, and a console closed,
// a logoff or a shutdown): taken by one thread of their own, so a
// signal is seen whatever the program is doing. The work notices the flag
// and ends; should it be held up (a blocking read, a connect that hangs),
// the watcher removes the run's temporary files and ends the process itself.
#pragma once

#include <string>

// Blocks the two signals in the calling thread and in every thread started
// after it (call first, before any other thread), and starts the watcher.
void StartSignalWatch();

// 0 while no signal came; else the exit status it asks for: 130 (SIGINT), 143 (SIGTERM).
int InterruptStatus();

// The directory of the run's temporary files, removed if the watcher has to end the run.
void SetTemporaryDirectory(const std::string& path);
// The work is finishing by itself: the watcher leaves the end to it.
void EndingByItself();
