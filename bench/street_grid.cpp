#include "bench/street_grid.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/process_runner.h"
#include "trevask/core/little_endian.h"

namespace fs = std::filesystem;

namespace {

// A square street grid of (n + 1)² nodes, every row and column a named way,
// so mkgmap builds a routing network (NET and a large NOD) over it.
void writeStreetGrid(const fs::path& file, int n)
{
    std::ofstream out(file);
    const double lat0 = 51.30, lon0 = -0.40, step = 0.0008;
    out << "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"trevask-bench\">\n";
    char line[256];
    std::snprintf(line, sizeof line, "<bounds minlat=\"%.6f\" minlon=\"%.6f\" maxlat=\"%.6f\" maxlon=\"%.6f\"/>\n",
                  lat0, lon0, lat0 + step * n, lon0 + step * n);
    out << line;
    auto node = [n](int i, int j) { return static_cast<long>(i) * (n + 1) + j + 1; };
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            std::snprintf(line, sizeof line, "<node id=\"%ld\" lat=\"%.6f\" lon=\"%.6f\" version=\"1\"/>\n", node(i, j),
                          lat0 + i * step, lon0 + j * step);
            out << line;
        }
    long way = 1;
    for (int i = 0; i <= n; ++i) {
        out << "<way id=\"" << way++ << "\" version=\"1\">";
        for (int j = 0; j <= n; ++j)
            out << "<nd ref=\"" << node(i, j) << "\"/>";
        out << "<tag k=\"highway\" v=\"residential\"/><tag k=\"name\" v=\"Row Street " << i << "\"/></way>\n";
    }
    for (int j = 0; j <= n; ++j) {
        out << "<way id=\"" << way++ << "\" version=\"1\">";
        for (int i = 0; i <= n; ++i)
            out << "<nd ref=\"" << node(i, j) << "\"/>";
        out << "<tag k=\"highway\" v=\"" << (j % 5 == 0 ? "secondary" : "tertiary")
            << "\"/><tag k=\"name\" v=\"Column Road " << j << "\"/></way>\n";
    }
    out << "</osm>\n";
}

}  // namespace

fs::path streetGridTile(const fs::path& cache, const std::string& mkgmap)
{
    return streetGridTile(cache, mkgmap, 550, "71000000");
}

fs::path streetGridTile(const fs::path& cache, const std::string& mkgmap, int gridSize, const std::string& mapName)
{
    const fs::path tile = cache / (mapName + ".img");
    if (fs::exists(tile))
        return tile;
    fs::create_directories(cache);
    const long nodes = static_cast<long>(gridSize + 1) * (gridSize + 1);
    std::fprintf(stderr, "compiling a routable street grid of %ld nodes with mkgmap (about %ld s)...\n", nodes,
                 nodes / 7500 + 2);
    const fs::path osm = cache / ("grid" + mapName + ".osm");
    writeStreetGrid(osm, gridSize);
    const ProcessResult r = runProcess(
        {mkgmap, "--route", "--mapname=" + mapName, "--description=Bench street grid", osm.filename().string()},
        cache.string(), "", std::chrono::seconds(600));
    if (r.exitCode != 0 || !fs::exists(tile))
        throw std::runtime_error("mkgmap failed:\n" + r.output);
    fs::remove(osm);
    return tile;
}

Bytes copyUnderMapId(const Bytes& tile, uint32_t mapId)
{
    Bytes copy = tile;
    const size_t blockSize = size_t{1} << (tile[0x61] + tile[0x62]);
    char name[16];
    std::snprintf(name, sizeof name, "%08u", mapId);
    for (const ImageEntry& e : readImageDirectory(tile)) {
        if (e.type == "   ")
            continue;
        for (uint32_t at : e.entryOffsets)
            std::memcpy(&copy[at + 1], name, 8);
        if (e.type == "TRE")
            writeU32(&copy[e.blocks.at(0) * blockSize + 0x74], mapId);
    }
    return copy;
}
