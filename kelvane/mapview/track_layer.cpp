#include "kelvane/mapview/track_layer.h"

#include <QLineF>
#include <QPainter>
#include <numeric>

#include "kelvane/mapview/track_ticking.h"

namespace {

const QColor TrackColour(200, 30, 120);
// Points closer than this to the last one drawn, in pixels, add nothing the eye sees.
constexpr double LeastStep = 1.5;
// Points per stroke: one long winding stroke costs the rasteriser far more than pieces.
constexpr qsizetype StrokePoints = 128;
const QColor Casing(255, 255, 255, 200);

}  // namespace

void TrackLayer::addTrack(const Track& track)
{
    for (QPolygonF& line : worldLines(track))
        world_.push_back(std::move(line));
    lengths_.push_back(track.lengthKm());
    tracks_.push_back(track);
    emit changed();
}

void TrackLayer::addTrack(const QPolygonF& lonLat)
{
    Track track;
    track.segments.emplace_back();
    for (const QPointF& p : lonLat)
        track.segments.back().push_back({p.y(), p.x()});
    addTrack(track);
}

void TrackLayer::clear()
{
    if (tracks_.empty())
        return;
    tracks_.clear();
    world_.clear();
    lengths_.clear();
    emit changed();
}

double TrackLayer::lengthKm() const
{
    return std::accumulate(lengths_.begin(), lengths_.end(), 0.0);
}

std::optional<QRectF> TrackLayer::worldBounds() const
{
    const QRectF r = ::worldBounds(world_);
    if (world_.empty())
        return std::nullopt;
    return r;
}

void TrackLayer::paint(QPainter& p, const MapViewport& viewport)
{
    if (world_.empty())
        return;
    const QTransform xf = viewport.transform();
    // The pieces on screen are found once and stroked twice (casing, line).
    const QRectF area = QRectF(QPointF(0, 0), viewport.size()).adjusted(-8, -8, 8, 8);
    std::vector<QPolygonF> pieces;
    QPolygonF piece;
    auto flush = [&] {
        if (!piece.isEmpty())
            pieces.push_back(piece);
        piece.clear();
    };
    for (const QPolygonF& line : world_) {
        QPointF last;
        bool lastIn = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QPointF at = xf.map(line[i]);
            const bool in = area.contains(at);
            if (!piece.isEmpty() && i + 1 < line.size() && QLineF(piece.back(), at).length() < LeastStep)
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
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    for (const auto& [colour, width] : {std::pair{Casing, 5.0}, std::pair{TrackColour, 2.5}}) {
        QPen pen(colour, width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        for (const QPolygonF& shown : pieces) {
            if (shown.size() == 1)
                p.drawPoint(shown.front());
            else
                p.drawPolyline(shown);
        }
    }
    p.restore();
}
