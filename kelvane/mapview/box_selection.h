#pragma once
// Box selection on the map: the tiles a dragged rectangle (or the part of the map in
// view) takes in.

#include <QRectF>
#include <vector>

#include "kelvane/mapview/tile_layer.h"

// Indices into `tiles`, ascending, of the tiles one of whose outlines meets `world`:
// overlaps it or touches its edge. A tile whose outlines are not known yet meets nothing.
std::vector<int> tilesMeeting(const std::vector<MapTile>& tiles, const QRectF& world);
