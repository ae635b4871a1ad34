/*
 * Keeps a CSV manifest of exported recordings, keyed by record code and date. Open reads an
 * existing file, cuts off a half-written last line, finds the date and record_code columns in the
 * header and loads each listed (code, date) pair into a set; when the file had no header yet it
 * writes one. Contains looks a call up in that set, and Append writes one line, syncs it, then
 * adds its key. Open must run first, since it opens the file and sets the path the others use; the
 * set is guarded by a mutex.
 */
#include "cli/Manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Cp1251.h"

// The order must match the fields Append writes; Open finds the date and record_code columns by
// name, so it needs nothing else of this line.
const char kManifestHeader[] = "file,date,time,direction,caller,callee,talk_seconds,wait_seconds,record_code,size,sha256";

namespace {

// A manifest larger than this is not one of ours (about 7 million calls).
constexpr int64_t kMaxManifestBytes = int64_t{1} << 30;

std::string SysError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A text of the recorder as one manifest field: UTF-8, one line.
std::string RecordText(const char* cp1251, size_t size) {
    // The text ends at the first NUL or after size bytes, so a full field with no terminator is
    // still read within bounds; control characters, line breaks included, become '?' so a field
    // stays on one line.
    std::string s = Cp1251ToUtf8(std::string(cp1251, strnlen(cp1251, size)));
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return s;
}

// The date as the manifest holds it, so that what is read back matches.
std::string DateOf(const CallRecord& call) { return RecordText(call.date, sizeof call.date); }

}  // namespace

// Quotes may open anywhere in a field: a"b,c" gives the single field ab,c, and "" inside quotes is
// one quote. False when the line ends inside quotes.
bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    return !quoted;
}

std::string CsvField(const std::string& text) {
    // Example: say "hi" becomes "say ""hi""" with the quotes doubled; a leading or trailing space
    // is quoted too.
    const bool quote = text.find_first_of(",\"") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

bool Manifest::Open(const std::string& path, std::string& error) {
    m_path = path;
    // Never blocks on what the path names, and reads only a regular file.
    if (!m_file.Open(path.c_str())) {
        error = SysError("cannot open the manifest", path);
        return false;
    }
    const int64_t size = m_file.RegularSize();
    if (size < 0 || size > kMaxManifestBytes) {
        error = "the manifest " + path + " is not a regular file of a sane size";
        return false;
    }
    std::string text(static_cast<size_t>(size), '\0');
    size_t got = 0;
    // A short read or an error stops the loop; text is then cut to what arrived.
    while (got < text.size()) {
        const int64_t n = m_file.ReadAt(static_cast<int64_t>(got), text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    // A killed run may have left half a line: it lists nothing.
    const size_t lastEnd = text.rfind('\n');
    // Example: "h\nrow\nha" has its last newline at 5, so whole is 6 and the file is cut to six
    // bytes.
    const size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    if (whole < text.size()) {
        if (!m_file.Truncate(static_cast<int64_t>(whole))) {
            error = SysError("cannot repair the manifest", path);
            return false;
        }
        text.resize(whole);
    }

    int dateColumn = -1;
    int codeColumn = -1;
    std::vector<std::string> fields;
    size_t at = 0;
    bool header = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // After the cut, text is empty or ends in a newline, so find never returns npos here.
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line with an unclosed quote is skipped; if that is the first line, the next one is
        // taken as the header.
        if (!SplitCsvLine(line, fields)) continue;
        if (header) {
            header = false;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i] == "date") dateColumn = static_cast<int>(i);
                if (fields[i] == "record_code") codeColumn = static_cast<int>(i);
            }
            if (dateColumn < 0 || codeColumn < 0) {
                error = "the manifest " + path + " has no date and record_code columns";
                return false;
            }
            continue;
        }
        const size_t need = static_cast<size_t>(std::max(dateColumn, codeColumn));
        // Rows too short for both columns, or whose code has trailing non-digits, are not listed.
        if (fields.size() <= need) continue;
        char* endp = nullptr;
        const long code = std::strtol(fields[static_cast<size_t>(codeColumn)].c_str(), &endp, 10);
        if (!endp || *endp != 0) continue;
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.emplace(static_cast<int32_t>(code), fields[static_cast<size_t>(dateColumn)]);
    }
    if (header) {
        // Only a file that was empty from the start is new; one with only unreadable lines gets
        // the header appended after them.
        const bool created = text.empty() && size == 0;
        const std::string headerLine = std::string(kManifestHeader) + kTextLineEnd;
        if (!m_file.Append(headerLine.data(), headerLine.size()) || !m_file.Sync()) {
            error = SysError("cannot write the manifest", path);
            return false;
        }
        // The new name itself must survive a crash.
        if (created) SyncParentDirectory(path.c_str());
    }
    return true;
}

bool Manifest::Contains(const CallRecord& call) const {
    // DateOf yields the same text that Open reads back from the date field, so keys from both
    // paths compare equal.
    const std::pair<int32_t, std::string> key{call.recordCode, DateOf(call)};
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls.count(key) != 0;
}

bool Manifest::Append(const std::string& fileName, const CallRecord& call, long long size, const std::string& sha256,
                      std::string& error) {
    std::string line;
    line += CsvField(fileName) + ",";
    line += CsvField(RecordText(call.date, sizeof call.date)) + ",";
    line += CsvField(RecordText(call.time, sizeof call.time)) + ",";
    // Any nonzero direction is written as out.
    line += std::string(call.direction != 0 ? "out" : "in") + ",";
    line += CsvField(RecordText(call.caller, sizeof call.caller)) + ",";
    line += CsvField(RecordText(call.callee, sizeof call.callee)) + ",";
    line += std::to_string(call.talkSeconds) + "," + std::to_string(call.waitSeconds) + ",";
    line += std::to_string(call.recordCode) + "," + std::to_string(size) + "," + sha256 + kTextLineEnd;
    // One write: a line is in the file whole or (killed mid-way) cut, and a
    // cut line is dropped by the next run.
    if (!m_file.Append(line.data(), line.size()) || !m_file.Sync()) {
        error = SysError("cannot write the manifest", m_path);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // The key goes into the set only after the line is synced to the file.
    m_calls.emplace(call.recordCode, DateOf(call));
    return true;
}
