#include "kelvane/mapview/track_layer.h"

#include <QLineF>
#include <QPainter>

namespace {

const QColor TrackColour(200, 30, 120);
// Points closer than this to the last one drawn, in pixels, add nothing the eye sees.
constexpr double LeastStep = 1.5;
// Points per stroke: one long winding stroke costs the rasteriser far more than pieces.
constexpr qsizetype StrokePoints = 128;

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
    const QRectF area = QRectF(QPointF(0, 0), viewport.size()).adjusted(-8, -8, 8, 8);
    QPolygonF piece;
    auto flush = [&] {
        if (piece.size() == 1)
            p.drawPoint(piece.front());
        else if (piece.size() > 1)
            p.drawPolyline(piece);
        piece.clear();
    };
    for (const QPolygonF& track : std::as_const(world_)) {
        QPointF last;
        bool lastIn = false;
        for (qsizetype i = 0; i < track.size(); ++i) {
            const QPointF at = xf.map(track[i]);
            const bool in = area.contains(at);
            if (!piece.isEmpty() && i + 1 < track.size() && QLineF(piece.back(), at).length() < LeastStep)
                continue;
            // A leg with both ends out of sight may still cross it; only then is it drawn.
            const QRectF leg = QRectF(last, at).normalized().adjusted(-0.5, -0.5, 0.5, 0.5);
            if (!in && !lastIn && i > 0 && !area.intersects(leg)) {
                flush();
            } else {
                if (piece.isEmpty() && i > 0)
                    piece.append(last);
                piece.append(at);
                if (piece.size() >= StrokePoints) {
                    const QPointF end = piece.back();
                    flush();
                    piece.append(end);
                }
            }
            last = at;
            lastIn = in;
        }
        flush();
    }
    p.restore();
}
