// The command line of orvex-cli: which command, and the values that go into
// the window's inputs for it.
#pragma once

#include <string>

enum class CliCommand { None, History, Export, Record, Lines, Listen };

struct CliDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct CliOptions {
    CliCommand command = CliCommand::None;
    bool help = false;
    bool version = false;

    // Common options. Texts are as given (UTF-8); they are converted where
    // they enter the window.
    bool hasAddress = false;
    std::string address;
    int port = 0;  // 0: the environment's or the default port
    bool hasUser = false;
    std::string user;
    std::string password;
    std::string audioPassword;
    // Where the passwords came from, for messages: "--password", a file or a variable.
    std::string passwordFile;
    std::string audioPasswordFile;
    bool fromStart = false;
    bool mono = false;
    int timeoutSeconds = 30;

    // Filter inputs (history, export); -1 / empty keeps the window's start value.
    int direction = -1;  // combo box index: 0 both, 1 incoming, 2 outgoing
    bool showAll = false;
    std::string numberFilter;
    int numberColumn = -1;  // combo box index: 0 either, 1 callee, 2 caller
    std::string timeFrom;
    std::string timeTo;

    // history, export
    CliDate from;
    CliDate to;
    std::string csvPath;
    bool csvUtf8 = false;  // --csv-encoding utf-8 (with a byte order mark); else Windows-1251
    std::string prefix;
    std::string manifestPath;  // export: the record of what is archived

    // export, record, listen: keep audio that looks scrambled
    bool force = false;

    // record
    CliDate date;
    std::string time;  // HH:MM:SS
    int code = 0;
    std::string outPath;

    // lines
    bool watch = false;

    // listen
    std::string line;  // as given, e.g. 3-1-17
    int linePosition = -1;
    int seconds = 0;
};

// False with error set (one line) when the command line is wrong. Also reads
// the passwords from their files and from the environment:
// ORVEX_PASSWORD (with --user) and ORVEX_AUDIO_PASSWORD.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

// A date as the options take it: YYYY-MM-DD, today, yesterday or -Nd (N days
// ago), relative to the local date `today`. False when it is none of these or
// not a real date.
bool ParseCliDate(const std::string& text, const CliDate& today, CliDate& date);
// The local date now.
CliDate LocalToday();

const char* CliUsage();

// Exit statuses.
enum CliExit : int {
    kExitOk = 0,
    kExitNotDone = 1,      // the recorder answered, but the work could not be done (the message says why)
    kExitUsage = 2,
    kExitUnreachable = 3,  // not reached, no answer in time, or the connection dropped before the end
    kExitLoginRefused = 4,
    kExitFile = 5,         // a file could not be written
    kExitInterrupted = 130,  // SIGINT; SIGTERM gives 143
};
