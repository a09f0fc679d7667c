#include "kelvane/mapview/corridor_area.h"

#include <QPainterPath>
#include <QPolygonF>
#include <cmath>
#include <numbers>

namespace {

constexpr double KmPerDegree = 2 * std::numbers::pi * EarthRadiusKm / 360;
constexpr int CapPoints = 24;

double signedArea(const QPolygonF& p)
{
    double a = 0;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QPointF& u = p[i];
        const QPointF& v = p[(i + 1) % p.size()];
        a += u.x() * v.y() - v.x() * u.y();
    }
    return a / 2;
}

}  // namespace

QList<QList<QPointF>> corridorRings(const Track& track, double km)
{
    // A plane in km around the track's middle latitude: close enough over a region.
    double south = 90, north = -90;
    for (const auto& segment : track.segments)
        for (const GeoPoint& p : segment) {
            south = std::min(south, p.latitude);
            north = std::max(north, p.latitude);
        }
    if (south > north)
        return {};
    const double cosLat = std::cos((south + north) / 2 * std::numbers::pi / 180);
    auto toPlane = [&](const GeoPoint& p) {
        return QPointF(p.longitude * KmPerDegree * cosLat, p.latitude * KmPerDegree);
    };
    // The circle's polygon lies outside the true circle by at most a fraction of the
    // distance, and around it: its inner radius is the distance.
    const double r = km / std::cos(std::numbers::pi / CapPoints);
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    auto add = [&shape](QPolygonF piece) {
        if (signedArea(piece) < 0)
            std::reverse(piece.begin(), piece.end());
        piece << piece.first();
        shape.addPolygon(piece);
    };
    for (const auto& segment : track.segments) {
        // Points closer than a fifth of the distance to the last kept one add nothing a cap
        // does not already hold.
        QPolygonF line;
        for (const GeoPoint& p : segment) {
            const QPointF q = toPlane(p);
            if (line.isEmpty() || QLineF(line.last(), q).length() > km / 5)
                line << q;
        }
        if (!segment.empty() && line.last() != toPlane(segment.back()))
            line << toPlane(segment.back());
        for (const QPointF& c : line) {
            QPolygonF cap;
            for (int i = 0; i < CapPoints; ++i) {
                const double a = 2 * std::numbers::pi * i / CapPoints;
                cap << c + QPointF(r * std::cos(a), r * std::sin(a));
            }
            add(cap);
        }
        for (qsizetype i = 1; i < line.size(); ++i) {
            const QLineF l(line[i - 1], line[i]);
            if (l.length() == 0)
                continue;
            const QPointF n = QPointF(-l.dy(), l.dx()) / l.length() * km;
            add(QPolygonF{l.p1() + n, l.p2() + n, l.p2() - n, l.p1() - n});
        }
    }
    QList<QList<QPointF>> rings;
    for (const QPolygonF& ring : shape.simplified().toSubpathPolygons()) {
        QList<QPointF> out;
        for (const QPointF& p : ring)
            out << QPointF(p.x() / (KmPerDegree * cosLat), p.y() / KmPerDegree);
        if (out.size() > 3) {
            if (out.first() != out.last())
                out << out.first();
            rings << out;
        }
    }
    return rings;
}
