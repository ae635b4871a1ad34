/*
 * Reads and writes the window's state file, a text of tab-separated lines. A "geometry" line
 * carries the window's place as base64 of a tagged binary record, and each "folder" line maps a
 * dialog kind to its last folder. Load clears the held state, then takes only lines that parse
 * whole, so a later valid geometry line replaces an earlier one and a repeated folder kind keeps
 * its last path. Save writes the place when there is one and every folder through CSafeFile, and
 * Commit decides the result. SetFolder refuses values that would break the line format.
 */
#include "platform/win32/Win32WindowState.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Platform.h"
#include "platform/SafeFile.h"

namespace {

constexpr char kSep = '\t';
// A file far bigger than the few lines written is not this file.
constexpr long kMaxFileBytes = 64 * 1024;
// The place record: a tag, then five little-endian 32-bit numbers.
constexpr char kPlaceTag[4] = {'W', '3', '2', 'P'};
// Four tag bytes and five 4-byte numbers: 4 + 20 = 24 bytes, the only record size Load accepts.
constexpr size_t kPlaceBytes = sizeof kPlaceTag + 5 * 4;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A tab would split the line into more fields and a CR or LF would end it, so such a text could
// not be read back as it was written.
bool Storable(const std::string& text) { return text.find_first_of("\t\r\n") == std::string::npos; }

// Little-endian on any machine: 0x01020304 goes out as 04 03 02 01, and -1 as FF FF FF FF.
void PutInt(std::string& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

// The reverse of PutInt; at + 3 must lie inside in. The unsigned char cast keeps bytes above 0x7F
// from sign-extending into the upper bits.
int32_t GetInt(const std::string& in, size_t at) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return static_cast<int32_t>(u);
}

std::vector<std::string> Split(const std::string& line) {
    // Starts with one empty field, so n tabs always give n + 1 fields: an empty line gives one
    // empty field, and "a\t\tb" gives "a", "" and "b".
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == kSep) {
            fields.emplace_back();
        } else {
            fields.back().push_back(c);
        }
    }
    return fields;
}

}  // namespace

std::string CWin32WindowState::ToBase64(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    // Each full group of three bytes becomes four characters of six bits, high bits first; i + 2 <
    // size stops before a short group.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t n = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
    }
    // One leftover byte gives two characters and "==", two give three characters and "=". A
    // 24-byte place record has no rest and encodes to 32 characters.
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string CWin32WindowState::FromBase64(const std::string& text) {
    std::string out;
    uint32_t n = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        // strchr would match the alphabet's terminating NUL when c is 0, so a NUL byte is refused
        // here.
        const char* at = c ? std::strchr(kAlphabet, c) : nullptr;
        if (!at || padding > 0) return {};  // not base64, or data after the padding
        // Bits gather in n; once eight or more wait, the top eight form the next byte and the rest
        // stay. Four characters give 24 bits and three bytes; two characters before "==" give 12
        // bits, one byte, and 4 bits that are dropped.
        n = (n << 6) | static_cast<uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((n >> bits) & 0xFF));
        }
    }
    // More than two "=" cannot be padding, so the whole decode is empty.
    return padding > 2 ? std::string() : out;
}

void CWin32WindowState::Load(const char* path) {
    // Cleared first, so a missing or oversized file leaves no place and no folders rather than the
    // values of an earlier Load.
    hasPlace = false;
    place = Win32Place{};
    m_folders.clear();
    std::FILE* f = OpenNativeFile(path, "rb");
    if (!f) return;
    std::string text;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, got);
        // Reading stops once the text passes the limit, and the check after fclose drops the whole
        // file instead of using its start.
        if (static_cast<long>(text.size()) > kMaxFileBytes) break;
    }
    std::fclose(f);
    if (static_cast<long>(text.size()) > kMaxFileBytes) return;

    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Lines may end in LF or CRLF; the CR goes before the split so it does not stick to the
        // last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> fields = Split(line);
        if (fields.size() == 2 && fields[0] == "geometry") {
            const std::string bytes = FromBase64(fields[1]);
            // A record of another size or tag is skipped, and a later geometry line may still
            // supply the place.
            if (bytes.size() != kPlaceBytes || std::memcmp(bytes.data(), kPlaceTag, sizeof kPlaceTag) != 0) continue;
            Win32Place p;
            p.left = GetInt(bytes, 4);
            p.top = GetInt(bytes, 8);
            p.right = GetInt(bytes, 12);
            p.bottom = GetInt(bytes, 16);
            p.maximized = GetInt(bytes, 20) != 0;
            // An empty or inverted rectangle is no place: left 100 with right 100 is refused.
            if (p.right <= p.left || p.bottom <= p.top) continue;
            place = p;
            hasPlace = true;
        } else if (fields.size() == 3 && fields[0] == "folder" && !fields[1].empty() && !fields[2].empty()) {
            m_folders[fields[1]] = fields[2];
        }
    }
}

bool CWin32WindowState::Save(const char* path) const {
    CSafeFile file;
    // Nothing is written when Open fails; otherwise the result is Commit's.
    if (!file.Open(path, CSafeFile::Access::Private, CSafeFile::Mode::Text)) return false;
    if (hasPlace) {
        // The tag, then left, top, right, bottom and maximized as 0 or 1, at the offsets 4 to 20
        // that Load reads.
        std::string bytes(kPlaceTag, sizeof kPlaceTag);
        for (int32_t v : {place.left, place.top, place.right, place.bottom, int32_t{place.maximized ? 1 : 0}}) {
            PutInt(bytes, v);
        }
        file.Print("geometry%c%s\n", kSep, ToBase64(bytes).c_str());
    }
    // The map is ordered, so folder lines come out sorted by kind.
    for (const auto& [kind, folder] : m_folders) file.Print("folder%c%s%c%s\n", kSep, kind.c_str(), kSep, folder.c_str());
    return file.Commit();
}

std::string CWin32WindowState::Folder(const std::string& kind) const {
    const auto it = m_folders.find(kind);
    // An empty string stands for a kind never recorded.
    return it == m_folders.end() ? std::string() : it->second;
}

void CWin32WindowState::SetFolder(const std::string& kind, const std::string& folder) {
    // Such values are dropped without notice, and the folder stored before for that kind stays.
    if (kind.empty() || folder.empty() || !Storable(kind) || !Storable(folder)) return;
    m_folders[kind] = folder;
}
