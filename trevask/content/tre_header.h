#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "trevask/content/tile_content.h"

// The fields of a TRE subfile's header that outlines and the decoder use.
struct TreHeader {
    uint16_t headerLength = 0;
    GeoBounds bounds;
    // The map levels are encrypted (a locked commercial map).
    bool locked = false;
    uint32_t storedMapId = 0;  // 0 when the header is too short to hold one
    // Where the map levels and the subdivisions lie in the TRE; zero when the
    // header is too short to say.
    uint32_t levelsOffset = 0;
    uint32_t levelsSize = 0;
    uint32_t subdivisionsOffset = 0;
    uint32_t subdivisionsSize = 0;
};

// Reads the header at the start of `tre`; false with `problem` set when the
// bytes are no TRE header or too few to hold the bounds.
bool readTreHeader(std::span<const uint8_t> tre, TreHeader& header, std::string& problem);

// Map units (2^24 to the full circle) to degrees.
inline double unitsToDegrees(int64_t units)
{
    return static_cast<double>(units) * (360.0 / 16777216.0);
}

// A signed 24-bit little-endian number.
inline int32_t readS24(const uint8_t* p)
{
    const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return static_cast<int32_t>(v << 8) >> 8;
}

inline uint32_t readU24(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}
