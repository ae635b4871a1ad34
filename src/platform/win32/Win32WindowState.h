// What the window remembers between runs beyond the settings file: its place
// and size, and the folder each Save dialog was last used in. The file sits
// beside the settings file, one entry a line, UTF-8:
//   geometry<TAB>base64 of the window's place
//   folder<TAB>kind<TAB>path
// The place is this window's own record; one written by another kind of
// window (a different record) is ignored, as are unknown lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct Win32Place {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // the restored window, screen pixels
    bool maximized = false;
};

class CWin32WindowState {
public:
    // The file's name in the work directory.
    static constexpr const char* kFileName = "OrvexWindow.cfg";

    // Reads the file (a UTF-8 path); a missing, oversized or unreadable file
    // leaves everything empty.
    void Load(const char* path);
    // Writes the file safely (a private name renamed into place); false on failure.
    bool Save(const char* path) const;

    bool hasPlace = false;
    Win32Place place;

    // The last folder per dialog kind (the filter's first description), UTF-8.
    std::string Folder(const std::string& kind) const;
    void SetFolder(const std::string& kind, const std::string& folder);

    // Base64 as the file holds it; a decode of anything not base64 is empty.
    static std::string ToBase64(const std::string& bytes);
    static std::string FromBase64(const std::string& text);

private:
    std::map<std::string, std::string> m_folders;
};
