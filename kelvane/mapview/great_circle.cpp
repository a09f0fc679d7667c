#include "kelvane/mapview/great_circle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Radians = std::numbers::pi / 180;
// Below this a vector is taken for no direction at all (two equal points, a pole).
constexpr double Tiny = 1e-15;
// Longitudes computed back from vectors differ from the given ones in the last bits.
constexpr double LongitudeSlack = 1e-9;

struct Vec {
    double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

Vec unitOf(GeoPoint p)
{
    const double lat = p.latitude * Radians, lon = p.longitude * Radians;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

GeoPoint pointOf(Vec v)
{
    return {std::atan2(v.z, std::hypot(v.x, v.y)) / Radians, std::atan2(v.y, v.x) / Radians};
}

// The angle between two directions; atan2 keeps it exact for small angles, where acos
// loses it.
double angle(Vec a, Vec b)
{
    return std::atan2(length(cross(a, b)), dot(a, b));
}

// `x`, on the great circle through a and b whose normal is n, lies on the arc between them.
bool onArc(Vec a, Vec b, Vec n, Vec x)
{
    return dot(cross(a, x), n) >= 0 && dot(cross(x, b), n) >= 0;
}

double arcAngle(Vec p, Vec a, Vec b)
{
    Vec n = cross(a, b);
    const double len = length(n);
    if (len < Tiny)
        return angle(p, a);  // an arc of no length
    n = (1 / len) * n;
    const double off = dot(p, n);
    const Vec foot = p - off * n;  // p dropped onto the circle's plane
    if (length(foot) > Tiny && onArc(a, b, n, foot))
        return std::asin(std::min(1.0, std::abs(off)));
    return std::min(angle(p, a), angle(p, b));
}

bool inLongitudes(double lon, const GeoBounds& box)
{
    return lon >= box.west - LongitudeSlack && lon <= box.east + LongitudeSlack;
}

// How far apart two longitudes are, the shorter way round, in degrees.
double longitudeGap(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

}  // namespace

double distanceKm(GeoPoint a, GeoPoint b)
{
    return angle(unitOf(a), unitOf(b)) * EarthRadiusKm;
}

double distanceToArcKm(GeoPoint p, GeoPoint a, GeoPoint b)
{
    return arcAngle(unitOf(p), unitOf(a), unitOf(b)) * EarthRadiusKm;
}

double distanceToBoxKm(GeoPoint p, const GeoBounds& box)
{
    if (contains(box, p))
        return 0;
    // Along a parallel the distance to p grows with the longitude between them, so the
    // nearest point of the box lies on the meridian nearest to p (p's own, when the box
    // spans it), and there on the nearest latitude.
    if (p.longitude >= box.west && p.longitude <= box.east)
        return (p.latitude > box.north ? p.latitude - box.north : box.south - p.latitude) * Radians * EarthRadiusKm;
    const double edge = longitudeGap(p.longitude, box.west) <= longitudeGap(p.longitude, box.east) ? box.west : box.east;
    return distanceToArcKm(p, {box.south, edge}, {box.north, edge});
}

GeoBounds boundsOfArc(GeoPoint a, GeoPoint b)
{
    GeoBounds box{std::max(a.latitude, b.latitude), std::max(a.longitude, b.longitude), std::min(a.latitude, b.latitude),
               std::min(a.longitude, b.longitude)};
    if (box.east - box.west > 180) {
        box.west = -180;
        box.east = 180;
    }
    const Vec va = unitOf(a), vb = unitOf(b);
    Vec n = cross(va, vb);
    if (length(n) < Tiny)
        return box;
    n = (1 / length(n)) * n;
    Vec top = Vec{0, 0, 1} - n.z * n;
    if (length(top) < Tiny)
        return box;
    top = (1 / length(top)) * top;
    if (onArc(va, vb, n, top))
        box.north = pointOf(top).latitude;
    if (onArc(va, vb, n, -1.0 * top))
        box.south = pointOf(-1.0 * top).latitude;
    return box;
}

double arcToBoxKm(GeoPoint a, GeoPoint b, const GeoBounds& box)
{
    if (contains(box, a) || contains(box, b))
        return 0;
    const Vec va = unitOf(a), vb = unitOf(b);
    Vec n = cross(va, vb);
    const double len = length(n);
    if (len < Tiny)
        return distanceToBoxKm(a, box);
    n = (1 / len) * n;

    // The points of the arc where its latitude may turn or where it enters or leaves the
    // box's longitudes: its ends, its northern- and southernmost points when they lie on
    // it, and its crossings of the box's two meridians.
    GeoPoint turns[4];
    int turnCount = 0;
    Vec top = Vec{0, 0, 1} - n.z * n;
    if (length(top) > Tiny) {
        top = (1 / length(top)) * top;
        for (const Vec v : {top, -1.0 * top})
            if (onArc(va, vb, n, v))
                turns[turnCount++] = pointOf(v);
    }
    GeoPoint crossings[2];
    int crossingCount = 0;
    for (const double lon : {box.west, box.east}) {
        const Vec meridian{-std::sin(lon * Radians), std::cos(lon * Radians), 0};
        Vec d = cross(n, meridian);
        if (length(d) < Tiny)
            continue;  // the arc runs along this meridian: its ends say all
        d = (1 / length(d)) * d;
        if (dot(d, Vec{std::cos(lon * Radians), std::sin(lon * Radians), 0}) < 0)
            d = -1.0 * d;
        if (onArc(va, vb, n, d))
            crossings[crossingCount++] = {pointOf(d).latitude, lon};
    }

    // The part of the arc within the box's longitudes is one piece (longitude runs one
    // way along an arc), whose latitudes lie between those of the points above that
    // fall within them: when that range meets the box's, so does the arc.
    double low = 90, high = -90;
    bool within = false;
    auto consider = [&](GeoPoint p) {
        if (!inLongitudes(p.longitude, box))
            return;
        within = true;
        low = std::min(low, p.latitude);
        high = std::max(high, p.latitude);
    };
    consider(a);
    consider(b);
    for (int i = 0; i < turnCount; ++i)
        consider(turns[i]);
    for (int i = 0; i < crossingCount; ++i)
        consider(crossings[i]);
    if (within && high >= box.south && low <= box.north)
        return 0;

    // Apart, the nearest points are an end of the arc and the box, a corner and the
    // arc, or (the box's edges along parallels being no great circles) the arc's turning
    // point and the box.
    double best = std::min(distanceToBoxKm(a, box), distanceToBoxKm(b, box));
    for (int i = 0; i < turnCount; ++i)
        best = std::min(best, distanceToBoxKm(turns[i], box));
    for (const GeoPoint corner : {GeoPoint{box.north, box.west}, GeoPoint{box.north, box.east},
                                  GeoPoint{box.south, box.east}, GeoPoint{box.south, box.west}})
        best = std::min(best, distanceToArcKm(corner, a, b));
    return best;
}
