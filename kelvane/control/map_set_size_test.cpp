// The map set's size where no real tile is needed: files the reader refuses, the cache, and
// the figures of the totals line. The estimate against images the uploader really writes
// from mkgmap tiles is in tests/kelvane (kelvane_map_set_size_test).
#include "kelvane/control/map_set_size_test.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/map_set_size.h"
#include "kelvane/maplist/testing/test_support.h"

using kelvane_test::writeFile;

void MapSetSizeTest::filesTheReaderRefusesCountWhole()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("a.img"), QByteArray(1000, 'x')));
    QVERIFY(writeFile(dir.filePath("b.img"), QByteArray(3000, 'y')));
    MapSetEstimator estimator;
    const MapSetSize size = estimator.estimate({dir.filePath("a.img"), dir.filePath("b.img")});
    QCOMPARE(size.bytes, qint64{4000});
    QCOMPARE(size.unreadable, QStringList({dir.filePath("a.img"), dir.filePath("b.img")}));
    QCOMPARE(estimator.estimate({}).bytes, qint64{0});
}

void MapSetSizeTest::aChangedFileIsReadAgain()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.img");
    QVERIFY(writeFile(path, QByteArray(1000, 'x')));
    MapSetEstimator estimator;
    QCOMPARE(estimator.estimate({path}).bytes, qint64{1000});
    QVERIFY(writeFile(path, QByteArray(5000, 'x')));
    QCOMPARE(estimator.estimate({path}).bytes, qint64{5000});
    QFile::remove(path);
    QCOMPARE(estimator.estimate({path}).bytes, qint64{0});
}

void MapSetSizeTest::sizesAsTheTotalsLineShowsThem_data()
{
    QTest::addColumn<qint64>("set");
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<QString>("text");
    QTest::newRow("part of a set of 24 MB") << qint64{13002342} << qint64{25165824} << "12.4 MB of 24 MB";
    QTest::newRow("nothing ticked") << qint64{0} << qint64{8388608} << "0 MB of 8 MB";
    QTest::newRow("a little") << qint64{60000} << qint64{16777216} << "0.1 MB of 16 MB";
    QTest::newRow("rounds to a whole") << qint64{16750000} << qint64{16777216} << "16 MB of 16 MB";
}

void MapSetSizeTest::sizesAsTheTotalsLineShowsThem()
{
    QFETCH(qint64, set);
    QFETCH(qint64, memory);
    QTEST(fitText(set, memory), "text");
}
