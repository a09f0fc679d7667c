#pragma once
// Where the map view looks: the projection from degrees to the view's "world" plane and
// from there to pixels, with zoom around a point, pan and fit.
//
// World coordinates are spherical Mercator in degrees: x is the longitude, y the Mercator
// northing scaled so that it equals the latitude at the equator. A tile's bounds are a
// rectangle there, and north stays up. Screen y grows downwards.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

// The Mercator plane ends short of the poles; latitudes beyond are clamped.
inline constexpr double MaxLatitude = 85.0;

double worldY(double latitude);
double latitudeOf(double worldY);
QPointF toWorld(double latitude, double longitude);
// The world rectangle of bounds given as north, east, south and west in degrees.
QRectF worldRect(double north, double east, double south, double west);

class MapViewport {
public:
    // Scales are pixels per world degree.
    static constexpr double MinScale = 0.5;    // the whole world in a few hundred pixels
    static constexpr double MaxScale = 2.0e6;  // about 5 cm a pixel

    void setSize(QSizeF size) { size_ = size; }
    QSizeF size() const { return size_; }
    double scale() const { return scale_; }
    QPointF centre() const { return centre_; }
    void setCentre(QPointF world) { centre_ = world; }
    void setScale(double scale);

    QPointF toScreen(QPointF world) const;
    QPointF toWorld(QPointF screen) const;
    // World to screen, for a painter.
    QTransform transform() const;
    QRectF visibleWorld() const;

    // Zooms by `factor` (above 1 closer) while the world point under `screen` stays there.
    void zoomAround(QPointF screen, double factor);
    // Moves the map with the pointer: a drag by `delta` pixels.
    void panBy(QPointF delta);
    // Shows all of `world` as large as it goes, `margin` pixels from each edge, centred.
    // An empty rectangle (a single point) is shown at a close street scale.
    void fit(const QRectF& world, double margin = 12);

    // Whether `other` puts every world point on exactly the same pixel (Qt's own comparisons
    // of points and sizes let tiny differences pass).
    bool showsAs(const MapViewport& other) const
    {
        return size_.width() == other.size_.width() && size_.height() == other.size_.height() &&
               centre_.x() == other.centre_.x() && centre_.y() == other.centre_.y() && scale_ == other.scale_;
    }

private:
    QSizeF size_{400, 300};
    QPointF centre_{0, 0};
    double scale_ = 1;
};
