// The calls the recorder answers history requests with: read from a CSV
// file, or generated for a demo.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct HistoryCall {
    int32_t dayCode = 0;   // ((year - 2000) * 100 + month) * 100 + day
    int32_t timeCode = 0;  // hours * 10000 + minutes * 100 + seconds
    int32_t direction = 0; // 0 incoming (RX), 1 outgoing
    int32_t talkSeconds = 0;
    int32_t waitSeconds = 0;
    int32_t hangupCause = 0;
    int32_t recordCode = 0;   // 0: no recording
    int32_t recordLength = 0; // bytes, WAV header included
    std::string caller;
    std::string callee;
    std::string line;  // the text sent in MSG_HISTORY_LINE
};

// Which recordings are WAV files (46-byte header) and which raw stereo A-law.
enum class RecordFormat { Raw, Wav, OddWav };

bool IsWavRecording(RecordFormat format, int32_t recordCode);

// Longest call line a frame can carry (type and flag words take 8 bytes).
// A client receives messages of at most 65534 bytes (its 65536-byte buffer
// holds the 2-byte length too), so a 65535-byte message would end its connection.
constexpr size_t kMaxLineBytes = 65534 - 8;

class History {
public:
    // Reads "YYYY-MM-DD HH:MM:SS;DIR;caller;callee;talk;wait;cause;code;length"
    // lines (format in README.md). The line is sent as written. On failure
    // returns false and sets error to "line N: what is wrong".
    bool LoadCsv(const std::string& text, std::string& error);

    // days of calls ending with the given day, the same for the same seed.
    void GenerateDemo(uint64_t seed, int endYear, int endMonth, int endDay, int days, RecordFormat format);

    // The calls of a day in the order they are sent; empty for days without calls.
    const std::vector<const HistoryCall*>& Day(int32_t dayCode) const;

    // The call whose recording is asked for: the one with this code on that
    // day at that time, else on that day, else anywhere. Null when unknown or code 0.
    const HistoryCall* FindRecording(int32_t dayCode, int32_t timeCode, int32_t recordCode) const;

    size_t CallCount() const { return m_calls.size(); }
    size_t DayCount() const { return m_days.size(); }

private:
    void Index();

    std::vector<HistoryCall> m_calls;
    std::unordered_map<int32_t, std::vector<const HistoryCall*>> m_days;
    std::unordered_map<int32_t, std::vector<const HistoryCall*>> m_byCode;
};

// Calendar helpers (proleptic Gregorian).
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
int Weekday(int64_t days);  // 0 = Monday .. 6 = Sunday

class Random;
// Numbers as the switch shows them: extensions, city and mobile numbers.
std::string MakeExtension(Random& r);
std::string MakeExternalNumber(Random& r);
