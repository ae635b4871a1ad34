// The recorder's command line.
#pragma once

#include <cstdint>
#include <string>

#include "History.h"
#include "Switch.h"

// Malformed messages the recorder can send after an accepted login.
enum MalformedKind : unsigned {
    kMalformedShort = 1,       // messages too short for their head
    kMalformedUnknown = 2,     // types outside the catalogue, and client-only types
    kMalformedLineCount = 4,   // MSG_LINES counting more entries than the frame holds
    kMalformedPosition = 8,    // MSG_LINES entries outside 0..19, 0..1, 0..31
    kMalformedAudioCount = 16, // MSG_LIVE_AUDIO announcing more audio than it carries, or over 50000 bytes
    kMalformedAll = 31,
    // Hostile rather than malformed, so not part of "all":
    kMalformedUnrequested = 32,  // a recording's pieces and end that nobody asked for
    kMalformedOverlong = 64,     // every recording 64000 bytes longer than the history lists it
};

struct RecorderOptions {
    std::string address = "127.0.0.1";
    int port = 12345;  // 0: any free port
    std::string configPath;
    std::string historyPath;
    bool demo = false;
    uint64_t seed = 1;
    int demoDays = 120;
    int demoEndYear = 0;  // 0: today
    int demoEndMonth = 0;
    int demoEndDay = 0;
    std::string audioPassword;
    RecordFormat recordFormat = RecordFormat::OddWav;
    int pieceBytes = 32000;
    int pieceIntervalMs = 0;  // pause before each recording piece after the first
    SwitchMode lines = SwitchMode::Simulated;
    int callsPerMinute = 8;
    int liveChunkMs = 100;
    int echoIntervalSeconds = 30;  // 0: never
    int echoTimeoutSeconds = 5;
    int dropAfterLines = -1;  // -1: never
    int dropAfterPieces = -1;
    unsigned malformed = 0;
    std::string logPath;
    bool help = false;
    bool version = false;
};

// False with error set when the command line is wrong.
bool ParseOptions(int argc, const char* const* argv, RecorderOptions& options, std::string& error);

const char* UsageText();
