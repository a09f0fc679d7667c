// The map view's logic without a display: projection, zoom around the pointer, pan, fit,
// the graticule, styles by Garmin type, hit testing, and the tile store's cache.
#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cmath>

#include "kelvane/mapview/feature_style.h"
#include "kelvane/mapview/graticule.h"
#include "kelvane/mapview/map_viewport.h"
#include "kelvane/mapview/tile_drawing.h"
#include "kelvane/mapview/tile_layer.h"
#include "kelvane/mapview/tile_store.h"

// Registering both enums as metatypes lets QTest::addColumn and QFETCH carry FeatureKind and
// FeatureClass in the data-driven style test.
Q_DECLARE_METATYPE(FeatureKind)
Q_DECLARE_METATYPE(FeatureClass)

namespace {

// Each axis is checked on its own against the tolerance, so the accepted region is a square around
// `b`, not a circle.
bool near(QPointF a, QPointF b, double tolerance = 1e-6)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// Builds a tile with one outline rectangle and a path made from its row, so row 2 gets
// "/maps/2.img". Outlines and `ticked` are the only fields the hit-testing and fit checks read.
MapTile tile(int row, QRectF outline, bool ticked = false)
{
    MapTile t;
    t.row = row;
    t.path = QStringLiteral("/maps/%1.img").arg(row);
    t.ticked = ticked;
    t.outlines = {outline};
    return t;
}

// A failed open or a short write stops the whole run through qFatal. The store tests below compare
// read counts and bounds that depend on the exact file size, so a partial file would make them
// wrong.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Outlines and content made up from the file's size, counting every read.
struct CountingReader {
    // The counters sit behind shared pointers, so the lambdas that reader() returns keep them
    // alive and increment the same counters the test reads. They are atomic because the store
    // calls the reader off the test thread.
    std::shared_ptr<std::atomic<int>> outlineReads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    TileReader reader()
    {
        auto outlines = outlineReads;
        auto decoded = decodes;
        // The file's byte count becomes the northern edge, at 51 plus size/1000. A 100-byte file
        // gives north 51.1, east 1.0, south 51.0 and west 0.0. Each file also holds one two-point
        // polyline of type 0x06, which is why keptPoints is 2 for each decoded file.
        auto fileOf = [](const std::string& path) {
            TileFile file;
            const double size = double(QFileInfo(QString::fromStdString(path)).size());
            TileOutline o;
            // The four numbers follow worldRect's order of north, east, south and west, which is
            // what the comparison with worldRect(51.1, 1.0, 51.0, 0.0) below depends on.
            o.bounds = {51.0 + size / 1000, 1.0, 51.0, 0.0};
            file.outlines.push_back(o);
            TileContent map;
            map.bounds = o.bounds;
            map.features.push_back({FeatureKind::Polyline, 0x06, {{51.0, 0.0}, {51.0 + size / 1000, 1.0}}});
            file.maps.push_back(map);
            return file;
        };
        // The first callable counts as an outline read and the second as a decode. The tests tell
        // outline work from content work by which counter moves.
        return {[outlines, fileOf](const std::string& path) {
                    ++*outlines;
                    return fileOf(path);
                },
                [decoded, fileOf](const std::string& path) {
                    ++*decoded;
                    return fileOf(path);
                }};
    }
};

}  // namespace

class MapViewLogicTest : public QObject {
    Q_OBJECT
private slots:
    void theProjectionRoundTrips_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::newRow("equator") << 0.0 << 0.0;
        QTest::newRow("London") << 51.5 << -0.13;
        QTest::newRow("south and west") << -33.9 << -70.6;
        QTest::newRow("far north") << 78.2 << 15.6;
    }
    // x must equal the longitude and y must return to the latitude within 1e-9. The projected y
    // must also grow at least as fast as the latitude. A latitude of 89.9 lies past MaxLatitude,
    // so worldY clamps it and latitudeOf gives back 85.
    void theProjectionRoundTrips()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        const QPointF world = toWorld(latitude, longitude);
        QCOMPARE(world.x(), longitude);
        QVERIFY(std::abs(latitudeOf(world.y()) - latitude) < 1e-9);
        QVERIFY(std::abs(worldY(latitude)) >= std::abs(latitude) - 1e-12);  // Mercator stretches away from the equator
        QCOMPARE(latitudeOf(worldY(89.9)), MaxLatitude);                    // clamped short of the pole
    }

    void zoomKeepsThePointUnderThePointer_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<double>("factor");
        QTest::newRow("in at a corner") << QPointF(10, 20) << 2.0;
        QTest::newRow("out in the middle") << QPointF(200, 150) << 0.25;
        QTest::newRow("a small wheel step at the edge") << QPointF(399, 1) << 1.1;
    }
    // The scales reached are 4000, 500 and 2200, all between MinScale and MaxScale, so the scale
    // is never clamped and must equal 2000 × factor. The last three checks require toWorld,
    // toScreen and transform() to agree on the same point.
    void zoomKeepsThePointUnderThePointer()
    {
        QFETCH(QPointF, pointer);
        QFETCH(double, factor);
        MapViewport v;
        v.setSize(QSizeF(400, 300));
        v.setCentre(toWorld(51.45, -0.05));
        v.setScale(2000);
        const QPointF before = v.toWorld(pointer);
        v.zoomAround(pointer, factor);
        QCOMPARE(v.scale(), 2000 * factor);
        QVERIFY(near(v.toWorld(pointer), before));
        QVERIFY(near(v.toScreen(before), pointer, 1e-6));
        QVERIFY(near(v.transform().map(before), pointer, 1e-6));
    }

    // The viewport starts at scale 1, and a factor of 1e12 clamps the scale to MaxScale. MaxScale
    // times 1e-12 is 2e-6, which clamps to MinScale.
    void zoomStopsAtItsLimits()
    {
        MapViewport v;
        v.zoomAround(QPointF(0, 0), 1e12);
        QCOMPARE(v.scale(), MapViewport::MaxScale);
        v.zoomAround(QPointF(0, 0), 1e-12);
        QCOMPARE(v.scale(), MapViewport::MinScale);
    }

    // At 500 px per degree, a drag of (30, −20) moves the centre by (−0.06, −0.04) in world units.
    // The grabbed point then lands 30 px right and 20 px up, at (130, 80).
    void aDragMovesTheMapWithThePointer()
    {
        MapViewport v;
        v.setSize(QSizeF(400, 300));
        v.setScale(500);
        const QPointF grabbed = v.toWorld(QPointF(100, 100));
        v.panBy(QPointF(30, -20));
        QVERIFY(near(v.toScreen(grabbed), QPointF(130, 80)));
    }

    // A margin of 10 in a 400×300 view leaves 380×280. The shown rectangle must sit centred at
    // (200, 150), within that box (with 0.01 of slack), and touch it on at least one axis.
    void fitShowsTheWholeRectangleCentred()
    {
        MapViewport v;
        v.setSize(QSizeF(400, 300));
        const QRectF world = worldRect(51.52, 0.08, 51.40, -0.13);
        v.fit(world, 10);
        const QRectF shown = v.transform().mapRect(world);
        QVERIFY(near(shown.center(), QPointF(200, 150), 1e-6));
        QVERIFY(QRectF(9.99, 9.99, 380.02, 280.02).contains(shown));
        // It fills one way: as large as it goes.
        QVERIFY(std::abs(shown.width() - 380) < 1e-6 || std::abs(shown.height() - 280) < 1e-6);
    }

    // Each step times its pixels per degree comes to at least 80. For example, 8000 × 0.01 = 80,
    // 40 × 2 = 80 and 6 × 15 = 90. The world row gets 45 × 1 = 45 px because 45° is the largest
    // step.
    void graticuleSteps_data()
    {
        QTest::addColumn<double>("pixelsPerDegree");
        QTest::addColumn<double>("step");
        QTest::newRow("a street") << 200000.0 << 0.0005;
        QTest::newRow("a town") << 8000.0 << 0.01;
        QTest::newRow("a county") << 300.0 << 0.5;
        QTest::newRow("a country") << 40.0 << 2.0;
        QTest::newRow("a continent") << 6.0 << 15.0;
        QTest::newRow("the world") << 1.0 << 45.0;
    }
    // The comparison is relative (step × 1e-9), so it works for steps as small as 0.0005 as well
    // as for 45.
    void graticuleSteps()
    {
        QFETCH(double, pixelsPerDegree);
        QFETCH(double, step);
        QVERIFY(std::abs(graticuleStep(pixelsPerDegree) - step) < step * 1e-9);
        if (step < 45)  // the largest step, whatever room it leaves
            QVERIFY(graticuleStep(pixelsPerDegree) * pixelsPerDegree >= 80 - 1e-9);
    }

    // The expected labels show the sign becoming N/S or E/W and the decimals following the step. A
    // value of 1e-12 must print as a bare "0°" with no letter, and 51.4500000001 at step 0.01 must
    // print as 51.45.
    void degreeLabels_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<bool>("latitude");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("label");
        QTest::newRow("north") << 51.45 << true << 0.05 << QString("51.45°N");
        QTest::newRow("south") << -33.5 << true << 0.5 << QString("33.5°S");
        QTest::newRow("west") << -0.13 << false << 0.01 << QString("0.13°W");
        QTest::newRow("east, whole") << 15.0 << false << 5.0 << QString("15°E");
        QTest::newRow("the meridian") << 1e-12 << false << 0.01 << QString("0°");
        QTest::newRow("rounded to the step") << 51.4500000001 << true << 0.01 << QString("51.45°N");
    }
    void degreeLabels()
    {
        QFETCH(double, degrees);
        QFETCH(bool, latitude);
        QFETCH(double, step);
        QTEST(degreeLabel(degrees, latitude, step), "label");
    }

    // With margin 0, the London rectangle fills the 600×400 view. Its longitudes span 0.13°W to
    // 0.08°E and its latitudes 51.40 to 51.52, so the grid must include the 0° meridian and the
    // 51.45°N parallel.
    void graticuleLinesCrossTheView()
    {
        MapViewport v;
        v.setSize(QSizeF(600, 400));
        v.fit(worldRect(51.52, 0.08, 51.40, -0.13), 0);
        const QList<GraticuleLine> lines = graticuleLines(v.visibleWorld(), v.scale());
        QStringList meridians, parallels;
        for (const GraticuleLine& l : lines)
            (l.meridian ? meridians : parallels) << l.label;
        QVERIFY(meridians.size() >= 2 && parallels.size() >= 2);
        QVERIFY(meridians.contains("0°"));
        QVERIFY(parallels.contains("51.45°N"));
        for (const GraticuleLine& l : lines) {
            // Line degrees are geographic, but the view is Mercator. A meridian is placed at x =
            // its longitude, and a parallel at y = worldY(latitude). Each line must then fall
            // within the view's pixel range.
            const QPointF at = v.toScreen(QPointF(l.meridian ? l.degrees : 0, l.meridian ? 0 : worldY(l.degrees)));
            QVERIFY(l.meridian ? at.x() >= -1e-6 && at.x() <= 600 + 1e-6 : at.y() >= -1e-6 && at.y() <= 400 + 1e-6);
        }
    }

    void stylesByGarminType_data()
    {
        QTest::addColumn<FeatureKind>("kind");
        QTest::addColumn<int>("type");
        QTest::addColumn<FeatureClass>("featureClass");
        using K = FeatureKind;
        using C = FeatureClass;
        QTest::newRow("residential street") << K::Polyline << 0x06 << C::Road;
        QTest::newRow("tertiary road") << K::Polyline << 0x05 << C::Road;
        QTest::newRow("motorway") << K::Polyline << 0x01 << C::MajorRoad;
        QTest::newRow("primary road") << K::Polyline << 0x02 << C::MajorRoad;
        QTest::newRow("track") << K::Polyline << 0x0a << C::Track;
        QTest::newRow("footpath") << K::Polyline << 0x16 << C::Track;
        QTest::newRow("railway") << K::Polyline << 0x14 << C::Railway;
        QTest::newRow("river") << K::Polyline << 0x1f << C::Waterway;
        QTest::newRow("stream") << K::Polyline << 0x18 << C::Waterway;
        QTest::newRow("contour") << K::Polyline << 0x21 << C::Contour;
        QTest::newRow("boundary") << K::Polyline << 0x1e << C::Boundary;
        QTest::newRow("lake") << K::Polygon << 0x3c << C::Water;
        QTest::newRow("sea") << K::Polygon << 0x32 << C::Water;
        QTest::newRow("river area") << K::Polygon << 0x46 << C::Water;
        QTest::newRow("park") << K::Polygon << 0x17 << C::Green;
        QTest::newRow("wood") << K::Polygon << 0x50 << C::Green;
        QTest::newRow("residential area") << K::Polygon << 0x10 << C::Area;
        QTest::newRow("background") << K::Polygon << 0x4b << C::Hidden;
        QTest::newRow("cafe") << K::Point << 0x2a05 << C::Point;
    }
    // Hidden classes return early because they carry no drawing style to check. Every other class
    // needs a pen or a brush. Every polygon must layer under the contour style, and every line or
    // point must layer above the water style.
    void stylesByGarminType()
    {
        QFETCH(FeatureKind, kind);
        QFETCH(int, type);
        QFETCH(FeatureClass, featureClass);
        QCOMPARE(featureClassOf(kind, uint16_t(type)), featureClass);
        const FeatureStyle style = styleOf(kind, uint16_t(type));
        QCOMPARE(style.featureClass, featureClass);
        if (featureClass == FeatureClass::Hidden)
            return;
        QVERIFY(style.pen.isValid() || style.brush.isValid());
        // Areas lie under lines, lines under points.
        if (kind == FeatureKind::Polygon)
            QVERIFY(style.layer < styleOf(FeatureClass::Contour).layer);
        else
            QVERIFY(style.layer > styleOf(FeatureClass::Water).layer);
    }

    // Of the four features, the 0x4b background is Hidden and is dropped. The rest must come out
    // ordered by layer: water area, road, then point.
    void aDrawingIsInWorldCoordinatesAndLayered()
    {
        TileContent map;
        map.bounds = {51.5, 0.1, 51.4, 0.0};
        map.features = {{FeatureKind::Point, 0x2a05, {{51.45, 0.05}}},
                        {FeatureKind::Polyline, 0x06, {{51.41, 0.01}, {51.49, 0.09}}},
                        {FeatureKind::Polygon, 0x4b, {{51.4, 0.0}, {51.5, 0.0}, {51.5, 0.1}}},
                        {FeatureKind::Polygon, 0x3c, {{51.42, 0.02}, {51.43, 0.02}, {51.43, 0.03}}}};
        const TileDrawing d = drawingOf({map});
        QCOMPARE(d.features.size(), size_t(3));  // the background is left out
        QCOMPARE(d.features[0].featureClass, FeatureClass::Water);
        QCOMPARE(d.features[1].featureClass, FeatureClass::Road);
        QCOMPARE(d.features[2].featureClass, FeatureClass::Point);
        // The count of 6 is 1 (point) + 2 (road) + 3 (lake). The background's three points are not
        // counted because the background is not drawn.
        QCOMPARE(d.pointCount, qint64(6));
        QVERIFY(near(d.features[1].points[1], toWorld(51.49, 0.09)));
        // A feature's bounds are the normalized world rectangle of its points. Here that is the
        // road's two end points, with the southern-western one as the lower corner in world y.
        QCOMPARE(d.features[1].bounds, QRectF(toWorld(51.41, 0.01), toWorld(51.49, 0.09)).normalized());
        QCOMPARE(d.outlines, std::vector<QRectF>{worldRect(51.5, 0.1, 51.4, 0.0)});
    }

    // Three tiles: tile 0 at (0..1, 0..1), tile 1 at (1..4, 1..4) and tile 2 at (2..2.5, 2..2.5).
    // Point (2.2, 2.2) lies in both 1 and 2, and the smaller tile, 2, must win. Point (1.0, 0.5)
    // lies on tile 0's right edge and below tile 1, so edges count as inside.
    void theTileUnderAPoint_data()
    {
        QTest::addColumn<QPointF>("at");
        QTest::addColumn<int>("row");
        QTest::newRow("inside one") << QPointF(0.5, 0.5) << 0;
        QTest::newRow("where two overlap: the smaller") << QPointF(2.2, 2.2) << 2;
        QTest::newRow("the larger's own part") << QPointF(1.5, 1.5) << 1;
        QTest::newRow("on a shared edge") << QPointF(1.0, 0.5) << 0;
        QTest::newRow("outside all") << QPointF(9, 9) << -1;
    }
    void theTileUnderAPoint()
    {
        QFETCH(QPointF, at);
        QFETCH(int, row);
        std::vector<MapTile> tiles = {tile(0, QRectF(0, 0, 1, 1)), tile(1, QRectF(1, 1, 3, 3)),
                                      tile(2, QRectF(2, 2, 0.5, 0.5))};
        tiles.push_back(MapTile{});  // outline not read yet: never hit
        const int index = tileAt(tiles, at);
        // A negative index is mapped to −1 before comparing, so any negative "no tile" result
        // passes, not only −1.
        QCOMPARE(index < 0 ? -1 : tiles[size_t(index)].row, row);
    }

    // While a tile is ticked and ticked tiles are asked for, only its rectangle is used. Otherwise
    // the union is taken: x from −3 to 6 and y from 0 to 6, giving QRectF(−3, 0, 9, 6). Unticking
    // falls back to the union. An empty list, or tiles without outlines, give a false result.
    void fitTakesTheTickedTilesOrAll()
    {
        std::vector<MapTile> tiles = {tile(0, QRectF(0, 0, 1, 1)), tile(1, QRectF(5, 5, 1, 1), true),
                                      tile(2, QRectF(-3, 2, 1, 1))};
        QCOMPARE(fitBounds(tiles, true), QRectF(5, 5, 1, 1));
        QCOMPARE(fitBounds(tiles, false), QRectF(-3, 0, 9, 6));
        tiles[1].ticked = false;
        QCOMPARE(fitBounds(tiles, true), QRectF(-3, 0, 9, 6));
        QVERIFY(!fitBounds({}, true));
        QVERIFY(!fitBounds({MapTile{}}, true));
    }

    // The expectations cover the singular "tile" for a count of 1 and a single track written as
    // "one". Distances are rounded to whole kilometres for 311.6 → 312 and to one decimal for 4.26
    // → 4.3.
    void theDescriptionCountsTilesAndTicks()
    {
        QCOMPARE(mapDescription(120, 14), QString("Map of 120 tiles, 14 ticked"));
        QCOMPARE(mapDescription(1, 0), QString("Map of 1 tile, 0 ticked"));
        QCOMPARE(mapDescription(120, 14, 1, 311.6), QString("Map of 120 tiles, 14 ticked, one track of 312 km"));
        QCOMPARE(mapDescription(3, 0, 2, 4.26), QString("Map of 3 tiles, 0 ticked, 2 tracks of 4.3 km"));
    }

    // QTRY_VERIFY keeps the event loop turning while it waits, which lets the store's queued
    // results arrive before each count is read.
    void theStoreReadsEachFileOnceUntilItChanges()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath("a.img"), b = dir.filePath("b.img");
        writeFile(a, QByteArray(100, 'a'));
        writeFile(b, QByteArray(200, 'b'));
        CountingReader counting;
        TileStore store;
        store.setReader(counting.reader());
        QSignalSpy outlines(&store, &TileStore::outlinesReady);
        store.requestOutlines({a, b, dir.filePath("gone.img")});
        QTRY_VERIFY(!store.busy());
        // Only the two existing files reach the reader. The missing one gets the error text "No
        // such file" and an empty outline list instead.
        QCOMPARE(*counting.outlineReads, 2);  // the missing file is not read
        QCOMPARE(store.entry(a)->outlines, std::vector<QRectF>{worldRect(51.1, 1.0, 51.0, 0.0)});
        QCOMPARE(store.entry(dir.filePath("gone.img"))->error, QString("No such file"));
        QVERIFY(store.entry(dir.filePath("gone.img"))->outlines.empty());

        store.requestOutlines({a, b});  // asked again, unchanged: nothing read
        QTRY_VERIFY(!store.busy());
        QCOMPARE(*counting.outlineReads, 2);

        // Asking twice for the same content must decode it once, keeping the polyline's 2 points.
        store.requestContent(a);
        QTRY_VERIFY(store.drawing(a));
        store.requestContent(a);
        QTRY_VERIFY(!store.busy());
        QCOMPARE(*counting.decodes, 1);
        QCOMPARE(store.keptPoints(), qint64(2));

        // Rewriting `a` at 300 bytes changes its size. That must trigger a fresh outline read,
        // with north now 51.3, and must drop the old drawing, so the next content request decodes
        // a second time.
        writeFile(a, QByteArray(300, 'a'));  // a new size: read again, content too
        store.requestOutlines({a});
        QTRY_VERIFY(!store.busy());
        QCOMPARE(*counting.outlineReads, 3);
        QCOMPARE(store.entry(a)->outlines, std::vector<QRectF>{worldRect(51.3, 1.0, 51.0, 0.0)});
        QVERIFY(!store.drawing(a));  // the old content went with the old file
        store.requestContent(a);
        QTRY_VERIFY(store.drawing(a));
        QCOMPARE(*counting.decodes, 2);
    }

    void outlinesGoBeforeContent()
    {
        // One reader thread, held on its first file while the rest is asked for.
        QTemporaryDir dir;
        // Each file holds one byte. The reader here ignores file contents and only logs which path
        // it was given and for what.
        QStringList paths;
        for (const char* name : {"held.img", "content.img", "b.img", "c.img"}) {
            paths << dir.filePath(name);
            writeFile(paths.last(), "x");
        }
        auto log = std::make_shared<QStringList>();
        auto mutex = std::make_shared<QMutex>();
        auto release = std::make_shared<std::atomic<bool>>(false);
        // The reader runs on the store's thread while the test reads the log, so every append and
        // read goes through the shared mutex.
        auto note = [log, mutex](const char* what, const std::string& path) {
            QMutexLocker lock(mutex.get());
            log->append(what + QFileInfo(QString::fromStdString(path)).baseName());
        };
        // The existing comment's single reader thread is what makes the request order observable.
        // The held read blocks that thread until `release` is set.
        TileStore store(nullptr, 1);
        // The guard sets `release` when the test leaves, even after a failed check. Without it,
        // the held reader would keep sleeping in its loop.
        const auto letGo = qScopeGuard([release] { *release = true; });
        store.setReader({[note, release](const std::string& path) {
                             note("outline ", path);
                             // Only the path ending in held.img waits, polling every 2 ms until
                             // the test lets it go.
                             while (path.ends_with("held.img") && !*release)
                                 QThread::msleep(2);
                             return TileFile{};
                         },
                         [note](const std::string& path) {
                             note("content ", path);
                             return TileFile{};
                         }});
        store.requestOutlines({paths[0]});
        // Waiting until the held read has logged makes the three later requests queue behind it
        // instead of racing the first one.
        QTRY_VERIFY([&] {
            QMutexLocker lock(mutex.get());
            return !log->isEmpty();
        }());
        store.requestContent(paths[1]);
        store.requestOutlines({paths[2], paths[3]});
        *release = true;
        QTRY_VERIFY(!store.busy());
        // Although content.img was asked for before b and c, the expected log puts both outline
        // reads ahead of the content read.
        QCOMPARE(*log, QStringList({"outline held", "outline b", "outline c", "content content"}));
    }

    // The budget is counted in points. Each test file decodes to one two-point polyline, so a
    // budget of 4 holds two tiles.
    void theStoreKeepsContentWithinItsBudget()
    {
        QTemporaryDir dir;
        CountingReader counting;
        TileStore store;
        store.setReader(counting.reader());
        store.setContentBudget(4);  // two tiles of two points each
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << dir.filePath(QString("%1.img").arg(i));
            // The sizes 10, 11 and 12 bytes give the three files different bounds.
            writeFile(paths.last(), QByteArray(10 + i, 'x'));
        }
        for (const QString& p : paths) {
            store.requestContent(p);
            QTRY_VERIFY(store.drawing(p));
        }
        // Drawing the third tile brings the total to 6 points, over the budget of 4. Dropping the
        // first-drawn tile brings it back to 4.
        QCOMPARE(store.keptPoints(), qint64(4));
        QVERIFY(!store.drawing(paths[0]));  // the least recently drawn went
        QVERIFY(store.drawing(paths[1]) && store.drawing(paths[2]));
    }
};

// The tests need no window or display, only an event loop for the store's threads and signals.
QTEST_GUILESS_MAIN(MapViewLogicTest)
#include "map_view_logic_test.moc"
