// readTileOutlines and decodeTileFile: the files' side of the tile content
// decoder (containers, scrambling, bare subfiles and their partners).

#include "trevask/content/tile_content.h"

#include <exception>

#include "trevask/content/tile_container.h"
#include "trevask/content/tile_decoder.h"
#include "trevask/content/tre_header.h"
#include "trevask/image/map_reader.h"

namespace {

// The bounds and map ID lie in the first 0x78 bytes of a TRE.
constexpr uint64_t outlineHeaderBytes = 0x100;
// No real TRE or RGN comes near these; they keep a damaged directory from
// asking for more memory than a tile could need.
constexpr uint64_t maxTreBytes = uint64_t{64} << 20;
constexpr uint64_t maxRgnBytes = uint64_t{512} << 20;

// The TRE's own map ID, or the number its name spells when it has none.
uint32_t mapIdOf(uint32_t storedMapId, const std::string& name)
{
    return storedMapId != 0 ? storedMapId : static_cast<uint32_t>(mapNumber(name));
}

template <typename Work>
TileFile guarded(Work work)
{
    try {
        return work();
    } catch (const std::exception& e) {
        TileFile file;
        file.error = std::string("Cannot read the file: ") + e.what();
        return file;
    }
}

// Reads up to `limit` bytes of a map's TRE and its header; false when either
// fails, and the file's first such problem becomes its error.
bool readMapTre(const MapSubfiles& map, uint64_t limit, TileFile& file, std::vector<uint8_t>& tre, TreHeader& header)
{
    std::string problem;
    tre = readSubfile(map.tre, limit, problem);
    if (problem.empty() && !readTreHeader(tre, header, problem))
        problem = "Damaged TRE header of map " + map.name + " (" + problem + ")";
    if (problem.empty())
        return true;
    if (file.error.empty())
        file.error = problem;
    return false;
}

}  // namespace

TileFile readTileOutlines(const std::string& path)
{
    return guarded([&] {
        TileFile file;
        const TileSource source = openTileSource(path);
        file.error = source.error;
        for (const MapSubfiles& map : source.maps) {
            std::vector<uint8_t> tre;
            TreHeader header;
            if (!readMapTre(map, outlineHeaderBytes, file, tre, header))
                continue;
            file.outlines.push_back({mapIdOf(header.storedMapId, map.name), map.name, header.bounds});
        }
        if (!file.outlines.empty())
            file.error.clear();
        return file;
    });
}

TileFile decodeTileFile(const std::string& path)
{
    return guarded([&] {
        TileFile file;
        const TileSource source = openTileSource(path);
        file.error = source.error;
        for (const MapSubfiles& map : source.maps) {
            std::vector<uint8_t> tre;
            TreHeader header;
            if (!readMapTre(map, maxTreBytes, file, tre, header))
                continue;
            std::string rgnProblem = map.rgnProblem;
            std::vector<uint8_t> rgn;
            if (rgnProblem.empty())
                rgn = readSubfile(map.rgn, maxRgnBytes, rgnProblem);
            TileContent tile = decodeTileParts(tre, rgn, rgnProblem);
            tile.name = map.name;
            tile.mapId = mapIdOf(tile.mapId, map.name);
            file.outlines.push_back({tile.mapId, tile.name, tile.bounds});
            file.maps.push_back(std::move(tile));
        }
        if (!file.maps.empty())
            file.error.clear();
        return file;
    });
}
