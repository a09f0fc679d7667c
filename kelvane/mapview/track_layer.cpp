#include "kelvane/mapview/track_layer.h"

#include <QPainter>

namespace {

const QColor TrackColour(200, 30, 120);

}  // namespace

void TrackLayer::addTrack(const QPolygonF& lonLat)
{
    QPolygonF world;
    world.reserve(lonLat.size());
    for (const QPointF& p : lonLat)
        world.append(toWorld(p.y(), p.x()));
    tracks_.append(lonLat);
    world_.append(std::move(world));
    emit changed();
}

void TrackLayer::clear()
{
    if (tracks_.isEmpty())
        return;
    tracks_.clear();
    world_.clear();
    emit changed();
}

std::optional<QRectF> TrackLayer::worldBounds() const
{
    std::optional<QRectF> united;
    for (const QPolygonF& track : world_) {
        if (track.isEmpty())
            continue;
        const QRectF r = track.boundingRect();
        // QRectF::united passes over a rectangle of no size; a one-point track still counts.
        united = !united ? r
                         : QRectF(QPointF(std::min(united->left(), r.left()), std::min(united->top(), r.top())),
                                  QPointF(std::max(united->right(), r.right()), std::max(united->bottom(), r.bottom())));
    }
    return united;
}

void TrackLayer::paint(QPainter& p, const MapViewport& viewport)
{
    if (world_.isEmpty())
        return;
    const QTransform xf = viewport.transform();
    QPen pen(TrackColour, 3);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (const QPolygonF& track : std::as_const(world_)) {
        const QPolygonF screen = xf.map(track);
        if (screen.size() == 1)
            p.drawPoint(screen.front());
        else
            p.drawPolyline(screen);
    }
    p.restore();
}
