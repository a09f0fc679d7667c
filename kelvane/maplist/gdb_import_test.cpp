/*
 * Runs the GDB import end to end. A temporary Wine prefix holds registry text and folders under
 * drive_c, a RegistryBackend reads its system.reg, and GDB bytes made from gpsbabelGdb() plus
 * segment records go through importGdbBytes or parseGdb. The fixture tests share the prefix that
 * SetUp builds, while the 64-bit test builds its own with keys under Wow6432Node. The cases cover
 * each route to a tile's folder, rows and the message for unknown products, skipping and
 * truncation in the parser, backslash cleanup, long family names and the order of the family list.
 */
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kelvane/maplist/gdb_import.h"
#include "kelvane/maplist/testing/test_support.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/registry_backend.h"
#include "kelvane/platform/wine_prefix.h"

using namespace kelvane_test;

namespace {

// MapSource's keys as a Wine install keeps them: one product by number, one family by
// name, one family found only by its ID, one numbered family, one by a piece of N3.
const QByteArray kRegistry =
    "[Software\\\\Garmin\\\\MapSource\\\\Products\\\\65637] 1\n"  // X = 101 + 65536 * 1
    "\"Loc\"=\"C:\\\\Garmin\\\\Topo\\\\\"\n"
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\City Nav\\\\7] 1\n"
    "\"Loc\"=\"C:\\\\\\\\Garmin\\\\\\\\City\"\n"  // doubled backslashes, as some installers write them
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family] 1\n"
    "\"ID\"=hex:2c,01\n"  // 300
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family\\\\9] 1\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Topo\"\n"
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Family 11\\\\2] 1\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Numbered\"\n"
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Topo Europe\\\\12] 1\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Europe\"\n";

// Each test gets a fresh temporary prefix and a fresh backend, so a value one test writes to the
// registry never reaches another.
class KelvaneGdbImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        makeWinePrefix(dir.path(), kRegistry);
        for (const char* sub : {"Topo", "City", "Europe"})
            QDir().mkpath(dir.path() + "/drive_c/Garmin/" + sub);
        // Only the Topo folder gets a tile file, 600 bytes long; the City and Europe folders exist
        // but stay empty.
        writeImg(dir.path() + "/drive_c/Garmin/Topo/00001234.img", "tile", "", 0, 600);
        // Every expected folder is built on this canonical drive_c path and compared with the
        // folder the import resolves through the prefix.
        c = QDir(dir.path() + "/drive_c").canonicalPath();
        registry = std::make_unique<RegistryBackend>(dir.path() + "/system.reg", dir.filePath("store.reg"));
    }
    GdbImport run(const QList<QByteArray>& records)
    {
        // The family list is read from the same registry the locator then searches.
        return importGdbBytes(withRecords(gpsbabelGdb(), records), *registry, readMapFamilies(*registry),
                              WinePrefix(dir.path()));
    }

    QTemporaryDir dir;
    QString c;
    std::unique_ptr<RegistryBackend> registry;
};

TEST_F(KelvaneGdbImportTest, FindsEachTileThroughTheSixLookups)
{
    // For "Numbered", F = 0x200 makes H = 2, so Families\Family 11\2 is read. For "By ID", F = 300
    // matches the ID of Hidden Family, so Hidden Family\9 is read. For "City Tile", the doubled
    // backslashes in its Loc collapse to C:\Garmin\City.
    struct Case {
        Segment segment;
        QString folder;
    } cases[] = {
        {{101, 1, 1234, "Topo Product", "Tile One", "Topo Family"}, "/Garmin/Topo/"},  // Products\X
        {{7, 0, 5, "City Nav", "City Tile", ""}, "/Garmin/City/"},                     // Families\N1\P
        {{11, 0x200, 6, "x", "Numbered", ""}, "/Garmin/Numbered/"},                    // Families\Family P\H
        {{9, 300, 7, "y", "By ID", "nothing"}, "/Garmin/Topo/"},                       // family ID
        {{12, 0, 8, "z", "Europe", "01 Topo Europe"}, "/Garmin/Europe/"},              // a piece of N3
    };
    // Records go in case order and rows come back in record order, so rows[i] is checked against
    // cases[i].
    QList<QByteArray> records;
    for (const Case& k : cases)
        records.append(segmentRecord(k.segment));
    // For "Europe", N3 "01 Topo Europe" names no key as a whole. Dropping one character at a time,
    // the fourth try reaches "Topo Europe", whose key \12 holds the folder.
    GdbImport got = run(records);
    EXPECT_FALSE(got.locationMessage.has_value());
    ASSERT_EQ(got.rows.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < got.rows.size(); ++i) {
        SCOPED_TRACE(cases[i].segment.n2.constData());
        EXPECT_EQ(got.rows[i].folder, c + cases[i].folder);
        EXPECT_EQ(got.rows[i].mapName, QString::fromLatin1(cases[i].segment.n2));  // as stored, no leading space
    }
    EXPECT_EQ(got.rows[0].file, "00001234.img");
    EXPECT_EQ(got.rows[0].tick, TickState::Unticked);
    // 600 is the length the tile was given in SetUp.
    EXPECT_EQ(got.rows[0].bytes, "600");
    EXPECT_EQ(got.rows[1].tick, TickState::Missing);  // folder known, file absent
    EXPECT_EQ(got.rows[1].bytes, "0");
}

TEST_F(KelvaneGdbImportTest, UnknownProductsGiveMissingRowsAndOneMessage)
{
    // Neither product has any key, so both rows are Missing with empty folders. The message is set
    // once, for the first one only.
    GdbImport got = run({segmentRecord({500, 1, 123456789, "Lost Maps", "a", "b"}),
                         segmentRecord({501, 1, 2, "Other Lost", "c", "d"})});
    ASSERT_EQ(got.rows.size(), 2);
    // The tile number has nine digits, so it takes no padding.
    EXPECT_EQ(got.rows[0].file, "123456789.img");
    EXPECT_EQ(got.rows[0].folder, "");
    EXPECT_EQ(got.rows[0].tick, TickState::Missing);
    ASSERT_TRUE(got.locationMessage.has_value());
    // Lines are joined with CR LF, and the line about an old version keeps its trailing spaces.
    EXPECT_EQ(*got.locationMessage,
              "Map Locations for 'Lost Maps' in the .GDB file cannot be found.\r\n\r\nPossible Reasons:\r\n"
              "Garmin Mapsource is not installed.\r\nMap Product is not installed in Mapsource.\r\n"
              "You are using an old version of Garmin Mapsource.        \r\nGarmin Registry entries are corrupt.");
}

TEST_F(KelvaneGdbImportTest, SkipsGpsbabelsOwnRecordsByTheirLength)
{
    const QByteArray plain = gpsbabelGdb();
    // Records other than "L" are stepped over by their length field, so the base file alone yields
    // the header and nothing else.
    GdbRecords none = parseGdb(plain);
    EXPECT_TRUE(none.headerFound);
    EXPECT_TRUE(none.segments.isEmpty());
    EXPECT_FALSE(none.truncated);
    // A "W" record of data length 10 in front of the segment is skipped whole.
    QByteArray w("\x0a\x00\x00\x00W0123456789", 15);
    GdbImport got = run({w, segmentRecord({101, 1, 1234, "p", "m", "f"})});
    // The segment after the W record is still found, so the skip landed on its length field.
    EXPECT_EQ(got.rows.size(), 1);
}

TEST_F(KelvaneGdbImportTest, DamagedFilesStopWithTheRowsReadSoFar)
{
    const QByteArray good = withRecords(gpsbabelGdb(), {segmentRecord({101, 1, 1, "p", "m", "f"})});
    const WinePrefix prefix(dir.path());
    // An empty byte array sets emptyFile. An absent file and a FIFO read as no bytes as well,
    // since importGdb only opens regular files.
    EXPECT_TRUE(importGdbBytes({}, *registry, {}, prefix).emptyFile);
    EXPECT_TRUE(importGdb(dir.filePath("absent.gdb"), *registry, {}, prefix).emptyFile);
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.gdb")).constData(), 0600), 0);
    EXPECT_TRUE(importGdb(dir.filePath("pipe.gdb"), *registry, {}, prefix).emptyFile);  // no wait for a writer
    // Without the "MapSource" header no records are read, but the result is not marked empty.
    EXPECT_TRUE(importGdbBytes("no header at all", *registry, {}, prefix).rows.isEmpty());

    // "#MARK#" only shows where withRecords puts records in the base file; the cut bytes are then
    // built by hand around that spot.
    const QByteArray marked = withRecords(gpsbabelGdb(), {"#MARK#"});
    const QByteArray second = segmentRecord({101, 1, 2, "p", "m", "f"});
    // The file ends inside the second record's names.
    const QByteArray cut =
        marked.left(marked.indexOf("#MARK#")) + segmentRecord({101, 1, 1, "p", "m", "f"}) + second.left(14);
    GdbRecords parsed = parseGdb(cut);
    EXPECT_EQ(parsed.segments.size(), 1);
    EXPECT_TRUE(parsed.truncated);
    EXPECT_EQ(parseGdb(good).segments.size(), 1);

    // The four 0xff bytes read as a length of 0xFFFFFFFF. The next position, summed as qint64,
    // lies far past the end of the bytes, so the parser stops and sets truncated.
    QByteArray huge = withRecords(gpsbabelGdb(), {QByteArray("\xff\xff\xff\xffZ", 5)});
    EXPECT_TRUE(parseGdb(huge).truncated);
}

TEST_F(KelvaneGdbImportTest, LocationsLoseDoubledBackslashesOnceAndTheirTrailingOne)
{
    // The replace scans left to right without rescanning, so four leading backslashes become two
    // and "C:\\Maps\\Topo" becomes "C:\Maps\Topo". A trailing single backslash is then chopped.
    struct Case {
        const char* loc;  // as the installer wrote it
        const char* folder;
    } cases[] = {
        {R"(C:\Garmin\Topo\)", R"(C:\Garmin\Topo)"},
        {R"(C:\\Maps\\Topo)", R"(C:\Maps\Topo)"},
        {R"(\\\\nas\\maps)", R"(\\nas\maps)"},  // a network path keeps its two leading backslashes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loc);
        // Each case overwrites Loc under Products\700. The segment's productKey is 700, so the
        // first lookup finds it.
        Registry reg(*registry);
        reg.setClassKey(HKEY_LOCAL_MACHINE);
        reg.setSectionKey("SOFTWARE\\Garmin\\MapSource\\Products\\700");
        reg.setValueKey("Loc");
        reg.setValueType(RegSz);
        reg.setValue(QString::fromLatin1(c.loc));
        GdbSegment s;
        s.productKey = 700;
        EXPECT_EQ(MapSourceLocator(*registry, {}).locate(s), QString::fromLatin1(c.folder));
    }
}

TEST_F(KelvaneGdbImportTest, AFamilyNameOfAnyLengthIsSearchedToItsTail)
{
    // A damaged or hostile file can hold a family name of any length; its tail still finds
    // the family, and the import ends.
    const QByteArray longName = QByteArray(1 << 20, 'x') + " Topo Europe";
    // The N3 loop reads the registry only for tails short enough to fit the longest section, so
    // the megabyte of x's costs no lookups. " Topo Europe" and then "Topo Europe" are read, and
    // the second finds \12. The second name never fits any key, so its folder stays empty and the
    // message is set.
    GdbImport got = run({segmentRecord({12, 0, 8, "z", "Europe", longName}),
                         segmentRecord({13, 0, 9, "w", "Lost", QByteArray(1 << 20, 'y')})});
    ASSERT_EQ(got.rows.size(), 2);
    EXPECT_EQ(got.rows[0].folder, c + "/Garmin/Europe/");
    EXPECT_EQ(got.rows[1].folder, "");
    EXPECT_TRUE(got.locationMessage.has_value());
}

TEST_F(KelvaneGdbImportTest, FamilyListComesFromTheRegistryInItsOrder)
{
    // City Nav and Family 11 are expected in the list although only their subkeys were written;
    // Hidden Family appears once although two of its sections exist.
    EXPECT_EQ(readMapFamilies(*registry), (QStringList{"City Nav", "Hidden Family", "Family 11", "Topo Europe"}));
    RegistryBackend nothing(dir.filePath("absent.reg"), dir.filePath("none.reg"));
    // A registry file that does not exist gives an empty list.
    EXPECT_TRUE(readMapFamilies(nothing).isEmpty());
}

// A 32-bit MapSource installed in a 64-bit Wine prefix: its keys lie under Wow6432Node,
// written as Wine writes them (a time stamp after each key, a #time line). One product
// is in both views, with a different folder in each; one family only in the native view.
const QByteArray kWow64Registry =
    "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Products\\\\65637] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Topo\\\\\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Products\\\\65638] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Wow\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"ID\"=hex:2c,01\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Families\\\\Hidden Family\\\\9] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Topo\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\Garmin\\\\MapSource\\\\Families\\\\topo europe\\\\12] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Europe\"\n"
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Families\\\\Topo Europe\\\\13] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Native\"\n"
    "\n"
    "[Software\\\\Garmin\\\\MapSource\\\\Products\\\\65638] 1714567890\n"
    "#time=1da9c7e2b4f0a10\n"
    "\"Loc\"=\"C:\\\\Garmin\\\\Native\"\n";

TEST(KelvaneGdbImport64, ReadsMapSourceUnderWow6432NodeAndTheNativeKeyWins)
{
    QTemporaryDir dir;
    makeWinePrefix(dir.path(), kWow64Registry, "win64");
    for (const char* sub : {"Topo", "Wow", "Europe", "Native"})
        QDir().mkpath(dir.path() + "/drive_c/Garmin/" + sub);
    writeImg(dir.path() + "/drive_c/Garmin/Topo/00001234.img", "tile", "", 0, 600);
    const QString c = QDir(dir.path() + "/drive_c").canonicalPath();
    RegistryBackend registry(dir.path() + "/system.reg", dir.filePath("store.reg"));

    // "Topo Europe" comes first because the native view is read first; the Wow6432Node "topo
    // europe" is then dropped as the same name ignoring case.
    const QStringList families = readMapFamilies(registry);
    EXPECT_EQ(families, (QStringList{"Topo Europe", "Hidden Family"}));  // native first, named once

    // For "Both", X = 102 + 65536 = 65638 exists in both views, and read() tries the native view
    // first. For P = 12, the native "Topo Europe" has only \13, so the lookup falls through to
    // "topo europe\12" under Wow6432Node; key names match regardless of letter case, as the
    // SOFTWARE and Software spellings already show.
    struct Case {
        Segment segment;
        const char* folder;
    } cases[] = {
        {{101, 1, 1234, "Topo", "By number", ""}, "/Garmin/Topo/"},     // Products\X, Wow6432Node only
        {{102, 1, 2, "Both", "In both views", ""}, "/Garmin/Native/"},  // X = 65638 in both: native wins
        {{9, 300, 3, "y", "By ID", ""}, "/Garmin/Topo/"},               // family ID, Wow6432Node only
        {{12, 0, 4, "z", "By N3", "01 Topo Europe"}, "/Garmin/Europe/"},
        {{13, 0, 5, "w", "Native family", "Topo Europe"}, "/Garmin/Native/"},
    };
    QList<QByteArray> records;
    for (const Case& k : cases)
        records.append(segmentRecord(k.segment));
    GdbImport got = importGdbBytes(withRecords(gpsbabelGdb(), records), registry, families, WinePrefix(dir.path()));
    EXPECT_FALSE(got.locationMessage.has_value());
    ASSERT_EQ(got.rows.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < got.rows.size(); ++i) {
        SCOPED_TRACE(cases[i].segment.n2.constData());
        EXPECT_EQ(got.rows[i].folder, c + cases[i].folder);
    }
    // Only Topo holds a tile file; the other rows are Missing but still carry their folders.
    EXPECT_EQ(got.rows[0].tick, TickState::Unticked);
    EXPECT_EQ(got.rows[0].bytes, "600");
}

TEST(KelvaneGdbTileName, PadsToEightDigits)
{
    // A width of 8 is a minimum: nine digits print whole, and 0 pads to eight zeros.
    EXPECT_EQ(tileFileName(1234), "00001234.img");
    EXPECT_EQ(tileFileName(123456789), "123456789.img");
    EXPECT_EQ(tileFileName(0), "00000000.img");
}

}  // namespace
