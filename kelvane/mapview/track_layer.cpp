#include "kelvane/mapview/track_layer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "kelvane/mapview/track_ticking.h"

namespace {

const QColor TrackColour(200, 30, 120);
const QColor Casing(255, 255, 255, 200);
// Points per stroke: one long winding stroke costs the rasteriser far more than pieces.
constexpr qsizetype StrokePoints = 128;
// Pixels around the view within which a leg is still drawn: more than the casing's half
// width, so a line just out of sight still shows its edge.
constexpr double Slack = 8;
// How far the simplified line may stray from a point it drops, in device pixels.
constexpr double Tolerance = 0.5;
// The image reaches this share of the view's larger side beyond each edge, and at most
// MaxMargin pixels: a drag pans a few pixels at a time, an arrow key a quarter of the view.
constexpr double MarginShare = 0.25;
constexpr double MaxMargin = 512;
// The ranking runs over pieces of a line this long, so no shape of track costs more than
// this many distances per point; a piece's ends are kept at every zoom.
constexpr qsizetype RankPoints = 1024;

double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a, ap = p - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(ap, ab) / length2, 0.0, 1.0) : 0.0;
    const QPointF off = ap - t * ab;
    return std::hypot(off.x(), off.y());
}

// For each point of `line`, the least tolerance at which Douglas-Peucker drops it. The
// recursion picks the same points whatever the tolerance, so a point is kept at a
// tolerance exactly when it and every split above it stand further off than that: the
// least of those distances is its rank, and a zoom keeps the points ranked above its
// tolerance.
std::vector<double> rankPoints(const QPolygonF& line)
{
    constexpr double Always = std::numeric_limits<double>::infinity();
    const qsizetype n = line.size();
    std::vector<double> rank(size_t(n), Always);
    struct Span {
        qsizetype first, last;
        double cap;  // the least distance of the splits above
    };
    std::vector<Span> todo;
    for (qsizetype first = 0; first + 1 < n; first += RankPoints)
        todo.push_back({first, std::min(first + RankPoints, n - 1), Always});
    while (!todo.empty()) {
        const Span s = todo.back();
        todo.pop_back();
        if (s.last - s.first < 2)
            continue;
        qsizetype farthest = s.first + 1;
        double most = -1;
        for (qsizetype i = s.first + 1; i < s.last; ++i) {
            const double d = distanceToSegment(line[i], line[s.first], line[s.last]);
            if (d > most) {
                most = d;
                farthest = i;
            }
        }
        const double cap = std::min(most, s.cap);
        rank[size_t(farthest)] = cap;
        todo.push_back({s.first, farthest, cap});
        todo.push_back({farthest, s.last, cap});
    }
    return rank;
}

// Strokes `lines`, in world coordinates, onto `p` whose device shows `area` of the view
// (in the view's pixels).
void stroke(QPainter& p, const std::vector<QPolygonF>& lines, const QTransform& toScreen, const QRectF& area)
{
    // Onto the device's own pixels, whose origin is the area's corner.
    const QTransform xf = toScreen * QTransform::fromTranslate(-area.left(), -area.top());
    const QRectF shown = QRectF(QPointF(0, 0), area.size()).adjusted(-Slack, -Slack, Slack, Slack);
    // The pieces in sight are found once and stroked twice (casing, line).
    std::vector<QPolygonF> pieces;
    QPolygonF piece;
    auto flush = [&] {
        if (!piece.isEmpty())
            pieces.push_back(piece);
        piece.clear();
    };
    for (const QPolygonF& line : lines) {
        QPointF last;
        bool lastIn = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QPointF at = xf.map(line[i]);
            const bool in = shown.contains(at);
            // A leg with both ends out of sight may still cross it; only then is it drawn.
            const QRectF leg = QRectF(last, at).normalized().adjusted(-0.5, -0.5, 0.5, 0.5);
            if (!in && !lastIn && i > 0 && !shown.intersects(leg)) {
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
        for (const QPolygonF& drawn : pieces) {
            if (drawn.size() == 1)
                p.drawPoint(drawn.front());
            else
                p.drawPolyline(drawn);
        }
    }
    p.restore();
}

}  // namespace

void TrackLayer::addTrack(const Track& track)
{
    for (QPolygonF& line : worldLines(track)) {
        dropsAt_.push_back(rankPoints(line));
        world_.push_back(std::move(line));
    }
    worldBounds_ = ::worldBounds(world_);
    lengths_.push_back(track.lengthKm());
    tracks_.push_back(track);
    forgetDrawing();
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
    dropsAt_.clear();
    worldBounds_ = QRectF();
    lengths_.clear();
    forgetDrawing();
    emit changed();
}

void TrackLayer::forgetDrawing()
{
    simplifiedFor_ = -1;
    simplified_.clear();
    image_ = QImage();
    imageView_.reset();
}

double TrackLayer::lengthKm() const
{
    return std::accumulate(lengths_.begin(), lengths_.end(), 0.0);
}

std::optional<QRectF> TrackLayer::worldBounds() const
{
    if (world_.empty())
        return std::nullopt;
    return worldBounds_;
}

void TrackLayer::paint(QPainter& p, const MapViewport& viewport)
{
    if (world_.empty())
        return;
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1;
    if (!imageServes(viewport, ratio))
        render(viewport, ratio);
    if (!image_.isNull())
        p.drawImage(imageArea_.topLeft() + imageShift(viewport, ratio), image_);
}

QPointF TrackLayer::imageShift(const MapViewport& viewport, qreal ratio) const
{
    const QPointF shift = viewport.toScreen(imageView_->centre()) - imageView_->toScreen(imageView_->centre());
    return QPointF(std::round(shift.x() * ratio), std::round(shift.y() * ratio)) / ratio;
}

bool TrackLayer::imageServes(const MapViewport& viewport, qreal ratio) const
{
    if (!imageView_ || imageRatio_ != ratio || imageView_->size() != viewport.size() ||
        imageView_->scale() != viewport.scale())
        return false;
    // What the view shows now, on the image's view; only where the tracks are counts.
    const QRectF visible(-imageShift(viewport, ratio), viewport.size());
    const QRectF tracks = imageView_->transform().mapRect(worldBounds_).adjusted(-Slack, -Slack, Slack, Slack);
    const QRectF needed = visible & tracks;
    return needed.isEmpty() || covered_.contains(needed);
}

void TrackLayer::render(const MapViewport& viewport, qreal ratio)
{
    const double tolerance = Tolerance / (viewport.scale() * ratio);
    if (tolerance != simplifiedFor_) {
        simplified_.clear();
        simplified_.reserve(world_.size());
        for (size_t l = 0; l < world_.size(); ++l) {
            QPolygonF kept;
            for (qsizetype i = 0; i < world_[l].size(); ++i)
                if (dropsAt_[l][size_t(i)] > tolerance)
                    kept.append(world_[l][i]);
            simplified_.push_back(std::move(kept));
        }
        simplifiedFor_ = tolerance;
    }
    imageView_ = viewport;
    imageRatio_ = ratio;
    image_ = QImage();
    const QSizeF size = viewport.size();
    const double margin = std::min(MaxMargin, std::ceil(std::max(size.width(), size.height()) * MarginShare));
    covered_ = QRectF(QPointF(0, 0), size).adjusted(-margin, -margin, margin, margin);
    const QTransform xf = viewport.transform();
    const QRectF area = covered_ & xf.mapRect(worldBounds_).adjusted(-Slack, -Slack, Slack, Slack);
    if (area.isEmpty())
        return;
    // Whole pixels of the device, so the image lands on the view's own pixel grid.
    const QPoint topLeft(int(std::floor(area.left() * ratio)), int(std::floor(area.top() * ratio)));
    const QPoint bottomRight(int(std::ceil(area.right() * ratio)), int(std::ceil(area.bottom() * ratio)));
    image_ = QImage(QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()),
                    QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::transparent);
    imageArea_ = QRectF(QPointF(topLeft) / ratio, QSizeF(image_.size()) / ratio);
    QPainter ip(&image_);
    stroke(ip, simplified_, xf, imageArea_);
}
