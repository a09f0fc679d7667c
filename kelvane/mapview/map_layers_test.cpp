// Each layer of the map view painted into an image, without a widget: where its pixels
// land for a given viewport, and what it leaves alone. The content layer's rendering runs
// on a worker thread; its tests wait for it to settle, and check what a paint shows
// before then.
#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cmath>

#include "kelvane/mapview/content_layer.h"
#include "kelvane/mapview/graticule.h"
#include "kelvane/mapview/graticule_layer.h"
#include "kelvane/mapview/note_layer.h"
#include "kelvane/mapview/outline_layer.h"
#include "kelvane/mapview/receiver_layer.h"
#include "kelvane/mapview/selection_layer.h"
#include "kelvane/mapview/track_layer.h"
#include "kelvane/mapview/track_ticking.h"

namespace {

const QColor White(255, 255, 255);

// 400 x 200 pixels around 0°, 0° at 100 pixels a degree: x from -2° to 2°.
MapViewport equatorView()
{
    MapViewport v;
    v.setSize(QSizeF(400, 200));
    v.setCentre(QPointF(0, 0));
    v.setScale(100);
    return v;
}

QImage paintedBy(MapLayer& layer, const MapViewport& viewport, QColor background = White)
{
    QImage image(viewport.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter p(&image);
    layer.paint(p, viewport);
    return image;
}

QPoint screenOf(const MapViewport& v, double latitude, double longitude)
{
    return v.toScreen(toWorld(latitude, longitude)).toPoint();
}

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether a pixel within one of `at` has `colour` (an edge lands on one pixel or the next,
// as the rounding goes).
bool edgeNear(const QImage& image, QPoint at, QColor colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (distance(image.pixelColor(at + QPoint(dx, dy)), colour) < 30)
                return true;
    return false;
}

MapTile tileOf(const QString& path, double north, double east, double south, double west, bool ticked = false)
{
    MapTile t;
    t.path = path;
    t.ticked = ticked;
    t.outlines = {worldRect(north, east, south, west)};
    return t;
}

// Content made up per file: the west half of the tile water, a major road across it from
// west to east along 0.25°N, and one point; every decode counted.
TileFile contentOf(const std::string& path)
{
    TileFile file;
    TileContent map;
    const bool second = QString::fromStdString(path).endsWith(QStringLiteral("b.img"));
    map.bounds = {0.5, 1.0, -0.5, -1.0};
    if (second) {
        // The other product over the same ground: a road along 0.25°S.
        map.features.push_back({FeatureKind::Polyline, 0x01, {{-0.25, -1.0}, {-0.25, 1.0}}});
    } else {
        map.features.push_back({FeatureKind::Polygon, 0x3c, {{0.5, -1.0}, {0.5, 0.0}, {-0.5, 0.0}, {-0.5, -1.0}}});
        map.features.push_back({FeatureKind::Polyline, 0x01, {{0.25, -1.0}, {0.25, 1.0}}});
        map.features.push_back({FeatureKind::Point, 0x2f00, {{-0.25, 0.5}}});
    }
    file.maps.push_back(map);
    return file;
}

// The track as the layer drew it before it kept an image: each line's points at least 1.5
// pixels from the last one drawn, stroked in pieces of 128 straight onto the view. What the
// layer draws now must keep this shape.
void paintTrackAsBefore(QPainter& p, const std::vector<QPolygonF>& world, const MapViewport& viewport)
{
    const QTransform xf = viewport.transform();
    const QRectF area = QRectF(QPointF(0, 0), viewport.size()).adjusted(-8, -8, 8, 8);
    std::vector<QPolygonF> pieces;
    QPolygonF piece;
    auto flush = [&] {
        if (!piece.isEmpty())
            pieces.push_back(piece);
        piece.clear();
    };
    for (const QPolygonF& line : world) {
        QPointF last;
        bool lastIn = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QPointF at = xf.map(line[i]);
            const bool in = area.contains(at);
            if (!piece.isEmpty() && i + 1 < line.size() && QLineF(piece.back(), at).length() < 1.5)
                continue;
            const QRectF leg = QRectF(last, at).normalized().adjusted(-0.5, -0.5, 0.5, 0.5);
            if (!in && !lastIn && i > 0 && !area.intersects(leg)) {
                flush();
            } else {
                if (piece.isEmpty() && i > 0)
                    piece.append(last);
                piece.append(at);
                if (piece.size() >= 128) {
                    const QPointF end = piece.back();
                    flush();
                    piece.append(end);
                }
            }
            last = at;
            lastIn = in;
        }
        flush();
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    for (const auto& [colour, width] :
         {std::pair{QColor(255, 255, 255, 200), 5.0}, std::pair{QColor(200, 30, 120), 2.5}}) {
        QPen pen(colour, width);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        for (const QPolygonF& shown : pieces) {
            if (shown.size() == 1)
                p.drawPoint(shown.front());
            else
                p.drawPolyline(shown);
        }
    }
    p.restore();
}

// The graticule as the layer drew it before it kept an image: straight onto the view.
void paintGraticuleAsBefore(QPainter& p, const MapViewport& viewport, const QFont& font)
{
    const QList<GraticuleLine> lines = graticuleLines(viewport.visibleWorld(), viewport.scale());
    const double width = viewport.size().width(), height = viewport.size().height();
    p.save();
    p.setFont(font);
    const QFontMetrics fm(font);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const GraticuleLine& line : lines) {
        p.setPen(QPen(QColor(120, 120, 120, 90), 1));
        QRect box;
        if (line.meridian) {
            const double x = viewport.toScreen(QPointF(line.degrees, 0)).x();
            p.drawLine(QPointF(x, 0), QPointF(x, height));
            box = QRect(int(x) + 3, int(height) - fm.height() - 3, fm.horizontalAdvance(line.label) + 4, fm.height());
        } else {
            const double y = viewport.toScreen(QPointF(0, worldY(line.degrees))).y();
            p.drawLine(QPointF(0, y), QPointF(width, y));
            box = QRect(3, int(y) - fm.height() - 1, fm.horizontalAdvance(line.label) + 4, fm.height());
        }
        p.fillRect(box, QColor(255, 255, 255, 170));
        p.setPen(QColor(70, 70, 70));
        p.drawText(box, Qt::AlignCenter, line.label);
    }
    p.restore();
}

// The largest difference of any colour channel of any pixel; -1 when the sizes differ.
int largestDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    const QImage ra = a.convertToFormat(QImage::Format_RGB32), rb = b.convertToFormat(QImage::Format_RGB32);
    int most = 0;
    for (int y = 0; y < ra.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(ra.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(rb.constScanLine(y));
        for (int x = 0; x < ra.width(); ++x)
            most = std::max({most, std::abs(qRed(la[x]) - qRed(lb[x])), std::abs(qGreen(la[x]) - qGreen(lb[x])),
                             std::abs(qBlue(la[x]) - qBlue(lb[x]))});
    }
    return most;
}

// A long track: 20,000 points winding west to east across 4 degrees, then a second segment
// of hairpin bends a few pixels apart, then a lone point.
Track longTrack()
{
    Track track;
    track.segments.emplace_back();
    for (int i = 0; i < 20000; ++i) {
        const double along = i / 19999.0;
        track.segments.back().push_back({0.8 * std::sin(along * 40) * std::cos(along * 7), -2.0 + 4.0 * along});
    }
    track.segments.emplace_back();
    for (int i = 0; i < 400; ++i) {
        const double lat = -0.9 + 0.0005 * i, lon = 0.5 + 0.004 * std::sin(i * 0.7);
        track.segments.back().push_back({lat, lon});
    }
    track.segments.push_back({{0.9, -1.0}});
    return track;
}

// `image` with the pixels of one look marked: inked (well away from the background) or the
// track's own colour.
std::vector<bool> marks(const QImage& image, QColor background, bool trackColour)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<bool> marked(size_t(rgb.width() * rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor c = QColor::fromRgb(line[x]);
            marked[size_t(y * rgb.width() + x)] =
                trackColour ? distance(c, QColor(200, 30, 120)) < 90 : distance(c, background) > 120;
        }
    }
    return marked;
}

// The first place where `a` has a mark that `b` has nowhere within a pixel; empty when
// none. The view's outer two pixels are left out: there a line leaving at a glancing angle
// moves along the edge by more than it moved.
QString strays(const std::vector<bool>& a, const std::vector<bool>& b, QSize size)
{
    for (int y = 2; y < size.height() - 2; ++y)
        for (int x = 2; x < size.width() - 2; ++x) {
            if (!a[size_t(y * size.width() + x)])
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    near = nx >= 0 && ny >= 0 && nx < size.width() && ny < size.height() &&
                           b[size_t(ny * size.width() + nx)];
                }
            if (!near)
                return QStringLiteral("(%1, %2)").arg(x).arg(y);
        }
    return {};
}

}  // namespace

class MapLayersTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString pathA, pathB;

    // A paint, then one more once the content layer has caught up: what it shows at rest.
    QImage settledImage(ContentLayer& layer, const MapViewport& viewport)
    {
        paintedBy(layer, viewport, Qt::transparent);
        if (!QTest::qWaitFor([&] { return layer.settled(viewport); }, 20000))
            return {};
        return paintedBy(layer, viewport, Qt::transparent);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        pathA = dir.filePath(QStringLiteral("a.img"));
        pathB = dir.filePath(QStringLiteral("b.img"));
        for (const QString& path : {pathA, pathB}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("tile") == 4);
        }
    }

    // Ticked tiles are filled, unticked ones only edged, a highlighted one edged in orange
    // and the hovered one darker; each where the viewport puts it.
    void outlinesByState()
    {
        const MapViewport v = equatorView();
        std::vector<MapTile> tiles{tileOf("ticked", 0.5, -0.5, -0.5, -1.5, true),
                                   tileOf("plain", 0.5, 0.5, -0.5, -0.5),
                                   tileOf("highlighted", 0.5, 1.5, -0.5, 0.5),
                                   tileOf("away", 60, 61, 59, 60, true)};
        tiles[2].highlighted = true;
        OutlineLayer layer(tiles);
        QImage image = paintedBy(layer, v);
        const QColor tickedInside = image.pixelColor(screenOf(v, 0, -1));
        QVERIFY2(tickedInside.blue() - tickedInside.red() > 30, qPrintable(tickedInside.name()));
        QCOMPARE(image.pixelColor(screenOf(v, 0, 0)), White);  // unticked: no fill
        QCOMPARE(image.pixelColor(screenOf(v, 0, 1)), White);
        // Its north edge, which no other tile shares.
        const QPoint plainNorth = v.transform().mapRect(tiles[1].outlines[0]).toRect().topLeft() + QPoint(20, 0);
        QVERIFY(edgeNear(image, plainNorth, QColor(110, 110, 130)));
        const QRect highlighted = v.transform().mapRect(tiles[2].outlines[0]).toRect();
        QVERIFY(edgeNear(image, QPoint(highlighted.right(), highlighted.center().y()), QColor(240, 140, 0)));
        // Nothing else: the tile out of sight leaves the margins white.
        QCOMPARE(image.pixelColor(5, 5), White);

        QSignalSpy changed(&layer, &MapLayer::changed);
        layer.setHovered(1);
        layer.setHovered(1);
        QCOMPARE(changed.size(), 1);
        image = paintedBy(layer, v);
        QVERIFY(edgeNear(image, plainNorth, QColor(20, 20, 20)));
    }

    // The outlines are kept as an image between paints, yet every change the caller makes
    // to the tiles shows at the next paint, as a layer drawing them for the first time
    // draws it: a tick, a highlight, outlines arriving or moving, a tile gone, the hovered
    // tile, the view moved or zoomed.
    void outlinesRedrawnWhenTheTilesChange_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("nothing") << 0;
        QTest::newRow("ticked") << 1;
        QTest::newRow("highlighted") << 2;
        QTest::newRow("outlines arrived") << 3;
        QTest::newRow("an outline moved a little") << 4;
        QTest::newRow("a tile gone") << 5;
        QTest::newRow("hovered") << 6;
        QTest::newRow("panned") << 7;
        QTest::newRow("zoomed") << 8;
    }

    void outlinesRedrawnWhenTheTilesChange()
    {
        QFETCH(int, change);
        MapViewport v = equatorView();
        std::vector<MapTile> tiles{tileOf("a", 0.5, -0.5, -0.5, -1.5), tileOf("b", 0.5, 0.5, -0.5, -0.5),
                                   tileOf("c", 0.5, 1.5, -0.5, 0.5)};
        tiles[1].outlines.clear();  // still being read
        OutlineLayer kept(tiles);
        const QImage before = paintedBy(kept, v);
        switch (change) {
        case 1:
            tiles[0].ticked = true;
            break;
        case 2:
            tiles[2].highlighted = true;
            break;
        case 3:
            tiles[1].outlines = {worldRect(0.5, 0.5, -0.5, -0.5)};
            break;
        case 4:
            tiles[2].outlines[0].translate(0.02, 0);
            break;
        case 5:
            tiles.pop_back();
            break;
        case 6:
            kept.setHovered(2);
            break;
        case 7:
            v.panBy(QPointF(31, -7));
            break;
        case 8:
            v.zoomAround(QPointF(120, 80), 1.5);
            break;
        }
        OutlineLayer fresh(tiles);
        fresh.setHovered(kept.hovered());
        const QImage expected = paintedBy(fresh, v), shown = paintedBy(kept, v);
        QCOMPARE(shown, expected);
        QCOMPARE(shown != before, change != 0);  // each change shows at all
    }

    // The receiver's maps: a dashed green edge around each outline, hatched inside, the
    // name where it fits; an outline set again replaces the one before; bounds hold them all.
    void receiverMapsInTheirOwnStyle()
    {
        const MapViewport v = equatorView();
        ReceiverLayer layer;
        QCOMPARE(layer.bounds().has_value(), false);
        QSignalSpy changed(&layer, &MapLayer::changed);
        layer.setOutline("63240001", "North", {worldRect(0.5, -0.5, -0.5, -1.5)});
        layer.setOutline("63240002", "", {worldRect(60, 61, 59, 60)});
        layer.setOutline("63240001", "North", {worldRect(0.8, 1.5, -0.8, 0.5)});
        QCOMPARE(changed.size(), 3);
        QCOMPARE(layer.outlines().size(), 2);
        const QImage image = paintedBy(layer, v);
        const QRect shown = v.transform().mapRect(worldRect(0.8, 1.5, -0.8, 0.5)).toRect();
        // Dashes: along the west edge some pixels are the edge's green and some are not.
        int green = 0, other = 0;
        for (int y = shown.top() + 4; y < shown.bottom() - 4; ++y)
            (edgeNear(image, QPoint(shown.left(), y), ReceiverLayer::Edge) ? green : other) += 1;
        QVERIFY2(green > 10, qPrintable(QString::number(green)));
        // Where the first outline was, nothing is drawn any more.
        QCOMPARE(image.pixelColor(screenOf(v, 0, -1)), White);
        QVERIFY(layer.bounds()->contains(worldRect(60, 61, 59, 60)));
        layer.clear();
        QCOMPARE(layer.outlines().size(), 0);
        QCOMPARE(paintedBy(layer, v).pixelColor(shown.center()), White);
    }

    // Content is drawn off the GUI thread into an image: water, the road and the point land
    // where their coordinates say; a paint right after the view moved shows the last image
    // moved with it, before any new render; a tile too small on screen shows none.
    void contentWhereItBelongs()
    {
        TileStore store;
        store.setReader({readTileOutlines, contentOf});
        std::vector<MapTile> tiles{tileOf(pathA, 0.5, 1.0, -0.5, -1.0)};
        ContentLayer layer(tiles, store);
        MapViewport v = equatorView();
        layer.requestVisible(v);
        QTRY_VERIFY_WITH_TIMEOUT(store.drawing(pathA), 20000);

        QImage image = settledImage(layer, v);
        QVERIFY(!image.isNull());
        const FeatureStyle water = styleOf(FeatureClass::Water), road = styleOf(FeatureClass::MajorRoad);
        QVERIFY(distance(image.pixelColor(screenOf(v, -0.1, -0.5)), water.brush) < 20);
        QVERIFY(distance(image.pixelColor(screenOf(v, 0.25, 0.5)), road.pen) < 60);
        QCOMPARE(image.pixelColor(screenOf(v, -0.1, 0.2)).alpha(), 0);  // dry land: nothing
        QVERIFY(distance(image.pixelColor(screenOf(v, -0.25, 0.5)), styleOf(FeatureClass::Point).pen) < 60);
        QCOMPARE(image.pixelColor(screenOf(v, 0, 1.5)).alpha(), 0);  // beyond the tile

        // Panned 40 pixels east: the first paint shows the old image moved, the render of the
        // new view has not been taken yet (it arrives through the event loop).
        v.panBy(QPointF(40, 0));
        image = paintedBy(layer, v, Qt::transparent);
        QVERIFY(!layer.settled(v));
        const QPoint shore = screenOf(v, -0.1, 0.0);
        QVERIFY(distance(image.pixelColor(shore - QPoint(3, 0)), water.brush) < 20);
        QCOMPARE(image.pixelColor(shore + QPoint(3, 0)).alpha(), 0);
        image = settledImage(layer, v);
        QVERIFY(distance(image.pixelColor(shore - QPoint(3, 0)), water.brush) < 20);
        QCOMPARE(image.pixelColor(shore + QPoint(3, 0)).alpha(), 0);

        // Zoomed out until the tile is a few pixels wide: its outline says it all.
        v.setScale(10);
        image = settledImage(layer, v);
        QVERIFY(!image.isNull());
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                QVERIFY(image.pixelColor(x, y).alpha() == 0);
    }

    // A second product over the same ground arrives after the first was drawn: it is
    // painted over the image already made, and both show.
    void contentStacked()
    {
        TileStore store;
        std::atomic<int> decodes = 0;
        store.setReader({readTileOutlines, [&decodes](const std::string& path) {
                             ++decodes;
                             return contentOf(path);
                         }});
        std::vector<MapTile> tiles{tileOf(pathA, 0.5, 1.0, -0.5, -1.0)};
        ContentLayer layer(tiles, store);
        const MapViewport v = equatorView();
        layer.requestVisible(v);
        QTRY_VERIFY_WITH_TIMEOUT(store.drawing(pathA), 20000);
        QVERIFY(!settledImage(layer, v).isNull());

        tiles.push_back(tileOf(pathB, 0.5, 1.0, -0.5, -1.0));
        layer.requestVisible(v);
        QTRY_VERIFY_WITH_TIMEOUT(store.drawing(pathB), 20000);
        const QImage image = settledImage(layer, v);
        QVERIFY(!image.isNull());
        const QColor road = styleOf(FeatureClass::MajorRoad).pen;
        QVERIFY(distance(image.pixelColor(screenOf(v, 0.25, 0.5)), road) < 60);   // the first's road
        QVERIFY(distance(image.pixelColor(screenOf(v, -0.25, -0.5)), road) < 60);  // the second's, over water
        QCOMPARE(decodes.load(), 2);

        // Removed from the list: its road goes with it.
        tiles.pop_back();
        const QImage without = settledImage(layer, v);
        QVERIFY(!without.isNull());
        QVERIFY(distance(without.pixelColor(screenOf(v, -0.25, -0.5)), styleOf(FeatureClass::Water).brush) < 20);
    }

    // Destroying the layer while it renders waits for the render, told to stop.
    void contentDestroyedWhileRendering()
    {
        TileStore store;
        store.setReader({readTileOutlines, [](const std::string&) {
                             TileFile file;
                             TileContent map;
                             map.bounds = {0.5, 1.0, -0.5, -1.0};
                             for (int i = 0; i < 20000; ++i)
                                 map.features.push_back({FeatureKind::Polyline, 0x06,
                                                         {{-0.5 + i / 20000.0, -1.0}, {0.5 - i / 20000.0, 1.0}}});
                             file.maps.push_back(map);
                             return file;
                         }});
        std::vector<MapTile> tiles{tileOf(pathA, 0.5, 1.0, -0.5, -1.0)};
        auto layer = std::make_unique<ContentLayer>(tiles, store);
        const MapViewport v = equatorView();
        layer->requestVisible(v);
        QTRY_VERIFY_WITH_TIMEOUT(store.drawing(pathA), 20000);
        paintedBy(*layer, v);
        QVERIFY(!layer->settled(v));
        layer.reset();  // no crash, no late delivery to a destroyed layer
        QTest::qWait(50);
    }

    // Meridians and parallels are drawn where their degrees fall, with labels.
    void graticuleLines()
    {
        const MapViewport v = equatorView();
        GraticuleLayer layer;
        const QImage image = paintedBy(layer, v);
        const int x = screenOf(v, 0, 1).x();
        int marked = 0;
        for (int y = 0; y < image.height(); ++y)
            marked += image.pixelColor(x, y) != White;
        QVERIFY2(marked > image.height() * 3 / 4, qPrintable(QString::number(marked)));
        int between = 0;  // half-way between lines: only label boxes, if any
        const int midX = screenOf(v, 0, 0.5).x();
        for (int y = 0; y < image.height() / 2; ++y)
            between += image.pixelColor(midX, y) != White;
        QCOMPARE(between, 0);
    }

    // The graticule kept as an image looks as it did drawn straight onto the view: unmoved,
    // after the view moved or its font changed since the last paint, and on a device of
    // more dots per inch, where the labels grow with it.
    void graticuleKeptAsDrawn_data()
    {
        QTest::addColumn<int>("change");  // since the first paint: 0 none, 1 a pan, 2 a zoom, 3 the font
        QTest::addColumn<int>("dpi");
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("unmoved") << 0 << 96 << 1.0;
        QTest::newRow("panned") << 1 << 96 << 1.0;
        QTest::newRow("zoomed") << 2 << 96 << 1.0;
        QTest::newRow("font changed") << 3 << 96 << 1.0;
        QTest::newRow("144 dots per inch") << 0 << 144 << 1.0;
        QTest::newRow("two pixels a point, panned") << 1 << 96 << 2.0;
    }

    void graticuleKeptAsDrawn()
    {
        QFETCH(int, change);
        QFETCH(int, dpi);
        QFETCH(qreal, ratio);
        const QColor background(246, 244, 238);
        auto imageOf = [&](auto&& paint, const MapViewport& v) {
            QImage image((v.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.setDotsPerMeterX(qRound(dpi / 0.0254));
            image.setDotsPerMeterY(qRound(dpi / 0.0254));
            image.fill(background);
            QPainter p(&image);
            paint(p, v);
            return image;
        };
        MapViewport v = equatorView();
        v.setScale(60);
        QFont font;
        font.setPointSizeF(9);
        GraticuleLayer layer;
        layer.setFont(font);
        const QImage first = imageOf([&](QPainter& p, const MapViewport& at) { layer.paint(p, at); }, v);
        if (change == 1)
            v.panBy(QPointF(47, -13));
        if (change == 2)
            v.zoomAround(QPointF(100, 50), 3);
        if (change == 3) {
            font.setPointSizeF(14);
            layer.setFont(font);
        }
        const QImage shown = imageOf([&](QPainter& p, const MapViewport& at) { layer.paint(p, at); }, v);
        const QImage before =
            imageOf([&](QPainter& p, const MapViewport& at) { paintGraticuleAsBefore(p, at, font); }, v);
        const int difference = largestDifference(shown, before);
        QVERIFY2(difference >= 0 && difference <= 3, qPrintable(QString::number(difference)));
        QCOMPARE(largestDifference(shown, first) != 0, change != 0);
    }

    // A track given in longitude and latitude is drawn through its points; Fit's bounds
    // take it in; Clear removes it.
    void trackThroughItsPoints()
    {
        const MapViewport v = equatorView();
        TrackLayer layer;
        QVERIFY(!layer.worldBounds());
        QSignalSpy changed(&layer, &MapLayer::changed);
        layer.addTrack(QPolygonF({QPointF(-1.5, -0.3), QPointF(0.0, 0.3), QPointF(1.5, -0.3)}));  // lon, lat
        QCOMPARE(changed.size(), 1);
        QImage image = paintedBy(layer, v);
        const QColor track(200, 30, 120);
        QVERIFY(distance(image.pixelColor(screenOf(v, 0.3, 0.0)), track) < 60);
        QVERIFY(distance(image.pixelColor(screenOf(v, 0.0, 0.75)), track) < 60);  // half-way down the second leg
        QCOMPARE(image.pixelColor(screenOf(v, -0.3, 0.0)), White);
        const QRectF bounds = layer.worldBounds()->adjusted(-1e-9, -1e-9, 1e-9, 1e-9);
        QVERIFY(bounds.contains(toWorld(0.3, 0.0)) && bounds.contains(toWorld(-0.3, -1.5)));
        QCOMPARE(layer.tracks().front().segments.front().front().longitude, -1.5);
        QCOMPARE(layer.tracks().front().segments.front().front().latitude, -0.3);

        layer.clear();
        QVERIFY(!layer.worldBounds());
        image = paintedBy(layer, v);
        QCOMPARE(image.pixelColor(screenOf(v, 0.3, 0.0)), White);
    }

    // A long track keeps the shape it had when every point was stroked straight onto the
    // view, within a pixel, in the casing and in the line: at zooms from the whole track to
    // a bend and to a few pixels, on a device of two pixels a point, and after the view
    // moved since the layer last painted (a pan within the image it keeps, by whole pixels
    // and by fractions, a pan past it, a zoom, a track added).
    void longTrackKeepsItsShape_data()
    {
        QTest::addColumn<double>("zoom");  // from the view that shows the whole track
        QTest::addColumn<int>("around");   // zoomed around this point of the track; -1 the middle
        QTest::addColumn<qreal>("ratio");  // device pixels to a point
        QTest::addColumn<int>("before");   // what the layer painted first: 0 nothing, 1 the track, 2 a part of it
        QTest::addColumn<QPointF>("pan");  // and the pan since
        QTest::newRow("whole track") << 1.0 << -1 << 1.0 << 0 << QPointF();
        QTest::newRow("a bend, legs out of sight") << 12.0 << 393 << 1.0 << 0 << QPointF();
        QTest::newRow("a few pixels") << 0.02 << -1 << 1.0 << 0 << QPointF();
        QTest::newRow("hairpins close up") << 40.0 << 20200 << 1.0 << 0 << QPointF();
        QTest::newRow("two pixels a point") << 3.0 << -1 << 2.0 << 0 << QPointF();
        QTest::newRow("painted again unmoved") << 1.0 << -1 << 1.0 << 1 << QPointF();
        QTest::newRow("panned whole pixels") << 1.0 << -1 << 1.0 << 1 << QPointF(37, -23);
        QTest::newRow("panned fractions") << 1.0 << -1 << 1.0 << 1 << QPointF(13.4, 7.7);
        QTest::newRow("panned half points") << 3.0 << -1 << 2.0 << 1 << QPointF(-20.5, 10.25);
        QTest::newRow("panned past the image") << 4.0 << -1 << 1.0 << 1 << QPointF(-180, 90);
        QTest::newRow("panned far") << 1.0 << -1 << 1.0 << 1 << QPointF(900, 0);
        QTest::newRow("second track added") << 1.0 << -1 << 1.0 << 2 << QPointF(5, 5);
    }

    void longTrackKeepsItsShape()
    {
        QFETCH(double, zoom);
        QFETCH(int, around);
        QFETCH(qreal, ratio);
        QFETCH(int, before);
        QFETCH(QPointF, pan);
        const QColor background(40, 70, 50);  // dark, so the pale casing shows
        MapViewport whole;
        whole.setSize(QSizeF(400, 300));
        const Track track = longTrack();
        whole.fit(::worldBounds(worldLines(track)));
        MapViewport shown = whole;
        const GeoPoint at = around < 0       ? GeoPoint{0, 0}
                            : around < 20000 ? track.segments[0][size_t(around)]
                                             : track.segments[1][size_t(around - 20000)];
        shown.zoomAround(whole.toScreen(toWorld(at.latitude, at.longitude)), zoom);
        auto imageOf = [&](auto&& paint, const MapViewport& v) {
            QImage image((v.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(background);
            QPainter p(&image);
            paint(p, v);
            return image;
        };

        TrackLayer layer;
        Track first = track, second;
        if (before == 2) {
            second.segments = {first.segments[1], first.segments[2]};
            first.segments.resize(1);
        }
        layer.addTrack(first);
        if (before) {
            MapViewport earlier = shown;
            earlier.panBy(-pan);
            imageOf([&](QPainter& p, const MapViewport& v) { layer.paint(p, v); }, earlier);
        }
        if (before == 2)
            layer.addTrack(second);
        const QImage now = imageOf([&](QPainter& p, const MapViewport& v) { layer.paint(p, v); }, shown);
        const QImage then =
            imageOf([&](QPainter& p, const MapViewport& v) { paintTrackAsBefore(p, worldLines(track), v); }, shown);

        for (const bool trackColour : {false, true}) {
            const std::vector<bool> a = marks(now, background, trackColour), b = marks(then, background, trackColour);
            const qsizetype inked = std::count(b.begin(), b.end(), true);
            QVERIFY2(inked > 20, qPrintable(QString::number(inked)));
            const QString what = trackColour ? QStringLiteral("line") : QStringLiteral("casing");
            QString stray = strays(a, b, now.size());
            QVERIFY2(stray.isEmpty(), qPrintable(what + QStringLiteral(" drawn now, not before, at ") + stray));
            stray = strays(b, a, now.size());
            QVERIFY2(stray.isEmpty(), qPrintable(what + QStringLiteral(" drawn before, not now, at ") + stray));
        }
    }

    // The box covers its world rectangle however it was dragged, blue when ticking and
    // grey when unticking.
    void selectionBox()
    {
        const MapViewport v = equatorView();
        SelectionLayer layer;
        QCOMPARE(paintedBy(layer, v).pixelColor(200, 100), White);
        layer.setBox(QRectF(toWorld(-0.5, 1.0), toWorld(0.5, -1.0)));  // dragged from the south-east
        QVERIFY(layer.box()->isValid());
        QImage image = paintedBy(layer, v);
        const QColor ticking = image.pixelColor(screenOf(v, 0, 0));
        QVERIFY2(ticking.blue() - ticking.red() > 15, qPrintable(ticking.name()));
        QCOMPARE(image.pixelColor(screenOf(v, 0, 1.5)), White);
        layer.setBox(*layer.box(), SelectionLayer::Mode::Untick);
        const QColor unticking = paintedBy(layer, v).pixelColor(screenOf(v, 0, 0));
        QVERIFY(unticking != White && std::abs(unticking.blue() - unticking.red()) < 10);
        layer.clear();
        QVERIFY(!layer.box());
        QCOMPARE(paintedBy(layer, v).pixelColor(screenOf(v, 0, 0)), White);
    }

    // Notes appear in their corner and go when emptied.
    void notesInTheirPlaces()
    {
        const MapViewport v = equatorView();
        NoteLayer layer;
        QSignalSpy changed(&layer, &MapLayer::changed);
        layer.setNote(Qt::AlignCenter, QStringLiteral("Load maps to see them here"));
        layer.setNote(Qt::AlignCenter, QStringLiteral("Load maps to see them here"));
        QCOMPARE(changed.size(), 1);
        auto inked = [](const QImage& image, QRect area) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    n += image.pixelColor(x, y) != White;
            return n;
        };
        QImage image = paintedBy(layer, v);
        QVERIFY(inked(image, QRect(150, 90, 100, 20)) > 0);
        QCOMPARE(inked(image, QRect(0, 0, 60, 30)), 0);
        layer.setNote(Qt::AlignLeft | Qt::AlignTop, QStringLiteral("Hovered (1.img)"));
        layer.setNote(Qt::AlignCenter, QString());
        image = paintedBy(layer, v);
        QVERIFY(inked(image, QRect(0, 0, 60, 30)) > 0);
        QCOMPARE(inked(image, QRect(150, 90, 100, 20)), 0);
        QCOMPARE(layer.note(Qt::AlignLeft | Qt::AlignTop), QStringLiteral("Hovered (1.img)"));
    }
};

QTEST_MAIN(MapLayersTest)
#include "map_layers_test.moc"
