// The recorder address given on the command line.
#include <cstring>

#include "ui/MainDlg.h"

const char* g_szAddressOverride = nullptr;

const char* AddressOverrideFromCommandLine(const char* line) {
    if (!line) return nullptr;
    const char* p = line;
    if (*p == '"') {
        // A quoted program name may hold blanks: skip to the closing quote and past it.
        ++p;
        while (*p && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ') ++p;
    }
    while (*p == ' ') ++p;  // only the space counts as a blank
    return *p ? p : nullptr;
}

void TakeAddressOverride(int argc, const char* const* argv) {
    // Lives for the whole run: g_szAddressOverride points into it.
    static char line[4096];
    size_t used = 0;
    auto append = [&](const char* text) {
        size_t n = std::strlen(text);
        if (n > sizeof line - 1 - used) n = sizeof line - 1 - used;
        std::memcpy(line + used, text, n);
        used += n;
        line[used] = 0;
    };
    line[0] = 0;
    append("\"");
    // The program name goes in quotes, so a quote inside it is left out.
    for (const char* p = argc > 0 && argv[0] ? argv[0] : ""; *p; ++p) {
        const char one[2] = {*p, 0};
        if (*p != '"') append(one);
    }
    append("\"");
    for (int i = 1; i < argc; ++i) {
        append(" ");
        append(argv[i] ? argv[i] : "");
    }
    g_szAddressOverride = AddressOverrideFromCommandLine(line);
}
