// Adding to and taking off a receiver's maps against a recording runner: the test plays
// trevask20 (-d, -g -o FOLDER with the rebuilt files it writes, the upload) and checks what
// was started, whether anything was sent, and what the message says, in every phase a run
// can end in.
#include "kelvane/control/receiver_jobs_test.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/receiver_jobs.h"
#include "kelvane/control/testing/recording_runner.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

const QString Listing = QStringLiteral("Detected: eTrex Legend Software Version 3.60\n"
                                       "Maps in the receiver:\n"
                                       "Map ID    Subfiles  Bytes     Name\n"
                                       "63240001  5         30000     North\n"
                                       "63240002  5         30000     South\n"
                                       "63240003  5         30000     East\n"
                                       "Total: 3 maps, 90000 bytes of 24117248\n");

// A rebuilt map as the download leaves it: an IMG container named by its ID.
void writeMap(const QString& folder, const QString& id)
{
    const std::string name = id.toStdString();
    writeFile((QDir(folder).filePath(id + ".IMG")).toStdString(),
              buildContainer(routableTile(name, uint32_t(id.toUInt()))));
}

// A TYP file of `family`, as the uploader reads one: "GARMIN TYP" and the family at 0x2F.
Bytes typFile(uint16_t family, size_t size = 300)
{
    Bytes typ = bareSubfile("TYP", size);
    typ[0x2F] = uint8_t(family & 0xFF);
    typ[0x30] = uint8_t(family >> 8);
    return typ;
}

UploadChoices comChoices()
{
    UploadChoices c;
    c.uploader = Uploader::Trevask;  // the receiver's jobs run trevask20 whatever is in use
    c.port = PortKind::Com;
    c.comPort = QStringLiteral("/dev/pts/7");
    c.speed = 115200;
    return c;
}

}  // namespace

void ReceiverJobsTest::commands()
{
    UploadChoices c = comChoices();
    QCOMPARE(receiverListCommand("/opt/k", c), (Command{"/opt/k/trevask20", {"-t/dev/pts/7", "-d"}}));
    c.speed = 57600;
    QCOMPARE(receiverDownloadCommand("/opt/k", c, "/data/kept one"),
             (Command{"/opt/k/trevask20", {"-t/dev/pts/7", "-s57600", "-g", "-o", "/data/kept one"}}));
    c.port = PortKind::Auto;
    QCOMPARE(receiverListCommand("/opt/k", c), (Command{"/opt/k/trevask20", {"-s57600", "-d"}}));
}

void ReceiverJobsTest::editPhases_data()
{
    QTest::addColumn<QString>("listEnd");      // "exit N" after printing the listing ("listing") or a failure
    QTest::addColumn<QStringList>("rebuilt");  // the maps the download leaves in the folder
    QTest::addColumn<int>("downloadExit");     // -1: cancelled
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("uploadExit");
    QTest::addColumn<qint64>("setBytes");
    QTest::addColumn<int>("runs");                // runs started
    QTest::addColumn<QStringList>("uploadTail");  // the last arguments of the third run: its maps, or "-e"
    QTest::addColumn<ReceiverEditJob::Outcome>("outcome");
    QTest::addColumn<QStringList>("said");  // what the message must say
    const QStringList all{"63240001", "63240002", "63240003"};
    using enum ReceiverEditJob::Outcome;
    QTest::newRow("added and sent") << "listing" << all << 0 << QStringList{} << true << 0 << qint64{1000} << 3
                                    << QStringList{"63240001.IMG", "63240002.IMG", "63240003.IMG", "new.img"} << Sent
                                    << QStringList{"kept in"};
    QTest::newRow("receiver does not answer: its own words")
        << "fail" << QStringList{} << 0 << QStringList{} << true << 0 << qint64{1000} << 1 << QStringList{}
        << NotAnswered << QStringList{"Failure to communicate with GPS"};
    QTest::newRow("download exit 7: nothing sent, the map that did not come named")
        << "listing" << QStringList{"63240001", "63240003"} << 7 << QStringList{} << true << 0 << qint64{1000} << 2
        << QStringList{} << Incomplete
        << QStringList{"South (63240002)", "63240002.IMG not rebuilt: the receiver refused 63240002.LBL",
                       "nothing was sent"};
    QTest::newRow("download exit 0 yet a file short: nothing sent")
        << "listing" << QStringList{"63240001", "63240002"} << 0 << QStringList{} << true << 0 << qint64{1000} << 2
        << QStringList{} << Incomplete << QStringList{"East (63240003)"};
    QTest::newRow("a rebuilt file that is no map: nothing sent")
        << "listing" << QStringList{"63240001", "63240002", "junk:63240003"} << 0 << QStringList{} << true << 0
        << qint64{1000} << 2 << QStringList{} << Incomplete << QStringList{"East (63240003)"};
    QTest::newRow("download broken off (exit 2): nothing sent")
        << "listing" << QStringList{"63240001"} << 2 << QStringList{} << true << 0 << qint64{1000} << 2 << QStringList{}
        << Incomplete << QStringList{"South (63240002)", "East (63240003)"};
    QTest::newRow("download cancelled") << "listing" << QStringList{} << -1 << QStringList{} << true << 0
                                        << qint64{1000} << 2 << QStringList{} << Cancelled
                                        << QStringList{"nothing was sent"};
    QTest::newRow("too large for the memory")
        << "listing" << all << 0 << QStringList{} << true << 0 << qint64{30000000} << 2 << QStringList{} << Refused
        << QStringList{"more than the 23 MB", "kept in"};
    QTest::newRow("declined") << "listing" << all << 0 << QStringList{} << false << 0 << qint64{1000} << 2
                              << QStringList{} << Declined << QStringList{"Nothing was sent", "kept in"};
    QTest::newRow("upload NAKed to failure: kept folder and how to send it again")
        << "listing" << all << 0 << QStringList{} << true << 2 << qint64{1000} << 3
        << QStringList{"63240003.IMG", "new.img"} << UploadFailed
        << QStringList{"Too many NAK?", "kept whole in", "tick its maps and press Upload"};
    QTest::newRow("an empty receiver: nothing to keep, the ticked maps sent")
        << "empty" << QStringList{} << 0 << QStringList{} << true << 0 << qint64{1000} << 2 << QStringList{"new.img"}
        << Sent << QStringList{"on the receiver"};
    QTest::newRow("one taken off") << "listing" << all << 0 << QStringList{"63240002"} << true << 0 << qint64{1000} << 3
                                   << QStringList{"63240001.IMG", "63240003.IMG", "new.img"} << Sent << QStringList{};
}

void ReceiverJobsTest::editPhases()
{
    QFETCH(QString, listEnd);
    QFETCH(QStringList, rebuilt);
    QFETCH(int, downloadExit);
    QFETCH(QStringList, remove);
    QFETCH(bool, answer);
    QFETCH(int, uploadExit);
    QFETCH(qint64, setBytes);
    QFETCH(int, runs);
    QFETCH(QStringList, uploadTail);
    QFETCH(ReceiverEditJob::Outcome, outcome);
    QFETCH(QStringList, said);

    QTemporaryDir dir;
    RecordingRunner runner;
    ReceiverEditRequest request;
    request.programFolder = "/opt/k";
    request.choices = comChoices();
    request.ticked = {{dir.filePath("new.img"), {"71000001"}}};
    request.remove = QSet<QString>(remove.begin(), remove.end());
    request.keptRoot = dir.filePath("kept");
    ReceiverEditJob job(runner, request);
    job.setAutoDelete(false);
    QStringList asked;
    job.setQuestion([&](const QString& text) {
        asked << text;
        return answer;
    });
    QStringList sized;
    job.setSizer([&](const QStringList& paths, QString*) {
        sized = paths;
        return setBytes;
    });
    QSignalSpy finished(&job, &Job::result);
    job.start();

    QCOMPARE(runner.started.size(), 1);
    QCOMPARE(runner.started[0].command.arguments.last(), "-d");
    if (listEnd == "fail") {
        runner.last()->print("trevask20 version 17\nFailure to communicate with GPS\n");
        runner.last()->exit(1);
    } else if (listEnd == "empty") {
        runner.last()->print(
            "Maps in the receiver:\nMap ID    Subfiles  Bytes     Name\nTotal: 0 maps, 0 bytes of 24117248\n");
        runner.last()->exit(0);
    } else {
        runner.last()->print(Listing);
        runner.last()->exit(0);
    }
    const int uploadRun = listEnd == "empty" ? 1 : 2;
    if (listEnd != "empty" && runner.started.size() > 1) {
        const Command download = runner.started[1].command;
        QCOMPARE(download.arguments.mid(download.arguments.size() - 3, 2), QStringList({"-g", "-o"}));
        const QString kept = download.arguments.last();
        QVERIFY(kept.startsWith(dir.filePath("kept/")));
        QVERIFY(kept.endsWith(" eTrex Legend"));
        QCOMPARE(runner.started[1].workingFolder, kept);
        QCOMPARE(job.keptFolder(), kept);
        for (const QString& id : rebuilt) {
            if (id.startsWith("junk:"))
                writeFile(QDir(kept).filePath(id.mid(5) + ".IMG").toStdString(), Bytes(4096, 0x5a));
            else
                writeMap(kept, id);
        }
        if (downloadExit == -1) {
            job.kill();
        } else {
            if (downloadExit == 7)
                runner.last()->print("63240002.IMG not rebuilt: the receiver refused 63240002.LBL\n"
                                     "Download incomplete: 1 of 3 maps not rebuilt, 0 without routing\n");
            runner.last()->exit(downloadExit);
        }
    }
    if (runner.started.size() > uploadRun) {
        QCOMPARE(asked.size(), 1);
        const Command upload = runner.started[uploadRun].command;
        QCOMPARE(upload.program, "/opt/k/trevask20");
        QStringList tail = upload.arguments.mid(upload.arguments.size() - uploadTail.size());
        for (QString& a : tail)
            a = QFileInfo(a).fileName();
        QCOMPARE(tail, uploadTail);
        QCOMPARE(upload.arguments.mid(upload.arguments.size() - sized.size()), sized);
        runner.last()->print(uploadExit == 0 ? "\r100% - Done.\n" : "Too many NAK?\n");
        runner.last()->exit(uploadExit);
    }
    QCOMPARE(runner.started.size(), runs);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), outcome);
    const QString message = job.message();
    // A failure's message is the job's error too; a set sent, declined or cancelled is none.
    const bool failed = outcome != ReceiverEditJob::Outcome::Sent && outcome != ReceiverEditJob::Outcome::Declined &&
                        outcome != ReceiverEditJob::Outcome::Cancelled;
    QCOMPARE(job.errorText(), failed ? message : QString());
    for (const QString& s : said)
        QVERIFY2(message.contains(s), qPrintable(message));
    if (outcome == ReceiverEditJob::Outcome::Incomplete || outcome == ReceiverEditJob::Outcome::UploadFailed)
        QVERIFY2(message.contains(job.keptFolder()), qPrintable(message));
    // The kept folder stays, whatever happened.
    if (runs > 1 && listEnd != "empty")
        QVERIFY(QFileInfo(job.keptFolder()).isDir());
    if (listEnd == "empty")
        QVERIFY(!QFileInfo::exists(dir.filePath("kept")));
}

void ReceiverJobsTest::downloadShowsTreFilesAsTheyCome()
{
    QTemporaryDir dir;
    RecordingRunner runner;
    const QList<ReceiverMap> maps{{"63240001", 2, 100, "North"}, {"63240002", 2, 100, "South"}};
    ReceiverDownloadJob job(runner, Command{"/opt/k/trevask20", {"-g", "-o", dir.path()}}, dir.path(), maps);
    job.setAutoDelete(false);
    QSignalSpy tre(&job, &ReceiverDownloadJob::treArrived);
    QSignalSpy progress(&job, &Job::percentChanged);
    QSignalSpy result(&job, &Job::result);
    job.start();
    QDir(dir.path()).mkdir(".trevask-download-1");
    const QString work = dir.filePath(".trevask-download-1/");
    runner.last()->print("Downloading files - this may take a while - please be patient...\n.");
    QVERIFY(tre.isEmpty());
    // A TRE shorter than its header is not read yet.
    writeFile((work + "63240001.TRE").toStdString(), Bytes(40, 0));
    runner.last()->print(".");
    QVERIFY(tre.isEmpty());
    writeFile((work + "63240001.TRE").toStdString(), treSubfile(3000, 0xBC, 63240001));
    runner.last()->print(".");
    QCOMPARE(tre.size(), 1);
    QCOMPARE(tre[0][0].toString(), "63240001");
    QCOMPARE(progress.last()[0].toInt(), 75);
    runner.last()->print(".");
    QCOMPARE(tre.size(), 1);  // once for each map
    writeMap(dir.path(), "63240001");
    writeMap(dir.path(), "63240002");
    runner.last()->exit(0);
    QCOMPARE(progress.last()[0].toInt(), 100);
    QCOMPARE(result.size(), 1);
    QCOMPARE(job.outcome(), ReceiverDownloadJob::Outcome::Complete);
    QCOMPARE(job.missing(), QStringList());
    QCOMPARE(job.images().size(), 2);
}

// A receiver that holds a TYP file: adding a tile or taking a map off sends it back with the
// maps, as the download kept it; a ticked TYP file of its family takes its place, and the
// question says so; one that did not come whole stops the change before anything is sent.
void ReceiverJobsTest::theReceiversTypFileGoesBack_data()
{
    QTest::addColumn<QStringList>("ticked");  // file names in the ticked folder
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<bool>("typKept");  // the download leaves the TYP file whole
    QTest::addColumn<QStringList>("uploadTail");
    QTest::addColumn<ReceiverEditJob::Outcome>("outcome");
    QTest::addColumn<QString>("said");  // in the question, or in the message when nothing is asked
    using enum ReceiverEditJob::Outcome;
    QTest::newRow("a tile added") << QStringList{"new.img"} << QStringList{} << true
                                  << QStringList{"63240001.IMG", "63240002.IMG", "0000ALPS.TYP", "new.img"} << Sent
                                  << "The receiver's TYP file(s) go back with the maps: 0000ALPS.TYP.";
    QTest::newRow("a map taken off") << QStringList{} << QStringList{"63240002"} << true
                                     << QStringList{"63240001.IMG", "0000ALPS.TYP"} << Sent
                                     << "go back with the maps: 0000ALPS.TYP";
    QTest::newRow("a ticked TYP file of the same family replaces it")
        << QStringList{"new.img", "same.typ"} << QStringList{} << true
        << QStringList{"63240001.IMG", "63240002.IMG", "new.img", "same.typ"} << Sent
        << "replaced by the ticked TYP file of the same family:\n  0000ALPS.TYP by ";
    QTest::newRow("a ticked TYP file of another family: both go, the uploader judges them")
        << QStringList{"new.img", "other.typ"} << QStringList{} << true
        << QStringList{"63240001.IMG", "63240002.IMG", "0000ALPS.TYP", "new.img", "other.typ"} << Sent
        << "go back with the maps: 0000ALPS.TYP";
    QTest::newRow("every map taken off: the memory erased")
        << QStringList{} << QStringList{"63240001", "63240002"} << true << QStringList{"-e"} << Sent << "taken off";
    QTest::newRow("the TYP file did not come: nothing sent")
        << QStringList{"new.img"} << QStringList{} << false << QStringList{} << Incomplete << "0000ALPS.TYP";
}

void ReceiverJobsTest::theReceiversTypFileGoesBack()
{
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, remove);
    QFETCH(bool, typKept);
    QFETCH(QStringList, uploadTail);
    QFETCH(ReceiverEditJob::Outcome, outcome);
    QFETCH(QString, said);

    QTemporaryDir dir;
    RecordingRunner runner;
    ReceiverEditRequest request;
    request.programFolder = "/opt/k";
    request.choices = comChoices();
    for (const QString& name : ticked) {
        const QString path = dir.filePath(name);
        if (name.endsWith(".typ"))
            writeFile(path.toStdString(), typFile(name == "same.typ" ? 6324 : 7000, 200));
        request.ticked.append({path, name.endsWith(".typ") ? QStringList{} : QStringList{"71000001"}});
    }
    request.remove = QSet<QString>(remove.begin(), remove.end());
    request.keptRoot = dir.filePath("kept");
    ReceiverEditJob job(runner, request);
    job.setAutoDelete(false);
    QStringList asked;
    job.setQuestion([&](const QString& text) {
        asked << text;
        return true;
    });
    job.setSizer([](const QStringList&, QString*) { return qint64{1000}; });
    QSignalSpy finished(&job, &Job::result);
    job.start();

    const Bytes typ = typFile(6324);
    runner.last()->print("Detected: eTrex Legend\nMaps in the receiver:\n"
                         "Map ID    Subfiles  Bytes     Name\n"
                         "63240001  5         30000     North\n"
                         "63240002  5         30000     South\n"
                         "Total: 2 maps, 60000 bytes of 24117248\n"
                         "TYP files: 0000ALPS.TYP 300 bytes\n");
    runner.last()->exit(0);
    QCOMPARE(runner.started.size(), 2);
    const QString kept = runner.started[1].command.arguments.last();
    writeMap(kept, "63240001");
    writeMap(kept, "63240002");
    if (typKept)
        writeFile(QDir(kept).filePath("0000ALPS.TYP").toStdString(), typ);
    runner.last()->exit(0);

    if (outcome == ReceiverEditJob::Outcome::Sent) {
        QCOMPARE(runner.started.size(), 3);
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains(said), qPrintable(asked[0]));
        const QStringList args = runner.started[2].command.arguments;
        QStringList tail = args.mid(args.size() - uploadTail.size());
        for (QString& a : tail)
            a = QFileInfo(a).fileName();
        QCOMPARE(tail, uploadTail);
        // The receiver's TYP file goes from the kept folder, as the download left it.
        if (uploadTail.contains("0000ALPS.TYP"))
            QVERIFY(args.contains(QDir(kept).filePath("0000ALPS.TYP")));
        runner.last()->print("\r100% - Done.\n");
        runner.last()->exit(0);
    } else {
        QCOMPARE(runner.started.size(), 2);
        QVERIFY2(job.message().contains(said), qPrintable(job.message()));
        QVERIFY2(job.message().contains("nothing was sent"), qPrintable(job.message()));
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(job.outcome(), outcome);
}
