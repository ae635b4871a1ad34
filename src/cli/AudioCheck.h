// Whether a WAV file written by the program holds audio read with a wrong
// audio password (scrambled: loud white noise) rather than real audio.
#pragma once

#include <string>

#include "audio/ScrambleDetector.h"

// Judges the file's audio (A-law or 16-bit PCM, one or two channels) half a
// second at a time: Scrambled when most of it is, Unknown when it is too
// short to tell or not a WAV file of those kinds.
ScrambleVerdict JudgeWavFile(const std::string& path);

// What orvex-cli says when it does not keep a recording for that reason.
std::string ScrambledMessage(const std::string& what);
