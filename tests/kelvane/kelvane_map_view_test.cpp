// The map view in the main window, offscreen, on the real mkgmap tiles of the tests'
// fixture (three street grids near London, none overlapping): a click on a tile ticks its
// row as a click in the grid does, grid selection marks the tile, Fit shows the ticked
// tiles, hovering names the tile, and content decoded off the GUI thread appears while the
// window goes on answering. Picking tiles for a trip: a Shift+drag box, the tiles in
// view, and a track file opened through the File menu.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QComboBox>
#include <QMenuBar>
#include <QToolButton>
#include <QtTest>
#include <atomic>

// Through the include folders of the libraries linked below.
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/forms/testing/main_window_state.h"
#include "kelvane/forms/trip_actions.h"
#include "kelvane/mapview/map_viewport.h"
#include "kelvane/platform/registry_backend.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

const QStringList TileNames = {"63240001.img", "63240002.img", "63240003.img"};

// The fixture's tiles as make_tiles.sh writes them: south-west corner and size in degrees.
struct Written {
    double south, west, size;
};
const Written Tiles[] = {{51.50, -0.13, 0.016}, {51.40, -0.13, 0.06}, {51.45, 0.05, 0.028}};

// A GPX track through these points, one segment.
QByteArray gpxThrough(const QList<QPointF>& latLon)
{
    QByteArray xml = "<?xml version='1.0'?>\n<gpx version='1.0' xmlns='http://www.topografix.com/GPX/1/0'>"
                     "<trk><name>Test ride</name><trkseg>\n";
    for (const QPointF& p : latLon)
        xml += QStringLiteral("<trkpt lat='%1' lon='%2'/>\n").arg(p.x(), 0, 'f', 6).arg(p.y(), 0, 'f', 6).toUtf8();
    return xml + "</trkseg></trk></gpx>\n";
}

}  // namespace

class MapViewTest : public QObject, private MainWindowState {
    Q_OBJECT

private:
    MapView* map() { return window->mapView(); }
    MapGridView* grid() { return window->findChild<MapGridView*>("MSFlexGrid1"); }
    QString label(const char* name) { return window->findChild<QLabel*>(name)->text(); }
    QString maps() const { return dir.path() + "/maps/"; }
    // The row (from 0) the grid shows a tile's file in.
    int rowOf(const QString& file)
    {
        for (int r = 0; r < window->grid().rowCount(); ++r)
            if (window->grid().row(r).file == file)
                return r;
        return -1;
    }
    void loadTiles()
    {
        dialogs.answers.push_back(maps() + TileNames[0]);
        window->findChild<QPushButton*>("cmdFileOpen")->click();
        QCOMPARE(window->grid().rowCount(), 3);
        // Outlines come from a thread of the view's own; the grid is there at once.
        QTRY_VERIFY_WITH_TIMEOUT(map()->screenRectOf(0).isValid() && map()->screenRectOf(2).isValid(), 20000);
    }
    QPoint centreOf(int row) { return map()->screenRectOf(row).center().toPoint(); }
    QStringList selectionState()
    {
        return {label("lblFilesSelected"), label("lblTotalBytes"), window->grid().fileArgs(),
                QString::number(window->findChild<QPushButton*>("cmdSelectNone")->isEnabled()),
                QString::number(window->findChild<QPushButton*>("cmdSaveList")->isEnabled())};
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        QDir().mkpath(maps());
        for (const QString& name : TileNames)
            QVERIFY(QFile::copy(QStringLiteral(TREVASK_TILES) + "/" + name, maps() + name));
        freshDialogsAndRegistry();
        window =
            std::make_unique<MainWindow>(dialogs, *registry, WinePrefix(dir.filePath("prefix")), dir.filePath("bin"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() { closeAndEmpty(); }

    void outlinesComeFromTheTilesOwnBounds()
    {
        loadTiles();
        for (int i = 0; i < 3; ++i) {
            const MapTile* tile = map()->tileOfRow(rowOf(TileNames[i]));
            QVERIFY(tile);
            QCOMPARE(tile->outlines.size(), size_t(1));
            // mkgmap rounds the bounds out to its grid; within a few thousandths of a degree.
            const QRectF written =
                worldRect(Tiles[i].south + Tiles[i].size, Tiles[i].west + Tiles[i].size, Tiles[i].south, Tiles[i].west);
            const QRectF read = tile->outlines[0];
            for (double d : {read.left() - written.left(), read.right() - written.right(), read.top() - written.top(),
                             read.bottom() - written.bottom()})
                QVERIFY2(std::abs(d) < 0.005, qPrintable(QString::number(d)));
        }
        QCOMPARE(map()->accessibleName(), QString("Map"));
        QCOMPARE(map()->accessibleDescription(), QString("Map of 3 tiles, 0 ticked"));
    }

    void aClickOnATileTicksItsRowAsAGridClickDoes()
    {
        loadTiles();
        const int row = rowOf("63240003.img");
        QTest::mouseClick(map(), Qt::LeftButton, Qt::NoModifier, centreOf(row));
        QCOMPARE(window->grid().row(row).tick, TickState::Ticked);
        const QStringList byMap = selectionState();
        QCOMPARE(byMap[0], QString("1 Map Selected"));
        QTRY_COMPARE(map()->accessibleDescription(), QString("Map of 3 tiles, 1 ticked"));
        QTRY_VERIFY(map()->tileOfRow(row)->ticked);
        QTest::mouseClick(map(), Qt::LeftButton, Qt::NoModifier, centreOf(row));
        QCOMPARE(window->grid().row(row).tick, TickState::Unticked);
        const QStringList untickedByMap = selectionState();

        const QRect box = grid()->visualRect(grid()->model()->index(row, MapGrid::TickColumn));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
        QCOMPARE(selectionState(), byMap);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
        QCOMPARE(selectionState(), untickedByMap);

        // A drag pans and ticks nothing; a click beside every tile ticks nothing either.
        const QPointF before = map()->screenRectOf(row).center();
        QTest::mousePress(map(), Qt::LeftButton, Qt::NoModifier, centreOf(row));
        QTest::mouseMove(map(), centreOf(row) + QPoint(40, 25));
        QTest::mouseRelease(map(), Qt::LeftButton, Qt::NoModifier, centreOf(row) + QPoint(40, 25));
        QCOMPARE(map()->screenRectOf(row).center(), before + QPointF(40, 25));
        QTest::mouseClick(map(), Qt::LeftButton, Qt::NoModifier, QPoint(2, map()->height() - 2));
        QCOMPARE(window->grid().selectedCount(), 0);
    }

    void aShiftDragTicksTheTilesItMeetsAsGridClicksDo()
    {
        loadTiles();
        const int north = rowOf("63240001.img"), south = rowOf("63240002.img"), east = rowOf("63240003.img");
        // From the middle of the north tile to the middle of the south one: the east tile
        // lies beside the box, not in it.
        const QPoint from = centreOf(north), to = centreOf(south);
        QTest::mousePress(map(), Qt::LeftButton, Qt::ShiftModifier, from);
        QTest::mouseMove(map(), (from + to) / 2);
        QTest::mouseMove(map(), to);
        QVERIFY(map()->selectionLayer().box().has_value());  // drawn while dragging
        const QRectF viewBefore = map()->viewport().visibleWorld();
        QTest::mouseRelease(map(), Qt::LeftButton, Qt::ShiftModifier, to);
        QVERIFY(!map()->selectionLayer().box());
        QCOMPARE(map()->viewport().visibleWorld(), viewBefore);  // a box does not pan
        QCOMPARE(window->grid().row(north).tick, TickState::Ticked);
        QCOMPARE(window->grid().row(south).tick, TickState::Ticked);
        QCOMPARE(window->grid().row(east).tick, TickState::Unticked);
        const QStringList byBox = selectionState();
        QCOMPARE(byBox[0], QString("2 Maps Selected"));
        QTRY_COMPARE(map()->accessibleDescription(), QString("Map of 3 tiles, 2 ticked"));

        // Ctrl+Shift unticks the same way; then clicks on the rows' boxes, in row order,
        // give the same labels, paths and commands as the box did.
        QTest::mousePress(map(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, from);
        QMouseEvent move(QEvent::MouseMove, to, map()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier | Qt::ControlModifier);
        QApplication::sendEvent(map(), &move);
        QCOMPARE(map()->selectionLayer().mode(), SelectionLayer::Mode::Untick);
        QTest::mouseRelease(map(), Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, to);
        QCOMPARE(window->grid().selectedCount(), 0);
        const QStringList unticked = selectionState();
        for (int row : {std::min(north, south), std::max(north, south)})
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                              grid()->visualRect(grid()->model()->index(row, MapGrid::TickColumn)).center());
        QCOMPARE(selectionState(), byBox);
        for (int row : {north, south})
            QTest::mouseClick(grid()->viewport(), Qt::LeftButton, Qt::NoModifier,
                              grid()->visualRect(grid()->model()->index(row, MapGrid::TickColumn)).center());
        QCOMPARE(selectionState(), unticked);

        // A box over nothing ticks nothing; Escape lets a box go.
        QTest::mousePress(map(), Qt::LeftButton, Qt::ShiftModifier, QPoint(2, map()->height() - 2));
        QTest::mouseRelease(map(), Qt::LeftButton, Qt::ShiftModifier, QPoint(12, map()->height() - 12));
        QTest::mousePress(map(), Qt::LeftButton, Qt::ShiftModifier, from);
        QTest::mouseMove(map(), to);
        QTest::keyClick(map(), Qt::Key_Escape);
        QVERIFY(!map()->selectionLayer().box());
        QTest::mouseRelease(map(), Qt::LeftButton, Qt::ShiftModifier, to);
        QCOMPARE(window->grid().selectedCount(), 0);
    }

    void theTilesInViewAreTickedFromTheMenu()
    {
        loadTiles();
        auto* tickInView = window->findChild<QAction*>("mnuTickInView");
        auto* untickInView = window->findChild<QAction*>("mnuUntickInView");
        QVERIFY(tickInView && untickInView);
        QCOMPARE(tickInView->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
        tickInView->trigger();  // all three are in view after the load
        QCOMPARE(selectionState()[0], QString("3 Maps Selected"));
        // Closer in on the north tile: only it is in view.
        const int north = rowOf("63240001.img");
        map()->viewport().fit(map()->tileOfRow(north)->outlines[0], 20);
        untickInView->trigger();
        QCOMPARE(selectionState()[0], QString("2 Maps Selected"));
        QCOMPARE(window->grid().row(north).tick, TickState::Unticked);
    }

    void aTrackOpenedThroughTheMenuTicksItsTilesAndIsDrawn()
    {
        loadTiles();
        const int north = rowOf("63240001.img"), south = rowOf("63240002.img"), east = rowOf("63240003.img");
        // From the middle of the south tile east to the middle of the east tile, in 40 steps.
        QList<QPointF> points;
        for (int i = 0; i <= 40; ++i)
            points.append(QPointF(51.43 + i * (51.464 - 51.43) / 40, -0.10 + i * (0.064 + 0.10) / 40));
        QFile gpx(dir.filePath("ride.gpx"));
        QVERIFY(gpx.open(QIODevice::WriteOnly));
        gpx.write(gpxThrough(points));
        gpx.close();

        dialogs.answers.push_back(dir.filePath("ride.gpx"));
        QString shown;
        dialogs.onModal = [&](QDialog& d) {
            shown = d.findChild<QLabel*>("lblTrack")->text();
            auto* distance = d.findChild<QComboBox*>("cboDistance");
            QCOMPARE(distance->currentText(), QString("2 km"));  // offered first
            distance->setCurrentIndex(distance->findText("0.5 km"));
            d.accept();
        };
        auto* along = window->findChild<QAction*>("mnuTickAlongTrack");
        QCOMPARE(along->text(), QString("Tick Tiles Along &Track..."));
        QVERIFY(!along->shortcut().isEmpty());
        along->trigger();
        QCOMPARE(dialogs.requests.size(), 2);  // the folder, then the track
        QCOMPARE(dialogs.requests.last().filters[0].second.first(), QString("*.gpx"));
        // The file is read on a thread of its own; the question follows.
        QTRY_COMPARE_WITH_TIMEOUT(shown, QString("Test ride: 12 km, 41 points"), 20000);
        QCOMPARE(window->grid().row(south).tick, TickState::Ticked);
        QCOMPARE(window->grid().row(east).tick, TickState::Ticked);
        QCOMPARE(window->grid().row(north).tick, TickState::Unticked);
        QCOMPARE(selectionState()[0], QString("2 Maps Selected"));
        QTRY_COMPARE(map()->accessibleDescription(), QString("Map of 3 tiles, 2 ticked, one track of 12 km"));

        // Drawn: the track's colour where its middle lies, after Fit (which takes it in).
        map()->fit();
        const QPoint middle = map()->viewport().toScreen(toWorld(points[20].x(), points[20].y())).toPoint();
        QVERIFY(map()->rect().contains(middle));
        const QImage picture = map()->grab().toImage();
        QCOMPARE(picture.pixelColor(middle), QColor(200, 30, 120));
        for (const QPointF& end : {points.first(), points.last()})
            QVERIFY(map()->rect().contains(map()->viewport().toScreen(toWorld(end.x(), end.y())).toPoint()));

        // A second track adds to the first; Clear Tracks takes both away and leaves the ticks.
        dialogs.answers.push_back(dir.filePath("ride.gpx"));
        along->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(map()->trackLayer().tracks().size(), size_t(2), 20000);
        QTRY_COMPARE(map()->accessibleDescription(), QString("Map of 3 tiles, 2 ticked, 2 tracks of 24 km"));
        auto* clear = window->findChild<QAction*>("mnuClearTracks");
        QVERIFY(clear->isEnabled());
        clear->trigger();
        QVERIFY(map()->trackLayer().tracks().empty());
        QVERIFY(!clear->isEnabled());
        QCOMPARE(selectionState()[0], QString("2 Maps Selected"));
        QTRY_COMPARE(map()->accessibleDescription(), QString("Map of 3 tiles, 2 ticked"));
        QVERIFY(dialogs.messages.isEmpty());
    }

    void aBadTrackFileSaysWhyAndTicksNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("withGpsbabel");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a track file") << "notes.gpx" << QByteArray("shopping: bread, milk\n") << true
                                          << "notes.gpx is not a GPX track or route file.";
        QTest::newRow("broken XML") << "cut.gpx" << QByteArray("<gpx><trk><trkseg><trkpt lat='51.43' lon='-0.1'/>")
                                    << true << "cut.gpx is damaged: Premature end of document. (line 1, column 49).";
        QTest::newRow("no points") << "empty.gpx" << QByteArray("<gpx><wpt lat='51.43' lon='-0.1'/></gpx>") << true
                                   << "empty.gpx holds no track or route points.";
        QTest::newRow("gpsbabel failing") << "bad.kml" << QByteArray("garbage") << true
                                          << "gpsbabel could not read bad.kml:\n";
        QTest::newRow("no gpsbabel") << "walk.kml" << QByteArray("<kml/>") << false
                                     << "walk.kml is a Google Earth KML file: install gpsbabel to read them "
                                        "(sudo apt-get install gpsbabel).";
    }
    void aBadTrackFileSaysWhyAndTicksNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, withGpsbabel);
        QFETCH(QString, message);
        if (withGpsbabel && name.endsWith(".kml") && !GpsBabel().installed())
            QSKIP("gpsbabel is not installed");
        loadTiles();
        window->tripActions()->setGpsBabel(withGpsbabel ? GpsBabel() : GpsBabel(QString()));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        dialogs.answers.push_back(file.fileName());
        bool asked = false;
        dialogs.onModal = [&](QDialog& d) {
            asked = true;
            d.accept();
        };
        window->findChild<QAction*>("mnuTickAlongTrack")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.size(), 1, 20000);
        QCOMPARE(dialogs.messages[0].title, QString("KELVANE"));
        QVERIFY2(dialogs.messages[0].text.startsWith(message), qPrintable(dialogs.messages[0].text));
        QVERIFY(!asked);
        QCOMPARE(window->grid().selectedCount(), 0);
        QVERIFY(map()->trackLayer().tracks().empty());
        // Without gpsbabel the dialog still offers the other formats, saying what to install.
        if (!withGpsbabel)
            QVERIFY(std::any_of(dialogs.requests.last().filters.begin(), dialogs.requests.last().filters.end(),
                                [](const auto& f) { return f.first.contains("install gpsbabel"); }));
    }

    void hoveringNamesTheTile()
    {
        loadTiles();
        const int row = rowOf("63240002.img");
        QTest::mouseMove(map(), centreOf(row));
        QTRY_COMPARE(map()->hoveredName(), QString("Trevask test tiles (63240002.img)"));
        QCOMPARE(map()->toolTip(), map()->hoveredName());
    }

    void gridSelectionMarksTheTile()
    {
        loadTiles();
        const int row = rowOf("63240002.img");
        grid()->setCurrentIndex(grid()->model()->index(row, MapGrid::FolderColumn));
        QVERIFY(map()->tileOfRow(row)->highlighted);
        QCOMPARE(int(std::count_if(map()->tiles().begin(), map()->tiles().end(),
                                   [](const MapTile& t) { return t.highlighted; })),
                 1);
        // After a sort the mark stays with its tile, wherever the row went.
        grid()->pressHeader(MapGrid::BytesColumn);
        QTRY_VERIFY(map()->tileOfRow(rowOf("63240002.img"))->highlighted);
        // Clear takes the rows, the selection and the tiles together.
        window->findChild<QPushButton*>("cmdClearGrid")->click();
        QTRY_VERIFY(map()->tiles().empty());
        QCOMPARE(map()->accessibleDescription(), QString("Map of 0 tiles, 0 ticked"));
    }

    void fitShowsTheTickedTiles()
    {
        loadTiles();
        const int north = rowOf("63240001.img"), east = rowOf("63240003.img");
        window->mapList()->on_MSFlexGrid1_tickRequested(north + 1);
        // The wheel zooms out around the pointer first, so Fit has work to do.
        const QPointF pointer(30, 40);
        const QPointF under = map()->viewport().toWorld(pointer);
        QWheelEvent wheel(pointer, map()->mapToGlobal(pointer), QPoint(), QPoint(0, -480), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(map(), &wheel);
        QVERIFY(QLineF(map()->viewport().toWorld(pointer), under).length() < 1e-9);

        map()->findChild<QToolButton*>("cmdFit")->click();
        const QRectF shown(map()->rect());
        const QRectF tile = map()->screenRectOf(north);
        QVERIFY(shown.contains(tile));
        QVERIFY(tile.width() > shown.width() * 0.8 || tile.height() > shown.height() * 0.8);  // as large as it goes
        QVERIFY(!shown.intersects(map()->screenRectOf(east)));  // the others are out of sight

        window->mapList()->on_MSFlexGrid1_tickRequested(north + 1);  // nothing ticked: all of them
        map()->findChild<QToolButton*>("cmdFit")->click();
        for (int r = 0; r < 3; ++r)
            QVERIFY(shown.contains(map()->screenRectOf(r)));
    }

    void aMissingFileIsNotDrawn()
    {
        QFile list(dir.filePath("sel.kvl"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write("kelvane Auto\r\n" + maps().toUtf8() + "63240001.img\r\n/nowhere/x.img\r\n");
        list.close();
        dialogs.answers.push_back(dir.filePath("sel.kvl"));
        window->findChild<QPushButton*>("cmdLoadList")->click();
        QCOMPARE(window->grid().rowCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(map()->screenRectOf(0).isValid(), 20000);
        QVERIFY(!map()->tileOfRow(1));
        QCOMPARE(map()->accessibleDescription(), QString("Map of 1 tile, 0 ticked"));
    }

    void aScrambledTileIsDrawnAsItsPlainCopy()
    {
        QFile plain(maps() + TileNames[0]);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        const QByteArray bytes = plain.readAll();
        const Bytes scrambled = scrambledContainer(Bytes(bytes.begin(), bytes.end()), 0x5a);
        QFile copy(maps() + "scrambled.img");
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(reinterpret_cast<const char*>(scrambled.data()), qint64(scrambled.size()));
        copy.close();
        dialogs.answers.push_back(maps() + TileNames[0]);
        window->findChild<QPushButton*>("cmdFileOpen")->click();
        QCOMPARE(window->grid().rowCount(), 4);
        const int original = rowOf(TileNames[0]), other = rowOf("scrambled.img");
        QTRY_VERIFY_WITH_TIMEOUT(map()->screenRectOf(original).isValid() && map()->screenRectOf(other).isValid(),
                                 20000);
        QCOMPARE(map()->tileOfRow(other)->outlines, map()->tileOfRow(original)->outlines);
        // Ticked and fitted, both are large enough to show their content.
        window->mapList()->on_MSFlexGrid1_tickRequested(original + 1);
        window->mapList()->on_MSFlexGrid1_tickRequested(other + 1);
        map()->fit();
        QTRY_VERIFY_WITH_TIMEOUT(map()->tileStore().drawing(maps() + "scrambled.img") &&
                                     map()->tileStore().drawing(maps() + TileNames[0]),
                                 20000);
        const auto a = map()->tileStore().drawing(maps() + TileNames[0]);
        const auto b = map()->tileStore().drawing(maps() + "scrambled.img");
        QVERIFY(!a->features.empty());
        QCOMPARE(b->features.size(), a->features.size());
        for (size_t i = 0; i < a->features.size(); ++i)
            QCOMPARE(b->features[i].points, a->features[i].points);
    }

    void contentArrivesWhileTheWindowGoesOnAnswering()
    {
        // The decoder is held until the test lets it go; the window must not wait for it.
        auto started = std::make_shared<std::atomic<int>>(0);
        auto release = std::make_shared<std::atomic<bool>>(false);
        map()->tileStore().setReader({readTileOutlines, [started, release](const std::string& path) {
                                          ++*started;
                                          while (!*release)
                                              QThread::msleep(5);
                                          return decodeTileFile(path);
                                      }});
        const auto letGo = qScopeGuard([release] { *release = true; });  // even when a check fails
        loadTiles();
        QTRY_VERIFY_WITH_TIMEOUT(*started > 0, 20000);
        bool timerRan = false;
        QTimer::singleShot(10, this, [&] { timerRan = true; });
        QTRY_VERIFY(timerRan);
        const int south = rowOf("63240002.img");
        window->mapList()->on_MSFlexGrid1_tickRequested(south + 1);
        QCOMPARE(label("lblFilesSelected"), QString("1 Map Selected"));
        QVERIFY(!map()->grab().isNull());  // it paints meanwhile, outlines alone
        QVERIFY(map()->tileStore().busy());
        QVERIFY(!map()->tileStore().drawing(maps() + "63240002.img"));

        *release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!map()->tileStore().busy(), 20000);
        const std::shared_ptr<const TileDrawing> drawing = map()->tileStore().drawing(maps() + "63240002.img");
        QVERIFY(drawing);
        // The south tile was written as 31 residential rows and 31 tertiary columns; mkgmap
        // keeps at least 60 of them.
        int streets = 0;
        for (const DrawnFeature& f : drawing->features)
            if (f.featureClass == FeatureClass::Road) {
                ++streets;
                for (const QPointF& p : f.points)
                    QVERIFY(map()->tileOfRow(south)->outlines[0].adjusted(-1e-4, -1e-4, 1e-4, 1e-4).contains(p));
            }
        QVERIFY2(streets >= 60, qPrintable(QString::number(streets)));
    }
};

QTEST_MAIN(MapViewTest)
#include "kelvane_map_view_test.moc"
