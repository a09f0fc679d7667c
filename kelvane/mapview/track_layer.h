#pragma once
// Tracks drawn over the map, each segment a line of its own: a pale casing under a
// magenta line, so a track stays visible over streets and over ticked tiles. The tracks
// are projected once, when added; a second track adds to the first.
//
// A long track costs a frame only when the zoom changes. Each line is drawn simplified to
// what the zoom shows: the points it keeps are those of a Douglas-Peucker simplification
// whose line stays within half a pixel of every point dropped, ranked once when the track
// is added so that a new zoom only picks them out. What is drawn goes into an image of the
// view and a margin around it; a redraw that does not move the view, or a pan that stays
// within the margin, copies that image, moved with the view, to whole pixels.

#include <QImage>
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
    // Whether the image made for `imageView_` holds all that `viewport` shows of the tracks.
    bool imageServes(const MapViewport& viewport, qreal ratio) const;
    // Draws the image for `viewport` and its margin.
    void render(const MapViewport& viewport, qreal ratio);
    // Where the image's ground lies on `viewport`, to whole pixels of a device of `ratio`.
    QPointF imageShift(const MapViewport& viewport, qreal ratio) const;
    void forgetDrawing();

    std::vector<Track> tracks_;
    std::vector<QPolygonF> world_;  // every segment of every track, in world coordinates
    // For each point of world_, the least tolerance, in world units, at which the
    // simplification drops it; the ends of a line are never dropped.
    std::vector<std::vector<double>> dropsAt_;
    QRectF worldBounds_;
    std::vector<double> lengths_;

    double simplifiedFor_ = -1;             // the tolerance simplified_ was made with
    std::vector<QPolygonF> simplified_;     // world_ with the points that tolerance keeps
    QImage image_;                          // the tracks as drawn on imageView_; null when none shows
    std::optional<MapViewport> imageView_;  // what the image was drawn for; nothing when out of date
    qreal imageRatio_ = 1;
    QRectF covered_;    // the part of imageView_, in its pixels, whose tracks the image holds
    QRectF imageArea_;  // where the image lies on imageView_, in its pixels
};
