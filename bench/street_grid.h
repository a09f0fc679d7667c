#pragma once

// A large routable tile for the benchmarks: a street grid compiled by mkgmap.

#include <cstdint>
#include <filesystem>
#include <string>

#include "trevask/image/testing/image_test_util.h"

// The tile 71000000.img, compiled with mkgmap --route from a generated grid of
// 303601 nodes (about 11.5 MB, most of it NOD) into `cache` unless already there.
std::filesystem::path streetGridTile(const std::filesystem::path& cache, const std::string& mkgmap);

// A grid of (gridSize + 1)² nodes compiled the same way into `cache`/`mapName`.img
// unless already there; 266 gives a tile of about 2.7 MB.
std::filesystem::path streetGridTile(const std::filesystem::path& cache, const std::string& mkgmap, int gridSize,
                                     const std::string& mapName);

// The tile again under map name and TRE map ID `mapId`, so each copy is its own map.
Bytes copyUnderMapId(const Bytes& tile, uint32_t mapId);
