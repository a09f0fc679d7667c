// Which of the fixture's real mkgmap tiles a track ticks, for each distance offered. The
// tracks are GPX files this test writes, placed against the tiles' bounds as read back
// from the tiles (mkgmap rounds them to its grid). The three tiles, near London, lie
// apart: north 51.500-51.516 N, 0.130-0.114 W; south 51.40-51.46 N, 0.13-0.07 W; east
// 51.450-51.478 N, 0.050-0.078 E. North and south are about 4.4 km apart, south and east
// about 8.3 km, north and east over 11 km.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "kelvane/mapview/map_viewport.h"
#include "kelvane/mapview/track_file.h"
#include "kelvane/mapview/track_ticking.h"

namespace {

const QStringList TileNames = {"63240001.img", "63240002.img", "63240003.img"};
const QStringList Letters = {"N", "S", "E"};  // north, south, east
constexpr double KmPerDegree = EarthRadiusKm * M_PI / 180;

struct Tiles {
    std::vector<MapTile> shown;
    std::vector<GeoBounds> bounds;
};

Tiles readTiles()
{
    Tiles t;
    for (const QString& name : TileNames) {
        const TileFile file = readTileOutlines((QStringLiteral(TREVASK_TILES) + "/" + name).toStdString());
        if (file.outlines.size() != 1)
            qFatal("%s: %s", qPrintable(name), file.error.c_str());
        const GeoBounds b = file.outlines[0].bounds;
        MapTile tile;
        tile.path = name;
        tile.outlines = {worldRect(b.north, b.east, b.south, b.west)};
        t.shown.push_back(tile);
        t.bounds.push_back(b);
    }
    return t;
}

// A point `north` and `east` km from `from`.
GeoPoint moved(GeoPoint from, double north, double east)
{
    const double lat = from.latitude + north / KmPerDegree;
    return {lat, from.longitude + east / (KmPerDegree * std::cos(lat * M_PI / 180))};
}

QByteArray gpxOf(const QList<QList<GeoPoint>>& segments, bool route)
{
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n"
                     "<gpx version='1.1' creator='kelvane tests' xmlns='http://www.topografix.com/GPX/1/1'>\n";
    xml += route ? "<rte>\n" : "<trk>\n";
    for (const QList<GeoPoint>& segment : segments) {
        if (!route)
            xml += "<trkseg>\n";
        for (const GeoPoint& p : segment)
            xml += QStringLiteral("<%1 lat='%2' lon='%3'/>\n")
                       .arg(route ? "rtept" : "trkpt")
                       .arg(p.latitude, 0, 'f', 9)
                       .arg(p.longitude, 0, 'f', 9)
                       .toUtf8();
        if (!route)
            xml += "</trkseg>\n";
    }
    xml += route ? "</rte>\n</gpx>\n" : "</trk>\n</gpx>\n";
    return xml;
}

}  // namespace

class TrackTickingTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    Tiles tiles;

    // The letters of the tiles `gpx` ticks at `km`, read through the file as a user's would be.
    QString tickedBy(const QByteArray& gpx, double km)
    {
        const QString path = dir.filePath("track.gpx");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(gpx) != gpx.size())
            qFatal("cannot write the track");
        f.close();
        const TrackRead read = readTrackFile(path, GpsBabel(QString()));
        if (!read.track)
            qFatal("%s", qPrintable(read.error));
        QString letters;
        for (int i : tilesNearTrack(tiles.shown, *read.track, km))
            letters += Letters[i];
        return letters;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        tiles = readTiles();
        for (int i = 0; i < 3; ++i)
            qInfo("%s: %.6f N to %.6f N, %.6f E to %.6f E", qPrintable(Letters[i]), tiles.bounds[size_t(i)].south,
                  tiles.bounds[size_t(i)].north, tiles.bounds[size_t(i)].west, tiles.bounds[size_t(i)].east);
    }

    // One column per distance offered: 0.5, 1, 2, 5 and 10 km.
    void eachDistanceTicksTheTilesWithinIt_data()
    {
        QTest::addColumn<QByteArray>("gpx");
        QTest::addColumn<QStringList>("ticked");
        const GeoBounds n = tiles.bounds[0], s = tiles.bounds[1], e = tiles.bounds[2];
        auto track = [](QList<GeoPoint> points) { return gpxOf({points}, false); };

        // 1.5 km north of the north tile's edge, from beyond its west side to beyond its east.
        QTest::newRow("parallel to an edge, 1.5 km off")
            << track({moved({n.north, n.west}, 1.5, -0.5), moved({n.north, n.east}, 1.5, 0.5)})
            << QStringList{"", "", "N", "N", "NS"};
        // Along the south tile's east edge, its southern half, exactly on it: the south
        // tile at every distance, the others beyond 8 km.
        const double middle = (s.south + s.north) / 2;
        QTest::newRow("along an edge")
            << track({{s.south, s.east}, {(s.south + middle) / 2, s.east}, {middle, s.east}})
            << QStringList{"S", "S", "S", "S", "NSE"};
        // From 1 km north and west of the north tile's north-west corner to the corner itself.
        QTest::newRow("touching a corner only")
            << track({moved({n.north, n.west}, 1, -1), {n.north, n.west}}) << QStringList{"N", "N", "N", "N", "NS"};
        // A line across the diagonal off the north tile's north-east corner, 0.7 km from it;
        // 0.49 km north and 0.49 km east of it where nearest, so a test by latitude and
        // longitude apart would take it for within 0.5 km.
        const GeoPoint nearest = moved({n.north, n.east}, 0.7 / std::sqrt(2.0), 0.7 / std::sqrt(2.0));
        QTest::newRow("passing a corner at 0.7 km")
            << track({moved(nearest, 1 / std::sqrt(2.0), -1 / std::sqrt(2.0)),
                      moved(nearest, -1 / std::sqrt(2.0), 1 / std::sqrt(2.0))})
            << QStringList{"", "N", "N", "N", "NS"};
        // Half-way between the north and south tiles, over their common longitudes.
        const double between = (n.south + s.north) / 2;
        QTest::newRow("between two tiles") << track({{between, n.west}, {between, n.east}})
                                           << QStringList{"", "", "", "NS", "NS"};
        // A straight crossing of the east tile with only its two ends, each 5 km out.
        const double across = (e.west + e.east) / 2;
        QTest::newRow("crossing a tile, ends far outside")
            << gpxOf({{moved({e.south, across}, -5, 0), moved({e.north, across}, 5, 0)}}, true)
            << QStringList{"E", "E", "E", "E", "SE"};
    }
    void eachDistanceTicksTheTilesWithinIt()
    {
        QFETCH(QByteArray, gpx);
        QFETCH(QStringList, ticked);
        QStringList found;
        for (double km : TrackDistancesKm)
            found.append(tickedBy(gpx, km));
        QCOMPARE(found, ticked);
    }

    void theGapBetweenSegmentsIsNoTrack()
    {
        // Two segments 3 km either side of the south tile; the line that would join the end
        // of one to the start of the other crosses the tile's middle.
        const GeoBounds s = tiles.bounds[1];
        const double middle = (s.south + s.north) / 2;
        const QByteArray two = gpxOf({{moved({s.north, s.west}, 0, -3), moved({middle, s.west}, 0, -3)},
                                      {moved({middle, s.east}, 0, 3), moved({s.south, s.east}, 0, 3)}},
                                     false);
        QCOMPARE(tickedBy(two, 2), QString());
        QCOMPARE(tickedBy(two, 5), QString("S"));
        // As one segment, the joining line ticks it at any distance.
        const QByteArray one = gpxOf({{moved({s.north, s.west}, 0, -3), moved({middle, s.west}, 0, -3),
                                       moved({middle, s.east}, 0, 3), moved({s.south, s.east}, 0, 3)}},
                                     false);
        QCOMPARE(tickedBy(one, 0.5), QString("S"));
    }

    void aRouteTicksAsATrack()
    {
        // A route of three points from the north tile through the south one to the east one.
        const GeoBounds n = tiles.bounds[0], s = tiles.bounds[1], e = tiles.bounds[2];
        const GeoPoint inNorth{(n.south + n.north) / 2, (n.west + n.east) / 2};
        const GeoPoint inSouth{(s.south + s.north) / 2, (s.west + s.east) / 2};
        const GeoPoint inEast{(e.south + e.north) / 2, (e.west + e.east) / 2};
        QCOMPARE(tickedBy(gpxOf({{inNorth, inSouth, inEast}}, true), 0.5), QString("NSE"));
        QCOMPARE(tickedBy(gpxOf({{inNorth, inSouth}}, true), 0.5), QString("NS"));
    }
};

QTEST_GUILESS_MAIN(TrackTickingTest)
#include "kelvane_track_ticking_test.moc"
