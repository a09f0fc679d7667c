#pragma once
// A tile's content made ready to draw: every feature's points in world coordinates (see
// map_viewport.h), grouped by style and ordered by layer, so a redraw only transforms and
// paints. Made once per decoded file, off the GUI thread.

#include <QPolygonF>
#include <QRectF>
#include <vector>

#include "kelvane/mapview/feature_style.h"
#include "trevask/content/tile_content.h"

struct DrawnFeature {
    FeatureClass featureClass = FeatureClass::Hidden;
    FeatureKind kind = FeatureKind::Point;
    QPolygonF points;  // world coordinates
    QRectF bounds;     // of the points, to pass over what is out of sight
};

struct TileDrawing {
    std::vector<DrawnFeature> features;  // by layer, lowest first; Hidden ones left out
    std::vector<QRectF> outlines;        // each map's bounds
    qint64 pointCount = 0;               // what the drawing costs to keep
};

TileDrawing drawingOf(const std::vector<TileContent>& maps);
