/*
 * Checks the TRE signature and stated header length, then reads fixed offsets into a TreHeader:
 * the locked flag, the four bounds in degrees, and the level, subdivision and map id fields only
 * where they fit. On failure it returns false and puts the reason in `problem`.
 */
#include "trevask/content/tre_header.h"

#include <cstring>

#include "trevask/core/little_endian.h"

namespace {

constexpr size_t boundsOffset = 0x15;
constexpr size_t boundsEnd = 0x21;
constexpr size_t sectionsEnd = 0x31;
constexpr size_t mapIdOffset = 0x74;
constexpr size_t lockedFlagOffset = 0x0D;
// 180 degrees east is written as -180: a map reaching the date line.
constexpr int32_t halfCircle = 0x800000;

}  // namespace

bool readTreHeader(std::span<const uint8_t> tre, TreHeader& header, std::string& problem)
{
    // Reset first, so a failed read leaves no fields from an earlier header.
    header = TreHeader{};
    if (tre.size() < boundsEnd || std::memcmp(tre.data() + 2, "GARMIN TRE", 10) != 0) {
        problem = "not a TRE header";
        return false;
    }
    header.headerLength = readU16(tre.data());
    if (header.headerLength < boundsEnd) {
        problem = "header of " + std::to_string(header.headerLength) + " bytes, too short for the bounds";
        return false;
    }
    header.locked = (tre[lockedFlagOffset] & 0x80) != 0;
    const uint8_t* b = tre.data() + boundsOffset;
    const int32_t north = readS24(b);
    int32_t east = readS24(b + 3);
    const int32_t south = readS24(b + 6);
    const int32_t west = readS24(b + 9);
    // An east edge of -180 below the west edge becomes +180, so a map ending at the date line
    // keeps east above west.
    if (east == -halfCircle && east < west)
        east = halfCircle;
    header.bounds = {unitsToDegrees(north), unitsToDegrees(east), unitsToDegrees(south), unitsToDegrees(west)};
    // Later fields stay zero unless both the stated header length and the buffer reach them.
    if (header.headerLength >= sectionsEnd && tre.size() >= sectionsEnd) {
        header.levelsOffset = readU32(tre.data() + 0x21);
        header.levelsSize = readU32(tre.data() + 0x25);
        header.subdivisionsOffset = readU32(tre.data() + 0x29);
        header.subdivisionsSize = readU32(tre.data() + 0x2D);
    }
    if (header.headerLength >= mapIdOffset + 4 && tre.size() >= mapIdOffset + 4)
        header.storedMapId = readU32(tre.data() + mapIdOffset);
    return true;
}
