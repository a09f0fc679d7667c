// The Copy Maps job: into a folder as it is, or into a card's map folder (found in any
// case, made when missing); a map that cannot be copied is named, the others still land.
#include "kelvane/control/copy_maps_job_test.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "kelvane/control/copy_maps_job.h"
#include "kelvane/maplist/testing/test_support.h"
#include "trevask/files/file_calls.h"

using kelvane_test::readFile;
using kelvane_test::writeFile;

Q_DECLARE_METATYPE(CopyMapsJob::Outcome)

void CopyMapsJobTest::copiesIntoTheFolderOrTheCardsMapFolder_data()
{
    QTest::addColumn<bool>("card");
    QTest::addColumn<QString>("existing");  // what the target has before: a folder name, or "file:NAME"
    QTest::addColumn<QStringList>("maps");  // names under the source folder; "-" before a name: missing
    QTest::addColumn<CopyMapsJob::Outcome>("outcome");
    QTest::addColumn<QString>("into");  // where the maps land, under the target
    QTest::addColumn<QStringList>("failed");
    using enum CopyMapsJob::Outcome;
    QTest::newRow("a folder") << false << "" << QStringList{"a.img", "b.img"} << Copied << "" << QStringList{};
    QTest::newRow("a folder, one map gone")
        << false << "" << QStringList{"a.img", "-b.img", "c.img"} << SomeFailed << "" << QStringList{"b.img"};
    QTest::newRow("a card without a map folder: Garmin made")
        << true << "" << QStringList{"a.img"} << Copied << "Garmin/" << QStringList{};
    QTest::newRow("a card with GARMIN") << true << "GARMIN" << QStringList{"a.img", "b.img"} << Copied << "GARMIN/"
                                        << QStringList{};
    QTest::newRow("a card where a file takes the folder's name")
        << true << "file:Garmin" << QStringList{"a.img"} << NoFolder << "" << QStringList{};
}

void CopyMapsJobTest::copiesIntoTheFolderOrTheCardsMapFolder()
{
    QFETCH(bool, card);
    QFETCH(QString, existing);
    QFETCH(QStringList, maps);
    QFETCH(CopyMapsJob::Outcome, outcome);
    QFETCH(QString, into);
    QFETCH(QStringList, failed);
    QTemporaryDir source, target;
    QStringList paths;
    for (QString name : maps) {
        const bool missing = name.startsWith('-');
        name.remove(0, missing ? 1 : 0);
        paths << source.filePath(name);
        if (!missing)
            QVERIFY(writeFile(paths.last(), "map " + name.toLatin1()));
    }
    if (existing.startsWith("file:"))
        QVERIFY(writeFile(target.filePath(existing.mid(5)), "not a folder"));
    else if (!existing.isEmpty())
        QVERIFY(QDir().mkpath(target.filePath(existing)));

    RemovableVolume volume;
    volume.mountPoint = target.path();
    std::unique_ptr<CopyMapsJob> job = card ? std::make_unique<CopyMapsJob>(paths, volume)
                                            : std::make_unique<CopyMapsJob>(paths, target.path() + "/");
    job->setAutoDelete(false);
    QSignalSpy finished(job.get(), &Job::result);
    job->start();
    QVERIFY(finished.wait(20000));  // the copy runs on a thread of its own
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job->outcome(), outcome);
    if (outcome == CopyMapsJob::Outcome::NoFolder) {
        QVERIFY(!job->errorText().isEmpty());
        QCOMPARE(job->result().copied, 0);
        return;
    }
    const QString folder = target.path() + "/" + into;
    QCOMPARE(job->folder(), folder);
    QCOMPARE(job->percent(), 100);
    QCOMPARE(job->result().failed, failed);
    QCOMPARE(job->result().copied, int(maps.size() - failed.size()));
    for (const QString& p : paths)
        if (!failed.contains(QFileInfo(p).fileName()))
            QCOMPARE(readFile(folder + QFileInfo(p).fileName()), readFile(p));
    job->start();  // once only
    QTest::qWait(20);
    QCOMPARE(finished.size(), 1);
}

void CopyMapsJobTest::aCancelledCopyLeavesTheCardsFilesWhole()
{
    QTemporaryDir source, target;
    QStringList paths;
    // Large enough that the copy reports progress part way through the first map.
    const QByteArray big(20 * 1024 * 1024, 'n');
    for (const char* name : {"a.img", "b.img"}) {
        paths << source.filePath(name);
        QVERIFY(writeFile(paths.last(), big));
        QVERIFY(writeFile(target.filePath(name), "old " + QByteArray(name)));
    }
    // The copy's first system call waits until the test has asked the job to stop.
    QSemaphore entered, release;
    using Copy = std::error_code(std::FILE*, int64_t, std::FILE*, int64_t, uint64_t, uint64_t&);
    std::optional<ScopedFileCall<Copy>> held;
    held.emplace("copy", [&](std::FILE* from, int64_t fromOffset, std::FILE* to, int64_t toOffset, uint64_t count,
                             uint64_t& done) {
        entered.release();
        release.acquire();
        return held->previous()(from, fromOffset, to, toOffset, count, done);
    });
    CopyMapsJob job(paths, target.path());
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::result);
    job.start();
    QVERIFY(entered.tryAcquire(1, 20000));
    job.kill();
    release.release(1000);
    QVERIFY(finished.wait(20000));
    held.reset();
    QCOMPARE(job.outcome(), CopyMapsJob::Outcome::Cancelled);
    QVERIFY(job.wasKilled());
    QCOMPARE(job.result().copied, 0);
    QVERIFY(job.result().failed.isEmpty());
    QCOMPARE(readFile(target.filePath("a.img")), QByteArray("old a.img"));
    QCOMPARE(readFile(target.filePath("b.img")), QByteArray("old b.img"));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList({"a.img", "b.img"}));  // nothing left beside
}
