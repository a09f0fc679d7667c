// File > Make Maps from OpenStreetMap... through the main window, offscreen, with the real
// osmium, mkgmap-splitter and mkgmap on an extract the test writes: a street grid of 40,000
// nodes with accented street names and cafes, cut into several tiles. Whole, box and
// corridor builds load tiles that trevask's reader takes, with IDs no loaded tile has, and
// every street in the area in them; the tiles go to gpsim as -l's image of them. Cancel in
// each stage leaves nothing; failures say why.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/mount.h>

#include "kelvane/control/receiver_listing.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/make_maps_dialog.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"
#include "trevask/content/tile_content.h"
#include "trevask/image/map_reader.h"
#include "tests/support/gpsim_process.h"

namespace {

// The grid: 200 x 200 blocks of 0.001 degrees from 51.0 N, 1.0 W.
constexpr int Blocks = 200;
constexpr double Lat0 = 51.0, Lon0 = -1.0, Step = 0.001;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The processes of group `group` still alive (zombies aside).
int liveMembers(qint64 group)
{
    int live = 0;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray text = readAll("/proc/" + pid + "/stat");
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            ++live;
    }
    return live;
}

bool isDateByte(qsizetype a)
{
    return a == 0x0A || a == 0x0B || (a >= 0x39 && a <= 0x3F);
}

// gpsim's flash holds `image`: every byte it took is the image's and every byte of the image
// it did not take is zero; the header's date and time aside.
QString flashDiffers(const QString& flash, const QByteArray& image)
{
    const QByteArray stored = readAll(flash);
    QList<bool> taken(image.size(), false);
    const QStringList ranges = QString::fromLatin1(readAll(flash + ".ranges")).split(u'\n', Qt::SkipEmptyParts);
    if (ranges.isEmpty())
        return "no ranges written";
    for (const QString& line : ranges) {
        const qsizetype start = line.section(u' ', 0, 0).toLongLong();
        const qsizetype length = line.section(u' ', 1, 1).toLongLong();
        for (qsizetype a = start; a < start + length && a < image.size(); ++a) {
            if (a >= stored.size())
                return QStringLiteral("range ends past the saved flash at %1").arg(a);
            if (!isDateByte(a) && stored[a] != image[a])
                return QStringLiteral("flash and image differ at %1").arg(a);
            taken[a] = true;
        }
    }
    for (qsizetype a = 0; a < image.size(); ++a)
        if (!taken[a] && image[a] != 0)
            return QStringLiteral("address %1 of the image never reached the flash").arg(a);
    return QString();
}

struct Window {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    RegistryBackend registry{dir.filePath("prefix/system.reg"), dir.filePath("store.reg")};
    MainWindow window{dialogs, registry, WinePrefix(dir.filePath("prefix")), QStringLiteral(TREVASK_BIN_DIR)};
    MakeMapsDialog* make = nullptr;
    QString root = dir.filePath("data/Built maps");

    bool open()
    {
        window.show();
        if (!window.startUp(QString()))
            return false;
        // Tiles loaded before the build, whose IDs a build must not take.
        window.loadFolder(QStringLiteral(TREVASK_TILES "/"));
        window.findChild<QAction*>("mnuMakeMaps")->trigger();
        make = window.makeMapsDialog();
        if (!make)
            return false;
        make->setBuildsRoot(root);
        make->refresh();
        make->findChild<QSpinBox*>("spnMaxNodes")->setValue(12000);
        return true;
    }
    template <typename T = QWidget>
    T* control(const char* name) { return make->findChild<T*>(name); }
    QString stage() { return control<QLabel>("lblStage")->text(); }
    // Clicks Build and waits for the build's end.
    bool build(const QString& extract)
    {
        control<QLineEdit>("txtExtract")->setText(extract);
        QSignalSpy ended(make, &MakeMapsDialog::buildEnded);
        control<QPushButton>("cmdBuild")->click();
        return !ended.isEmpty() || ended.wait(180000);
    }
    void box(double north, double south, double west, double east)
    {
        control<QRadioButton>("optBox")->setChecked(true);
        control<QDoubleSpinBox>("spnNorth")->setValue(north);
        control<QDoubleSpinBox>("spnSouth")->setValue(south);
        control<QDoubleSpinBox>("spnWest")->setValue(west);
        control<QDoubleSpinBox>("spnEast")->setValue(east);
    }
    QStringList rowsUnder(const QString& folder) const
    {
        QStringList paths;
        for (int i = 0; i < window.grid().rowCount(); ++i)
            if (window.grid().row(i).folder.startsWith(folder))
                paths << window.grid().row(i).fullPath();
        return paths;
    }
};

}  // namespace

class KelvaneMakeMapsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir data_;
    QString extract_;

private slots:
    void initTestCase()
    {
        const QString osm = data_.filePath("grid.osm");
        extract_ = data_.filePath("grid.osm.pbf");
        QVERIFY(run("python3", {SCRIPTS "/write_street_grid.py", osm, QString::number(Blocks), QString::number(Lat0),
                                QString::number(Lon0), QString::number(Step)}));
        QVERIFY(run("osmium", {"cat", "--overwrite", osm, "-o", extract_}));
    }

    void buildsTheAreaIntoTheGrid_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("fromRow");  // the streets in the area: rows and columns of the grid
        QTest::addColumn<int>("toRow");
        QTest::addColumn<int>("fromColumn");
        QTest::addColumn<int>("toColumn");
        QTest::newRow("whole extract") << "whole" << 0 << Blocks << 0 << Blocks;
        QTest::newRow("box") << "box" << 20 << 90 << 30 << 120;
        QTest::newRow("corridor along a track") << "corridor" << -1 << -1 << -1 << -1;
    }

    void buildsTheAreaIntoTheGrid()
    {
        QFETCH(QString, area);
        QFETCH(int, fromRow);
        QFETCH(int, toRow);
        QFETCH(int, fromColumn);
        QFETCH(int, toColumn);
        Window w;
        QVERIFY(w.open());
        const int before = w.window.grid().rowCount();
        QVERIFY(before > 0);
        // A track across the grid from the south-west corner to the north-east, bending.
        Track track;
        track.name = QStringLiteral("Ride");
        track.segments = {{{51.02, -0.98}, {51.05, -0.95}, {51.08, -0.93}, {51.12, -0.90}}};
        if (area == "box") {
            w.box(Lat0 + toRow * Step + 0.0001, Lat0 + fromRow * Step - 0.0001, Lon0 + fromColumn * Step - 0.0001,
                  Lon0 + toColumn * Step + 0.0001);
        } else if (area == "corridor") {
            w.window.mapView()->addTrack(track);
            w.make->refresh();
            w.control<QRadioButton>("optCorridor")->setChecked(true);
            QVERIFY(w.control<QRadioButton>("optCorridor")->isChecked());
            w.control<QComboBox>("cboWidth")->setCurrentIndex(0);  // 0.5 km
        }
        const auto ids = w.make->idRange();
        QVERIFY(ids);
        QCOMPARE(w.control<QLabel>("lblIds")->text(), QStringLiteral("%1 to %2").arg(ids->first).arg(ids->last));
        QVERIFY(w.build(extract_));
        QVERIFY2(w.stage().contains("tiles made in"), qPrintable(w.stage()));

        // The built tiles are in the grid, ticked, and only they are new.
        const QStringList tiles = w.rowsUnder(w.root);
        QCOMPARE(w.window.grid().rowCount() - before, tiles.size());
        QVERIFY2(tiles.size() >= (area == "whole" ? 3 : 1), qPrintable(tiles.join(", ")));
        QCOMPARE(w.window.grid().selectedCount(), tiles.size());
        // trevask's reader takes each; every ID in the grid is there once.
        QSet<QString> loaded, built;
        for (int i = 0; i < w.window.grid().rowCount(); ++i) {
            const QStringList idList = mapIdsOfTile(w.window.grid().row(i).fullPath());
            if (!tiles.contains(w.window.grid().row(i).fullPath()))
                loaded.unite(QSet<QString>(idList.begin(), idList.end()));
        }
        for (const QString& tile : tiles) {
            const QStringList idList = mapIdsOfTile(tile);
            const QSet<QString> tileIds(idList.begin(), idList.end());
            QVERIFY2(!tileIds.isEmpty() && !loaded.intersects(tileIds) && !built.intersects(tileIds),
                     qPrintable(idList.join(u' ')));
            built.unite(tileIds);
        }
        for (const QString& tile : tiles) {
            const MapFileReading reading = readMapFile(MapInput{tile.toStdString(), tile.toStdString()}, 0);
            QVERIFY2(!reading.maps.empty() && reading.problem.empty(), qPrintable(tile));
            const QString id = QFileInfo(tile).completeBaseName();
            QVERIFY(id.toUInt() >= ids->first && id.toUInt() <= ids->last);
        }

        // Every street of the area is in some tile: its line near where the grid has it and
        // its name, in code page 1252 as mkgmap writes labels (upper case), in the tile.
        std::vector<TileContent> maps;
        QByteArray labels;
        for (const QString& tile : tiles) {
            TileFile decoded = decodeTileFile(tile.toStdString());
            QVERIFY2(decoded.error.empty(), decoded.error.c_str());
            for (TileContent& m : decoded.maps)
                maps.push_back(std::move(m));
            labels += readAll(tile);
        }
        // Some line of some tile passes within a quarter block of the point.
        auto lineNear = [&](double lat, double lon) {
            const QPointF at(lon, lat);
            for (const TileContent& m : maps)
                for (const MapFeature& f : m.features) {
                    if (f.kind != FeatureKind::Polyline)
                        continue;
                    for (size_t k = 1; k < f.points.size(); ++k) {
                        const QPointF a(f.points[k - 1].longitude, f.points[k - 1].latitude);
                        const QPointF b(f.points[k].longitude, f.points[k].latitude);
                        const QPointF ab = b - a;
                        const double len2 = QPointF::dotProduct(ab, ab);
                        const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(at - a, ab) / len2, 0.0, 1.0) : 0;
                        const QPointF d = a + t * ab - at;
                        if (std::hypot(d.x(), d.y()) < Step / 4)
                            return true;
                    }
                }
            return false;
        };
        // A street of the grid is drawn somewhere along it inside the area.
        auto rowNear = [&](int i) {
            for (int j = fromColumn; j < toColumn; ++j)
                if (lineNear(Lat0 + i * Step, Lon0 + (j + 0.5) * Step))
                    return true;
            return false;
        };
        auto columnNear = [&](int j) {
            for (int i = fromRow; i < toRow; ++i)
                if (lineNear(Lat0 + (i + 0.5) * Step, Lon0 + j * Step))
                    return true;
            return false;
        };
        auto cp1252 = [](const QString& name) {
            QStringEncoder enc("windows-1252");
            return QByteArray(enc(name.toUpper()));
        };
        if (area == "corridor") {
            // The tiles cover the track, and the streets under its points are there.
            for (const GeoPoint& p : track.segments[0]) {
                bool covered = false;
                for (const TileContent& m : maps)
                    covered = covered || (p.latitude >= m.bounds.south && p.latitude <= m.bounds.north &&
                                          p.longitude >= m.bounds.west && p.longitude <= m.bounds.east);
                QVERIFY2(covered, qPrintable(QStringLiteral("%1,%2").arg(p.latitude).arg(p.longitude)));
                const int row = int(std::lround((p.latitude - Lat0) / Step));
                QVERIFY2(labels.contains(cp1252(QStringLiteral("Rue Élise %1").arg(row))), qPrintable(QString::number(row)));
                QVERIFY(lineNear(Lat0 + row * Step, p.longitude));
            }
        } else {
            for (int i = fromRow; i <= toRow; i += 7) {
                QVERIFY2(labels.contains(cp1252(QStringLiteral("Rue Élise %1").arg(i))), qPrintable(QString::number(i)));
                QVERIFY2(rowNear(i), qPrintable(QString::number(i)));
            }
            for (int j = fromColumn; j <= toColumn; j += 7) {
                QVERIFY2(labels.contains(cp1252(QStringLiteral("Jürgenstraße %1").arg(j))), qPrintable(QString::number(j)));
                QVERIFY2(columnNear(j), qPrintable(QString::number(j)));
            }
            QVERIFY(labels.contains(cp1252(QStringLiteral("Café Noël %1-%2").arg(fromRow / 7 * 7 + 7).arg(fromColumn / 7 * 7 + 7))));
        }
        // Outside a box, nothing: the street four blocks south of it is not in any tile.
        if (area == "box")
            QVERIFY(!labels.contains(cp1252(QStringLiteral("Rue Élise %1").arg(fromRow - 14)) + '\0'));

        if (area != "box")
            return;
        // The same build again takes the tiles made before: nothing new in the grid or the folder.
        const int rows = w.window.grid().rowCount();
        const QStringList folders = QDir(w.root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(w.build(extract_));
        QVERIFY2(w.stage().contains("tiles made before"), qPrintable(w.stage()));
        QCOMPARE(w.window.grid().rowCount(), rows);
        QCOMPARE(QDir(w.root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);

        // The built tiles onto gpsim: its flash is trevask20 -l's image of them.
        const QString flash = w.dir.filePath("flash.bin");
        GpsimProcess gpsim({"--description", "eTrex Legend Simulated", "--erase-delay", "200", "--no-pacing",
                            "--flash", flash.toStdString()});
        w.window.findChild<QPushButton*>("cmdSelectNone")->click();
        w.window.findChild<QRadioButton*>("optCOM")->setChecked(true);
        w.window.findChild<QComboBox*>("cboCOM")->setEditText(QString::fromStdString(gpsim.port()));
        QList<int> builtRows;
        for (int i = 0; i < w.window.grid().rowCount(); ++i)
            if (tiles.contains(w.window.grid().row(i).fullPath()))
                builtRows << i;
        w.window.mapList()->setRowsTicked(builtRows, true);
        w.window.findChild<QPushButton*>("cmdUpload")->click();
        OutputWindow* output = w.window.outputWindow();
        QVERIFY(output);
        QTRY_COMPARE_WITH_TIMEOUT(output->windowTitle(), QString("Finished."), 120000);
        QCOMPARE(gpsim.stop(), 0);
        const QString image = w.dir.filePath("expected.img");
        QVERIFY(run(TREVASK_BIN_DIR "/trevask20", QStringList{"-l", "-o", image} + w.window.grid().selectedFullPaths()));
        const QString differs = flashDiffers(flash, readAll(image));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    void cancelInEachStageLeavesNothing_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("clipping") << int(MapBuildJob::Stage::Clipping);
        QTest::newRow("splitting") << int(MapBuildJob::Stage::Splitting);
        QTest::newRow("compiling") << int(MapBuildJob::Stage::Compiling);
    }

    void cancelInEachStageLeavesNothing()
    {
        QFETCH(int, stage);
        Window w;
        QVERIFY(w.open());
        const int before = w.window.grid().rowCount();
        w.box(51.15, 51.0, -1.0, -0.85);
        w.control<QLineEdit>("txtExtract")->setText(extract_);
        QSignalSpy ended(w.make, &MakeMapsDialog::buildEnded);
        w.control<QPushButton>("cmdBuild")->click();
        // The job is in the stage with its tool started (clipping this small extract may end
        // before the kill; the job has not heard of it yet).
        QTRY_VERIFY_WITH_TIMEOUT(w.make->job() && w.make->job()->stage() == MapBuildJob::Stage(stage) &&
                                     w.make->job()->processGroup() > 0,
                                 60000);
        const qint64 group = w.make->job()->processGroup();
        w.control<QPushButton>("cmdCancel")->click();
        QVERIFY(!ended.isEmpty() || ended.wait(1000));
        QCOMPARE(w.stage(), QString("Stopped: no tiles were made."));
        QTRY_COMPARE_WITH_TIMEOUT(liveMembers(group), 0, 1000);
        QCOMPARE(w.window.grid().rowCount(), before);
        QCOMPARE(QDir(w.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        if (stage != int(MapBuildJob::Stage::Compiling))
            return;
        // Built again afterwards, the build is whole.
        QVERIFY(w.build(extract_));
        QVERIFY2(w.stage().contains("tiles made in"), qPrintable(w.stage()));
        QVERIFY(!w.rowsUnder(w.root).isEmpty());
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("PATH without mkgmap") << "path" << "mkgmap is not installed: sudo apt install mkgmap";
        QTest::newRow("a file that is not OSM data")
            << "broken" << "broken.osm.pbf is not OpenStreetMap data that osmium reads (.osm, .osm.pbf or .o5m).";
        QTest::newRow("an area with no data") << "empty" << NoDataText;
        QTest::newRow("a disk that fills") << "full" << "The disk is full: the build needs more free space in %ROOT%.";
    }

    void failuresSayWhy()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        Window w;
        QVERIFY(w.open());
        QString extract = extract_;
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir bin;
        bool mounted = false;
        if (fault == "path") {
            for (const char* tool : {"osmium", "mkgmap-splitter", "java"})
                QVERIFY(QFile::link(QStandardPaths::findExecutable(tool), bin.filePath(tool)));
            qputenv("PATH", bin.path().toLocal8Bit());
        } else if (fault == "broken") {
            extract = w.dir.filePath("broken.osm.pbf");
            QFile f(extract);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        } else if (fault == "empty") {
            w.box(10.1, 10.0, 10.0, 10.1);
        } else if (fault == "full") {
            // A file system of 96 kB: the extract's tiles do not fit.
            QDir().mkpath(w.root);
            if (::mount("tmpfs", qPrintable(w.root), "tmpfs", 0, "size=96k") != 0)
                QSKIP("no tmpfs can be mounted here (needs root)");
            mounted = true;
        }
        const bool built = w.build(extract);
        qputenv("PATH", path);
        const QStringList left = QDir(w.root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (mounted)
            ::umount(qPrintable(w.root));
        QVERIFY(built);
        QCOMPARE(w.stage(), QString(text).replace("%ROOT%", w.root));
        if (fault == "broken" || fault == "full")
            QVERIFY2(!w.control<QPlainTextEdit>("txtDetails")->toPlainText().isEmpty(), "no details");
        QCOMPARE(left, QStringList{});
        QCOMPARE(w.rowsUnder(w.root), QStringList{});
    }
};

QTEST_MAIN(KelvaneMakeMapsTest)
#include "kelvane_make_maps_e2e_test.moc"
