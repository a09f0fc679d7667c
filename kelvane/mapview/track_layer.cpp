#include "kelvane/mapview/track_layer.h"

#include <QPainter>
#include <numeric>

#include "kelvane/mapview/track_ticking.h"

namespace {

const QColor TrackColour(200, 30, 120);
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
    // Lines wholly out of sight are passed over; a little margin keeps the caps.
    const QRectF visible = viewport.visibleWorld();
    const double margin = 8 / viewport.scale();
    const QRectF around = visible.adjusted(-margin, -margin, margin, margin);
    std::vector<QPolygonF> shown;
    for (const QPolygonF& line : world_) {
        const QRectF r = line.boundingRect();
        if (r.right() < around.left() || r.left() > around.right() || r.bottom() < around.top() ||
            r.top() > around.bottom())
            continue;
        shown.push_back(xf.map(line));
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    for (const auto& [colour, width] : {std::pair{Casing, 5.0}, std::pair{TrackColour, 2.5}}) {
        QPen pen(colour, width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        for (const QPolygonF& line : shown) {
            if (line.size() == 1)
                p.drawPoint(line.front());
            else
                p.drawPolyline(line);
        }
    }
    p.restore();
}
