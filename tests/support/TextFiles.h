// Text files are written with the platform's line ends (CRLF on Windows);
// tests compare their content in LF form. Elsewhere the text is left as it is,
// so a stray CR still fails there.
#pragma once

#include <string>

inline std::string WithLfLineEnds(std::string text) {
#ifdef _WIN32
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
#else
    return text;
#endif
}
