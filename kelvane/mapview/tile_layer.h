#pragma once
// The tiles the map view shows, one per grid row that names an existing file, and what
// is asked of them: which tile lies under a point, what a fit takes in, and what the view
// says about itself to assistive tools.

#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/mapview/tile_drawing.h"

struct MapTile {
    int row = -1;  // the grid row, from 0
    QString path;
    QString name;  // what hovering shows: the map name and the file
    bool ticked = false;
    bool highlighted = false;                    // its row is selected in the grid
    std::vector<QRectF> outlines;                // world coordinates; empty until read
    std::shared_ptr<const TileDrawing> drawing;  // null until decoded
};

// The tile whose outline holds `world`, the smallest one where outlines overlap (the more
// detailed map); -1 when none does. An index into `tiles`.
int tileAt(const std::vector<MapTile>& tiles, QPointF world);
// The world rectangle holding every outline of the ticked tiles (`preferTicked`, when any
// ticked tile's outline is known) or of all tiles; nothing when no outline is known yet.
std::optional<QRectF> fitBounds(const std::vector<MapTile>& tiles, bool preferTicked);
// "Map of 120 tiles, 14 ticked" (one: "1 tile"), and the tracks shown with their length:
// ", one track of 312 km", ", 2 tracks of 540 km" (under 10 km to a tenth).
QString mapDescription(int tiles, int ticked, int tracks = 0, double trackKm = 0);
