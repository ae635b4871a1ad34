/*
 * Turns argv into a CliOptions in two passes. The first pass looks up each dash argument in
 * kOptions, refuses unknown or repeated ones, checks and stores its value, takes the first bare
 * word as the command and at most one more as a positional argument. The second pass, once the
 * command is known, checks every given option against the command's bit in kOptions, applies the
 * rules between options and the options each command needs, then fills the passwords from their
 * files or the environment and checks their lengths again. The set of given option names links the
 * two passes.
 */
#include "cli/CliOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "platform/Cp1251.h"
#include "platform/FileNames.h"
#include "platform/Platform.h"
#include "platform/SafeFile.h"

namespace {

// One bit per command; an option's commands field is the OR of the bits of the commands it goes
// with.
enum CommandMask : unsigned {
    kHistory = 1u << 0,
    kExport = 1u << 1,
    kRecord = 1u << 2,
    kLines = 1u << 3,
    kListen = 1u << 4,
    kAll = kHistory | kExport | kRecord | kLines | kListen,
};

struct OptionSpec {
    const char* name;
    // When true, the next argv element is consumed as the value, whatever it looks like.
    bool takesValue;
    unsigned commands;
};

// Looked up by exact name with a linear search; --help, -h and --version are handled before any
// lookup and are not listed.
constexpr OptionSpec kOptions[] = {
    {"--address", true, kAll},       {"--port", true, kAll},           {"--user", true, kAll},
    {"--password", true, kAll},      {"--audio-password", true, kAll}, {"--from-start", false, kAll},
    {"--mono", false, kAll},         {"--timeout", true, kAll},        {"--direction", true, kHistory | kExport},
    {"--all", false, kHistory | kExport}, {"--number", true, kHistory | kExport},
    {"--column", true, kHistory | kExport}, {"--time-from", true, kHistory | kExport},
    {"--time-to", true, kHistory | kExport}, {"--from", true, kHistory | kExport},
    {"--to", true, kHistory | kExport}, {"--csv", true, kHistory},  {"--to-prefix", true, kExport},
    {"--date", true, kRecord},       {"--time", true, kRecord},        {"--code", true, kRecord},
    {"--out", true, kRecord | kListen}, {"--watch", false, kLines},   {"--seconds", true, kListen},
    {"--password-file", true, kAll}, {"--audio-password-file", true, kAll}, {"--manifest", true, kExport},
    {"--csv-encoding", true, kHistory}, {"--force", false, kExport | kRecord | kListen},
};

const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& o : kOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// None maps to 0, which no option matches; ParseCliOptions returns before the mask check when no
// command was given.
unsigned MaskOf(CliCommand c) {
    switch (c) {
        case CliCommand::History: return kHistory;
        case CliCommand::Export: return kExport;
        case CliCommand::Record: return kRecord;
        case CliCommand::Lines: return kLines;
        case CliCommand::Listen: return kListen;
        case CliCommand::None: break;
    }
    return 0;
}

const char* CommandName(CliCommand c) {
    switch (c) {
        case CliCommand::History: return "history";
        case CliCommand::Export: return "export";
        case CliCommand::Record: return "record";
        case CliCommand::Lines: return "lines";
        case CliCommand::Listen: return "listen";
        case CliCommand::None: break;
    }
    return "";
}

// The whole text must be a number and within lo..hi inclusive, e.g. "65536" fails for a port.
// Empty text is refused first because strtol would then return 0 with end at the terminator, which
// would pass. out is left unchanged on failure.
bool ParseInt(const std::string& text, long lo, long hi, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// Reads exactly p[0] and p[1]; callers check the length first.
bool TwoDigits(const char* p, int& v) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    v = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1..12; callers check that before calling.
int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// A calendar date YYYY-MM-DD: a date picker holds only real dates.
bool ParseDate(const std::string& text, CliDate& d) {
    // The year is read as two pairs of digits because TwoDigits takes only two; "2024-02-30"
    // passes the format but fails because February 2024 has 29 days.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int hi = 0, lo = 0;
    if (!TwoDigits(text.c_str(), hi) || !TwoDigits(text.c_str() + 2, lo)) return false;
    d.year = hi * 100 + lo;
    if (!TwoDigits(text.c_str() + 5, d.month) || !TwoDigits(text.c_str() + 8, d.day)) return false;
    if (d.year < 1900 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    return d.day <= DaysInMonth(d.year, d.month);
}

// Steps back one day at a time, so the cost grows with days (at most 36500 from ParseCliDate).
// Example: 2024-03-01 minus 1 gives day 0, so month becomes 2 and day becomes 29.
CliDate DaysBefore(CliDate d, int days) {
    for (; days > 0; --days) {
        if (--d.day >= 1) continue;
        if (--d.month < 1) {
            d.month = 12;
            --d.year;
        }
        d.day = DaysInMonth(d.year, d.month);
    }
    return d;
}

// Compares year, then month, then day; equal dates give false.
bool DateBefore(const CliDate& a, const CliDate& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}

// HH:MM (and :SS when withSeconds), two digits each, within the day.
bool ParseClock(const std::string& text, bool withSeconds) {
    // Widths are fixed, so "9:05" is refused and "09:05" needed; 24:00 and 12:60 fail the range
    // check.
    const size_t size = withSeconds ? 8 : 5;
    if (text.size() != size || text[2] != ':' || (withSeconds && text[5] != ':')) return false;
    int h = 0, m = 0, s = 0;
    if (!TwoDigits(text.c_str(), h) || !TwoDigits(text.c_str() + 3, m)) return false;
    if (withSeconds && !TwoDigits(text.c_str() + 6, s)) return false;
    return h <= 23 && m <= 59 && s <= 59;
}

// GROUP-SUBGROUP-CHANNEL as the live list shows a line.
bool ParseLine(const std::string& text, int& position) {
    int g = 0, s = 0, c = 0;
    // a and b are the first two dashes; with no first dash b is npos too and the text is refused.
    const size_t a = text.find('-');
    const size_t b = a == std::string::npos ? a : text.find('-', a + 1);
    if (b == std::string::npos) return false;
    // Each part must be a whole number, so "3-1-17-2" fails because "17-2" has text left after the
    // number.
    if (!ParseInt(text.substr(0, a), 0, 19, g) || !ParseInt(text.substr(a + 1, b - a - 1), 0, 1, s) ||
        !ParseInt(text.substr(b + 1), 0, 31, c)) {
        return false;
    }
    // Example: 3-1-17 gives 3*64 + 1*32 + 17 = 241; the largest, 19-1-31, gives 1279.
    position = g * 64 + s * 32 + c;
    return true;
}

// Texts must fit the window's fields whole: cutting a password or a filter
// silently would do something else than asked.
bool FitsField(const std::string& utf8, size_t maxChars) { return Utf8ToCp1251(utf8).size() <= maxChars; }

// Reads a password file: a regular file that only its owner can read, whose
// first line is the password.
bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error) {
    // Never blocks, whatever the path names (a pipe, a device).
    char buf[255];
    int n = 0;
    // The read is limited to the 255 bytes of buf; n receives the number of bytes read.
    switch (ReadPrivateFile(path.c_str(), buf, static_cast<int>(sizeof buf), &n)) {
        case PrivateFileRead::Ok:
            break;
        case PrivateFileRead::Unreadable:
            // The message uses errno as ReadPrivateFile leaves it.
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        case PrivateFileRead::NotRegular:
            error = path + " is not a regular file";
            return false;
        case PrivateFileRead::OpenToOthers:
            error = path + " can be read or changed by other users; make it private (" + kMakePrivateHint + ")";
            return false;
    }
    // Only the text before the first CR or LF is kept, so an editor's trailing line end is not
    // part of the password; a file starting with a line end gives an empty password.
    secret.assign(buf, static_cast<size_t>(n));
    const size_t end = secret.find_first_of("\r\n");
    if (end != std::string::npos) secret.resize(end);
    return true;
}

}  // namespace

CliDate LocalToday() {
    CliDate today;
    LocalDateToday(&today.year, &today.month, &today.day);
    return today;
}

// Keywords are tried first, then -Nd, then YYYY-MM-DD. date may hold partly parsed fields when
// false is returned.
bool ParseCliDate(const std::string& text, const CliDate& today, CliDate& date) {
    if (text == "today") {
        date = today;
        return true;
    }
    if (text == "yesterday") {
        date = DaysBefore(today, 1);
        return true;
    }
    // Lengths 3..7 allow one to five digits, e.g. "-7d" on 2024-01-03 gives 2023-12-27 and "-0d"
    // gives today.
    if (text.size() >= 3 && text.size() <= 7 && text[0] == '-' && text.back() == 'd') {
        int days = 0;
        // The digit check on text[1] refuses forms such as "-+5d" or "- 5d" that strtol would
        // still accept.
        if (!ParseInt(text.substr(1, text.size() - 2), 0, 36500, days) || text[1] < '0' || text[1] > '9') return false;
        date = DaysBefore(today, days);
        // Refused below 1900, the same lower bound ParseDate applies to written dates.
        return date.year >= 1900;
    }
    return ParseDate(text, date);
}

const char* CliUsage() {
    return "usage: orvex-cli [options] COMMAND [command options]\n"
           "\n"
           "Commands:\n"
           "  history --from DATE --to DATE [filter] [--csv FILE [--csv-encoding cp1251|utf-8]]\n"
           "      print the calls of the range as the history list shows them, then the totals;\n"
           "      --csv also writes the call list file (Windows-1251 as the window writes it, or\n"
           "      UTF-8 with a byte order mark)\n"
           "  export --from DATE --to DATE [filter] --to-prefix PATH [--manifest FILE] [--force]\n"
           "      save the recording of every listed call as PATH_<inc|out>-<number>-<number>-<date>-<time>-<step>.wav;\n"
           "      existing files are never replaced. --manifest FILE: add a line for every file written\n"
           "      (with its SHA-256) and skip the calls already in it, so repeated runs export each call once\n"
           "  record --date DATE --time HH:MM:SS --code N [--out FILE] [--force]\n"
           "      save the recording of one call of that day (default FILE: record-<code>.wav)\n"
           "  lines [--watch]\n"
           "      print the calls in progress; --watch prints them again at every change until interrupted\n"
           "  listen LINE --seconds N --out FILE.wav [--force]\n"
           "      record what is heard on a live line (GROUP-SUBGROUP-CHANNEL) as a 16-bit stereo WAV file\n"
           "\n"
           "Options:\n"
           "  --address ADDRESS          recorder address (default: the settings file's, else 127.0.0.1)\n"
           "  --port PORT                recorder port (default: $ORVEX_PORT, else 12345)\n"
           "  --user NAME                log in with this account (default: the built-in one); its password\n"
           "                             from --password-file FILE or --password PW, else $ORVEX_PASSWORD\n"
           "  --audio-password-file FILE password that descrambles the recorder's audio; or\n"
           "                             --audio-password TEXT, else $ORVEX_AUDIO_PASSWORD\n"
           "                             Passwords given on the command line can be seen by every user of\n"
           "                             the machine in the process list: prefer the files (readable by their\n"
           "                             owner only, else refused) or the variables.\n"
           "  --force                    keep audio that looks scrambled (a wrong audio password)\n"
           "  --from-start               recordings from the start of the call, not from the answer\n"
           "  --mono                     mix both channels\n"
           "  --timeout SECONDS          wait for the connection and for each answer (default 30)\n"
           "  --help, --version          print this text, or the program's version, and end\n"
           "\n"
           "Filter (history, export):\n"
           "  --direction both|in|out    --all (also unanswered and busy calls)\n"
           "  --number FILTER            234 contains, [234] equals, [23 begins, 34] ends\n"
           "  --column any|callee|caller where --number looks\n"
           "  --time-from HH:MM --time-to HH:MM\n"
           "\n"
           "DATE is YYYY-MM-DD, today, yesterday or -Nd (N days ago).\n"
           "Exit status: 0 done; 1 not done (the message says why); 2 bad usage; 3 recorder not reached\n"
           "or connection lost; 4 login refused; 5 a file could not be written; 130/143 interrupted.\n";
}

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& o, std::string& error) {
    // Taken once so every relative date on one command line counts from the same day.
    const CliDate today = LocalToday();
    std::set<std::string> given;
    std::string positional;
    bool hasPositional = false;
    // Starts at 1 to skip the program name; a null argv entry is treated as an empty string.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // --help and --version may appear anywhere and more than once; they are not added to
        // given.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        // A lone "-" is not an option and is handled as a bare word.
        if (arg.size() > 1 && arg[0] == '-') {
            const OptionSpec* spec = FindOption(arg);
            if (!spec) {
                error = "unknown option " + arg;
                return false;
            }
            // given records each option name once; it also drives the command check and the rules
            // after the loop.
            if (!given.insert(arg).second) {
                error = arg + " is given twice";
                return false;
            }
            std::string value;
            if (spec->takesValue) {
                // The value is the next element even if it starts with "--", e.g. "--out --force"
                // writes to a file named --force.
                if (i + 1 >= argc || !argv[i + 1]) {
                    error = arg + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            bool ok = true;
            // need completes the error "<option> needs <need>" when ok ends up false.
            const char* need = "";
            if (arg == "--address") {
                o.hasAddress = true;
                o.address = value;
                // This limit counts the bytes as given, without conversion.
                ok = !value.empty() && value.size() <= 19;
                need = "an address of at most 19 characters";
            } else if (arg == "--port") {
                // ParseInt leaves o.port unchanged on failure.
                ok = ParseInt(value, 1, 65535, o.port);
                need = "a port 1..65535";
            } else if (arg == "--user") {
                o.hasUser = true;
                o.user = value;
                ok = FitsField(value, 31);
                need = "a name of at most 31 characters";
            } else if (arg == "--password") {
                o.password = value;
                ok = FitsField(value, 31);
                need = "a password of at most 31 characters";
            } else if (arg == "--audio-password") {
                o.audioPassword = value;
                ok = FitsField(value, 19);
                need = "a password of at most 19 characters";
            } else if (arg == "--from-start") {
                o.fromStart = true;
            } else if (arg == "--mono") {
                o.mono = true;
            } else if (arg == "--timeout") {
                ok = ParseInt(value, 1, 86400, o.timeoutSeconds);
                need = "seconds 1..86400";
            } else if (arg == "--direction") {
                // The values map to the combo box indexes of CliOptions; anything else gives -1
                // and fails.
                o.direction = value == "both" ? 0 : value == "in" ? 1 : value == "out" ? 2 : -1;
                ok = o.direction >= 0;
                need = "both, in or out";
            } else if (arg == "--all") {
                o.showAll = true;
            } else if (arg == "--number") {
                o.numberFilter = value;
                ok = FitsField(value, 199);
                need = "a filter of at most 199 characters";
            } else if (arg == "--column") {
                o.numberColumn = value == "any" ? 0 : value == "callee" ? 1 : value == "caller" ? 2 : -1;
                ok = o.numberColumn >= 0;
                need = "any, callee or caller";
            } else if (arg == "--time-from" || arg == "--time-to") {
                (arg == "--time-from" ? o.timeFrom : o.timeTo) = value;
                ok = ParseClock(value, false);
                need = "HH:MM";
            } else if (arg == "--from" || arg == "--to") {
                // The same ParseCliDate fills o.from or o.to depending on the option name.
                ok = ParseCliDate(value, today, arg == "--from" ? o.from : o.to);
                need = "a date (YYYY-MM-DD, today, yesterday or -Nd)";
            } else if (arg == "--csv") {
                o.csvPath = value;
                ok = !value.empty();
                need = "a file";
            } else if (arg == "--to-prefix") {
                o.prefix = value;
                // An empty last component, as in a value that names a directory, is refused.
                ok = *LastPathComponent(value.c_str()) != 0;  // a file, not a folder
                need = "a directory and a file name prefix";
            } else if (arg == "--date") {
                ok = ParseCliDate(value, today, o.date);
                need = "a date (YYYY-MM-DD, today, yesterday or -Nd)";
            } else if (arg == "--time") {
                o.time = value;
                ok = ParseClock(value, true);
                need = "HH:MM:SS";
            } else if (arg == "--code") {
                // Any int except 0 is taken, negative codes included.
                ok = ParseInt(value, -2147483647L - 1, 2147483647L, o.code) && o.code != 0;
                need = "a recording code other than 0";
            } else if (arg == "--out") {
                o.outPath = value;
                ok = *LastPathComponent(value.c_str()) != 0;  // a file, not a folder
                need = "a file";
            } else if (arg == "--watch") {
                o.watch = true;
            } else if (arg == "--password-file" || arg == "--audio-password-file") {
                (arg == "--password-file" ? o.passwordFile : o.audioPasswordFile) = value;
                ok = !value.empty();
                need = "a file";
            } else if (arg == "--manifest") {
                o.manifestPath = value;
                ok = *LastPathComponent(value.c_str()) != 0;  // a file, not a folder
                need = "a file";
            } else if (arg == "--csv-encoding") {
                // Only these exact spellings are accepted besides cp1251.
                o.csvUtf8 = value == "utf-8" || value == "UTF-8";
                ok = o.csvUtf8 || value == "cp1251";
                need = "cp1251 or utf-8";
            } else if (arg == "--force") {
                o.force = true;
            } else if (arg == "--seconds") {
                ok = ParseInt(value, 1, 14400, o.seconds);
                need = "seconds 1..14400";
            }
            // Flag options leave ok true, so only a failed value check gets here.
            if (!ok) {
                error = arg + " needs " + need;
                return false;
            }
            continue;
        }
        // The first bare word must be a command name; after it, one bare word is kept as the
        // positional argument.
        if (o.command == CliCommand::None) {
            if (arg == "history") o.command = CliCommand::History;
            else if (arg == "export") o.command = CliCommand::Export;
            else if (arg == "record") o.command = CliCommand::Record;
            else if (arg == "lines") o.command = CliCommand::Lines;
            else if (arg == "listen") o.command = CliCommand::Listen;
            else {
                error = "unknown command " + arg;
                return false;
            }
            continue;
        }
        if (hasPositional) {
            error = "unexpected argument " + arg;
            return false;
        }
        hasPositional = true;
        positional = arg;
    }
    // With --help or --version the command and all later rules are skipped, but errors found in
    // the loop still return false.
    if (o.help || o.version) return true;
    if (o.command == CliCommand::None) {
        error = "no command given";
        return false;
    }

    const unsigned mask = MaskOf(o.command);
    // given is a sorted set, so with several misplaced options the alphabetically first is
    // reported.
    for (const std::string& name : given) {
        const OptionSpec* spec = FindOption(name);
        if (spec && (spec->commands & mask) == 0) {
            error = name + " does not go with " + CommandName(o.command);
            return false;
        }
    }
    // Sets error and returns false when name was not given; chained with && so only the first
    // missing option is reported.
    auto require = [&](const char* name) {
        if (given.count(name)) return true;
        error = std::string(CommandName(o.command)) + " needs " + name;
        return false;
    };
    for (const char* name : {"--password", "--password-file"}) {
        // The account password options make sense only with --user.
        if (given.count(name) && !o.hasUser) {
            error = std::string(name) + " goes with --user";
            return false;
        }
    }
    if (given.count("--password") && given.count("--password-file")) {
        error = "--password and --password-file are given both";
        return false;
    }
    if (given.count("--audio-password") && given.count("--audio-password-file")) {
        error = "--audio-password and --audio-password-file are given both";
        return false;
    }
    if (given.count("--csv-encoding") && !given.count("--csv")) {
        error = "--csv-encoding goes with --csv";
        return false;
    }
    // Checked only when both are given; equal dates are allowed.
    if (given.count("--from") && given.count("--to") && DateBefore(o.to, o.from)) {
        error = "--from is after --to";
        return false;
    }
    // Only listen takes a positional argument.
    if (hasPositional && o.command != CliCommand::Listen) {
        error = "unexpected argument " + positional;
        return false;
    }
    bool complete = true;
    switch (o.command) {
        case CliCommand::History:
            complete = require("--from") && require("--to");
            break;
        case CliCommand::Export:
            complete = require("--from") && require("--to") && require("--to-prefix");
            break;
        case CliCommand::Record:
            complete = require("--date") && require("--time") && require("--code");
            break;
        case CliCommand::Lines:
            break;
        case CliCommand::Listen:
            // ParseLine fills o.linePosition; the text itself is kept in o.line.
            if (!hasPositional || !ParseLine(positional, o.linePosition)) {
                error = "listen needs a LINE as GROUP-SUBGROUP-CHANNEL (0..19-0..1-0..31)";
                return false;
            }
            o.line = positional;
            complete = require("--seconds") && require("--out");
            break;
        case CliCommand::None:
            break;
    }
    // error has already been set by require.
    if (!complete) return false;

    // The passwords: a file or the command line, else the environment.
    if (!o.passwordFile.empty() && !ReadSecretFile(o.passwordFile, o.password, error)) return false;
    // ORVEX_PASSWORD applies only with --user and only when neither --password nor --password-file
    // was given; ORVEX_AUDIO_PASSWORD below needs no --user.
    if (o.hasUser && o.passwordFile.empty() && !given.count("--password")) {
        if (const char* env = std::getenv("ORVEX_PASSWORD")) o.password = env;
    }
    if (!o.audioPasswordFile.empty() && !ReadSecretFile(o.audioPasswordFile, o.audioPassword, error)) return false;
    if (o.audioPasswordFile.empty() && !given.count("--audio-password")) {
        if (const char* env = std::getenv("ORVEX_AUDIO_PASSWORD")) o.audioPassword = env;
    }
    // Checked again because values from files and variables did not pass the per-option length
    // checks.
    if (!FitsField(o.password, 31)) {
        error = "the password needs at most 31 characters";
        return false;
    }
    if (!FitsField(o.audioPassword, 19)) {
        error = "the audio password needs at most 19 characters";
        return false;
    }
    return true;
}
