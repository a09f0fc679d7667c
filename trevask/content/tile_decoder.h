#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "trevask/content/tile_content.h"

// decodeTile for a map whose RGN could not be found: with `rgnProblem` set,
// the TRE gives bounds and levels and `rgnProblem` is the one skipped line
// about the RGN.
TileContent decodeTileParts(std::span<const uint8_t> tre, std::span<const uint8_t> rgn, const std::string& rgnProblem);
