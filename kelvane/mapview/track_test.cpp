// Tracks: great-circle distances against known figures, the GPX reader on good and bad
// files, gpsbabel converting (and failing on) other formats, and box selection.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "kelvane/mapview/box_selection.h"
#include "kelvane/mapview/great_circle.h"
#include "kelvane/mapview/map_viewport.h"
#include "kelvane/mapview/track_file.h"

Q_DECLARE_METATYPE(GeoPoint)
Q_DECLARE_METATYPE(GeoBounds)

namespace {

constexpr double KmPerDegree = EarthRadiusKm * 3.14159265358979323846 / 180;  // along a meridian

QString writeText(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QList<int> pointsPerSegment(const Track& t)
{
    QList<int> counts;
    for (const auto& s : t.segments)
        counts.append(int(s.size()));
    return counts;
}

}  // namespace

class TrackTest : public QObject {
    Q_OBJECT

private slots:
    void distancesOnTheSphere_data()
    {
        QTest::addColumn<double>("measured");
        QTest::addColumn<double>("expected");
        QTest::addColumn<double>("within");
        const GeoPoint london{51.5074, -0.1278}, paris{48.8566, 2.3522};
        QTest::newRow("London to Paris") << distanceKm(london, paris) << 343.5 << 1.0;
        QTest::newRow("a quarter of the equator") << distanceKm({0, 0}, {0, 90}) << EarthRadiusKm * M_PI / 2 << 1e-6;
        // A point 1 km north of an arc along the equator, beside its middle and beyond its end.
        const double oneKm = 1 / KmPerDegree;
        QTest::newRow("beside an arc") << distanceToArcKm({oneKm, 0.5}, {0, 0}, {0, 1}) << 1.0 << 1e-6;
        QTest::newRow("beyond its end") << distanceToArcKm({0, 1 + oneKm}, {0, 0}, {0, 1}) << 1.0 << 1e-6;
        QTest::newRow("an arc of no length") << distanceToArcKm({oneKm, 0}, {0, 0}, {0, 0}) << 1.0 << 1e-6;
        // A box of one degree at 50 north: a point above its middle, and one off its corner.
        const GeoBounds box{51, 1, 50, 0};
        QTest::newRow("north of a box") << distanceToBoxKm({51 + 2 * oneKm, 0.5}, box) << 2.0 << 1e-6;
        QTest::newRow("inside a box") << distanceToBoxKm({50.5, 0.5}, box) << 0.0 << 0.0;
        QTest::newRow("off a corner") << distanceToBoxKm({51 + oneKm, 1 + oneKm / std::cos(51 * M_PI / 180)}, box)
                                      << std::sqrt(2.0) << 1e-3;
        // An arc from far west to far east of a box, both ends south of it at 59.9 north:
        // the great circle bulges north to 61.42 (tan 59.9 / cos 20), through a box at 61.3
        // to 61.5, and above one at 60 to 60.5; one from 61.6 is beyond its reach.
        const double vertex = std::atan(std::tan(59.9 * M_PI / 180) / std::cos(20 * M_PI / 180)) * 180 / M_PI;
        QTest::newRow("an arc bulging into a box")
            << arcToBoxKm({59.9, -20}, {59.9, 20}, GeoBounds{61.5, 1, 61.3, -1}) << 0.0 << 0.0;
        // Over the box its lowest is where it crosses the box's side meridians.
        const double atSides = std::atan(std::tan(vertex * M_PI / 180) * std::cos(M_PI / 180)) * 180 / M_PI;
        QTest::newRow("an arc bulging over a box")
            << arcToBoxKm({59.9, -20}, {59.9, 20}, GeoBounds{60.5, 1, 60, -1}) << (atSides - 60.5) * KmPerDegree << 0.05;
        QTest::newRow("an arc bulging below a box")
            << arcToBoxKm({59.9, -20}, {59.9, 20}, GeoBounds{62, 1, 61.6, -1}) << (61.6 - vertex) * KmPerDegree << 0.05;
        // Through a box from side to side, both ends far outside it and its corners far off.
        QTest::newRow("an arc through a box") << arcToBoxKm({50.5, -3}, {50.5, 4}, box) << 0.0 << 0.0;
        QTest::newRow("an arc ending on an edge") << arcToBoxKm({52, 0.5}, {51, 0.5}, box) << 0.0 << 0.0;
        QTest::newRow("an arc past a corner")
            << arcToBoxKm({51 + 3 * oneKm, 0.9}, {51 + 3 * oneKm, 3}, box) << 3.0 << 1e-3;
    }
    void distancesOnTheSphere()
    {
        QFETCH(double, measured);
        QFETCH(double, expected);
        QFETCH(double, within);
        QVERIFY2(std::abs(measured - expected) <= within,
                 qPrintable(QStringLiteral("%1 against %2").arg(measured, 0, 'f', 6).arg(expected, 0, 'f', 6)));
    }

    void gpxIsRead_data()
    {
        QTest::addColumn<QByteArray>("gpx");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("segments");
        QTest::newRow("GPX 1.1, a track of two segments") << QByteArray(
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<gpx version='1.1' creator='test' xmlns='http://www.topografix.com/GPX/1/1'>\n"
            "<metadata><name>File</name></metadata>\n"
            "<wpt lat='10' lon='10'><name>Camp</name></wpt>\n"
            "<trk><name>Morning walk</name>\n"
            "<trkseg><trkpt lat='51.5' lon='-0.12'><ele>10</ele></trkpt><trkpt lat='51.51' lon='-0.11'/>"
            "<trkpt lat='51.52' lon='-0.1'/></trkseg>\n"
            "<trkseg><trkpt lat='51.6' lon='0.1'/><trkpt lat='51.61' lon='0.11'/></trkseg></trk></gpx>\n")
                                                          << "Morning walk" << QList<int>{3, 2};
        QTest::newRow("GPX 1.0, a route") << QByteArray(
            "<gpx version='1.0' xmlns='http://www.topografix.com/GPX/1/0'><rte><name>Ride</name>"
            "<rtept lat='51.4' lon='0.05'/><rtept lat='51.45' lon='0.06'/><rtept lat='51.5' lon='0.07'/></rte></gpx>")
                                          << "Ride" << QList<int>{3};
        QTest::newRow("no namespace, a track and a route, no names")
            << QByteArray("<gpx><trk><trkseg><trkpt lat='1' lon='2'/></trkseg><trkseg/></trk>"
                          "<rte><rtept lat='-1' lon='-2'/><rtept lat='-1.5' lon='-2'/></rte></gpx>")
            << "t.gpx" << QList<int>{1, 2};
    }
    void gpxIsRead()
    {
        QFETCH(QByteArray, gpx);
        QFETCH(QString, name);
        QFETCH(QList<int>, segments);
        const TrackRead read = parseGpx(gpx, QStringLiteral("t.gpx"));
        QVERIFY2(read.track, qPrintable(read.error));
        QCOMPARE(read.error, QString());
        QCOMPARE(read.track->name, name);
        QCOMPARE(pointsPerSegment(*read.track), segments);

        // Streamed from a file as it is read, the same track.
        QTemporaryDir dir;
        QFile file(dir.filePath("t.gpx"));
        QVERIFY(file.open(QIODevice::ReadWrite) && file.write(gpx) == gpx.size() && file.seek(0));
        const TrackRead streamed = parseGpx(file, QStringLiteral("t.gpx"));
        QVERIFY2(streamed.track, qPrintable(streamed.error));
        QCOMPARE(streamed.track->name, name);
        QCOMPARE(pointsPerSegment(*streamed.track), segments);
    }

    // A file larger than the reader's blocks: progress comes as it is read, up to the whole
    // size, and a progress that says stop ends the read with no track and no error.
    void aStreamedFileReportsProgressAndStops()
    {
        QByteArray gpx = "<gpx><trk><trkseg>";
        for (int i = 0; i < 20000; ++i)
            gpx += "<trkpt lat='" + QByteArray::number(i % 80) + "' lon='1'/>";
        gpx += "</trkseg></trk></gpx>";
        QTemporaryDir dir;
        const QString path = dir.filePath("long.gpx");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(gpx) == gpx.size());
        out.close();

        QList<qint64> seen;
        TrackRead read = readTrackFile(path, GpsBabel(QString()), [&](qint64 done, qint64 total) {
            if (total != gpx.size())
                return false;
            seen.append(done);
            return true;
        });
        QVERIFY2(read.track, qPrintable(read.error));
        QCOMPARE(read.track->pointCount(), 20000);
        QVERIFY(seen.size() > 2);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QCOMPARE(seen.last(), qint64(gpx.size()));

        int calls = 0;
        read = readTrackFile(path, GpsBabel(QString()), [&](qint64, qint64) { return ++calls < 2; });
        QVERIFY(read.stopped);
        QVERIFY(!read.track);
        QVERIFY(read.error.isEmpty());
        QCOMPARE(calls, 2);
    }

    void aTracksLengthFollowsItsSegmentsOnly()
    {
        // Two segments a degree of latitude long each, a hundred degrees apart: the gap is
        // not part of the track.
        const TrackRead read = parseGpx("<gpx><trk><trkseg><trkpt lat='0' lon='0'/><trkpt lat='1' lon='0'/></trkseg>"
                                        "<trkseg><trkpt lat='0' lon='100'/><trkpt lat='1' lon='100'/></trkseg></trk></gpx>",
                                        "t.gpx");
        QVERIFY(read.track);
        QCOMPARE(read.track->pointCount(), 4);
        QVERIFY(std::abs(read.track->lengthKm() - 2 * KmPerDegree) < 1e-6);
    }

    void badFilesSayWhyAndGiveNoTrack_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "t.gpx is not a GPX track or route file.";
        QTest::newRow("not XML") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                 << "t.gpx is not a GPX track or route file.";
        QTest::newRow("another XML file") << QByteArray("<?xml version='1.0'?><osm version='0.6'><node id='1'/></osm>")
                                          << "t.gpx is not a GPX track or route file.";
        QTest::newRow("another namespace") << QByteArray("<gpx xmlns='http://example.com/other'><trk/></gpx>")
                                           << "t.gpx is not a GPX track or route file.";
        QTest::newRow("cut short") << QByteArray("<gpx>\n<trk><trkseg><trkpt lat='1' lon='2'/>\n<trkpt lat='1.1' lo")
                                   << "t.gpx is damaged: Premature end of document. (line 3, column 19).";
        QTest::newRow("tags crossed") << QByteArray("<gpx><trk><trkseg></trk></trkseg></gpx>")
                                      << "t.gpx is damaged: Opening and ending tag mismatch. (line 1, column 24).";
        QTest::newRow("waypoints only") << QByteArray("<gpx><wpt lat='1' lon='2'/><wpt lat='3' lon='4'/></gpx>")
                                        << "t.gpx holds no track or route points.";
        QTest::newRow("empty segments") << QByteArray("<gpx><trk><trkseg/></trk><rte/></gpx>")
                                        << "t.gpx holds no track or route points.";
        QTest::newRow("latitude beyond the pole")
            << QByteArray("<gpx>\n<trk><trkseg>\n<trkpt lat='91' lon='2'/></trkseg></trk></gpx>")
            << "t.gpx has a point without a valid position at line 3.";
        QTest::newRow("longitude not a number")
            << QByteArray("<gpx><rte><rtept lat='1' lon='east'/></rte></gpx>")
            << "t.gpx has a point without a valid position at line 1.";
        QTest::newRow("no longitude") << QByteArray("<gpx><rte><rtept lat='1'/></rte></gpx>")
                                      << "t.gpx has a point without a valid position at line 1.";
    }
    void badFilesSayWhyAndGiveNoTrack()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const TrackRead read = parseGpx(bytes, QStringLiteral("t.gpx"));
        QVERIFY(!read.track);
        QCOMPARE(read.error, error);
    }

    void otherFormatsGoThroughGpsbabel()
    {
        QCOMPARE(GpsBabel::arguments("kml", "/tmp/my walk.kml"),
                 QStringList({"-t", "-r", "-i", "kml", "-f", "/tmp/my walk.kml", "-o", "gpx", "-F", "-"}));
        QCOMPARE(trackFormatOf("/x/Ride.TCX")->gpsbabelName, QString("gtrnctr"));
        QCOMPARE(trackFormatOf("/x/a.gpx")->gpsbabelName, QString());
        QVERIFY(!trackFormatOf("/x/a.txt"));

        const GpsBabel babel;
        if (!babel.installed())
            QSKIP("gpsbabel is not installed");
        QTemporaryDir dir;
        // The name has a space and a quote: the argument vector takes it as it is.
        const QString kml =
            writeText(dir, "my 'walk'.kml",
                      "<?xml version='1.0' encoding='UTF-8'?>\n<kml xmlns='http://www.opengis.net/kml/2.2'><Document>"
                      "<Placemark><name>Walk</name><LineString><coordinates>-0.12,51.51,0 -0.11,51.52,0 "
                      "-0.10,51.53,0</coordinates></LineString></Placemark></Document></kml>\n");
        TrackRead read = readTrackFile(kml, babel);
        QVERIFY2(read.track, qPrintable(read.error));
        QCOMPARE(read.track->name, QString("Walk"));
        QCOMPARE(pointsPerSegment(*read.track), QList<int>{3});
        QCOMPARE(read.track->segments[0][2].latitude, 51.53);
        QCOMPARE(read.track->segments[0][2].longitude, -0.10);

        // gpsbabel's own words say what was wrong.
        read = readTrackFile(writeText(dir, "broken.kml", "garbage"), babel);
        QVERIFY(!read.track);
        QVERIFY2(read.error.startsWith("gpsbabel could not read broken.kml:\n") && read.error.contains("XML"),
                 qPrintable(read.error));
        read = readTrackFile(writeText(dir, "broken.fit", QByteArray(64, 'x')), babel);
        QVERIFY(!read.track);
        QVERIFY2(read.error.startsWith("gpsbabel could not read broken.fit:\n") && read.error.contains("fit"),
                 qPrintable(read.error));
        // A KML of placemarks only gives GPX without a line in it.
        read = readTrackFile(writeText(dir, "places.kml",
                                       "<kml xmlns='http://www.opengis.net/kml/2.2'><Placemark><Point>"
                                       "<coordinates>1,2</coordinates></Point></Placemark></kml>"),
                             babel);
        QCOMPARE(read.error, QString("places.kml holds no track or route points."));
    }

    void withoutGpsbabelOtherFormatsSayWhatToInstall()
    {
        QTemporaryDir dir;
        const TrackRead read = readTrackFile(writeText(dir, "walk.kml", "<kml/>"), GpsBabel(QString()));
        QVERIFY(!read.track);
        QCOMPARE(read.error,
                 QString("walk.kml is a Google Earth KML file: install gpsbabel to read them "
                         "(sudo apt-get install gpsbabel)."));
        // A program that will not start is said so, not taken for a bad file.
        const TrackRead gone = readTrackFile(dir.filePath("walk.kml"), GpsBabel(dir.filePath("no-gpsbabel")));
        QVERIFY(gone.error.startsWith("gpsbabel could not be started"));
        // GPX needs no gpsbabel.
        const TrackRead gpx =
            readTrackFile(writeText(dir, "a.gpx", "<gpx><rte><rtept lat='1' lon='2'/></rte></gpx>"), GpsBabel(QString()));
        QVERIFY(gpx.track);
        QCOMPARE(readTrackFile(dir.filePath("none.gpx"), GpsBabel(QString())).error.left(29),
                 QString("none.gpx could not be opened:"));
    }

    void aBoxTakesTheTilesItMeets()
    {
        // Three tiles in a row, a degree each, and one of no outline yet.
        std::vector<MapTile> tiles(4);
        for (int i = 0; i < 3; ++i)
            tiles[size_t(i)].outlines = {worldRect(51, i + 1, 50, i)};
        const double mid = worldY(50.5);
        auto box = [](double x0, double y0, double x1, double y1) { return QRectF(QPointF(x0, y0), QPointF(x1, y1)); };
        QCOMPARE(tilesMeeting(tiles, box(0.5, mid, 1.5, mid + 0.1)), (std::vector<int>{0, 1}));
        QCOMPARE(tilesMeeting(tiles, box(1.5, mid + 0.1, 0.5, mid)), (std::vector<int>{0, 1}));  // drawn backwards
        QCOMPARE(tilesMeeting(tiles, box(2, mid, 2, mid)), (std::vector<int>{1, 2}));        // a shared edge
        QCOMPARE(tilesMeeting(tiles, box(3.01, mid, 4, mid + 1)), std::vector<int>{});
        QCOMPARE(tilesMeeting(tiles, box(-10, -10, 10, 100)), (std::vector<int>{0, 1, 2}));
    }
};

QTEST_GUILESS_MAIN(TrackTest)
#include "track_test.moc"
