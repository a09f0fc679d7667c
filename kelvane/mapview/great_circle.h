#pragma once
// Distances on the earth taken as a sphere: between points, from a point to the
// great-circle arc between two others, and from either to a box of latitudes and
// longitudes (a tile's bounds). Accurate to well under a metre at the scale of tiles and
// tracks; the earth's flattening (up to half a percent) is left aside.

#include "trevask/content/tile_content.h"

// A tile's bounds (GeoBounds) hold everything between two parallels and two meridians,
// edges included; west is not east of east (no box here crosses the 180th meridian).
inline bool contains(const GeoBounds& box, GeoPoint p)
{
    return p.latitude >= box.south && p.latitude <= box.north && p.longitude >= box.west && p.longitude <= box.east;
}

inline constexpr double EarthRadiusKm = 6371.0088;  // the mean radius

double distanceKm(GeoPoint a, GeoPoint b);
// From `p` to the nearest point of the shorter great-circle arc from `a` to `b`.
double distanceToArcKm(GeoPoint p, GeoPoint a, GeoPoint b);
// From `p` to the nearest point of `box`; 0 inside or on an edge.
double distanceToBoxKm(GeoPoint p, const GeoBounds& box);
// The smallest box holding the arc from `a` to `b`, its poleward bulge included; all
// longitudes when it crosses the 180th meridian.
GeoBounds boundsOfArc(GeoPoint a, GeoPoint b);
// Between the arc from `a` to `b` and `box`: 0 when the arc touches or crosses it.
double arcToBoxKm(GeoPoint a, GeoPoint b, const GeoBounds& box);
