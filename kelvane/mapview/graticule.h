#pragma once
// The graticule of the map view: meridians and parallels at a round step that leaves
// room between them, with their labels ("51.45°N", "0.13°W").

#include <QList>
#include <QRectF>
#include <QString>

struct GraticuleLine {
    bool meridian = false;  // a line of longitude (vertical); otherwise a parallel
    double degrees = 0;     // its longitude or latitude
    QString label;
};

// The smallest round step (1, 2 or 5 times a power of ten, or 15, 30, 45 degrees at the
// large end) that keeps lines at least `minSpacing` pixels apart at `pixelsPerDegree`.
double graticuleStep(double pixelsPerDegree, double minSpacing = 80);
// "51.45°N", "0.13°W", "0°": as many decimals as the step needs.
QString degreeLabel(double degrees, bool latitude, double step);
// The lines crossing `visibleWorld` (world coordinates, see map_viewport.h) at `scale`
// pixels per world degree. Parallels are spaced by latitude, so they move apart towards
// the poles as Mercator does.
QList<GraticuleLine> graticuleLines(const QRectF& visibleWorld, double scale, double minSpacing = 80);
