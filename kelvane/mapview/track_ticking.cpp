#include "kelvane/mapview/track_ticking.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvane/mapview/map_viewport.h"

namespace {

GeoBounds geoBoxOf(const QRectF& world)
{
    // World y grows northwards with the latitude (map_viewport.h): bottom is the north.
    return {latitudeOf(world.bottom()), world.right(), latitudeOf(world.top()), world.left()};
}

bool meets(const QRectF& a, const QRectF& b)
{
    return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

// Tiles by where they lie: a grid of cells over all outlines, each cell listing the
// outlines that reach into it, so a segment looks only at the tiles around it.
class TileIndex {
public:
    struct Item {
        int tile;
        QRectF world;
        GeoBounds box;
    };

    explicit TileIndex(const std::vector<MapTile>& tiles)
    {
        for (size_t t = 0; t < tiles.size(); ++t)
            for (const QRectF& r : tiles[t].outlines)
                items_.push_back({int(t), r, geoBoxOf(r)});
        if (items_.empty())
            return;
        QRectF all = items_.front().world;
        for (const Item& i : items_)
            all = QRectF(QPointF(std::min(all.left(), i.world.left()), std::min(all.top(), i.world.top())),
                         QPointF(std::max(all.right(), i.world.right()), std::max(all.bottom(), i.world.bottom())));
        area_ = all;
        side_ = std::clamp(int(std::ceil(std::sqrt(double(items_.size())))), 1, 256);
        cells_.resize(size_t(side_) * size_t(side_));
        for (size_t i = 0; i < items_.size(); ++i) {
            const auto [x0, y0, x1, y1] = cellsOf(items_[i].world);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    cells_[size_t(y) * size_t(side_) + size_t(x)].push_back(int(i));
        }
    }

    // Calls `visit` with each item in a cell that `world` reaches into; an item may come
    // more than once.
    template <typename Visit>
    void near(const QRectF& world, Visit&& visit) const
    {
        if (items_.empty() || !meets(world, area_))
            return;
        const auto [x0, y0, x1, y1] = cellsOf(world);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (int i : cells_[size_t(y) * size_t(side_) + size_t(x)])
                    visit(i, items_[size_t(i)]);
    }

    size_t size() const { return items_.size(); }

private:
    std::array<int, 4> cellsOf(const QRectF& r) const
    {
        auto cell = [this](double v, double from, double span) {
            if (span <= 0)
                return 0;
            return std::clamp(int(std::floor((v - from) / span * side_)), 0, side_ - 1);
        };
        return {cell(r.left(), area_.left(), area_.width()), cell(r.top(), area_.top(), area_.height()),
                cell(r.right(), area_.left(), area_.width()), cell(r.bottom(), area_.top(), area_.height())};
    }

    std::vector<Item> items_;
    QRectF area_;
    int side_ = 1;
    std::vector<std::vector<int>> cells_;
};

// A segment's world rectangle grown by `km` on every side. A km spans more world units
// the nearer the pole, by 1/cos(latitude) both ways on this plane; the segment's most
// poleward latitude gives the largest.
QRectF reach(GeoPoint a, GeoPoint b, double km)
{
    const GeoBounds box = boundsOfArc(a, b);
    const double poleward = std::min(MaxLatitude, std::max(std::abs(box.north), std::abs(box.south)));
    const double degrees = km / EarthRadiusKm * 180 / std::numbers::pi;
    const double grow = degrees / std::cos(poleward * std::numbers::pi / 180) * 1.001 + 1e-9;
    const double north = std::min(box.north, MaxLatitude), south = std::max(box.south, -MaxLatitude);
    return QRectF(QPointF(box.west - grow, worldY(south) - grow), QPointF(box.east + grow, worldY(north) + grow));
}

}  // namespace

std::vector<int> tilesNearTrack(const std::vector<MapTile>& tiles, const Track& track, double km)
{
    const TileIndex index(tiles);
    std::vector<char> near(tiles.size(), 0);
    // Which segment last looked at an item, so one that lies in several cells is
    // measured once per segment.
    std::vector<int> seenBy(index.size(), -1);
    int segmentNumber = 0;
    for (const std::vector<GeoPoint>& line : track.segments) {
        // A single point is a segment of no length.
        const size_t arcs = std::max<size_t>(line.size(), 2) - 1;
        for (size_t k = 0; k < arcs; ++k, ++segmentNumber) {
            const GeoPoint a = line[k], b = line[std::min(k + 1, line.size() - 1)];
            const QRectF around = reach(a, b, km);
            index.near(around, [&](int i, const TileIndex::Item& item) {
                if (near[size_t(item.tile)] || seenBy[size_t(i)] == segmentNumber)
                    return;
                seenBy[size_t(i)] = segmentNumber;
                if (meets(around, item.world) && arcToBoxKm(a, b, item.box) <= km)
                    near[size_t(item.tile)] = 1;
            });
        }
    }
    std::vector<int> found;
    for (size_t t = 0; t < tiles.size(); ++t)
        if (near[t])
            found.push_back(int(t));
    return found;
}

std::vector<QPolygonF> worldLines(const Track& track)
{
    std::vector<QPolygonF> lines;
    lines.reserve(track.segments.size());
    for (const std::vector<GeoPoint>& segment : track.segments) {
        QPolygonF line;
        line.reserve(qsizetype(segment.size()));
        for (const GeoPoint& p : segment)
            line.append(toWorld(p.latitude, p.longitude));
        lines.push_back(std::move(line));
    }
    return lines;
}

QRectF worldBounds(const std::vector<QPolygonF>& lines)
{
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (const QPolygonF& line : lines)
        for (const QPointF& p : line) {
            if (!any) {
                left = right = p.x();
                top = bottom = p.y();
                any = true;
            }
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}
