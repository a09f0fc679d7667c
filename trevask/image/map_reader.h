#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "trevask/core/console.h"
#include "trevask/image/binary_file.h"
#include "trevask/image/loaded_map.h"

// Opens one input file (an IMG container or a bare subfile), checks it and
// describes it as a LoadedMap; prints why when it cannot be used and gives
// none. A map with a subfile larger than 720896 or 2097152 bytes raises
// `blockSize` to 1024 or 2048.
// With `acceptTyp`, a TYP file is taken as a map of its own that holds only
// that subfile, named as mkgmap names it and with its family and product in
// productCode; without it, a TYP file is refused like any unknown file.
std::unique_ptr<LoadedMap> readMapFile(const std::string& path, uint32_t defaultMapId, Console& console,
                                       int32_t& blockSize, bool acceptTyp = false);

// The 8-character directory name of a TYP file: its file name without the
// extension, upper case, cut to 8 or filled with leading zeros.
std::string typSubfileName(const std::string& path);

// Reads the directory entry at the current position of `file` into `map`
// (following a block run into continuation entries) and gives the position of
// the next entry to read. Throws DamagedMapFile when the entry or the TRE
// header it points at cannot be read whole.
int32_t scanDirectoryEntry(BinaryFile& file, LoadedMap& map, uint32_t defaultMapId);

// The number a map's 8-character name spells: hexadecimal after a leading
// "I", decimal otherwise.
int32_t mapNumber(std::string_view name);

// Sets mapId (and patchMapId) from the TRE header-length byte.
void applyMapIdRule(LoadedMap& map, uint8_t headerLength, uint32_t storedMapId, uint32_t defaultMapId);

struct DamagedMapFile {};
