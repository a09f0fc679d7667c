// What trevask20 -d prints, read into the receiver's maps (a transcript and the lines a run
// that broke off or a different program would leave), the uploader's last word, the kept
// folder's name, and the set that goes back to the receiver when maps are added or taken off.
#include "kelvane/control/receiver_listing_test.h"

#include <QFile>
#include <QtTest>

#include "kelvane/control/receiver_listing.h"
#include "kelvane/control/receiver_set_plan.h"

namespace {

QString transcript(const QString& name)
{
    QFile f(QStringLiteral(CONTROL_TESTDATA "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no transcript %s", qPrintable(name));
    return QString::fromUtf8(f.readAll());
}

const QString Head = QStringLiteral("Maps in the receiver:\nMap ID    Subfiles  Bytes     Name\n");

}  // namespace

void ReceiverListingTest::listingsFromTranscripts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QStringList>("rows");  // "ID|subfiles|bytes|name"
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("memory");  // -1: not reported
    QTest::addColumn<QString>("product");
    QTest::newRow("two maps, CR LF, banner and detection first")
        << transcript("trevask20_list.txt") << true
        << QStringList{"63240001|5|1234567|Alps North", "22000001|4|345678|Test Town"} << qint64{1580245}
        << qint64{24117248} << "eTrex Legend";
    QTest::newRow("one map, memory not reported, empty name")
        << Head + "63240001  5         1234        \nTotal: 1 map, 1234 bytes\n"
        << true << QStringList{"63240001|5|1234|"} << qint64{1234} << qint64{-1} << "";
    QTest::newRow("no maps") << Head + "Total: 0 maps, 0 bytes of 100\n"
                             << true << QStringList{} << qint64{0} << qint64{100} << "";
    QTest::newRow("a name with spaces and digits kept whole")
        << Head + "00000007  3  99  City 2 Map  \nTotal: 1 map, 99 bytes of 1000\n"
        << true << QStringList{"00000007|3|99|City 2 Map"} << qint64{99} << qint64{1000} << "";
    QTest::newRow("an ID above 99999999 printed whole")
        << Head + "4294967295  2  10  Big\nTotal: 1 map, 10 bytes\n"
        << true << QStringList{"4294967295|2|10|Big"} << qint64{10} << qint64{-1} << "";
    QTest::newRow("broken off before the total") << Head + "63240001  5  1234  A\n"
                                                 << false << QStringList{} << qint64{0} << qint64{-1} << "";
    QTest::newRow("total that disagrees with the rows") << Head + "63240001  5  1234  A\nTotal: 2 maps, 1234 bytes\n"
                                                        << false << QStringList{} << qint64{0} << qint64{-1} << "";
    QTest::newRow("a row of another shape") << Head + "6324  5  1234  A\nTotal: 1 map, 1234 bytes\n"
                                            << false << QStringList{} << qint64{0} << qint64{-1} << "";
    QTest::newRow("no header: rows are not taken") << "63240001  5  1234  A\nTotal: 1 map, 1234 bytes\n"
                                                   << false << QStringList{} << qint64{0} << qint64{-1} << "";
    QTest::newRow("a header without the marker line: not the listing")
        << "Map ID    Subfiles  Bytes     Name\n63240001  5  1234  A\nTotal: 1 map, 1234 bytes\n"
        << false << QStringList{} << qint64{0} << qint64{-1} << "";
    // A description with line breaks, as trevask20 shows it: one line, behind its prefix. The
    // listing is the one after the marker line; the forged one is text.
    QTest::newRow("a forged listing in the description is shown as text")
        << "Detected: eTrex?Maps in the receiver:?Map ID    Subfiles  Bytes     Name?99999999  1  1  Fake?"
           "Total: 1 map, 1 bytes\nGPS says: Maps in the receiver:\nGPS says: Map ID    Subfiles  Bytes     Name\n" +
               Head + "63240001  5         1234      A\nTotal: 1 map, 1234 bytes\n"
        << true << QStringList{"63240001|5|1234|A"} << qint64{1234} << qint64{-1}
        << "eTrex?Maps in the receiver:?Map ID    Subfiles  Bytes     Name?99999999  1  1  Fake?Total: 1 map, 1 bytes";
    QTest::newRow("the marker not followed by the header")
        << "Maps in the receiver:\n63240001  5  1234  A\nTotal: 1 map, 1234 bytes\n"
        << false << QStringList{} << qint64{0} << qint64{-1} << "";
    QTest::newRow("the receiver did not answer")
        << transcript("trevask20_no_port.txt") << false << QStringList{} << qint64{0} << qint64{-1} << "";
}

void ReceiverListingTest::listingsFromTranscripts()
{
    QFETCH(QString, text);
    QFETCH(bool, listed);
    QFETCH(QStringList, rows);
    QFETCH(qint64, total);
    QFETCH(qint64, memory);
    QFETCH(QString, product);
    const std::optional<ReceiverListing> listing = parseReceiverListing(text);
    QCOMPARE(listing.has_value(), listed);
    if (!listing)
        return;
    QStringList got;
    for (const ReceiverMap& m : listing->maps)
        got << QStringLiteral("%1|%2|%3|%4").arg(m.id).arg(m.subfiles).arg(m.bytes).arg(m.name);
    QCOMPARE(got, rows);
    QCOMPARE(listing->totalBytes, total);
    QCOMPARE(listing->memory.value_or(-1), memory);
    QCOMPARE(listing->product, product);
    QCOMPARE(listing->typFiles, QList<ReceiverFile>{});
}

// The receiver's TYP files, on the line after the total.
void ReceiverListingTest::typFilesAfterTheTotal()
{
    const QString total = Head + "63240001  5  1234  A\nTotal: 1 map, 1234 bytes\n";
    std::optional<ReceiverListing> listing =
        parseReceiverListing(total + "TYP files: 0000ALPS.TYP 700 bytes, 0000LAKE.TYP 44 bytes\n");
    QVERIFY(listing);
    QCOMPARE(listing->typFiles, (QList<ReceiverFile>{{"0000ALPS.TYP", 700}, {"0000LAKE.TYP", 44}}));
    QCOMPARE(listing->maps.size(), 1);
    listing = parseReceiverListing(total + "TYP files: ../x.TYP 7 bytes\n");
    QVERIFY(listing);
    QVERIFY(listing->typFiles.isEmpty());
}

void ReceiverListingTest::uploadersLastWord_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("port not there") << transcript("trevask20_no_port.txt")
                                    << lastLineOf(transcript("trevask20_no_port.txt").trimmed());
    QTest::newRow("trailing blank lines and dots") << "Banner\r\nFailure to communicate with GPS\r\n\r\n...\n"
                                                   << "Failure to communicate with GPS";
    QTest::newRow("a percentage line ended by CR") << "Sending\r 45%\rToo Many NAKS\n"
                                                   << "Too Many NAKS";
    QTest::newRow("nothing") << ""
                             << "";
}

void ReceiverListingTest::uploadersLastWord()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(lastLineOf(text), line);
    QVERIFY(!line.isEmpty() || text.trimmed().isEmpty());
}

void ReceiverListingTest::keptFolderNames_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("name");
    QTest::newRow("product") << "eTrex Legend"
                             << "2026-12-17 0512 eTrex Legend";
    QTest::newRow("characters no file system takes") << "GPS/60: \"CSx\"*?"
                                                     << "2026-12-17 0512 GPS60 CSx";
    QTest::newRow("none reported") << ""
                                   << "2026-12-17 0512 receiver";
}

void ReceiverListingTest::keptFolderNames()
{
    QFETCH(QString, product);
    QFETCH(QString, name);
    QCOMPARE(keptFolderName(QDateTime(QDate(2026, 12, 17), QTime(5, 12, 40)), product), name);
}

void ReceiverListingTest::setPlans_data()
{
    QTest::addColumn<QStringList>("receiver");  // IDs on the receiver, in its order
    QTest::addColumn<QStringList>("keptIds");   // IDs with a whole file in the kept folder
    QTest::addColumn<QStringList>("ticked");    // "path:ID,ID"
    QTest::addColumn<QStringList>("remove");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("replaced");  // "ID>tile"
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("missing");
    const QStringList three{"63240001", "63240002", "63240003"};
    const QStringList keptThree{"k/63240001.IMG", "k/63240002.IMG", "k/63240003.IMG"};
    QTest::newRow("two tiles added to three")
        << three << three << QStringList{"a.img:71000001", "b.img:71000002"} << QStringList{}
        << keptThree + QStringList{"a.img", "b.img"} << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("a ticked tile of the same ID replaces the receiver's")
        << three << three << QStringList{"new2.img:63240002"} << QStringList{}
        << QStringList{"k/63240001.IMG", "k/63240003.IMG", "new2.img"} << QStringList{"63240002>new2.img"}
        << QStringList{} << QStringList{};
    QTest::newRow("one taken off") << three << three << QStringList{} << QStringList{"63240002"}
                                   << QStringList{"k/63240001.IMG", "k/63240003.IMG"} << QStringList{}
                                   << QStringList{"63240002"} << QStringList{};
    QTest::newRow("all taken off: nothing to send")
        << three << three << QStringList{} << three << QStringList{} << QStringList{} << three << QStringList{};
    QTest::newRow("a map without its kept file: named, never dropped in silence")
        << three << QStringList{"63240001", "63240003"} << QStringList{"a.img:71000001"} << QStringList{}
        << QStringList{"k/63240001.IMG", "k/63240003.IMG", "a.img"} << QStringList{} << QStringList{}
        << QStringList{"63240002"};
    QTest::newRow("a missing map taken off is no loss")
        << three << QStringList{"63240001", "63240003"} << QStringList{} << QStringList{"63240002"}
        << QStringList{"k/63240001.IMG", "k/63240003.IMG"} << QStringList{} << QStringList{"63240002"} << QStringList{};
    QTest::newRow("a tile of two maps replaces both, sent once")
        << three << three << QStringList{"two.img:63240001,63240003"} << QStringList{}
        << QStringList{"k/63240002.IMG", "two.img"} << QStringList{"63240001>two.img", "63240003>two.img"}
        << QStringList{} << QStringList{};
    QTest::newRow("empty receiver") << QStringList{} << QStringList{} << QStringList{"a.img:1"} << QStringList{}
                                    << QStringList{"a.img"} << QStringList{} << QStringList{} << QStringList{};
}

void ReceiverListingTest::setPlans()
{
    QFETCH(QStringList, receiver);
    QFETCH(QStringList, keptIds);
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, remove);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, replaced);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, missing);
    QList<ReceiverMap> maps;
    for (const QString& id : receiver)
        maps.append({id, 5, 1000, QStringLiteral("Map ") + id});
    QHash<QString, QString> kept;
    for (const QString& id : keptIds)
        kept.insert(id, QStringLiteral("k/%1.IMG").arg(id));
    QList<TickedTile> tiles;
    for (const QString& t : ticked)
        tiles.append({t.section(u':', 0, 0), t.section(u':', 1).split(u',')});
    const ReceiverSetPlan plan = planReceiverSet(maps, kept, tiles, QSet<QString>(remove.begin(), remove.end()));
    QCOMPARE(plan.paths, paths);
    QStringList gotReplaced;
    for (const ReceiverReplacement& r : plan.replaced) {
        gotReplaced << r.id + u'>' + r.tile;
        QCOMPARE(r.receiverName, QStringLiteral("Map ") + r.id);
    }
    QCOMPARE(gotReplaced, replaced);
    QStringList gotRemoved;
    for (const ReceiverMap& m : plan.removed)
        gotRemoved << m.id;
    QCOMPARE(gotRemoved, removed);
    QCOMPARE(plan.missing, missing);
}

void ReceiverListingTest::questionNamesReplacedMapsByName()
{
    const QList<ReceiverMap> maps{
        {"63240001", 5, 10, "Alps North"}, {"63240002", 5, 10, ""}, {"63240003", 5, 10, "Lake"}};
    const ReceiverSetPlan plan =
        planReceiverSet(maps, {{"63240001", "k/1.IMG"}, {"63240002", "k/2.IMG"}, {"63240003", "k/3.IMG"}},
                        {{"/maps/alps.img", {"63240001"}}, {"/maps/new.img", {"71000001"}}}, {"63240003"});
    const QString text = receiverSetQuestion(plan, 3, "/data/Receiver maps/2026-12-17 0512 eTrex");
    QVERIFY2(text.contains("3 map file(s): 1 of the 3 on it and 2 ticked."), qPrintable(text));
    QVERIFY2(text.contains("Alps North (63240001) by /maps/alps.img"), qPrintable(text));
    QVERIFY2(text.contains("taken off the receiver:\n  Lake (63240003)"), qPrintable(text));
    QVERIFY2(text.contains("/data/Receiver maps/2026-12-17 0512 eTrex"), qPrintable(text));
}

// The receiver's TYP files go back with its maps, after them; one of a ticked TYP file's
// family is replaced by it; with no map left to style, none goes.
void ReceiverListingTest::typFilesInThePlan()
{
    const QList<ReceiverMap> maps{{"63240001", 5, 10, "North"}, {"63240002", 5, 10, "South"}};
    const QHash<QString, QString> kept{{"63240001", "k/1.IMG"}, {"63240002", "k/2.IMG"}};
    const QList<ReceiverTyp> typs{{"0000ALPS.TYP", "k/0000ALPS.TYP", 6324}, {"0000LAKE.TYP", "k/0000LAKE.TYP", 7}};

    ReceiverSetPlan plan = planReceiverSet(maps, kept, {{"a.img", {"71000001"}}}, {}, typs);
    QCOMPARE(plan.paths, (QStringList{"k/1.IMG", "k/2.IMG", "k/0000ALPS.TYP", "k/0000LAKE.TYP", "a.img"}));
    QCOMPARE(plan.typsKept, (QStringList{"0000ALPS.TYP", "0000LAKE.TYP"}));
    QString text = receiverSetQuestion(plan, 2, "/kept");
    QVERIFY2(text.contains("3 map file(s): 2 of the 2 on it and 1 ticked."), qPrintable(text));
    QVERIFY2(text.contains("go back with the maps: 0000ALPS.TYP, 0000LAKE.TYP."), qPrintable(text));

    plan = planReceiverSet(maps, kept, {{"a.img", {"71000001"}}, {"alps.typ", {}, 6324}}, {"63240002"}, typs);
    QCOMPARE(plan.paths, (QStringList{"k/1.IMG", "k/0000LAKE.TYP", "a.img", "alps.typ"}));
    QCOMPARE(plan.typsReplaced, (QList<TypReplacement>{{"0000ALPS.TYP", "alps.typ"}}));
    text = receiverSetQuestion(plan, 2, "/kept");
    QVERIFY2(text.contains("same family:\n  0000ALPS.TYP by alps.typ"), qPrintable(text));
    QVERIFY2(text.contains("3 map file(s): 1 of the 2 on it and 2 ticked."), qPrintable(text));

    plan = planReceiverSet(maps, kept, {}, {"63240001", "63240002"}, typs);
    QCOMPARE(plan.paths, QStringList{});
    QCOMPARE(plan.typsKept, QStringList{});
}
