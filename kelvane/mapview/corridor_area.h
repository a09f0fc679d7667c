#pragma once
// The area within a distance of a track, as polygon rings for osmium to clip an extract to:
// each segment's line widened by the distance on both sides, with round ends, all of them
// merged into one shape. A ring inside another is a hole.

#include <QList>
#include <QPointF>

#include "kelvane/mapview/track_file.h"

// Rings of (longitude, latitude), each closed (its last point its first). The shape holds
// every point within `km` of the track and nothing more than `km` plus a twentieth of it
// away; empty for a track without points.
QList<QList<QPointF>> corridorRings(const Track& track, double km);
