#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The maps of one input file and where their TRE and RGN subfiles lie, read
// without loading the whole file: an IMG container (scrambled or not, one map
// or several) or a bare subfile with its partner beside it by base name.
// Every number comes from the file and is checked before it is used; nothing
// here throws on bad bytes.

// Where one subfile's bytes lie in its file: runs of whole blocks, or the whole
// file for a bare subfile.
struct SubfileLocation {
    std::string path;  // the file that holds it
    uint8_t xorByte = 0;
    uint32_t size = 0;
    struct Run {
        uint64_t offset = 0;
        uint64_t length = 0;
    };
    std::vector<Run> runs;
};

struct MapSubfiles {
    std::string name;  // the 8-character map name
    SubfileLocation tre;
    SubfileLocation rgn;
    // Why the map has no RGN to decode (empty when it has one).
    std::string rgnProblem;
};

struct TileSource {
    std::vector<MapSubfiles> maps;
    std::string error;  // empty when the file could be read
};

// Lists the maps of `path` from its directory (or finds a bare subfile's partner).
TileSource openTileSource(const std::string& path);

// Up to `maxBytes` of the subfile, unscrambled; fewer when the file ends early.
// An empty result and `problem` set when the file cannot be read.
std::vector<uint8_t> readSubfile(const SubfileLocation& where, uint64_t maxBytes, std::string& problem);
