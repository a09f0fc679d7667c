/*
 * Chooses round spacings for the map's meridians and parallels, writes their labels and lists the
 * lines that cross a visible world rectangle. `graticuleLines` calls `graticuleStep` once for
 * longitude at the view's scale. It calls it again for latitude with that scale divided by the
 * cosine of the view's middle latitude, then labels each line with `degreeLabel`, whose decimals
 * follow the step. No state is kept between calls.
 */
#include "kelvane/mapview/graticule.h"

#include <cmath>
#include <numbers>

#include "kelvane/mapview/map_viewport.h"

double graticuleStep(double pixelsPerDegree, double minSpacing)
{
    // Example: `graticuleStep(100, 80)` gives least 0.8 and power 0.1; 0.1, 0.2 and 0.5 fall
    // short, so the step is 1.0.
    const double least = minSpacing / pixelsPerDegree;  // degrees
    if (least > 10)
        return least <= 15 ? 15 : least <= 30 ? 30 : 45;
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= least * (1 - 1e-9))
            return m * power;
    return 10 * power;
}

QString degreeLabel(double degrees, bool latitude, double step)
{
    // Step 0.05: -log10 is 1.30, so 2 decimals; step 0.1: exactly 1, and the 1e-9 keeps rounding
    // error from ceiling it to 2.
    const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    const double rounded = std::round(degrees * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    // Tested after rounding, so a value such as -1e-12 reads "0°" and never "0.00°W".
    if (rounded == 0)
        return QStringLiteral("0°");
    // Example: `degreeLabel(-0.13, false, 0.01)` gives 2 decimals and "0.13°W".
    const QChar hemisphere = latitude ? (rounded > 0 ? u'N' : u'S') : (rounded > 0 ? u'E' : u'W');
    return QString::number(std::abs(rounded), 'f', decimals) + QChar(0xb0) + hemisphere;
}

QList<GraticuleLine> graticuleLines(const QRectF& visible, double scale, double minSpacing)
{
    QList<GraticuleLine> lines;
    const double lonStep = graticuleStep(scale, minSpacing);
    // Counted in whole steps, so a line's value carries no sum of rounding errors.
    for (double k = std::ceil(visible.left() / lonStep); k * lonStep <= visible.right(); ++k)
        if (std::abs(k * lonStep) <= 180)
            lines.append({true, k * lonStep, degreeLabel(k * lonStep, false, lonStep)});
    // A degree of latitude is wider on screen than a degree of longitude by 1 / cos(lat).
    const double south = latitudeOf(visible.top()), north = latitudeOf(visible.bottom());
    const double mid = (south + north) / 2;
    // A single step, taken at the middle latitude, serves the whole view.
    const double latStep = graticuleStep(scale / std::cos(mid * std::numbers::pi / 180), minSpacing);
    for (double k = std::ceil(south / latStep); k * latStep <= north; ++k)
        if (std::abs(k * latStep) <= MaxLatitude)
            lines.append({false, k * latStep, degreeLabel(k * latStep, true, latStep)});
    return lines;
}
