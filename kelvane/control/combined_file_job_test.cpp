// The create-file job: it runs the uploader in its working folder; the exit code and the
// user's folder arrive in either order, and the image moves only after a good exit into a
// folder the user picked.
#include "kelvane/control/combined_file_job_test.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/combined_file_job.h"
#include "kelvane/control/testing/recording_runner.h"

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

const Command createFile{QStringLiteral("/bin/trevask20"), {QStringLiteral("-l"), QStringLiteral("/maps/a.img")}};

}  // namespace

void CombinedFileJobTest::theImageMovesOnlyWhenBothAreKnown_data()
{
    QTest::addColumn<QString>("end");  // "exit N" or "kill"
    QTest::addColumn<bool>("picked");
    QTest::addColumn<bool>("exitFirst");
    QTest::addColumn<CombinedFileJob::Outcome>("outcome");
    using enum CombinedFileJob::Outcome;
    QTest::newRow("success, folder picked while running") << "exit 0" << true << false << Moved;
    QTest::newRow("success, folder picked after the end") << "exit 0" << true << true << Moved;
    QTest::newRow("failure") << "exit 2" << true << false << Dropped;
    QTest::newRow("failure, ended first") << "exit 3" << true << true << Dropped;
    QTest::newRow("killed while the folder is asked") << "kill" << true << true << Dropped;
    QTest::newRow("dialog cancelled") << "exit 0" << false << false << Dropped;
    QTest::newRow("dialog cancelled after the end") << "exit 0" << false << true << Dropped;
}

void CombinedFileJobTest::theImageMovesOnlyWhenBothAreKnown()
{
    QFETCH(QString, end);
    QFETCH(bool, picked);
    QFETCH(bool, exitFirst);
    QFETCH(CombinedFileJob::Outcome, outcome);
    QTemporaryDir target;
    writeImage(target.path(), "older image");
    RecordingRunner runner;
    CombinedFileJob job(runner, createFile);
    job.setAutoDelete(false);
    QSignalSpy started(&job, &CombinedFileJob::uploaderStarted);
    QSignalSpy finished(&job, &Job::result);
    job.start();
    QCOMPARE(started.size(), 1);
    const QString work = job.workingFolder();
    QCOMPARE(runner.started.size(), 1);
    QCOMPARE(runner.started[0].command, createFile);
    QCOMPARE(runner.started[0].workingFolder, work);
    writeImage(work, "combined image");

    auto ends = [&] {
        if (end == "kill")
            job.kill();
        else
            runner.last()->exit(end.section(' ', 1).toInt());
    };
    const QString folder = picked ? target.path() : QString();
    if (exitFirst)
        ends();
    else
        job.setTarget(folder);
    // Both are waited for, unless the job was stopped.
    QCOMPARE(finished.size(), exitFirst && end == "kill" ? 1 : 0);
    QCOMPARE(imageIn(target.path()), QByteArray("older image"));
    if (exitFirst)
        job.setTarget(folder);
    else
        ends();

    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), outcome);
    QVERIFY(job.isFinished());
    QCOMPARE(imageIn(target.path()),
             QByteArray(outcome == CombinedFileJob::Outcome::Moved ? "combined image" : "older image"));
    QVERIFY(!QDir(work).exists());  // nothing left behind
    QVERIFY(job.workingFolder().isEmpty());
    job.setTarget(target.path());  // late news changes nothing
    QCOMPARE(finished.size(), 1);
}

void CombinedFileJobTest::aMoveThatFailsSaysWhy()
{
    QTemporaryDir dir;
    RecordingRunner runner;
    CombinedFileJob job(runner, createFile);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::result);
    job.start();
    writeImage(job.workingFolder(), "combined image");
    runner.last()->exit(0);
    job.setTarget(dir.filePath(QStringLiteral("no/such/folder")));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), CombinedFileJob::Outcome::MoveFailed);
    QCOMPARE(job.errorText(), QString::fromLocal8Bit(std::make_error_code(std::errc::no_such_file_or_directory).message()));
}

void CombinedFileJobTest::destroyingTheJobRemovesItsFolder()
{
    RecordingRunner runner;
    QString work;
    {
        CombinedFileJob job(runner, createFile);
        job.setAutoDelete(false);
        job.start();
        work = job.workingFolder();
        writeImage(work, "half an image");
        job.setTarget(QStringLiteral("/tmp"));  // still waiting for the uploader
        QVERIFY(QDir(work).exists());
    }
    QVERIFY(runner.runs.last().isNull());  // the run went with the job
    QVERIFY(!QDir(work).exists());
}
