// Feeds arbitrary bytes to the tile content decoder. The first byte picks the
// way in: odd, the rest is a file (container or bare subfile) read for its
// outlines and decoded; even, the next two bytes say how many of the rest are
// the TRE, and what follows is the RGN.

#include <cstdio>
#include <span>
#include <string>
#include <unistd.h>

#include "trevask/content/tile_content.h"
#include "trevask/core/little_endian.h"

namespace {

const std::string& inputPath()
{
    static const std::string path = "/tmp/trevask-content-fuzz-" + std::to_string(::getpid()) + ".img";
    return path;
}

void checkPoints(const TileContent& tile)
{
    for (const MapFeature& f : tile.features)
        for (const GeoPoint& p : f.points)
            if (!(p.longitude >= -180 && p.longitude <= 180 && p.latitude >= -180 && p.latitude <= 180))
                __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if ((data[0] & 1) != 0) {
        const std::string& path = inputPath();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return 0;
        std::fwrite(rest.data(), 1, rest.size(), f);
        std::fclose(f);
        const TileFile outlines = readTileOutlines(path);
        const TileFile decoded = decodeTileFile(path);
        std::remove(path.c_str());
        if (decoded.maps.size() > 0 && outlines.outlines.size() != decoded.maps.size())
            __builtin_trap();
        for (const TileContent& tile : decoded.maps)
            checkPoints(tile);
        return 0;
    }
    if (rest.size() < 2)
        return 0;
    const size_t treSize = std::min<size_t>(readU16(rest.data()), rest.size() - 2);
    checkPoints(decodeTile(rest.subspan(2, treSize), rest.subspan(2 + treSize)));
    return 0;
}
