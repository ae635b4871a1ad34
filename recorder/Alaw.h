// G.711 A-law compression on the 16-bit scale the client expands to.
#pragma once

#include <cstdint>

// The code of the segment and step that hold the sample. For every code c,
// LinearToAlaw of c's reconstruction value gives c back (0 gives 0xD5).
uint8_t LinearToAlaw(int sample);
