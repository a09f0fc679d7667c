#include "kelvane/mapview/track_ticking.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvane/mapview/map_viewport.h"

namespace {

constexpr double Degree = std::numbers::pi / 180;

GeoBounds geoBoxOf(const QRectF& world)
{
    // World y grows northwards with the latitude (map_viewport.h): bottom is the north.
    return {latitudeOf(world.bottom()), world.right(), latitudeOf(world.top()), world.left()};
}

bool meets(const GeoBounds& a, const GeoBounds& b)
{
    return a.west <= b.east && b.west <= a.east && a.south <= b.north && b.south <= a.north;
}

// Tiles by where they lie: a grid of cells in latitude and longitude over all outlines,
// each cell listing the outlines that reach into it, so a segment looks only at the
// tiles around it.
class TileIndex {
public:
    struct Item {
        int tile;
        GeoBounds box;
    };

    explicit TileIndex(const std::vector<MapTile>& tiles)
    {
        for (size_t t = 0; t < tiles.size(); ++t)
            for (const QRectF& r : tiles[t].outlines)
                items_.push_back({int(t), geoBoxOf(r)});
        if (items_.empty())
            return;
        area_ = items_.front().box;
        for (const Item& i : items_)
            area_ = {std::max(area_.north, i.box.north), std::max(area_.east, i.box.east),
                     std::min(area_.south, i.box.south), std::min(area_.west, i.box.west)};
        side_ = std::clamp(int(std::ceil(std::sqrt(double(items_.size())))), 1, 256);
        cells_.resize(size_t(side_) * size_t(side_));
        for (size_t i = 0; i < items_.size(); ++i) {
            const auto [x0, y0, x1, y1] = cellsOf(items_[i].box);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    cells_[size_t(y) * size_t(side_) + size_t(x)].push_back(int(i));
        }
    }

    // Calls `visit` with each item in a cell that `box` reaches into; an item may come
    // more than once.
    template <typename Visit>
    void near(const GeoBounds& box, Visit&& visit) const
    {
        if (items_.empty() || !meets(box, area_))
            return;
        const auto [x0, y0, x1, y1] = cellsOf(box);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                for (int i : cells_[size_t(y) * size_t(side_) + size_t(x)])
                    visit(i, items_[size_t(i)]);
    }

    size_t size() const { return items_.size(); }

private:
    std::array<int, 4> cellsOf(const GeoBounds& b) const
    {
        auto cell = [this](double v, double from, double to) {
            if (to <= from)
                return 0;
            return std::clamp(int(std::floor((v - from) / (to - from) * side_)), 0, side_ - 1);
        };
        return {cell(b.west, area_.west, area_.east), cell(b.south, area_.south, area_.north),
                cell(b.east, area_.west, area_.east), cell(b.north, area_.south, area_.north)};
    }

    std::vector<Item> items_;
    GeoBounds area_;
    int side_ = 1;
    std::vector<std::vector<int>> cells_;
};

struct Vec {
    double x, y, z;
};

Vec unitOf(GeoPoint p)
{
    const double lat = p.latitude * Degree, lon = p.longitude * Degree;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// The great-circle length between two unit vectors, in km.
double lengthKm(Vec a, Vec b)
{
    const Vec c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return std::atan2(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), a.x * b.x + a.y * b.y + a.z * b.z) *
           EarthRadiusKm;
}

// Where a segment of `lengthKm` from `a` to `b` can come within `km` of anything: every
// point of the arc lies within half its length of an end, so the ends' box grown by
// that and `km`. A km spans more longitude the nearer the pole.
GeoBounds reach(GeoPoint a, GeoPoint b, double length, double km)
{
    const double grow = (km + length / 2) / EarthRadiusKm / Degree * 1.001 + 1e-9;
    GeoBounds r{std::max(a.latitude, b.latitude) + grow, std::max(a.longitude, b.longitude),
                std::min(a.latitude, b.latitude) - grow, std::min(a.longitude, b.longitude)};
    const double poleward = std::max(std::abs(r.north), std::abs(r.south));
    if (r.east - r.west > 180 || poleward >= 89) {
        r.west = -180;  // across the 180th meridian, or about a pole: every longitude
        r.east = 180;
        return r;
    }
    const double wide = grow / std::cos(poleward * Degree);
    r.west -= wide;
    r.east += wide;
    return r;
}

}  // namespace

std::vector<int> tilesNearTrack(const std::vector<MapTile>& tiles, const Track& track, double km)
{
    const TileIndex index(tiles);
    std::vector<char> near(tiles.size(), 0);
    // Per item, how far along the track the next segment worth measuring starts: one
    // measured D km from the item cannot be within `km` again until the track has gone
    // D - km further (no point moves faster than the track). A gap between segments is
    // no way travelled, so distances along the track jump by far more than any D there.
    std::vector<double> notBefore(index.size(), -1);
    constexpr double Gap = 1e9;
    double along = 0;
    for (const std::vector<GeoPoint>& line : track.segments) {
        along += Gap;
        std::vector<Vec> unit(line.size());
        for (size_t k = 0; k < line.size(); ++k)
            unit[k] = unitOf(line[k]);
        // A single point is a segment of no length.
        const size_t arcs = std::max<size_t>(line.size(), 2) - 1;
        for (size_t k = 0; k < arcs; ++k) {
            const size_t next = std::min(k + 1, line.size() - 1);
            const GeoPoint a = line[k], b = line[next];
            const double length = lengthKm(unit[k], unit[next]);
            const double end = along + length * 1.000001 + 1e-9;  // rounded up: safe for the skipping
            index.near(reach(a, b, length, km), [&](int i, const TileIndex::Item& item) {
                if (near[size_t(item.tile)] || notBefore[size_t(i)] > end)
                    return;
                if (contains(item.box, a)) {
                    near[size_t(item.tile)] = 1;
                    return;
                }
                const double d = arcToBoxKm(a, b, item.box);
                if (d <= km)
                    near[size_t(item.tile)] = 1;
                else
                    notBefore[size_t(i)] = along + (d - km);
            });
            along = end;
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
