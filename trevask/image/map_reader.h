#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trevask/image/loaded_map.h"

// One input file: where to read it, and the name a message gives it (the
// receiver's 12345678.LBL for a subfile a download left in its work folder).
struct MapInput {
    std::string path;
    std::string shownAs;

    // A file the user named is shown as named.
    MapInput(std::string openAt) : path(std::move(openAt)), shownAs(path) {}  // NOLINT: implicit on purpose
    MapInput(std::string openAt, std::string shown) : path(std::move(openAt)), shownAs(std::move(shown)) {}
    MapInput(const char* openAt) : MapInput(std::string(openAt)) {}  // NOLINT
};

// Why an input file cannot be used.
enum class MapFileFault {
    None,
    CannotOpen,       // "Could not open file: NAME: reason"
    NotAMapFile,      // "Not a valid file: NAME" (no container, damaged, unknown subfile)
    MissingSubfile,   // "Not a valid map file - TRE is missing"
    BrokenBlockList,  // "Not a valid file: NAME: why" (blocks outside, shared, short, out of order)
};

// What one input file holds. A container may hold several maps (an earlier
// GMAPSUPP.IMG): each comes whole with its own subfiles, in directory order.
struct MapFileReading {
    std::vector<std::unique_ptr<LoadedMap>> maps;  // empty when the file is refused
    MapFileFault fault = MapFileFault::None;
    // The line that says why the file is refused; empty when it is taken.
    std::string problem;
    // Lines that go with a file that is taken all the same (a bare TRE
    // without a map ID: "Map : NAME does not have a valid ID", ...).
    std::vector<std::string> notes;

    explicit operator bool() const { return fault == MapFileFault::None; }
};

// Opens one input file (an IMG container or a bare subfile), checks it and
// describes every map it holds. Prints nothing: the caller shows `problem`
// and `notes`. A container's subfiles must each lie in the file past its
// header and directory, cover their size with one straight run of blocks,
// and share no block with another subfile.
// With `acceptTyp`, a TYP file is taken as a map of its own that holds only
// that subfile, named as mkgmap names it and with its family and product in
// productCode; without it, a TYP file is refused like any unknown file.
MapFileReading readMapFile(const MapInput& input, uint32_t defaultMapId, bool acceptTyp = false);

// The 8-character directory name of a TYP file: its file name without the
// extension, upper case, cut to 8 or filled with leading zeros.
std::string typSubfileName(const std::string& path);

// The number a map's 8-character name spells: hexadecimal after a leading
// "I", decimal otherwise.
int32_t mapNumber(std::string_view name);

// Sets mapId (and patchMapId) from the TRE header-length byte.
void applyMapIdRule(LoadedMap& map, uint8_t headerLength, uint32_t storedMapId, uint32_t defaultMapId);
