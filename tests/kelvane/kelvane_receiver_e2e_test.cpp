// Kelvane changes the map set on a receiver through the real trevask20 against gpsim, whose
// flash already holds three mkgmap tiles: Add Ticked Maps puts two more beside them and the
// flash then holds, byte for byte, the image -l makes of the five; Remove takes one off and
// it holds the image of the other four. A fault in each phase (the download broken off, a
// subfile refused, the upload refused to failure) leaves the old set untouched on the
// receiver or whole in the kept folder, and the message says which and where.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "kelvane/control/console_text.h"
#include "kelvane/forms/main_window.h"
#include "kelvane/forms/receiver_actions.h"
#include "kelvane/forms/testing/fake_dialogs.h"
#include "kelvane/platform/registry_backend.h"
#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "trevask/image/testing/image_test_util.h"

Q_DECLARE_METATYPE(ReceiverEditJob::Outcome)

namespace {

const QStringList OnReceiver{"63240001", "63240002", "63240003"};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isDateByte(qsizetype a)
{
    return a == 0x0A || a == 0x0B || (a >= 0x39 && a <= 0x3F);
}

// trevask20 -l's image of `tiles`, written to `image`.
bool makeImage(const QStringList& tiles, const QString& image)
{
    QProcess p;
    p.start(QStringLiteral(TREVASK_BIN_DIR "/trevask20"), QStringList{"-l", "-o", image} + tiles);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// gpsim's flash holds `image` and nothing else: every byte it took is the image's, and every
// byte of the image it did not take is zero (no record of zeros alone is sent). The header's
// date and time aside.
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
        for (qsizetype a = start; a < start + length; ++a) {
            if (a >= image.size())
                continue;  // a padding byte may end the last record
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

// Each subfile of the map in `kept` (rebuilt after a download) holds the bytes of the same
// subfile in `original`; empty when they all do.
QString subfilesDiffer(const QString& kept, const QString& original)
{
    auto entries = [](const QString& path) {
        const QByteArray bytes = readAll(path);
        std::map<std::string, Bytes> byName;
        for (const ImageEntry& e : readImageDirectory(Bytes(bytes.begin(), bytes.end())))
            if (!e.type.empty() && e.name.find_first_not_of(' ') != std::string::npos)
                byName[e.name + "." + e.type] = e.data;
        return byName;
    };
    const auto got = entries(kept);
    const auto expected = entries(original);
    if (expected.empty())
        return "no subfiles in " + original;
    for (const auto& [name, data] : expected) {
        const auto it = got.find(name);
        if (it == got.end())
            return QStringLiteral("%1 has no %2").arg(kept, QString::fromStdString(name));
        if (it->second != data)
            return QStringLiteral("%1 of %2 differs").arg(QString::fromStdString(name), kept);
    }
    return QString();
}

// Two mkgmap tiles of their own map IDs (63250001, 63250002), away from the three others,
// compiled in `folder` and put alone into `into`.
bool makeTwoTiles(const QString& folder, const QString& into)
{
    for (int t = 0; t < 2; ++t) {
        QFile osm(QDir(folder).filePath(QStringLiteral("t%1.osm").arg(t)));
        if (!osm.open(QIODevice::WriteOnly))
            return false;
        const double lat0 = 51.60 + 0.05 * t, lon0 = -0.30;
        const int n = 6;
        QByteArray x = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n";
        x += QStringLiteral("<bounds minlat=\"%1\" minlon=\"%2\" maxlat=\"%3\" maxlon=\"%4\"/>\n")
                 .arg(lat0)
                 .arg(lon0)
                 .arg(lat0 + 0.002 * n)
                 .arg(lon0 + 0.002 * n)
                 .toUtf8();
        int id = 1;
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n; ++j)
                x += QStringLiteral("<node id=\"%1\" lat=\"%2\" lon=\"%3\" version=\"1\"/>\n")
                         .arg(id++)
                         .arg(lat0 + 0.002 * i, 0, 'f', 6)
                         .arg(lon0 + 0.002 * j, 0, 'f', 6)
                         .toUtf8();
        for (int i = 0; i <= n; ++i) {
            x += QStringLiteral("<way id=\"%1\" version=\"1\">").arg(i + 1).toUtf8();
            for (int j = 0; j <= n; ++j)
                x += QStringLiteral("<nd ref=\"%1\"/>").arg(i * (n + 1) + j + 1).toUtf8();
            x += QStringLiteral("<tag k=\"highway\" v=\"residential\"/><tag k=\"name\" v=\"Lane %1\"/></way>\n")
                     .arg(i)
                     .toUtf8();
        }
        x += "</osm>\n";
        osm.write(x);
    }
    QProcess mkgmap;
    mkgmap.setWorkingDirectory(folder);
    mkgmap.start("mkgmap", {"--mapname=63250001", "--description=Added tiles", "t0.osm", "t1.osm"});
    if (!mkgmap.waitForFinished(120000) || mkgmap.exitCode() != 0)
        return false;
    for (const char* tile : {"63250001.img", "63250002.img"})
        if (!QFile::copy(QDir(folder).filePath(tile), QDir(into).filePath(tile)))
            return false;
    return true;
}

// A TYP file compiled by mkgmap from a text description, family 6324, in `folder`: its path,
// or empty when mkgmap did not make it.
QString makeTypFile(const QString& folder)
{
    QFile text(QDir(folder).filePath("alps.txt"));
    if (!text.open(QIODevice::WriteOnly))
        return QString();
    text.write("[_id]\nFID=6324\nProductCode=1\nCodePage=1252\n[end]\n\n"
               "[_point]\nType=0x2f06\nString=0x04,Waypoint\nDayXpm=\"4 4 2 1\"\n\"a c #FF0000\"\n\"b c none\"\n"
               "\"abba\"\n\"baab\"\n\"baab\"\n\"abba\"\n[end]\n");
    text.close();
    QProcess mkgmap;
    mkgmap.setWorkingDirectory(folder);
    mkgmap.start("mkgmap", {"alps.txt"});
    if (!mkgmap.waitForFinished(120000) || mkgmap.exitCode() != 0)
        return QString();
    const QString typ = QDir(folder).filePath("alps.typ");
    return QFileInfo(typ).size() > 0x33 ? typ : QString();
}

// The TYP subfile of gpsim's flash; empty when it holds none.
QByteArray typInFlash(const QString& flash)
{
    const QByteArray bytes = readAll(flash);
    for (const ImageEntry& e : readImageDirectory(Bytes(bytes.begin(), bytes.end())))
        if (e.type == "TYP")
            return QByteArray(reinterpret_cast<const char*>(e.data.data()), qsizetype(e.data.size()));
    return QByteArray();
}

// The maps (TRE subfiles) in gpsim's flash.
int mapsInFlash(const QString& flash)
{
    const QByteArray bytes = readAll(flash);
    int maps = 0;
    for (const ImageEntry& e : readImageDirectory(Bytes(bytes.begin(), bytes.end())))
        maps += e.type == "TRE" ? 1 : 0;
    return maps;
}

QStringList sampleTiles(const QStringList& ids)
{
    QStringList paths;
    for (const QString& id : ids)
        paths << QStringLiteral(TREVASK_TILES "/%1.img").arg(id);
    return paths;
}

struct Rig {
    QTemporaryDir dir;
    QString flash;
    std::unique_ptr<GpsimProcess> gpsim;
    FakeDialogs dialogs;
    std::unique_ptr<RegistryBackend> registry;
    std::unique_ptr<MainWindow> window;

    // gpsim with the three sample tiles (and `alsoInFlash`) in its flash and `faults`; the
    // main window on its port.
    bool open(const std::vector<std::string>& faults, const QStringList& alsoInFlash = {})
    {
        flash = dir.filePath("flash.bin");
        if (!makeImage(sampleTiles(OnReceiver) + alsoInFlash, flash))
            return false;
        std::vector<std::string> options{
            "--description", "eTrex Legend Simulated", "--erase-delay", "200", "--no-pacing",
            "--flash",       flash.toStdString()};
        options.insert(options.end(), faults.begin(), faults.end());
        gpsim = std::make_unique<GpsimProcess>(options);
        registry = std::make_unique<RegistryBackend>(dir.filePath("prefix/system.reg"), dir.filePath("store.reg"));
        window = std::make_unique<MainWindow>(dialogs, *registry, WinePrefix(dir.filePath("prefix")),
                                              QStringLiteral(TREVASK_BIN_DIR));
        window->show();
        if (!window->startUp(QString()))
            return false;
        window->findChild<QRadioButton*>("optCOM")->setChecked(true);
        window->findChild<QComboBox*>("cboCOM")->setEditText(QString::fromStdString(gpsim->port()));
        window->receiver()->setKeptRoot(dir.filePath("kept"));
        window->receiver()->setFolderOpener([](const QString&) {});
        return true;
    }
    // Ticks `tiles` in the grid (loaded from their folder).
    void tick(const QString& folder)
    {
        window->loadFolder(folder + "/");
        window->findChild<QPushButton*>("cmdSelectAll")->click();
    }
    ReceiverEditJob::Outcome edit(QAction* item)
    {
        QSignalSpy done(window->receiver(), &ReceiverActions::editFinished);
        item->trigger();
        if (!done.wait(150000))
            return ReceiverEditJob::Outcome::Cancelled;
        return done[0][0].value<ReceiverEditJob::Outcome>();
    }
    QString lastMessage() const { return dialogs.messages.isEmpty() ? QString() : dialogs.messages.last().text; }
    // The kept folders made so far, oldest first.
    QStringList keptFolders() const
    {
        QStringList kept = QDir(dir.filePath("kept")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (QString& k : kept)
            k = QDir(dir.filePath("kept")).filePath(k);
        return kept;
    }
    QString keptFolder() const
    {
        const QStringList kept = keptFolders();
        return kept.size() == 1 ? kept[0] : QString();
    }
    // trevask20 -l's image of `tiles`.
    QByteArray imageOf(const QStringList& tiles, const QString& name)
    {
        const QString image = dir.filePath(name);
        return makeImage(tiles, image) ? readAll(image) : QByteArray();
    }
};

}  // namespace

class KelvaneReceiverTest : public QObject {
    Q_OBJECT
private slots:
    void addTwoThenRemoveOne()
    {
        Rig rig;
        QVERIFY(rig.open({}));
        const QString added = rig.dir.filePath("added");
        QVERIFY(QDir().mkpath(added) && QDir().mkpath(rig.dir.filePath("mkgmap")));
        QVERIFY2(makeTwoTiles(rig.dir.filePath("mkgmap"), added), "mkgmap did not make the two tiles");
        rig.tick(added);
        QCOMPARE(rig.window->grid().selectedCount(), 2);

        rig.dialogs.choiceAnswers = {0};  // Send
        QCOMPARE(rig.edit(rig.window->findChild<QAction*>("mnuAddToReceiver")), ReceiverEditJob::Outcome::Sent);
        QVERIFY2(rig.dialogs.messages.last().title == "Success", qPrintable(rig.lastMessage()));
        const QStringList newTiles{added + "/63250001.img", added + "/63250002.img"};
        // The three maps as they were stay in the kept folder, every subfile as it was.
        const QString kept = rig.keptFolder();
        QVERIFY(!kept.isEmpty());
        QStringList keptMaps;
        for (const QString& id : OnReceiver) {
            keptMaps << kept + "/" + id + ".IMG";
            const QString differs = subfilesDiffer(keptMaps.last(), sampleTiles({id})[0]);
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
        }
        // The receiver holds the image of the five: its three as they came back, and the two.
        QString differs = flashDiffers(rig.flash, rig.imageOf(keptMaps + newTiles, "five.img"));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        // A rebuilt map keeps the name it had in the receiver's product list, so the
        // flash is also the image of the original five tiles, names and all.
        differs = flashDiffers(rig.flash, rig.imageOf(sampleTiles(OnReceiver) + newTiles, "five-original.img"));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));

        // The Receiver window lists the five; one is checked and taken off.
        QSignalSpy listed(rig.window->receiver(), &ReceiverActions::listed);
        QVERIFY(listed.wait(60000));
        QCOMPARE(rig.window->receiver()->listing()->maps.size(), 5);
        ReceiverDialog* dialog = rig.window->receiver()->dialog();
        QVERIFY(dialog);
        auto* table = dialog->findChild<QTableWidget*>("tblReceiverMaps");
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == "63240002")
                table->item(r, 0)->setCheckState(Qt::Checked);
        QCOMPARE(dialog->checkedIds(), QSet<QString>{"63240002"});
        QSignalSpy removed(rig.window->receiver(), &ReceiverActions::editFinished);
        rig.dialogs.choiceAnswers = {0};
        dialog->findChild<QPushButton*>("cmdRemoveFromReceiver")->click();
        QVERIFY(removed.wait(150000));
        QCOMPARE(removed[0][0].value<ReceiverEditJob::Outcome>(), ReceiverEditJob::Outcome::Sent);
        QVERIFY2(rig.lastMessage().contains("63240002") || rig.dialogs.messages.size() >= 2, "");
        const QStringList folders = rig.keptFolders();
        QCOMPARE(folders.size(), 2);
        QStringList rest;
        for (const QString& id : {"63240001", "63240003", "63250001", "63250002"})
            rest << folders[1] + "/" + id + ".IMG";
        differs = flashDiffers(rig.flash, rig.imageOf(rest, "four.img"));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QVERIFY(QFileInfo::exists(folders[1] + "/63240002.IMG"));  // the map taken off is kept
    }

    // A receiver whose set has a TYP file (compiled by mkgmap): adding a tile and taking a
    // map off each leave the TYP file on the receiver byte for byte, and the kept folders
    // hold it too.
    void aTypFileStaysThroughAddAndRemove()
    {
        Rig rig;
        QVERIFY(QDir().mkpath(rig.dir.filePath("typ")));
        const QString typPath = makeTypFile(rig.dir.filePath("typ"));
        QVERIFY2(!typPath.isEmpty(), "mkgmap did not make the TYP file");
        const QByteArray typ = readAll(typPath);
        QVERIFY(rig.open({}, {typPath}));
        QCOMPARE(typInFlash(rig.flash), typ);

        const QString added = rig.dir.filePath("added");
        const QString made = rig.dir.filePath("made");
        QVERIFY(QDir().mkpath(added) && QDir().mkpath(made) && QDir().mkpath(rig.dir.filePath("mkgmap")));
        QVERIFY2(makeTwoTiles(rig.dir.filePath("mkgmap"), made), "mkgmap did not make the tiles");
        QVERIFY(QFile::copy(made + "/63250001.img", added + "/63250001.img"));
        rig.tick(added);
        QCOMPARE(rig.window->grid().selectedCount(), 1);

        rig.dialogs.choiceAnswers = {0};  // Send
        QCOMPARE(rig.edit(rig.window->findChild<QAction*>("mnuAddToReceiver")), ReceiverEditJob::Outcome::Sent);
        QCOMPARE(mapsInFlash(rig.flash), 4);
        QCOMPARE(typInFlash(rig.flash), typ);
        QCOMPARE(readAll(rig.keptFolder() + "/0000ALPS.TYP"), typ);

        QSignalSpy listed(rig.window->receiver(), &ReceiverActions::listed);
        QVERIFY(listed.wait(60000));
        QCOMPARE(rig.window->receiver()->listing()->typFiles, (QList<ReceiverFile>{{"0000ALPS.TYP", typ.size()}}));
        ReceiverDialog* dialog = rig.window->receiver()->dialog();
        QVERIFY(dialog);
        auto* table = dialog->findChild<QTableWidget*>("tblReceiverMaps");
        for (int r = 0; r < table->rowCount(); ++r)
            if (table->item(r, 0)->text() == "63240002")
                table->item(r, 0)->setCheckState(Qt::Checked);
        QSignalSpy removed(rig.window->receiver(), &ReceiverActions::editFinished);
        rig.dialogs.choiceAnswers = {0};
        dialog->findChild<QPushButton*>("cmdRemoveFromReceiver")->click();
        QVERIFY(removed.wait(150000));
        QCOMPARE(removed[0][0].value<ReceiverEditJob::Outcome>(), ReceiverEditJob::Outcome::Sent);
        QCOMPARE(mapsInFlash(rig.flash), 3);
        QCOMPARE(typInFlash(rig.flash), typ);
        const QStringList folders = rig.keptFolders();
        QCOMPARE(folders.size(), 2);
        QCOMPARE(readAll(folders[1] + "/0000ALPS.TYP"), typ);
    }

    // A receiver whose description, texts and map names hold escape sequences, bells, line
    // breaks, 8-bit controls and a forged listing, through the real trevask20 -d over a serial
    // line and over USB: what Kelvane reads of it holds no control character, and its listing
    // parser finds the receiver's own maps, their names and description shown, never obeyed.
    void receiversTextsAreShownNeverObeyed_data()
    {
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        const struct {
            const char* what;
            QByteArray text;
            QString shown;
        } texts[] = {
            {"escape sequences", "GPS\x1b]0;owned\x07\x1b[2J\x1b[31mred", "GPS?]0;owned??[2J?[31mred"},
            {"bell", "GPS\x07\x07", "GPS??"},
            {"CR and LF", "GPS\r\nX\rY", "GPS??X?Y"},
            {"bytes 0x80 to 0x9F",
             "GPS\x9b"
             "2J\x85\x90",
             "GPS?2J??"},
            {"a forged listing",
             "GPS\nMaps in the receiver:\nMap ID    Subfiles  Bytes     Name\n99999999  1  1  Fake\n"
             "Total: 1 map, 1 bytes",
             "GPS?Maps in the receiver:?Map ID    Subfiles  Bytes     Name?99999999  1  1  Fake?Total: 1 map, 1 bytes"},
        };
        for (const bool usb : {false, true})
            for (const auto& t : texts)
                QTest::addRow("%s over %s", t.what, usb ? "USB" : "a serial line") << usb << t.text << t.shown;
    }

    void receiversTextsAreShownNeverObeyed()
    {
        QFETCH(bool, usb);
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString flash = dir.filePath("flash.bin");
        QVERIFY(makeImage(sampleTiles(OnReceiver), flash));
        // Every map's name in the product list made hostile, as long as it was.
        QByteArray image = readAll(flash);
        const QByteArray name = QByteArray("\0Trevask test tiles\0", 20);
        const QByteArray hostile = QByteArray("\0\x1b[2J\x9b\r\n\x07Trevask te\0", 20);
        QCOMPARE(image.count(name), 3);
        image.replace(name, hostile);
        QFile out(flash);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(image) == image.size());
        out.close();

        // The texts go to gpsim as the bytes they are, never through a QString.
        const std::string raw8(text.constData(), size_t(text.size()));
        std::vector<std::string> receiver{"--description",     raw8,         "--text", raw8, "--flash",
                                          flash.toStdString(), "--no-pacing"};
        const std::string trevask20 = TREVASK_BIN_DIR "/trevask20";
        ProcessResult ran;
        if (usb) {
            std::vector<std::string> argv{GPSIM_PATH, "--usb"};
            argv.insert(argv.end(), receiver.begin(), receiver.end());
            argv.insert(argv.end(), {"--", trevask20, "-tUSB", "-d"});
            ran = runProcess(argv, dir.path().toStdString());
        } else {
            GpsimProcess serial(receiver);
            ran = runProcess({trevask20, "-t" + serial.port(), "-d"}, dir.path().toStdString());
        }
        const QByteArray raw = QByteArray::fromStdString(ran.output);
        QCOMPARE(ran.exitCode, 0);
        // Nothing of it a terminal would obey: line ends and the percentage's CR aside.
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const auto b = uchar(raw[i]);
            QVERIFY2(b >= 0x20 || b == '\n' || (b == '\r' && i + 1 < raw.size() && raw[i + 1] != '\x1b'),
                     qPrintable(QStringLiteral("control %1 at %2 in %3").arg(b).arg(i).arg(QString::fromUtf8(raw))));
            QVERIFY2(!(b == 0xC2 && i + 1 < raw.size() && uchar(raw[i + 1]) <= 0x9F), "a C1 control in UTF-8");
        }
        ConsoleText console;
        console.append(QString::fromUtf8(raw));
        const std::optional<ReceiverListing> listing = parseReceiverListing(console.text());
        QVERIFY2(listing, qPrintable(console.text()));
        QStringList ids;
        for (const ReceiverMap& m : listing->maps)
            ids << m.id;
        QCOMPARE(ids, OnReceiver);
        QCOMPARE(listing->product, shown);
        QVERIFY2(console.text().contains(QStringLiteral("\nGPS says: ") + shown + u'\n'), qPrintable(console.text()));
        for (const ReceiverMap& m : listing->maps)
            QVERIFY2(m.name == QStringLiteral("?[2J????Trevask te"), qPrintable(console.text()));
    }

    void aFaultInEachPhaseLosesNothing_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<ReceiverEditJob::Outcome>("outcome");
        QTest::addColumn<bool>("flashUntouched");
        QTest::addColumn<QStringList>("said");
        using enum ReceiverEditJob::Outcome;
        QTest::newRow("download broken off") << QStringList{"--break-sequence", "63240002.RGN:1"} << Incomplete << true
                                             << QStringList{"63240002", "nothing was sent"};
        QTest::newRow("a subfile refused") << QStringList{"--refuse-file", "63240003.LBL"} << Incomplete << true
                                           << QStringList{"63240003", "nothing was sent"};
        QTest::newRow("upload refused to failure") << QStringList{"--refuse-record", "3:20"} << UploadFailed << false
                                                   << QStringList{"kept whole in", "tick its maps and press Upload"};
    }

    void aFaultInEachPhaseLosesNothing()
    {
        QFETCH(QStringList, faults);
        QFETCH(ReceiverEditJob::Outcome, outcome);
        QFETCH(bool, flashUntouched);
        QFETCH(QStringList, said);
        std::vector<std::string> options;
        for (const QString& f : faults)
            options.push_back(f.toStdString());
        Rig rig;
        QVERIFY(rig.open(options));
        const QByteArray before = readAll(rig.flash);
        // The tile ticked is one the receiver holds already: it takes the place of the
        // receiver's map of the same ID, as the question says.
        const QString added = rig.dir.filePath("added");
        QVERIFY(QDir().mkpath(added));
        QVERIFY(QFile::copy(sampleTiles({"63240001"})[0], added + "/63240001.img"));
        rig.tick(added);
        rig.dialogs.choiceAnswers = {0};
        QCOMPARE(rig.edit(rig.window->findChild<QAction*>("mnuAddToReceiver")), outcome);
        const QString message = rig.lastMessage();
        for (const QString& s : said)
            QVERIFY2(message.contains(s), qPrintable(message));
        const QString kept = rig.keptFolder();
        QVERIFY(!kept.isEmpty());
        QVERIFY2(message.contains(kept), qPrintable(message));
        if (flashUntouched) {
            rig.gpsim->stop();
            QCOMPARE(readAll(rig.flash), before);
        } else {
            // The receiver lost its set, but every map of it is whole in the kept folder.
            for (const QString& id : OnReceiver) {
                const QString differs = subfilesDiffer(kept + "/" + id + ".IMG", sampleTiles({id})[0]);
                QVERIFY2(differs.isEmpty(), qPrintable(differs));
            }
        }
    }
};

QTEST_MAIN(KelvaneReceiverTest)
#include "kelvane_receiver_e2e_test.moc"
