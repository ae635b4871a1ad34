// Byte helpers the fuzz harnesses and their seed builders share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvex_fuzz {

using Bytes = std::vector<uint8_t>;

inline Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A fixed-width text field: s cut or padded with NULs to n bytes.
inline Bytes Field(const std::string& s, size_t n) {
    Bytes b(n, 0);
    for (size_t i = 0; i < s.size() && i < n; ++i) b[i] = static_cast<uint8_t>(s[i]);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One frame: the 2-byte little-endian length, then the message.
// A message longer than the 16-bit length can tell cannot be framed.
inline Bytes Frame(const Bytes& message) {
    if (message.size() > 0xFFFF) std::abort();
    Bytes out(2 + message.size());
    out[0] = static_cast<uint8_t>(message.size());
    out[1] = static_cast<uint8_t>(message.size() >> 8);
    std::copy(message.begin(), message.end(), out.begin() + 2);
    return out;
}

// Calls fn(message, length) for every whole frame of data; a cut-off last
// frame is not delivered, as the transport would not deliver it either.
template <class Fn>
void ForEachFrame(const uint8_t* data, size_t size, Fn fn) {
    size_t at = 0;
    while (size - at >= 2) {
        const size_t len = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
        if (size - at - 2 < len) return;
        fn(data + at + 2, len);
        at += 2 + len;
    }
}

}  // namespace orvex_fuzz
