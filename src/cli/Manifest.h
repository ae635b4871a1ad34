// The manifest of an archive: one CSV line (UTF-8, with a header, the
// system's line ends; either is read) for every recording written, appended
// and synced as soon as the file is in place, so a run that is killed loses
// at most the file it was writing. A call that is in the manifest (by its
// recording code and date) is archived already.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calldata/CallStore.h"
#include "platform/SafeFile.h"

class Manifest {
public:
    Manifest() = default;
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    // Reads the calls already listed and opens the file for appending
    // (creating it with its header). A last line cut off by a killed run is
    // dropped. False with error set when it cannot be read or written.
    bool Open(const std::string& path, std::string& error);
    bool Contains(const CallRecord& call) const;
    // Appends the line of a file written (fileName without its folder) and
    // syncs it to the disk.
    bool Append(const std::string& fileName, const CallRecord& call, long long size, const std::string& sha256,
                std::string& error);

private:
    std::string m_path;
    CAppendFile m_file;
    // The export's steps ask on the receive thread while lines are added.
    mutable std::mutex m_lock;
    std::set<std::pair<int32_t, std::string>> m_calls;  // guarded by m_lock
};

// The header line of a manifest (without the line end).
extern const char kManifestHeader[];

// One CSV line split into fields ("" quoting, doubled quotes inside); false
// when a quote is left open.
bool SplitCsvLine(const std::string& line, std::vector<std::string>& fields);
// A field as CSV writes it: quoted when it holds a comma, a quote or a blank at an end.
std::string CsvField(const std::string& text);
