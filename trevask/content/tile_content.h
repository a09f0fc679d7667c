#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What a map tile draws, read from its own TRE and RGN subfiles: the tile's
// bounds, and the points, lines and areas of its most detailed level with their
// Garmin types and coordinates in degrees. Qt-free; Kelvane's map view draws it.
//
// Every input is untrusted: a damaged subdivision or record is passed over and
// named in `skipped`, never followed out of bounds; nothing here throws on bad
// bytes.

struct GeoPoint {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
};

struct GeoBounds {
    double north = 0;
    double east = 0;
    double south = 0;
    double west = 0;
};

enum class FeatureKind { Point, Polyline, Polygon };

struct MapFeature {
    FeatureKind kind = FeatureKind::Point;
    // Points: (type << 8) | subtype. Lines: the type alone (0x01 to 0x3f);
    // areas: the type alone (0x01 to 0x7f). Extended types are left out.
    uint16_t type = 0;
    std::vector<GeoPoint> points;
};

// One map of a file: a container may hold several.
struct TileContent {
    uint32_t mapId = 0;
    std::string name;  // the map's 8-character subfile name
    GeoBounds bounds;  // from the TRE header
    // Bits of the most detailed level: points lie within 360 / 2^bits degrees.
    int resolutionBits = 24;
    std::vector<MapFeature> features;
    // One line for each subdivision or section that could not be read.
    std::vector<std::string> skipped;
};

struct TileOutline {
    uint32_t mapId = 0;
    std::string name;
    GeoBounds bounds;
};

struct TileFile {
    std::vector<TileOutline> outlines;  // readTileOutlines
    std::vector<TileContent> maps;      // decodeTileFile
    // Why nothing could be read ("Not an IMG file", "Cannot open ..."); empty
    // when the file was read, even with skipped parts.
    std::string error;
};

// The bounds of every map in `path` (an IMG container, scrambled or not, or a
// bare TRE subfile), from the TRE headers alone: cheap enough for thousands of
// files.
TileFile readTileOutlines(const std::string& path);

// Every map in `path` decoded at its most detailed level. A bare TRE or RGN
// subfile finds its partner beside it by the same base name.
TileFile decodeTileFile(const std::string& path);

// One map from its two subfiles' bytes (already unscrambled); what the fuzz
// target drives.
TileContent decodeTile(std::span<const uint8_t> tre, std::span<const uint8_t> rgn);
