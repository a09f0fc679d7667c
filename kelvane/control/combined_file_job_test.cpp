// The create-file job: the exit code and the user's folder arrive in either order, and the
// image moves only after a good exit into a folder the user picked.
#include "kelvane/control/combined_file_job_test.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/combined_file_job.h"

Q_DECLARE_METATYPE(CombinedFileJob::Outcome)

namespace {

void writeImage(const QString& folder, const QByteArray& bytes)
{
    QFile f(folder + QStringLiteral("/GMAPSUPP.IMG"));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write the image");
}

QByteArray imageIn(const QString& folder)
{
    QFile f(folder + QStringLiteral("/GMAPSUPP.IMG"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

void CombinedFileJobTest::theImageMovesOnlyWhenBothAreKnown_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("picked");
    QTest::addColumn<bool>("exitFirst");
    QTest::addColumn<CombinedFileJob::Outcome>("outcome");
    using enum CombinedFileJob::Outcome;
    QTest::newRow("success, folder picked while running") << 0 << true << false << Moved;
    QTest::newRow("success, folder picked after the end") << 0 << true << true << Moved;
    QTest::newRow("failure") << 2 << true << false << Dropped;
    QTest::newRow("failure, ended first") << 3 << true << true << Dropped;
    QTest::newRow("dialog cancelled") << 0 << false << false << Dropped;
    QTest::newRow("dialog cancelled after the end") << 0 << false << true << Dropped;
}

void CombinedFileJobTest::theImageMovesOnlyWhenBothAreKnown()
{
    QFETCH(int, exitCode);
    QFETCH(bool, picked);
    QFETCH(bool, exitFirst);
    QFETCH(CombinedFileJob::Outcome, outcome);
    QTemporaryDir target;
    writeImage(target.path(), "older image");
    CombinedFileJob job;
    QVERIFY(job.isValid());
    const QString work = job.workingFolder();
    writeImage(work, "combined image");
    QSignalSpy finished(&job, &CombinedFileJob::finished);

    const QString folder = picked ? target.path() : QString();
    if (exitFirst)
        job.setExitCode(exitCode);
    else
        job.setTarget(folder);
    QCOMPARE(finished.size(), 0);  // one of the two is still to come
    QCOMPARE(imageIn(target.path()), QByteArray("older image"));
    if (exitFirst)
        job.setTarget(folder);
    else
        job.setExitCode(exitCode);

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].value<CombinedFileJob::Outcome>(), outcome);
    QCOMPARE(finished[0][1].toString(), folder);
    QVERIFY(job.isFinished());
    QCOMPARE(imageIn(target.path()),
             QByteArray(outcome == CombinedFileJob::Outcome::Moved ? "combined image" : "older image"));
    QVERIFY(!QDir(work).exists());  // nothing left behind
    QVERIFY(job.workingFolder().isEmpty());
    job.setExitCode(0);  // late news changes nothing
    QCOMPARE(finished.size(), 1);
}

void CombinedFileJobTest::aMoveThatFailsSaysWhy()
{
    QTemporaryDir dir;
    CombinedFileJob job;
    writeImage(job.workingFolder(), "combined image");
    QSignalSpy finished(&job, &CombinedFileJob::finished);
    job.setExitCode(0);
    job.setTarget(dir.filePath(QStringLiteral("no/such/folder")));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0][0].value<CombinedFileJob::Outcome>(), CombinedFileJob::Outcome::MoveFailed);
    QVERIFY(!finished[0][2].toString().isEmpty());
}

void CombinedFileJobTest::destroyingTheJobRemovesItsFolder()
{
    QString work;
    {
        CombinedFileJob job;
        work = job.workingFolder();
        writeImage(work, "half an image");
        job.setTarget(QStringLiteral("/tmp"));  // still waiting for the uploader
        QVERIFY(QDir(work).exists());
    }
    QVERIFY(!QDir(work).exists());
}
