// The card image job against a recording runner and the fake card list: the backup before
// the run, the run's command, the backup back after any failure, and the eject after a
// good run when the user wants it.
#include "kelvane/control/card_image_job_test.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/card_image_job.h"
#include "kelvane/control/card_target.h"
#include "trevask/files/file_calls.h"
#include "kelvane/control/testing/recording_runner.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/testing/fake_removable_volumes.h"

using kelvane_test::readFile;
using kelvane_test::writeFile;

Q_DECLARE_METATYPE(CardImageJob::Outcome)

namespace {

RemovableVolume cardAt(const QString& mountPoint)
{
    RemovableVolume v;
    v.id = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdb1");
    v.label = QStringLiteral("GARMIN");
    v.mountPoint = mountPoint;
    v.ejectable = true;
    return v;
}

CardImageRequest requestFor(const QTemporaryDir& dir, bool keepBackup)
{
    CardImageRequest r;
    r.card = cardAt(dir.path());
    r.image = dir.filePath(QStringLiteral("Garmin/GMAPSUPP.IMG"));
    r.keepBackup = keepBackup;
    r.command = Command{QStringLiteral("/bin/trevask20"), {"-l", "-o", r.image, "/maps/a.img"}};
    r.workingFolder = QDir::tempPath();
    return r;
}

}  // namespace

void CardImageJobTest::backupRunRestoreOrEject_data()
{
    QTest::addColumn<bool>("oldImage");
    QTest::addColumn<bool>("keepBackup");
    QTest::addColumn<QString>("end");  // "exit N", "cancel" or "no start"
    QTest::addColumn<int>("ejectAnswer");  // -1: no question set, 0: no, 1: yes
    QTest::addColumn<QString>("ejectError");
    QTest::addColumn<CardImageJob::Outcome>("outcome");
    QTest::addColumn<QByteArray>("image");   // GMAPSUPP.IMG afterwards; empty for none
    QTest::addColumn<QByteArray>("backup");  // GMAPSUPP.IMG.bak afterwards; empty for none
    QTest::addColumn<bool>("ejected");
    using enum CardImageJob::Outcome;
    QTest::newRow("new image, no question") << false << false << "exit 0" << -1 << "" << Written << QByteArray("new")
                                           << QByteArray() << false;
    QTest::newRow("new image, eject declined")
        << false << false << "exit 0" << 0 << "" << Written << QByteArray("new") << QByteArray() << false;
    QTest::newRow("old kept as .bak, ejected")
        << true << true << "exit 0" << 1 << "" << Ejected << QByteArray("new") << QByteArray("old") << true;
    QTest::newRow("old replaced, ejected")
        << true << false << "exit 0" << 1 << "" << Ejected << QByteArray("new") << QByteArray() << true;
    QTest::newRow("eject fails: the image stays") << false << false << "exit 0" << 1 << "target is busy"
                                                  << EjectFailed << QByteArray("new") << QByteArray() << true;
    QTest::newRow("kept as .bak, run fails: the old image is back")
        << true << true << "exit 2" << 1 << "" << RunFailed << QByteArray("old") << QByteArray() << false;
    QTest::newRow("replace, run fails: the old image stays")
        << true << false << "exit 3" << 1 << "" << RunFailed << QByteArray("old") << QByteArray() << false;
    QTest::newRow("kept as .bak, cancelled: the old image is back")
        << true << true << "cancel" << 1 << "" << RunFailed << QByteArray("old") << QByteArray() << false;
    QTest::newRow("kept as .bak, the job killed: the old image is back")
        << true << true << "kill" << 1 << "" << RunFailed << QByteArray("old") << QByteArray() << false;
    QTest::newRow("kept as .bak, uploader missing: the old image is back")
        << true << true << "no start" << 1 << "" << RunFailed << QByteArray("old") << QByteArray() << false;
    QTest::newRow("no old image, run fails: nothing there")
        << false << false << "exit 2" << 1 << "" << RunFailed << QByteArray() << QByteArray() << false;
}

void CardImageJobTest::backupRunRestoreOrEject()
{
    QFETCH(bool, oldImage);
    QFETCH(bool, keepBackup);
    QFETCH(QString, end);
    QFETCH(int, ejectAnswer);
    QFETCH(QString, ejectError);
    QFETCH(CardImageJob::Outcome, outcome);
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, backup);
    QFETCH(bool, ejected);

    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("Garmin")));
    const CardImageRequest request = requestFor(dir, keepBackup);
    if (oldImage)
        QVERIFY(writeFile(request.image, "old"));
    RecordingRunner runner;
    FakeRemovableVolumes volumes;
    volumes.ejectError = ejectError;
    CardImageJob job(runner, &volumes, request);
    job.setAutoDelete(false);
    int asked = 0;
    if (ejectAnswer >= 0)
        job.setEjectQuestion([&] {
            ++asked;
            return ejectAnswer == 1;
        });
    QSignalSpy started(&job, &CardImageJob::uploaderStarted);
    QSignalSpy finished(&job, &Job::result);

    job.start();
    QCOMPARE(started.size(), 1);
    QCOMPARE(runner.started.size(), 1);
    QCOMPARE(runner.started[0].command, request.command);
    QCOMPARE(runner.started[0].workingFolder, request.workingFolder);
    // While the uploader runs, a kept image is out of the way under its backup name.
    QCOMPARE(QFile::exists(request.image + ".bak"), oldImage && keepBackup);
    RecordedRun* run = runner.last();
    if (end == "cancel") {
        run->cancel();
    } else if (end == "kill") {
        job.kill();
    } else if (end == "no start") {
        run->failToStart();
    } else {
        const int code = end.section(' ', 1).toInt();
        if (code == 0)
            QVERIFY(writeFile(request.image, "new"));  // trevask20 renames its whole image into place
        run->exit(code);
    }
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), outcome);
    QCOMPARE(job.errorText(), ejectError.isEmpty() || !ejected ? QString() : ejectError);
    QCOMPARE(asked, end == "exit 0" && ejectAnswer >= 0 ? 1 : 0);
    QCOMPARE(readFile(request.image), image);
    QCOMPARE(readFile(request.image + ".bak"), backup);
    QCOMPARE(volumes.ejected, ejected ? QStringList{request.card.id} : QStringList{});
    QVERIFY(job.isFinished());
    QTest::qWait(10);
    QCOMPARE(finished.size(), 1);  // once only
    QCOMPARE(runner.started.size(), 1);
}

void CardImageJobTest::aBackupThatCannotBeMadeRunsNothing()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("Garmin")));
    const CardImageRequest request = requestFor(dir, true);
    QVERIFY(writeFile(request.image, "old"));
    // An older backup that cannot be replaced: a folder with something in it.
    QVERIFY(QDir().mkpath(request.image + ".bak"));
    QVERIFY(writeFile(request.image + ".bak/inside", "x"));
    RecordingRunner runner;
    CardImageJob job(runner, nullptr, request);
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &Job::result);
    job.start();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), CardImageJob::Outcome::BackupFailed);
    QVERIFY(!job.errorText().isEmpty());
    QVERIFY(runner.started.isEmpty());
    QCOMPARE(readFile(request.image), QByteArray("old"));
}

void CardImageJobTest::aJobDestroyedMidRunPutsTheBackupBack()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("Garmin")));
    const CardImageRequest request = requestFor(dir, true);
    QVERIFY(writeFile(request.image, "old"));
    RecordingRunner runner;
    {
        CardImageJob job(runner, nullptr, request);
        job.setAutoDelete(false);
        job.start();
        QVERIFY(!QFile::exists(request.image));
    }
    QVERIFY(runner.runs.last().isNull());  // the run went with the job
    QCOMPARE(readFile(request.image), QByteArray("old"));
    QVERIFY(!QFile::exists(request.image + ".bak"));
}

void CardImageJobTest::aBackupThatCannotGoBackIsReported()
{
    RecordingRunner runner;
    // A card gone read-only under the restore: the rename is refused with the system's reason.
    QTemporaryDir second;
    QVERIFY(QDir().mkpath(second.filePath("Garmin")));
    const CardImageRequest again = requestFor(second, true);
    QVERIFY(writeFile(again.image, "old"));
    CardImageJob job2(runner, nullptr, again);
    job2.setAutoDelete(false);
    job2.start();
    {
        using Rename = std::error_code(const std::string&, const std::string&);
        ScopedFileCall<Rename> readOnly("rename", [](const std::string&, const std::string&) {
            return std::make_error_code(std::errc::read_only_file_system);
        });
        runner.last()->exit(2);
    }
    QVERIFY(job2.isFinished());
    QCOMPARE(job2.outcome(), CardImageJob::Outcome::RestoreFailed);
    QCOMPARE(job2.errorText(), QString::fromLocal8Bit(std::make_error_code(std::errc::read_only_file_system).message()));
    QCOMPARE(restoreFailedText(again.image, job2.errorText()),
             "The old image could not be put back: " + job2.errorText() + "; it is kept as " +
                 QDir::toNativeSeparators(again.image + ".bak"));
    QCOMPARE(readFile(again.image + ".bak"), QByteArray("old"));
}
