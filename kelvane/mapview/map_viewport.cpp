/*
 * Projects latitude and longitude onto a Mercator world plane measured in degrees, and maps that
 * plane to pixels. MapViewport keeps three fields: size, centre and scale. toScreen, toWorld,
 * transform and visibleWorld all read those same fields, so they agree with one another.
 * zoomAround, panBy and fit change only the centre and the scale, and every scale passes through
 * setScale's clamp.
 */
#include "kelvane/mapview/map_viewport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Radian = 180.0 / std::numbers::pi;

}  // namespace

double worldY(double latitude)
{
    // Clamping to ±MaxLatitude keeps the tangent finite. Without it, 90° would make the logarithm
    // infinite.
    const double lat = std::clamp(latitude, -MaxLatitude, MaxLatitude) / Radian;
    return std::log(std::tan(std::numbers::pi / 4 + lat / 2)) * Radian;
}

double latitudeOf(double y)
{
    // latitudeOf does not clamp, so a y beyond worldY(85) gives a latitude above 85.
    return (2 * std::atan(std::exp(y / Radian)) - std::numbers::pi / 2) * Radian;
}

QPointF toWorld(double latitude, double longitude)
{
    return {longitude, worldY(latitude)};
}

QRectF worldRect(double north, double east, double south, double west)
{
    return QRectF(QPointF(west, worldY(south)), QPointF(east, worldY(north))).normalized();
}

void MapViewport::setScale(double scale)
{
    scale_ = std::clamp(scale, MinScale, MaxScale);
}

QPointF MapViewport::toScreen(QPointF world) const
{
    return {size_.width() / 2 + (world.x() - centre_.x()) * scale_,
            size_.height() / 2 - (world.y() - centre_.y()) * scale_};
}

QPointF MapViewport::toWorld(QPointF screen) const
{
    return {centre_.x() + (screen.x() - size_.width() / 2) / scale_,
            centre_.y() - (screen.y() - size_.height() / 2) / scale_};
}

QTransform MapViewport::transform() const
{
    // The negative y scale turns world north up into screen y down. The offsets put `centre_` at
    // the view's midpoint, matching toScreen.
    return QTransform(scale_, 0, 0, -scale_, size_.width() / 2 - centre_.x() * scale_,
                      size_.height() / 2 + centre_.y() * scale_);
}

QRectF MapViewport::visibleWorld() const
{
    return QRectF(toWorld(QPointF(0, size_.height())), toWorld(QPointF(size_.width(), 0))).normalized();
}

void MapViewport::zoomAround(QPointF screen, double factor)
{
    const QPointF fixed = toWorld(screen);
    // setScale may clamp, so the new centre is computed from the clamped `scale_`, not from scale
    // × factor.
    setScale(scale_ * factor);
    // Put the world point back under the pointer at the new scale.
    centre_ = QPointF(fixed.x() - (screen.x() - size_.width() / 2) / scale_,
                      fixed.y() + (screen.y() - size_.height() / 2) / scale_);
}

void MapViewport::panBy(QPointF delta)
{
    centre_ += QPointF(-delta.x() / scale_, delta.y() / scale_);
}

void MapViewport::fit(const QRectF& world, double margin)
{
    centre_ = world.center();
    // Each side of the usable area is kept at least 1 px, so a margin wider than half the view
    // never yields a zero or negative scale.
    const double w = std::max(1.0, size_.width() - 2 * margin), h = std::max(1.0, size_.height() - 2 * margin);
    // A single point has no extent to fit, so it gets MaxScale/100, which is 20000 px per degree.
    if (world.width() <= 0 && world.height() <= 0) {
        setScale(MaxScale / 100);
        return;
    }
    // A zero-width or zero-height side offers MaxScale, so the minimum is decided by the other
    // side alone.
    const double sx = world.width() > 0 ? w / world.width() : MaxScale;
    const double sy = world.height() > 0 ? h / world.height() : MaxScale;
    setScale(std::min(sx, sy));
}
