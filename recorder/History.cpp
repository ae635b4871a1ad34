/*
 * Loads call history from semicolon-separated lines, or generates a demo history, and indexes the
 * calls by day and by recording code. LoadCsv and GenerateDemo both fill m_calls, keep each call's
 * text line, and end with Index, which stores pointers into m_calls; Day and FindRecording read
 * only those indexes. The date helpers convert between calendar dates and days since 1970-01-01,
 * which GenerateDemo uses to walk its range of days and to number recordings.
 */
#include "History.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Random.h"
#include "Signal.h"
#include "protocol/Messages.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int Digits(const std::string& s, size_t at, size_t count) {
    int v = 0;
    for (size_t i = 0; i < count; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
}

// "YYYY-MM-DD?HH:MM:SS" at the start of the line.
bool ParseStamp(const std::string& line, int32_t& dayCode, int32_t& timeCode) {
    if (line.size() < 19) return false;
    // In the shape, d stands for a digit and ? for any character, so "2019-03-05T10:20:30" is
    // accepted just like the space-separated form.
    static const char kShape[] = "dddd-dd-dd?dd:dd:dd";
    for (size_t i = 0; i < 19; ++i) {
        if (kShape[i] == 'd' && !IsDigit(line[i])) return false;
        if (kShape[i] != 'd' && kShape[i] != '?' && line[i] != kShape[i]) return false;
    }
    const int year = Digits(line, 0, 4);
    const int month = Digits(line, 5, 2);
    const int day = Digits(line, 8, 2);
    // Days that do not exist (30 February) are allowed: clients ask for them too.
    if (year < 2000 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    dayCode = DayCode(year, month, day);
    // "10:20:30" becomes 10 * 10000 + 20 * 100 + 30 = 102030.
    timeCode = Digits(line, 11, 2) * 10000 + Digits(line, 14, 2) * 100 + Digits(line, 17, 2);
    return true;
}

// A decimal field: blanks, an optional sign, digits, blanks.
bool ParseInt(const std::string& field, int32_t& value) {
    // " -12 " gives -12 and "+5" gives 5; "", "-" and "1 2" fail, the first two for lack of digits
    // and the last on its trailing 2.
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    const size_t start = i;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) ++i;
    const size_t digits = i;
    while (i < field.size() && IsDigit(field[i])) ++i;
    if (i == digits) return false;
    const std::string number = field.substr(start, i - start);
    while (i < field.size() && field[i] == ' ') ++i;
    if (i != field.size()) return false;
    // strtoll returns the limit of long long for text beyond that range, so the int32_t check
    // refuses it together with any other out-of-range value.
    const long long v = std::strtoll(number.c_str(), nullptr, 10);
    if (v < -2147483647LL - 1 || v > 2147483647LL) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Every ';' starts a new field, empty ones included: "a;;b" gives "a", "" and "b", and a line
// without ';' is one field.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = line.find(';', start);
        fields.push_back(line.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return fields;
}

// x is reduced by each weight in turn until it falls below one; with kAnsweredCauses, totalling
// 100, an x of 95 passes cause 16's 90, and the remaining 5 is under cause 31's 6, so 31 is
// picked.
template <typename T>
T PickWeighted(Random& r, const std::vector<std::pair<T, int>>& table) {
    int total = 0;
    for (const auto& e : table) total += e.second;
    int x = r.Uniform(0, total - 1);
    for (const auto& e : table) {
        if (x < e.second) return e.first;
        x -= e.second;
    }
    return table.back().first;
}

// Calls per hour of a working day, relative.
const std::vector<std::pair<int, int>> kHourWeights = {
    {0, 1},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {5, 1},   {6, 3},   {7, 8},
    {8, 20},  {9, 32},  {10, 36}, {11, 34}, {12, 26}, {13, 24}, {14, 32}, {15, 34},
    {16, 30}, {17, 24}, {18, 14}, {19, 8},  {20, 5},  {21, 3},  {22, 2},  {23, 1}};

// Q.850 causes: 16 normal clearing, 31 normal unspecified, 127 interworking,
// 17 user busy, 19 no answer, 21 call rejected, 1 unallocated number, 34 no circuit.
const std::vector<std::pair<int, int>> kAnsweredCauses = {{16, 90}, {31, 6}, {127, 4}};
const std::vector<std::pair<int, int>> kUnansweredCauses = {{19, 35}, {17, 30}, {16, 20},
                                                            {21, 5},  {1, 5},   {34, 5}};

// order is the call's place in generation; std::sort is not stable, so it breaks ties of equal
// timeCode and keeps the sorted day the same for the same draws.
struct DraftCall {
    int32_t timeCode;
    int order;
    HistoryCall call;
    bool recorded;
};

}  // namespace

// With OddWav, odd codes are WAV and even ones raw: 2001 is WAV and 2002 raw.
bool IsWavRecording(RecordFormat format, int32_t recordCode) {
    switch (format) {
        case RecordFormat::Raw: return false;
        case RecordFormat::Wav: return true;
        case RecordFormat::OddWav: return (recordCode & 1) != 0;
    }
    return false;
}

// Counts days from 1970-01-01, which gives 0; the year is shifted to begin in March so a leap day
// falls at its end.
int64_t DaysFromCivil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int doe = static_cast<int>(days - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400) + (month <= 2 ? 1 : 0);
}

// % can be negative for days before 1970, so 7 is added first; day 0 gives 3, making 0 Monday and
// 5 and 6 the weekend, as GenerateDemo's count choice expects.
int Weekday(int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

std::string MakeExtension(Random& r) {
    static const int kRanges[][2] = {{101, 149}, {201, 229}, {301, 315}};
    const auto& range = kRanges[PickWeighted<int>(r, {{0, 6}, {1, 3}, {2, 1}})];
    return std::to_string(r.Uniform(range[0], range[1]));
}

// The zero-padded widths make a city number seven characters and the other two kinds eleven.
std::string MakeExternalNumber(Random& r) {
    char buf[16];
    const int kind = PickWeighted<int>(r, {{0, 55}, {1, 35}, {2, 10}});
    if (kind == 0) {  // city
        std::snprintf(buf, sizeof buf, "%d%06d", r.Uniform(2, 9), r.Uniform(0, 999999));
    } else if (kind == 1) {  // mobile
        std::snprintf(buf, sizeof buf, "89%02d%07d", r.Uniform(0, 99), r.Uniform(0, 9999999));
    } else {  // long distance
        std::snprintf(buf, sizeof buf, "8%d%02d%07d", r.Uniform(3, 8), r.Uniform(0, 99), r.Uniform(0, 9999999));
    }
    return buf;
}

bool History::LoadCsv(const std::string& text, std::string& error) {
    // Together with fail, which clears and re-indexes, this leaves a failed load with no calls and
    // no index entry pointing at a removed call.
    m_calls.clear();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(number) + ": " + what;
        m_calls.clear();
        Index();
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Skipped lines are still counted, so error line numbers match the file.
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > kMaxLineBytes) return fail("too long for one message");
        HistoryCall call;
        if (!ParseStamp(line, call.dayCode, call.timeCode))
            return fail("expected YYYY-MM-DD HH:MM:SS at the start (year 2000 or later)");
        const std::vector<std::string> f = SplitFields(line);
        // Only a second field starting with RX marks an incoming call (0); any other second field,
        // or none, gives 1.
        call.direction = f.size() > 1 && f[1].compare(0, 2, "RX") == 0 ? 0 : 1;
        if (f.size() > 2) call.caller = f[2];
        if (f.size() > 3) call.callee = f[3];
        int32_t* numbers[] = {&call.talkSeconds, &call.waitSeconds, &call.hangupCause, &call.recordCode,
                              &call.recordLength};
        static const char* const kNames[] = {"talk", "wait", "cause", "record code", "record length"};
        // Fields missing from a short line keep their HistoryCall defaults, and fields after the
        // ninth are ignored.
        for (size_t i = 0; i < 5 && 4 + i < f.size(); ++i)
            if (!ParseInt(f[4 + i], *numbers[i])) return fail(std::string(kNames[i]) + " is not a number");
        if (call.recordLength < 0) return fail("record length is negative");
        call.line = line;
        m_calls.push_back(std::move(call));
    }
    // Index runs after the last push_back because it keeps addresses of the calls; any later
    // change to m_calls needs a new Index.
    Index();
    return true;
}

void History::GenerateDemo(uint64_t seed, int endYear, int endMonth, int endDay, int days, RecordFormat format) {
    m_calls.clear();
    const int64_t last = DaysFromCivil(endYear, endMonth, endDay);
    const int64_t epoch = DaysFromCivil(2000, 1, 1);
    std::vector<DraftCall> drafts;
    for (int64_t d = last - days + 1; d <= last; ++d) {
        int year = 0, month = 0, day = 0;
        CivilFromDays(d, year, month, day);
        const int32_t dayCode = DayCode(year, month, day);
        // Each day's generator is seeded from seed and that day's code, so a day's draws do not
        // depend on how many days come before it in the range.
        Random r(MixSeed(seed, static_cast<uint64_t>(dayCode)));
        const int weekday = Weekday(d);
        const int count = weekday < 5 ? r.Uniform(180, 420) : weekday == 5 ? r.Uniform(40, 90) : r.Uniform(15, 50);

        drafts.clear();
        for (int i = 0; i < count; ++i) {
            DraftCall draft{};
            HistoryCall& c = draft.call;
            const int hour = PickWeighted(r, kHourWeights);
            draft.timeCode = hour * 10000 + r.Uniform(0, 59) * 100 + r.Uniform(0, 59);
            draft.order = i;
            c.dayCode = dayCode;
            c.timeCode = draft.timeCode;
            c.direction = r.Chance(55) ? 0 : 1;
            if (c.direction == 0) {
                c.caller = MakeExternalNumber(r);
                c.callee = MakeExtension(r);
                if (r.Chance(15)) {  // a hunt group rings several extensions
                    const int more = r.Uniform(1, 2);
                    for (int k = 0; k < more; ++k) {
                        c.callee += '-';
                        c.callee += MakeExtension(r);
                    }
                }
            } else {
                c.caller = MakeExtension(r);
                c.callee = r.Chance(12) ? MakeExtension(r) : MakeExternalNumber(r);
            }
            if (r.Chance(78)) {
                c.waitSeconds = r.Uniform(2, 25);
                c.talkSeconds = r.Exponential(110.0, 3, 1800);
                c.hangupCause = PickWeighted(r, kAnsweredCauses);
                draft.recorded = true;
            } else {
                c.hangupCause = PickWeighted(r, kUnansweredCauses);
                const bool quick = c.hangupCause == 17 || c.hangupCause == 1 || c.hangupCause == 34;
                c.waitSeconds = quick ? r.Uniform(0, 3) : r.Uniform(5, 45);
                // Some switches record the ringing of unanswered calls too.
                draft.recorded = c.waitSeconds >= 5 && r.Chance(30);
            }
            drafts.push_back(std::move(draft));
        }
        std::sort(drafts.begin(), drafts.end(), [](const DraftCall& a, const DraftCall& b) {
            return a.timeCode != b.timeCode ? a.timeCode < b.timeCode : a.order < b.order;
        });
        for (size_t i = 0; i < drafts.size(); ++i) {
            HistoryCall c = std::move(drafts[i].call);
            if (drafts[i].recorded) {
                // The day's number counted from 2000-01-01 as 1, times 1000, plus the call's
                // 1-based place in the sorted day: the second call of 2000-01-02 gets 2 * 1000 + 2
                // = 2002. Codes stay unique across days while a day has fewer than 1000 calls.
                c.recordCode = static_cast<int32_t>((d - epoch + 1) * 1000 + static_cast<int64_t>(i) + 1);
                c.recordLength = (c.waitSeconds + c.talkSeconds) * kAlawBytesPerSecond +
                                 (IsWavRecording(format, c.recordCode) ? 46 : 0);
            }
            char text[160];
            // The line follows the layout LoadCsv reads, so a generated call looks the same as a
            // loaded one.
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d;%s;%s;%s;%d;%d;%d;%d;%d", year, month,
                          day, c.timeCode / 10000, c.timeCode / 100 % 100, c.timeCode % 100,
                          c.direction == 0 ? "RX" : "TX", c.caller.c_str(), c.callee.c_str(), c.talkSeconds,
                          c.waitSeconds, c.hangupCause, c.recordCode, c.recordLength);
            c.line = text;
            m_calls.push_back(std::move(c));
        }
    }
    Index();
}

// Calls with code 0 stay out of m_byCode; calls sharing a code are kept together in m_calls order
// for FindRecording to choose from.
void History::Index() {
    m_days.clear();
    m_byCode.clear();
    for (const HistoryCall& c : m_calls) {
        m_days[c.dayCode].push_back(&c);
        if (c.recordCode != 0) m_byCode[c.recordCode].push_back(&c);
    }
}

// A static empty vector stands in for unknown days, so the returned reference stays valid.
const std::vector<const HistoryCall*>& History::Day(int32_t dayCode) const {
    static const std::vector<const HistoryCall*> kNone;
    const auto it = m_days.find(dayCode);
    return it == m_days.end() ? kNone : it->second;
}

// Preference: the call with the same day and time, then the first with that code on the same day,
// then the first with that code at all; with code 5 on day A and day B, asking for day B at
// another time yields B's call.
const HistoryCall* History::FindRecording(int32_t dayCode, int32_t timeCode, int32_t recordCode) const {
    if (recordCode == 0) return nullptr;
    const auto it = m_byCode.find(recordCode);
    if (it == m_byCode.end()) return nullptr;
    const HistoryCall* sameDay = nullptr;
    for (const HistoryCall* c : it->second) {
        if (c->dayCode == dayCode && c->timeCode == timeCode) return c;
        if (c->dayCode == dayCode && !sameDay) sameDay = c;
    }
    return sameDay ? sameDay : it->second.front();
}
