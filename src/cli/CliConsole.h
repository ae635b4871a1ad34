// Standard output and standard error of orvex-cli. Everything written is
// UTF-8: texts of the window (Windows-1251) are converted by the callers.
// Lines may come from the receive thread (message boxes), so every write
// holds one lock and never splits a line.
#pragma once

#include <string>

// Whether standard error is a terminal: only then is a progress line shown.
bool ProgressShown();

void PrintLine(const std::string& utf8);
void PrintErrorLine(const std::string& utf8);
// Replaces the progress line (terminal only); PrintErrorLine clears it first.
void ShowProgressLine(const std::string& utf8);
void ClearProgressLine();
// Flushes standard output; false when anything written to it was lost.
bool FlushOutput();

// A window text (Windows-1251) as UTF-8, its line breaks turned into blanks
// so that a message box becomes one line, and made Printable.
std::string OneLine(const std::string& cp1251);

// A text that is safe to print: control characters (C0 with tab and line
// ends, DEL, C1) and bytes that are not UTF-8 become '?', so a number from the
// recorder can neither drive the terminal nor split a row.
std::string Printable(const std::string& utf8);
