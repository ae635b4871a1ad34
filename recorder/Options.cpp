/*
 * Turns the recorder's command line into a RecorderOptions. ParseOptions walks argv once. Each
 * option that takes a value checks it with ToInt, ParseDate or ParseMalformed and then steps over
 * it. Options not given keep their defaults from Options.h, and a repeated option overwrites the
 * earlier one. The conflict between --demo and --history is checked only after every argument has
 * been read, so their order does not matter.
 */
#include "Options.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Null or empty text fails. strtol must use up the whole text, so "12x" fails because end stops at
// 'x'. The value must then lie within lo..hi inclusive: for --port, 65535 passes and 65536 fails.
// value is written even when the check fails.
bool ToInt(const char* text, long lo, long hi, long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return *end == 0 && value >= lo && value <= hi;
}

bool ParseDate(const char* text, int& year, int& month, int& day) {
    char tail = 0;
    // The trailing %c catches anything after the day. "2024-05-01" fills three fields and passes,
    // while "2024-05-01x" also fills tail, so sscanf returns 4 and the date is refused.
    if (std::sscanf(text, "%d-%d-%d%c", &year, &month, &day, &tail) != 3) return false;
    // All bounds are inclusive, so 2000-01-01 and 2099-12-31 both pass.
    return year >= 2000 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool ParseMalformed(const std::string& list, unsigned& kinds) {
    // Items are split on commas and ORed together: "short,position" gives 1 | 8 = 9, and
    // "all,unrequested" gives 31 | 32 = 63. Any unknown item, including the empty one in
    // "short,,unknown", refuses the whole list.
    std::istringstream in(list);
    std::string item;
    kinds = 0;
    while (std::getline(in, item, ',')) {
        if (item == "short") kinds |= kMalformedShort;
        else if (item == "unknown") kinds |= kMalformedUnknown;
        else if (item == "linecount") kinds |= kMalformedLineCount;
        else if (item == "position") kinds |= kMalformedPosition;
        else if (item == "audiocount") kinds |= kMalformedAudioCount;
        else if (item == "all") kinds |= kMalformedAll;
        else if (item == "unrequested") kinds |= kMalformedUnrequested;
        else if (item == "overlong") kinds |= kMalformedOverlong;
        else return false;
    }
    // An empty list yields no kinds and is refused, so a given --malformed always enables
    // something.
    return kinds != 0;
}

}  // namespace

const char* UsageText() {
    return "usage: orvex-recorder [options]\n"
           "  --address ADDR          listen address (127.0.0.1)\n"
           "  --port N                port (12345); 0 picks a free one\n"
           "  --config FILE           accounts and rules (default: vizit/vizit with every right)\n"
           "  --history FILE          calls from a CSV file\n"
           "  --demo                  generated calls (see --seed, --demo-days, --demo-end)\n"
           "  --seed N                seed of the demo history and the switch (1)\n"
           "  --demo-days N           days of demo history (120)\n"
           "  --demo-end YYYY-MM-DD   last day of demo history (today)\n"
           "  --audio-password TEXT   scramble audio with this password (none)\n"
           "  --record-format raw|wav|odd   recording files; odd: odd record codes are WAV (odd)\n"
           "  --piece-bytes N         audio bytes per recording piece, a multiple of 4 (32000)\n"
           "  --lines sim|static|off  live lines: simulated, three fixed calls, none (sim)\n"
           "  --calls-per-minute N    new calls per minute of the simulation (8)\n"
           "  --live-chunk-ms N       length of a live audio chunk, 20..3000 ms (100)\n"
           "  --echo-interval S       seconds between echoes, 0 = never (30)\n"
           "  --echo-timeout S        seconds an echo may stay unanswered (5)\n"
           "  --drop-after-lines N    once: drop the connection after N history lines\n"
           "  --drop-after-pieces N   once: drop the connection after N recording pieces\n"
           "  --piece-interval MS     wait MS after each acknowledged recording piece (a slow recorder)\n"
           "  --malformed LIST        after an accepted login send malformed messages:\n"
           "                          short,unknown,linecount,position,audiocount or all;\n"
           "                          also unrequested, overlong (not in all)\n"
           "  --log FILE              log every message received (type and hex) and sent\n"
           "  --help, --version\n";
}

bool ParseOptions(int argc, const char* const* argv, RecorderOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value is the next argument, or null when this is the last one; options without a value
        // ignore it.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        // On failure need writes "option: what" into error. On success it advances i past the
        // value, so the loop's own ++i lands on the next option.
        auto need = [&](bool ok, const char* what) {
            if (!ok) error = arg + ": " + what;
            else ++i;
            return ok;
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--address") {
            if (!need(value != nullptr, "needs an address")) return false;
            o.address = value;
        } else if (arg == "--port") {
            if (!need(ToInt(value, 0, 65535, n), "needs a port 0..65535")) return false;
            o.port = static_cast<int>(n);
        } else if (arg == "--config") {
            if (!need(value != nullptr, "needs a file")) return false;
            o.configPath = value;
        } else if (arg == "--history") {
            if (!need(value != nullptr, "needs a file")) return false;
            o.historyPath = value;
        } else if (arg == "--seed") {
            // The seed is limited to 0..2147483647 even though the field holds 64 bits.
            if (!need(ToInt(value, 0, 2147483647L, n), "needs a number")) return false;
            o.seed = static_cast<uint64_t>(n);
        } else if (arg == "--demo-days") {
            if (!need(ToInt(value, 1, 3660, n), "needs 1..3660")) return false;
            o.demoDays = static_cast<int>(n);
        } else if (arg == "--demo-end") {
            if (!need(value && ParseDate(value, o.demoEndYear, o.demoEndMonth, o.demoEndDay), "needs YYYY-MM-DD"))
                return false;
        } else if (arg == "--audio-password") {
            if (!need(value != nullptr && std::strlen(value) <= 19, "needs a text of at most 19 characters"))
                return false;
            o.audioPassword = value;
        } else if (arg == "--record-format") {
            // A missing value becomes an empty string, which matches no choice, so the user gets
            // the "needs" message.
            const std::string v = value ? value : "";
            if (!need(v == "raw" || v == "wav" || v == "odd", "needs raw, wav or odd")) return false;
            o.recordFormat = v == "raw" ? RecordFormat::Raw : v == "wav" ? RecordFormat::Wav : RecordFormat::OddWav;
        } else if (arg == "--piece-bytes") {
            // The first piece of a WAV recording also carries the 46-byte header.
            if (!need(ToInt(value, 4, 65480, n) && n % 4 == 0, "needs a multiple of 4 in 4..65480")) return false;
            o.pieceBytes = static_cast<int>(n);
        } else if (arg == "--piece-interval") {
            if (!need(ToInt(value, 0, 10000, n), "needs 0..10000 ms")) return false;
            o.pieceIntervalMs = static_cast<int>(n);
        } else if (arg == "--lines") {
            const std::string v = value ? value : "";
            if (!need(v == "sim" || v == "static" || v == "off", "needs sim, static or off")) return false;
            // The three words map in order to SwitchMode Simulated, Static and Off.
            o.lines = v == "sim" ? SwitchMode::Simulated : v == "static" ? SwitchMode::Static : SwitchMode::Off;
        } else if (arg == "--calls-per-minute") {
            if (!need(ToInt(value, 1, 6000, n), "needs 1..6000")) return false;
            o.callsPerMinute = static_cast<int>(n);
        } else if (arg == "--live-chunk-ms") {
            // 3000 ms is 48000 bytes, under the client's limit of 50000 per chunk.
            if (!need(ToInt(value, 20, 3000, n), "needs 20..3000")) return false;
            o.liveChunkMs = static_cast<int>(n);
        } else if (arg == "--echo-interval") {
            if (!need(ToInt(value, 0, 86400, n), "needs 0..86400")) return false;
            o.echoIntervalSeconds = static_cast<int>(n);
        } else if (arg == "--echo-timeout") {
            if (!need(ToInt(value, 1, 86400, n), "needs 1..86400")) return false;
            o.echoTimeoutSeconds = static_cast<int>(n);
        } else if (arg == "--drop-after-lines") {
            // Only 0 and up are accepted, so the default -1 (never) cannot be given explicitly; 0
            // drops before the first line is counted past.
            if (!need(ToInt(value, 0, 2147483647L, n), "needs a count")) return false;
            o.dropAfterLines = static_cast<int>(n);
        } else if (arg == "--drop-after-pieces") {
            if (!need(ToInt(value, 0, 2147483647L, n), "needs a count")) return false;
            o.dropAfterPieces = static_cast<int>(n);
        } else if (arg == "--malformed") {
            // ParseMalformed clears the kinds first, so a second --malformed replaces the first
            // rather than adding to it.
            if (!need(value && ParseMalformed(value, o.malformed), "needs a list of short, unknown, linecount, "
                                                                   "position, audiocount or all"))
                return false;
        } else if (arg == "--log") {
            if (!need(value != nullptr, "needs a file")) return false;
            o.logPath = value;
        } else {
            // Any argument not matched above, including a stray value with no option before it,
            // ends parsing with this error.
            error = "unknown option " + arg;
            return false;
        }
    }
    // Checked after the loop, so "--history f --demo" and "--demo --history f" are refused alike.
    if (o.demo && !o.historyPath.empty()) {
        error = "--demo and --history exclude each other";
        return false;
    }
    return true;
}
