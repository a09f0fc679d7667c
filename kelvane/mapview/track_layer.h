#pragma once
// Tracks drawn over the map: each a polyline whose points are longitude (x) and latitude
// (y) in degrees, as a GPX file gives them. They are projected once, when added.

#include <QList>
#include <QPolygonF>
#include <optional>

#include "kelvane/mapview/map_layer.h"

class TrackLayer : public MapLayer {
    Q_OBJECT
public:
    using MapLayer::MapLayer;

    // Adds a track over those already shown.
    void addTrack(const QPolygonF& lonLat);
    void clear();
    // The tracks as given, longitude and latitude.
    const QList<QPolygonF>& tracks() const { return tracks_; }
    // The world rectangle (see map_viewport.h) holding every track; nothing when none.
    std::optional<QRectF> worldBounds() const;

    void paint(QPainter& p, const MapViewport& viewport) override;

private:
    QList<QPolygonF> tracks_;  // degrees
    QList<QPolygonF> world_;   // the same, in world coordinates
};
