// Times the decode of a 2.7 MB routable mkgmap tile (the street grid) into the
// features Kelvane's map view draws, plain and scrambled, beside a plain read
// of the same file as the floor to compare with; and the outline read of one
// tile, which a folder of thousands pays per file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "bench/street_grid.h"
#include "trevask/content/tile_content.h"

namespace fs = std::filesystem;

namespace {

constexpr int runs = 9;
constexpr double goalMs = 100;

struct Timing {
    double best = 0;
    double median = 0;
};

Timing timeMs(const std::function<void()>& work, int count = runs)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

size_t plainRead(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(fs::file_size(path));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<size_t>(in.gcount());
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path cache = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "trevask-bench-cache";
    const fs::path tile = streetGridTile(cache, MKGMAP_PATH, 266, "71000266");
    const fs::path scrambled = cache / "71000266-scrambled.img";
    if (!fs::exists(scrambled))
        writeFile(scrambled, scrambledContainer(readFile(tile), 0x5A));

    const TileFile decoded = decodeTileFile(tile.string());
    if (!decoded.error.empty() || decoded.maps.size() != 1) {
        std::fprintf(stderr, "the tile did not decode: %s\n", decoded.error.c_str());
        return 1;
    }
    const TileContent& map = decoded.maps[0];
    size_t points = 0;
    for (const MapFeature& f : map.features)
        points += f.points.size();

    const Timing read = timeMs([&] { plainRead(tile); });
    const Timing decode = timeMs([&] { decodeTileFile(tile.string()); });
    const Timing decodeScrambled = timeMs([&] { decodeTileFile(scrambled.string()); });
    const Timing outline = timeMs([&] { readTileOutlines(tile.string()); }, 101);

    std::printf("tile                          : mkgmap --route street grid of 71289 nodes, %ju bytes (%.1f MB)\n",
                static_cast<uintmax_t>(fs::file_size(tile)), static_cast<double>(fs::file_size(tile)) / 1048576.0);
    std::printf("decoded                       : %zu features, %zu points, %zu skipped\n", map.features.size(), points,
                map.skipped.size());
    std::printf("plain read of the file        : %7.2f ms best of %d (median %.2f)\n", read.best, runs, read.median);
    std::printf("decodeTileFile                : %7.2f ms best of %d (median %.2f)\n", decode.best, runs,
                decode.median);
    std::printf("decodeTileFile, scrambled     : %7.2f ms best of %d (median %.2f)\n", decodeScrambled.best, runs,
                decodeScrambled.median);
    std::printf("ratio decode / plain read     : %7.2f\n", decode.best / read.best);
    std::printf("readTileOutlines, one tile    : %7.3f ms best of 101 (median %.3f)\n", outline.best, outline.median);
    const double worst = std::max(decode.median, decodeScrambled.median);
    std::printf("target: decode below %.0f ms   : %s\n", goalMs, worst < goalMs ? "within target" : "MISSED");
    return 0;
}
