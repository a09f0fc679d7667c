#pragma once
// Tracks drawn over the map, each segment a line of its own: a pale casing under a
// magenta line, so a track stays visible over streets and over ticked tiles. The tracks
// are projected once, when added; a second track adds to the first.

#include <QPolygonF>
#include <optional>
#include <vector>

#include "kelvane/mapview/map_layer.h"
#include "kelvane/mapview/track_file.h"

class TrackLayer : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;

    void addTrack(const Track& track);
    // A track of one segment given as longitude (x) and latitude (y) in degrees.
    void addTrack(const QPolygonF& lonLat);
    void clear();
    const std::vector<Track>& tracks() const { return tracks_; }
    // All tracks together, along their segments.
    double lengthKm() const;
    // The world rectangle (see map_viewport.h) holding every track; nothing when none.
    std::optional<QRectF> worldBounds() const;

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    std::vector<Track> tracks_;
    std::vector<QPolygonF> world_;  // every segment of every track, in world coordinates
    std::vector<double> lengths_;
};
