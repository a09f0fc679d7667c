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
    QTest::newRow("nothing ticked") << qint64{0} << qint64{8388608} << "0 KB of 8 MB";
    QTest::newRow("a little") << qint64{60000} << qint64{16777216} << "59 KB of 16 MB";
    QTest::newRow("rounds to a whole") << qint64{16750000} << qint64{16777216} << "16 MB of 16 MB";
    // Below 1 MB in KB (2^10 bytes), so a small set never reads "0 MB".
    QTest::newRow("a small receiver set") << qint64{18590} << qint64{8388608} << "18 KB of 8 MB";
    QTest::newRow("half a KB rounds up") << qint64{512} << qint64{8388608} << "1 KB of 8 MB";
    QTest::newRow("under half a KB: a tenth") << qint64{300} << qint64{8388608} << "0.3 KB of 8 MB";
    QTest::newRow("under a tenth: bytes") << qint64{40} << qint64{8388608} << "40 bytes of 8 MB";
    QTest::newRow("one byte") << qint64{1} << qint64{8388608} << "1 byte of 8 MB";
    QTest::newRow("a byte short of 1 MB") << qint64{1048575} << qint64{8388608} << "1024 KB of 8 MB";
    QTest::newRow("exactly 1 MB") << qint64{1048576} << qint64{8388608} << "1 MB of 8 MB";
    QTest::newRow("a receiver of less than 1 MB") << qint64{102400} << qint64{786432} << "100 KB of 768 KB";
}

void MapSetSizeTest::sizesAsTheTotalsLineShowsThem()
{
    QFETCH(qint64, set);
    QFETCH(qint64, memory);
    QTEST(fitText(set, memory), "text");
}
