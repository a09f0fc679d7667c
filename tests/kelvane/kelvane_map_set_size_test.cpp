// The size Kelvane counts for a set of ticked maps against the image trevask20 -l really
// writes from the same mkgmap tiles (in the same order, with the same map-set name): the
// image's bytes exactly, and a figure for the card and receiver checks never below them.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/map_set_size.h"
#include "tests/support/process_runner.h"

class KelvaneMapSetSizeTest : public QObject {
    Q_OBJECT
private slots:
    void theEstimateIsTheImageTrevask20Writes_data()
    {
        QTest::addColumn<QStringList>("tiles");
        QTest::addColumn<QString>("mapSetName");
        QTest::newRow("one tile") << QStringList{"63240001.img"} << "";
        QTest::newRow("two tiles") << QStringList{"63240001.img", "63240002.img"} << "";
        QTest::newRow("three tiles, out of order") << QStringList{"63240003.img", "63240001.img", "63240002.img"} << "";
        QTest::newRow("three tiles, named") << QStringList{"63240001.img", "63240002.img", "63240003.img"}
                                            << "Alpine Trip 2026";
        QTest::newRow("a one-letter name is no name") << QStringList{"63240002.img"} << "X";
        QTest::newRow("one tile twice: duplicate ID")
            << QStringList{"63240001.img", "63240001.img"} << "";
    }

    void theEstimateIsTheImageTrevask20Writes()
    {
        QFETCH(QStringList, tiles);
        QFETCH(QString, mapSetName);
        QTemporaryDir dir;
        QStringList paths;
        std::vector<std::string> argv{TREVASK_BIN_DIR "/trevask20", "-l", "-o", dir.filePath("GMAPSUPP.IMG").toStdString()};
        for (const QString& t : tiles) {
            paths << QStringLiteral(TREVASK_TILES "/") + t;
            argv.push_back(paths.last().toStdString());
        }
        if (!mapSetName.isEmpty()) {
            argv.push_back("-m");
            argv.push_back(mapSetName.toStdString());
        }
        const ProcessResult run = runProcess(argv, dir.path().toStdString());
        MapSetEstimator estimator;
        const MapSetSize size = estimator.estimate(paths, mapSetName);
        QVERIFY(size.unreadable.isEmpty());
        if (run.exitCode != 0) {
            // trevask20 refuses the set as a whole; the estimate says why beforehand.
            QVERIFY2(!size.problem.isEmpty(), run.output.c_str());
            QVERIFY(QString::fromStdString(run.output).contains(size.problem));
            return;
        }
        QVERIFY2(size.problem.isEmpty(), qPrintable(size.problem));
        const qint64 written = QFileInfo(dir.filePath("GMAPSUPP.IMG")).size();
        QVERIFY(written > 0);
        QCOMPARE(size.imageBytes, written);
        QVERIFY(size.bytes >= written);
        QVERIFY(size.bytes >= size.bytesToSend);
    }

    // An earlier image counts every map it holds; a tile renamed after another is a
    // duplicate name, said in trevask20's words.
    void theEstimateTakesEarlierImagesAndSaysWhatTrevask20Refuses()
    {
        QTemporaryDir dir;
        const QString tiles = QStringLiteral(TREVASK_TILES "/");
        const std::string trevask20 = TREVASK_BIN_DIR "/trevask20";
        const QString old = dir.filePath("old.img");
        QCOMPARE(runProcess({trevask20, "-l", "-o", old.toStdString(), (tiles + "63240001.img").toStdString(),
                             (tiles + "63240002.img").toStdString()},
                            dir.path().toStdString())
                     .exitCode,
                 0);
        const QString image = dir.filePath("GMAPSUPP.IMG");
        ProcessResult run = runProcess(
            {trevask20, "-l", "-o", image.toStdString(), old.toStdString(), (tiles + "63240003.img").toStdString()},
            dir.path().toStdString());
        QCOMPARE(run.exitCode, 0);
        MapSetEstimator estimator;
        MapSetSize size = estimator.estimate({old, tiles + "63240003.img"});
        QVERIFY2(size.problem.isEmpty(), qPrintable(size.problem));
        QCOMPARE(size.imageBytes, QFileInfo(image).size());

        QFile tile(tiles + "63240002.img");
        QVERIFY(tile.open(QIODevice::ReadOnly));
        QByteArray renamed = tile.readAll();
        for (qsizetype at = 1024; at + 512 <= renamed.size() && renamed[at] == 1; at += 512)
            if (renamed.mid(at + 9, 3) != "   ")
                renamed.replace(at + 1, 8, "63240001");
        const QString copy = dir.filePath("renamed.img");
        QFile out(copy);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(renamed);
        out.close();
        run = runProcess({trevask20, "-l", "-o", image.toStdString(), (tiles + "63240001.img").toStdString(),
                          copy.toStdString()},
                         dir.path().toStdString());
        QCOMPARE(run.exitCode, 2);
        size = estimator.estimate({tiles + "63240001.img", copy});
        QCOMPARE(size.problem, "Error! Duplicate map name: 63240001\nMaps : " + tiles + "63240001.img and " + copy);
        QVERIFY(QString::fromStdString(run.output).contains(size.problem));
    }
};

QTEST_MAIN(KelvaneMapSetSizeTest)
#include "kelvane_map_set_size_test.moc"
