#pragma once
// The tiles along a track: every tile one of whose outlines comes within a chosen
// great-circle distance of a segment of the track, the gap between two segments not
// counted. Tiles are those the map view shows, their outlines in its world coordinates
// (map_viewport.h); the track is drawn on the same plane.

#include <QPolygonF>
#include <QRectF>
#include <array>
#include <vector>

#include "kelvane/mapview/tile_layer.h"
#include "kelvane/mapview/track_file.h"

// The distances offered, in km, and the one offered first.
inline constexpr std::array<double, 5> TrackDistancesKm = {0.5, 1, 2, 5, 10};
inline constexpr double DefaultTrackDistanceKm = 2;

// Indices into `tiles`, ascending, of the tiles within `km` of `track`. A tile whose
// outlines are not known yet is not among them.
std::vector<int> tilesNearTrack(const std::vector<MapTile>& tiles, const Track& track, double km);

// The track on the view's plane, one polyline per segment.
std::vector<QPolygonF> worldLines(const Track& track);
// The world rectangle holding every point of `lines`; null for none.
QRectF worldBounds(const std::vector<QPolygonF>& lines);
