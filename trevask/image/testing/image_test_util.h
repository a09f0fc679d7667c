#pragma once

// Fixture helpers for the image tests: IMG containers built byte by byte, a
// walker that reads an image's directory back, and scratch folders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "trevask/image/map_reader.h"

using Bytes = std::vector<uint8_t>;

// The one map a tile holds, as the reader finds it; null when the reader
// refuses the file or finds several maps in it.
std::unique_ptr<LoadedMap> readSingleMap(const MapInput& input, uint32_t defaultMapId = 9990001);

struct FixtureSubfile {
    std::string type;  // "TRE", "LBL", ...
    Bytes data;
    std::string name;  // empty: the container's map name
};

struct FixtureContainer {
    std::string mapName = "01000034";
    int blockSize = 512;
    uint8_t xorByte = 0;
    std::string description1 = "Fixture";
    std::string description2;
    std::vector<FixtureSubfile> subfiles;
    bool withHeaderEntry = true;
    // Entries whose blocks do not follow each other: the second half of every
    // subfile's block list is moved one block further on.
    bool scatterBlocks = false;
    // Not 0: the last subfile is this many bytes long, its data left out: the
    // container's bytes end where its blocks begin, and the caller extends the
    // file (sparse) to hold it.
    uint32_t lastSubfileSize = 0;
};

// A TRE subfile of `size` bytes with the given header-length byte and the map
// ID field at 0x74; the other bytes follow a pattern so copies can be checked.
Bytes treSubfile(size_t size, uint8_t headerLength, uint32_t storedMapId);
// `size` bytes of a recognisable pattern seeded by `seed`.
Bytes patternBytes(size_t size, uint8_t seed);
// A container holding the fixture's subfiles, scrambled with its XOR byte.
Bytes buildContainer(const FixtureContainer& fixture);
// A bare subfile: the "GARMIN" signature at 2 and the type at 9.
Bytes bareSubfile(const std::string& type, size_t size, uint8_t headerLength = 0x74);
// `bytes` with the common header every subfile starts with ("GARMIN " and the
// type at 2), so that it reads as a bare subfile once downloaded on its own.
Bytes signedSubfile(const std::string& type, Bytes bytes);
// A routable map as a receiver holds one: signed TRE (storing `id`), RGN, LBL
// of `lblSize` bytes, NET and NOD, each downloadable on its own.
FixtureContainer routableTile(const std::string& name, uint32_t id, size_t lblSize = 5000);
// An unscrambled container (a real mkgmap tile, say) scrambled with `key`, as
// some tiles come: the key is the first byte and every later byte is XORed.
Bytes scrambledContainer(const Bytes& container, uint8_t key);

// One subfile as an image's directory lists it.
struct ImageEntry {
    std::string name;
    std::string type;
    uint32_t size = 0;
    std::vector<uint16_t> blocks;
    std::vector<uint32_t> entryOffsets;
    Bytes data;  // size bytes from its first block on
};
// Reads the directory of an (unscrambled) image; continuation entries are joined.
std::vector<ImageEntry> readImageDirectory(const Bytes& image);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
