// The uploader run against the fake uploader: arguments, working folder, text, progress,
// exit codes; and the console text fed recorded pieces of output.
#include "kelvane/control/uploader_run_test.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/testing/fake_uploader_record.h"
#include "kelvane/control/uploader_run.h"

namespace {

// A program folder holding the fake uploader as trevask and as trevask20.
QString makeProgramFolder(const QTemporaryDir& dir)
{
    for (const char* name : {"trevask", "trevask20"})
        if (!QFile::link(QStringLiteral(FAKE_UPLOADER), dir.filePath(name)))
            qFatal("cannot place the fake uploader");
    return dir.path();
}

void clearFakeEnvironment()
{
    for (const char* name : {"FAKE_UPLOADER_RECORD", "FAKE_UPLOADER_PERCENTS", "FAKE_UPLOADER_SLEEP_MS",
                             "FAKE_UPLOADER_WAIT_FOR", "FAKE_UPLOADER_EXIT", "FAKE_UPLOADER_ON_TERM"})
        qunsetenv(name);
}

}  // namespace

void UploaderRunTest::consoleText_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");  // -1: none seen
    QTest::newRow("plain lines") << QStringList{"Detected: eTrex\n", "Preparing...\n"}
                                 << "Detected: eTrex\nPreparing...\n"
                                 << -1;
    QTest::newRow("percentage rewrites its line")
        << QStringList{"Sending\n", "\r  5%", "\r 42%"} << "Sending\n 42%" << 42;
    QTest::newRow("done line") << QStringList{"\r 99%", "\r100% - Done.\n"} << "100% - Done.\n" << 100;
    QTest::newRow("CR LF split over pieces") << QStringList{"one\r", "\ntwo\r\n"} << "one\ntwo\n" << -1;
    QTest::newRow("number split over pieces") << QStringList{"\r", " 6", "7", "%"} << " 67%" << 67;
    QTest::newRow("a percent in a message is not progress") << QStringList{"Memory 80% full\n"} << "Memory 80% full\n"
                                                            << -1;
    QTest::newRow("padding before the sign") << QStringList{"\r7  %"} << "7  %" << 7;
    // Outside text that reached the output raw is shown, never obeyed.
    QTest::newRow("escape sequences, bell and C1 controls shown as '?'")
        << QStringList{"Detected: \x1b]0;x\x07\x1b[2J", QString::fromUtf8("\xc2\x9b"
                                                                          "31m\xc2\x85"
                                                                          "Caf\xc3\xa9\n")}
        << QString::fromUtf8("Detected: ?]0;x??[2J?31m?Caf\xc3\xa9\n") << -1;
}

void UploaderRunTest::consoleText()
{
    QFETCH(QStringList, pieces);
    ConsoleText console;
    for (const QString& p : pieces)
        console.append(p);
    QTEST(console.text(), "text");
    QTEST(console.percent().value_or(-1), "percent");
}

void UploaderRunTest::argumentsReachTheChildAsTheyAre()
{
    clearFakeEnvironment();
    QTemporaryDir dir, work;
    const QString folder = makeProgramFolder(dir);
    const QString record = dir.filePath("argv");
    qputenv("FAKE_UPLOADER_RECORD", record.toLocal8Bit());
    UploadChoices c;
    c.uploader = Uploader::Trevask20;
    c.port = PortKind::Com;
    c.comPort = QStringLiteral("COM2");
    c.speed = 9600;
    c.maps = {"/maps/a b/one map.img", "/maps/it's \"two\".img", "/maps/$(touch pwned)`id`;x.img",
              "/maps/Köln Straße.img"};
    c.mapsetChecked = true;
    c.mapsetName = QStringLiteral("Alpen & $HOME");
    const Command command = uploadCommand(folder, c);
    ProcessRun run;
    QSignalSpy done(&run, &UploaderRun::finished);
    run.start(command, work.path());
    QVERIFY(done.wait(20000));
    QCOMPARE(fakeUploaderRecord(record), QStringList{work.path()} + command.arguments);
    QVERIFY(!QFile::exists(work.filePath("pwned")) && !QFile::exists(dir.filePath("pwned")));
    clearFakeEnvironment();
}

void UploaderRunTest::exitCodesAndFailures_data()
{
    QTest::addColumn<QString>("exit");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("success") << "0" << 0 << "100% - Done.\n";
    QTest::newRow("no answer") << "1" << 1 << "Something went wrong\n";
    QTest::newRow("job error") << "2" << 2 << "Something went wrong\n";
    QTest::newRow("short write") << "8" << 8 << "Something went wrong\n";
}

void UploaderRunTest::exitCodesAndFailures()
{
    QFETCH(QString, exit);
    clearFakeEnvironment();
    QTemporaryDir dir;
    const QString folder = makeProgramFolder(dir);
    qputenv("FAKE_UPLOADER_EXIT", exit.toLatin1());
    qputenv("FAKE_UPLOADER_PERCENTS", "10,55");
    ProcessRun run;
    QSignalSpy done(&run, &UploaderRun::finished);
    QSignalSpy progress(&run, &UploaderRun::progressChanged);
    run.start(Command{folder + "/trevask", {"COM1", "x.img"}});
    QVERIFY(done.wait(20000));
    QTEST(done.first().first().toInt(), "code");
    QCOMPARE(run.state(), UploaderRun::State::Finished);
    QVERIFY(run.text().startsWith("Fake uploader\nChecking input files\n"));
    QTEST(run.text().section(u'\n', -2), "lastLine");
    QVERIFY(!progress.isEmpty());
    clearFakeEnvironment();

    ProcessRun missing;
    QSignalSpy failed(&missing, &UploaderRun::failedToStart);
    missing.start(Command{dir.filePath("absent"), {}});
    QVERIFY(failed.count() == 1 || failed.wait(10000));
    QCOMPARE(missing.state(), UploaderRun::State::FailedToStart);
}

void UploaderRunTest::cancelAsksTheChildThenKillsIt_data()
{
    QTest::addColumn<QByteArray>("onTerm");
    QTest::addColumn<bool>("stoppedItself");
    QTest::newRow("stops when asked") << QByteArray() << true;
    QTest::newRow("ignores the request: killed after the grace period") << QByteArray("ignore") << false;
}

void UploaderRunTest::cancelAsksTheChildThenKillsIt()
{
    QFETCH(QByteArray, onTerm);
    QFETCH(bool, stoppedItself);
    clearFakeEnvironment();
    QTemporaryDir dir;
    const QString folder = makeProgramFolder(dir);
    qputenv("FAKE_UPLOADER_WAIT_FOR", dir.filePath("never").toLocal8Bit());
    qputenv("FAKE_UPLOADER_PERCENTS", "3");
    if (!onTerm.isEmpty())
        qputenv("FAKE_UPLOADER_ON_TERM", onTerm);
    ProcessRun run;
    run.setStopGrace(300);
    QSignalSpy done(&run, &UploaderRun::finished);
    run.start(Command{folder + "/trevask", {"COM1", "x.img"}});
    QTRY_COMPARE_WITH_TIMEOUT(run.percent().value_or(-1), 3, 20000);
    QCOMPARE(run.state(), UploaderRun::State::Running);
    run.cancel();
    run.cancel();  // asked once; the grace period is not started again
    QVERIFY(done.count() == 1 || done.wait(20000));
    QCOMPARE(done.count(), 1);
    QVERIFY(run.cancelled());
    QCOMPARE(run.exitCode(), -1);
    // Only a child that heard the request had its say before it ended.
    QCOMPARE(run.text().contains("Stopped."), stoppedItself);
    clearFakeEnvironment();
}
