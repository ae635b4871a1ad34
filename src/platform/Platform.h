// Where the program's layers find the platform: the current window and audio output,
// the work directory and the program's clock.
//
// The program (or a test) installs implementations at start; until then, and
// after UninstallWindow, a null window that drops every call stands in, so a
// late notice from the receive thread never reaches a destroyed window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/Audio.h"
#include "platform/Window.h"

// Never null.
IWindow& Win();
IAudioOutput& Audio();

void InstallWindow(IWindow* window);   // nullptr restores the null window
void InstallAudio(IAudioOutput* audio);  // nullptr restores the silent output

// The work directory ($ORVEX_DIR, else $XDG_STATE_HOME/orvex, else
// ~/.local/state/orvex; c:\TEMP on Windows), without a trailing separator.
const char* WorkDir();
// Forgets the cached work directory so the next WorkDir() reads the environment again (tests).
void ResetWorkDir();
// Creates the work directory (and its parents), the directory itself
// readable by its owner only; false on failure.
bool CreateWorkDir();
// Joins the work directory and a file name into out; false if it does not fit.
bool WorkPath(const char* name, char* out, int outSize);

// Sets an environment variable of this process (value nullptr removes it);
// false on failure.
bool SetEnvironmentValue(const char* name, const char* value);
// mkdtemp: replaces the trailing "XXXXXX" of templ by a name not yet taken,
// creates that directory, readable by its owner only where the system has
// modes; false on failure (templ then undefined).
bool MakeUniqueDirectory(char* templ);

// For console programs: fn is called when the user or the system asks the
// program to end (Ctrl-C, SIGINT, SIGTERM, a console closed), from a signal
// handler or the system's own thread, so it may only set a flag. A write on a
// connection the peer has closed then fails instead of ending the program.
void InstallTerminationHandler(void (*fn)());
// For console programs that watch for the end themselves: fn is called on a
// thread of its own (not in a signal handler, so it may do real work) when
// the user or the system asks the program to end, with the exit status that
// asks for: 130 (SIGINT, Ctrl-C), 143 (SIGTERM; on Windows a console closed,
// a logoff or a shutdown). Call it first, before any other thread exists: on
// POSIX the two signals are blocked in every thread started after it.
void StartTerminationWatch(void (*fn)(int status));
// A write on a connection the peer has closed fails instead of ending the
// program (SIGPIPE ignored; nothing to do on Windows).
void IgnoreBrokenPipe();
// Whether standard error is a terminal (on Windows a console that takes a
// terminal's escapes, as UseUtf8Console asks for).
bool StderrIsTerminal();
// The program's arguments as UTF-8: on Windows taken again from the wide
// command line (argv there is in the system's ANSI code page, which cannot
// hold every name or password); elsewhere argv is left as it is.
void UseUtf8Arguments(int& argc, char**& argv);
// Console output takes UTF-8 and a terminal's escapes (the Windows console's
// code page and mode); nothing elsewhere.
void UseUtf8Console();

// Tells the system that buf is one large block touched from start to end
// (the recording buffer), so it may back it with large pages: far fewer page
// faults when a long recording first fills it. Does nothing where unsupported.
void AdviseLargeBuffer(void* buf, size_t size);

// This process's id, and whether a process of that id is still running
// (true too when that cannot be known).
long CurrentProcessId();
bool ProcessIsRunning(long pid);

// Today's date on the local clock.
void LocalDateToday(int* year, int* month, int* day);

// Milliseconds since the program started.
uint32_t MillisecondsSinceStart();

// The recorder's port: $ORVEX_PORT when set to a valid port, else 12345.
uint16_t RecorderPort();

// File operations the layers use. Paths are native 8-bit paths (UTF-8 on
// Windows, where they are opened through the wide API).
bool FileExists(const char* path);
// The size of a file in bytes; -1 when it cannot be read.
int64_t FileSizeOf(const char* path);
// Removes a directory and everything in it; what cannot be removed stays.
void RemoveDirectoryTree(const char* path);
// The system's folder for temporary files, without a trailing separator:
// $TMPDIR, else /tmp; on Windows the user's TEMP folder.
bool TemporaryDirectory(char* out, int outSize);
// fopen for a native 8-bit path.
std::FILE* OpenNativeFile(const char* path, const char* mode);
bool RemoveFile(const char* path);
// Moves without replacing an existing target; the moved file gets the mode
// the user's umask gives a new file.
bool MoveFileNoReplace(const char* from, const char* to);
// Copies, replacing an existing target, through a temporary file beside it
// (never a partial target); the copy follows the user's umask.
bool CopyFileReplace(const char* from, const char* to);
// Calls fn for each file in dir whose name matches the glob pattern (only '*' and '?').
void ForEachFileMatching(const char* dir, const char* pattern, void (*fn)(const char* name, void* ctx), void* ctx);
