// The process asked to end (SIGTERM, SIGINT) or the desktop session ending
// closes the window as its close box would: the window logic saves the
// settings, and the program then removes its temporary recordings.
#pragma once

class CQtWindow;

// Call once on the UI thread after the QApplication exists. A second signal
// while the first close is under way ends the process at once.
void CloseWindowOnTermination(CQtWindow& window);
