// The corridor along a track that an extract is clipped to: every point within the
// distance is in it, nothing much farther is, and a loop leaves a hole.
#include <QtTest>

#include "kelvane/mapview/corridor_area.h"
#include "kelvane/mapview/great_circle.h"

// Each row from `holdsTheTrackWithinTheDistance_data` runs `holdsTheTrackWithinTheDistance` once;
// `noPointsNoRings` covers the empty track.
class CorridorAreaTest : public QObject {
    Q_OBJECT
private slots:
    void holdsTheTrackWithinTheDistance_data();
    void holdsTheTrackWithinTheDistance();
    void noPointsNoRings();
};

namespace {

// Inside the rings by the even-odd rule, as osmium takes outer rings and holes.
bool inside(const QList<QList<QPointF>>& rings, QPointF p)
{
    // A ray cast from p towards greater x toggles `in` at every edge it crosses, counted over all
    // rings together. A point in a hole crosses both the outer ring and the hole, so it comes out
    // outside.
    bool in = false;
    for (const auto& ring : rings)
        for (qsizetype i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const QPointF a = ring[i], b = ring[j];
            // The first test takes only edges that straddle p's y, so b.y() differs from a.y() and
            // the division is never by zero.
            if ((a.y() > p.y()) != (b.y() > p.y()) && p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x())
                in = !in;
        }
    return in;
}

Track trackOf(const QList<QList<QPointF>>& lonLat)
{
    Track t;
    for (const auto& segment : lonLat) {
        t.segments.emplace_back();
        for (const QPointF& p : segment)
            t.segments.back().push_back(GeoPoint{p.y(), p.x()});
    }
    return t;
}

}  // namespace

// Lets `addColumn<Track>` and `QFETCH` carry a Track.
Q_DECLARE_METATYPE(Track)

void CorridorAreaTest::holdsTheTrackWithinTheDistance_data()
{
    QTest::addColumn<Track>("track");
    QTest::addColumn<double>("km");
    QTest::newRow("a bent line, 2 km") << trackOf({{{-1.0, 51.0}, {-0.9, 51.05}, {-0.9, 51.15}}}) << 2.0;
    QTest::newRow("two segments apart, 0.5 km") << trackOf({{{-1.0, 51.0}, {-0.95, 51.0}}, {{-0.8, 51.1}, {-0.8, 51.12}}})
                                                << 0.5;
    // The square's sides are about 14 and 11 km apart, so its middle lies well beyond 1 km of the
    // track and its grid points must fall in the hole.
    QTest::newRow("a loop round a hole, 1 km")
        << trackOf({{{-1.0, 51.0}, {-0.8, 51.0}, {-0.8, 51.1}, {-1.0, 51.1}, {-1.0, 51.0}}}) << 1.0;
    QTest::newRow("one point, 5 km") << trackOf({{{10.0, 45.0}}}) << 5.0;
}

void CorridorAreaTest::holdsTheTrackWithinTheDistance()
{
    QFETCH(Track, track);
    QFETCH(double, km);
    const auto rings = corridorRings(track, km);
    QVERIFY(!rings.isEmpty());
    double south = 90, north = -90, west = 180, east = -180;
    for (const auto& segment : track.segments)
        for (const GeoPoint& p : segment) {
            south = std::min(south, p.latitude), north = std::max(north, p.latitude);
            west = std::min(west, p.longitude), east = std::max(east, p.longitude);
        }
    // A grid of points around the track: each within the distance is inside, each beyond
    // the distance and a twentieth is outside.
    const double pad = 2 * km / 60;
    int near = 0, far = 0;
    for (double lat = south - pad; lat <= north + pad; lat += pad / 20)
        for (double lon = west - 2 * pad; lon <= east + 2 * pad; lon += pad / 20) {
            // Large enough that any real distance replaces it.
            double d = 1e9;
            for (const auto& segment : track.segments) {
                // A one-point segment has no arc, so its distance is to the point.
                if (segment.size() == 1)
                    d = std::min(d, distanceKm({lat, lon}, segment[0]));
                for (size_t i = 1; i < segment.size(); ++i)
                    d = std::min(d, distanceToArcKm({lat, lon}, segment[i - 1], segment[i]));
            }
            // Points between 0.99 and 1.05 times the distance go unchecked. The shape may reach a
            // twentieth beyond the distance, and the 1% spares points on the edge itself.
            if (d < km * 0.99) {
                ++near;
                QVERIFY2(inside(rings, {lon, lat}), qPrintable(QStringLiteral("%1,%2 at %3 km").arg(lat).arg(lon).arg(d)));
            } else if (d > km * 1.05) {
                ++far;
                QVERIFY2(!inside(rings, {lon, lat}), qPrintable(QStringLiteral("%1,%2 at %3 km").arg(lat).arg(lon).arg(d)));
            }
        }
    // Both counts must be large, so a row whose grid misses one side cannot pass.
    QVERIFY(near > 100 && far > 100);
}

void CorridorAreaTest::noPointsNoRings()
{
    // No points leave south above north, which gives no rings.
    QVERIFY(corridorRings(Track{}, 2).isEmpty());
}

// Runs the tests without a GUI application. The moc include supplies the meta-object for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(CorridorAreaTest)
#include "corridor_area_test.moc"
